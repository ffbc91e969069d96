// The portable pixel kernels of the VP8 decoder. Every kernel follows the
// integer arithmetic of the format exactly (the order of the passes, where
// intermediates are rounded and clamped), since the decoded pictures become
// references and any difference would grow from frame to frame.
#include "codec/vp8/vp8_dsp.h"

#include "codec/cpu.h"

namespace kbcodec {
namespace vp8 {
namespace {

uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ---------------------------------------------------------------------------
// Inverse transforms

// The two multipliers of the inverse DCT in 16-bit fixed point:
// sqrt(2) * cos(pi / 8) - 1 (the 1 is added back as x itself, so the constant
// keeps the precision of the other) and sqrt(2) * sin(pi / 8).
constexpr int kCosPi8Sqrt2Minus1 = 20091;
constexpr int kSinPi8Sqrt2 = 35468;

int mul_cos(int x) { return x + ((x * kCosPi8Sqrt2Minus1) >> 16); }
int mul_sin(int x) { return (x * kSinPi8Sqrt2) >> 16; }

// Columns first, into 16-bit intermediates, then rows with rounding by 8.
void idct_add_c(const int16_t* coeffs, uint8_t* dst, ptrdiff_t stride) {
    int16_t tmp[16];
    for (int i = 0; i < 4; ++i) {
        const int16_t* ip = coeffs + i;
        const int a1 = ip[0] + ip[8];
        const int b1 = ip[0] - ip[8];
        const int c1 = mul_sin(ip[4]) - mul_cos(ip[12]);
        const int d1 = mul_cos(ip[4]) + mul_sin(ip[12]);
        tmp[i + 0] = static_cast<int16_t>(a1 + d1);
        tmp[i + 4] = static_cast<int16_t>(b1 + c1);
        tmp[i + 8] = static_cast<int16_t>(b1 - c1);
        tmp[i + 12] = static_cast<int16_t>(a1 - d1);
    }
    for (int i = 0; i < 4; ++i) {
        const int16_t* ip = tmp + 4 * i;
        const int a1 = ip[0] + ip[2];
        const int b1 = ip[0] - ip[2];
        const int c1 = mul_sin(ip[1]) - mul_cos(ip[3]);
        const int d1 = mul_cos(ip[1]) + mul_sin(ip[3]);
        const int16_t residue[4] = {static_cast<int16_t>((a1 + d1 + 4) >> 3), static_cast<int16_t>((b1 + c1 + 4) >> 3),
                                    static_cast<int16_t>((b1 - c1 + 4) >> 3), static_cast<int16_t>((a1 - d1 + 4) >> 3)};
        uint8_t* row = dst + i * stride;
        for (int j = 0; j < 4; ++j) row[j] = clamp255(row[j] + residue[j]);
    }
}

// With only the DC set, both passes pass it through to every pixel.
void idct_dc_add_c(int16_t dc, uint8_t* dst, ptrdiff_t stride) {
    const int residue = (dc + 4) >> 3;
    for (int i = 0; i < 4; ++i) {
        uint8_t* row = dst + i * stride;
        for (int j = 0; j < 4; ++j) row[j] = clamp255(row[j] + residue);
    }
}

// Columns first, then rows with rounding by 8; 16-bit intermediates.
void iwht_c(const int16_t* in, int16_t* out) {
    int16_t tmp[16];
    for (int i = 0; i < 4; ++i) {
        const int a1 = in[i] + in[i + 12];
        const int b1 = in[i + 4] + in[i + 8];
        const int c1 = in[i + 4] - in[i + 8];
        const int d1 = in[i] - in[i + 12];
        tmp[i + 0] = static_cast<int16_t>(a1 + b1);
        tmp[i + 4] = static_cast<int16_t>(c1 + d1);
        tmp[i + 8] = static_cast<int16_t>(a1 - b1);
        tmp[i + 12] = static_cast<int16_t>(d1 - c1);
    }
    for (int i = 0; i < 4; ++i) {
        const int16_t* ip = tmp + 4 * i;
        const int a1 = ip[0] + ip[3];
        const int b1 = ip[1] + ip[2];
        const int c1 = ip[1] - ip[2];
        const int d1 = ip[0] - ip[3];
        out[4 * i + 0] = static_cast<int16_t>((a1 + b1 + 3) >> 3);
        out[4 * i + 1] = static_cast<int16_t>((c1 + d1 + 3) >> 3);
        out[4 * i + 2] = static_cast<int16_t>((a1 - b1 + 3) >> 3);
        out[4 * i + 3] = static_cast<int16_t>((d1 - c1 + 3) >> 3);
    }
}

// ---------------------------------------------------------------------------
// Whole-block intra prediction

void fill(uint8_t* dst, ptrdiff_t stride, int size, uint8_t value) {
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) dst[r * stride + c] = value;
}

// The average of the edges that exist, rounded; 128 with neither.
uint8_t dc_value(int size, int log2_size, const uint8_t* above, const uint8_t* left, int edges) {
    int sum = 0;
    int shift = log2_size - 1;
    if (edges & kEdgeAbove) {
        for (int i = 0; i < size; ++i) sum += above[i];
        ++shift;
    }
    if (edges & kEdgeLeft) {
        for (int i = 0; i < size; ++i) sum += left[i];
        ++shift;
    }
    if (shift < log2_size)
        return 128;
    return static_cast<uint8_t>((sum + (1 << (shift - 1))) >> shift);
}

template <int kSize, int kLog2Size>
void predict_block_c(int mode, uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int edges) {
    switch (mode) {
        case DC_PRED:
            fill(dst, stride, kSize, dc_value(kSize, kLog2Size, above, left, edges));
            break;
        case V_PRED:
            for (int r = 0; r < kSize; ++r)
                for (int c = 0; c < kSize; ++c) dst[r * stride + c] = above[c];
            break;
        case H_PRED:
            for (int r = 0; r < kSize; ++r)
                for (int c = 0; c < kSize; ++c) dst[r * stride + c] = left[r];
            break;
        case TM_PRED:
            for (int r = 0; r < kSize; ++r)
                for (int c = 0; c < kSize; ++c) dst[r * stride + c] = clamp255(left[r] + above[c] - above[-1]);
            break;
        default:  // none: the mode trees give only the four modes above
            break;
    }
}

// ---------------------------------------------------------------------------
// 4x4 sub-block intra prediction

uint8_t avg3(int x, int y, int z) { return static_cast<uint8_t>((x + 2 * y + z + 2) >> 2); }
uint8_t avg2(int x, int y) { return static_cast<uint8_t>((x + y + 1) >> 1); }

void predict_sub4_c(int mode, uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left) {
    const uint8_t* A = above;
    const uint8_t* L = left;
    const int P = above[-1];
    // The edge from the bottom-left pixel up to the corner and along the
    // row above: E[0] = L[3] .. E[3] = L[0], E[4] = P, E[5..8] = A[0..3].
    const int E[9] = {L[3], L[2], L[1], L[0], P, A[0], A[1], A[2], A[3]};
    uint8_t B[4][4];
    switch (mode) {
        case B_DC_PRED: {
            int v = 4;
            for (int i = 0; i < 4; ++i) v += A[i] + L[i];
            for (auto& row : B)
                for (auto& px : row) px = static_cast<uint8_t>(v >> 3);
            break;
        }
        case B_TM_PRED:
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) B[r][c] = clamp255(L[r] + A[c] - P);
            break;
        case B_VE_PRED:
            for (int c = 0; c < 4; ++c) {
                const uint8_t v = avg3(A[c - 1], A[c], A[c + 1]);
                for (int r = 0; r < 4; ++r) B[r][c] = v;
            }
            break;
        case B_HE_PRED: {
            // The corner stands in for the pixel above L[0]; L[3] repeats below.
            const uint8_t rows[4] = {avg3(P, L[0], L[1]), avg3(L[0], L[1], L[2]), avg3(L[1], L[2], L[3]),
                                     avg3(L[2], L[3], L[3])};
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) B[r][c] = rows[r];
            break;
        }
        case B_LD_PRED:
            // Down-left diagonals from the row above, A[7] repeated at the end.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const int i = r + c + 1;
                    B[r][c] = i < 7 ? avg3(A[i - 1], A[i], A[i + 1]) : avg3(A[6], A[7], A[7]);
                }
            break;
        case B_RD_PRED:
            // Down-right diagonals along the edge E.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const int i = 4 - r + c;
                    B[r][c] = avg3(E[i - 1], E[i], E[i + 1]);
                }
            break;
        case B_VR_PRED:
            B[3][0] = avg3(E[1], E[2], E[3]);
            B[2][0] = avg3(E[2], E[3], E[4]);
            B[3][1] = B[1][0] = avg3(E[3], E[4], E[5]);
            B[2][1] = B[0][0] = avg2(E[4], E[5]);
            B[3][2] = B[1][1] = avg3(E[4], E[5], E[6]);
            B[2][2] = B[0][1] = avg2(E[5], E[6]);
            B[3][3] = B[1][2] = avg3(E[5], E[6], E[7]);
            B[2][3] = B[0][2] = avg2(E[6], E[7]);
            B[1][3] = avg3(E[6], E[7], E[8]);
            B[0][3] = avg2(E[7], E[8]);
            break;
        case B_VL_PRED:
            B[0][0] = avg2(A[0], A[1]);
            B[1][0] = avg3(A[0], A[1], A[2]);
            B[2][0] = B[0][1] = avg2(A[1], A[2]);
            B[1][1] = B[3][0] = avg3(A[1], A[2], A[3]);
            B[2][1] = B[0][2] = avg2(A[2], A[3]);
            B[3][1] = B[1][2] = avg3(A[2], A[3], A[4]);
            B[2][2] = B[0][3] = avg2(A[3], A[4]);
            B[3][2] = B[1][3] = avg3(A[3], A[4], A[5]);
            // The last two break the pattern: both are three-tap averages.
            B[2][3] = avg3(A[4], A[5], A[6]);
            B[3][3] = avg3(A[5], A[6], A[7]);
            break;
        case B_HD_PRED:
            B[3][0] = avg2(E[0], E[1]);
            B[3][1] = avg3(E[0], E[1], E[2]);
            B[2][0] = B[3][2] = avg2(E[1], E[2]);
            B[2][1] = B[3][3] = avg3(E[1], E[2], E[3]);
            B[2][2] = B[1][0] = avg2(E[2], E[3]);
            B[2][3] = B[1][1] = avg3(E[2], E[3], E[4]);
            B[1][2] = B[0][0] = avg2(E[3], E[4]);
            B[1][3] = B[0][1] = avg3(E[3], E[4], E[5]);
            B[0][2] = avg3(E[4], E[5], E[6]);
            B[0][3] = avg3(E[5], E[6], E[7]);
            break;
        case B_HU_PRED:
            B[0][0] = avg2(L[0], L[1]);
            B[0][1] = avg3(L[0], L[1], L[2]);
            B[0][2] = B[1][0] = avg2(L[1], L[2]);
            B[0][3] = B[1][1] = avg3(L[1], L[2], L[3]);
            B[1][2] = B[2][0] = avg2(L[2], L[3]);
            B[1][3] = B[2][1] = avg3(L[2], L[3], L[3]);
            // Nothing already built lies on the lower diagonals: L[3] repeats.
            B[2][2] = B[2][3] = B[3][0] = B[3][1] = B[3][2] = B[3][3] = L[3];
            break;
        default:  // none: the sub-block mode tree gives only the ten modes above
            return;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) dst[r * stride + c] = B[r][c];
}

// ---------------------------------------------------------------------------
// Inter prediction

// Taps in 7-bit precision (each row sums to 128), applied to pixels -2..3
// around the position, indexed by the fraction in eighths.
constexpr int kSixtapFilters[8][6] = {
    {0, 0, 128, 0, 0, 0},     {0, -6, 123, 12, -1, 0}, {2, -11, 108, 36, -8, 1}, {0, -9, 93, 50, -6, 0},
    {3, -16, 77, 77, -16, 3}, {0, -6, 50, 93, -9, 0},  {1, -8, 36, 108, -11, 2}, {0, -1, 12, 123, -6, 0},
};

// The largest block and the rows its six-tap first pass needs.
constexpr int kMaxBlock = 16;
constexpr int kSixtapRows = kMaxBlock + 5;

uint8_t sixtap(const int* taps, const uint8_t* p, ptrdiff_t step) {
    int sum = 64;
    for (int i = 0; i < 6; ++i) sum += p[(i - 2) * step] * taps[i];
    return clamp255(sum >> 7);
}

void copy_block(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int w, int h) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) dst[r * dst_stride + c] = ref[r * ref_stride + c];
}

// Horizontal pass over the rows the vertical pass reads, then the vertical
// pass; a zero fraction leaves its pass out (its taps are the identity), so
// no pixel beyond what the other pass needs is read.
template <int w>
void predict_sixtap_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h, int mx,
                      int my) {
    if (mx == 0 && my == 0)
        return copy_block(dst, dst_stride, ref, ref_stride, w, h);
    if (my == 0) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                dst[r * dst_stride + c] = sixtap(kSixtapFilters[mx], ref + r * ref_stride + c, 1);
        return;
    }
    uint8_t tmp[kSixtapRows * kMaxBlock];
    const uint8_t* src = ref;
    ptrdiff_t src_stride = ref_stride;
    if (mx != 0) {
        for (int r = 0; r < h + 5; ++r)
            for (int c = 0; c < w; ++c)
                tmp[r * kMaxBlock + c] = sixtap(kSixtapFilters[mx], ref + (r - 2) * ref_stride + c, 1);
        src = tmp + 2 * kMaxBlock;
        src_stride = kMaxBlock;
    }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            dst[r * dst_stride + c] = sixtap(kSixtapFilters[my], src + r * src_stride + c, src_stride);
}

// Two taps: 128 - 16 * fraction on the pixel, 16 * fraction on its successor.
uint8_t bilinear(int frac, const uint8_t* p, ptrdiff_t step) {
    return static_cast<uint8_t>(((128 - 16 * frac) * p[0] + 16 * frac * p[step] + 64) >> 7);
}

template <int w>
void predict_bilinear_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h, int mx,
                        int my) {
    if (mx == 0 && my == 0)
        return copy_block(dst, dst_stride, ref, ref_stride, w, h);
    if (my == 0) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) dst[r * dst_stride + c] = bilinear(mx, ref + r * ref_stride + c, 1);
        return;
    }
    uint8_t tmp[(kMaxBlock + 1) * kMaxBlock];
    const uint8_t* src = ref;
    ptrdiff_t src_stride = ref_stride;
    if (mx != 0) {
        for (int r = 0; r < h + 1; ++r)
            for (int c = 0; c < w; ++c) tmp[r * kMaxBlock + c] = bilinear(mx, ref + r * ref_stride + c, 1);
        src = tmp;
        src_stride = kMaxBlock;
    }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) dst[r * dst_stride + c] = bilinear(my, src + r * src_stride + c, src_stride);
}

// ---------------------------------------------------------------------------
// Loop filters. Each works on one segment across the edge: p3 p2 p1 p0 | q0
// q1 q2 q3, with `step` between its pixels, in the signed domain (pixel - 128)
// with every sum clamped to -128..127.

int s8(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
int u2s(uint8_t v) { return v - 128; }
uint8_t s2u(int v) { return static_cast<uint8_t>(s8(v) + 128); }
int absdiff(int a, int b) { return a > b ? a - b : b - a; }

bool edge_ok(const uint8_t* p, ptrdiff_t step, int edge_limit) {
    return absdiff(p[-step], p[0]) * 2 + absdiff(p[-2 * step], p[step]) / 2 <= edge_limit;
}

bool interior_ok(const uint8_t* p, ptrdiff_t step, int interior_limit) {
    const int p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
    const int q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
    return absdiff(p3, p2) <= interior_limit && absdiff(p2, p1) <= interior_limit &&
           absdiff(p1, p0) <= interior_limit && absdiff(q3, q2) <= interior_limit &&
           absdiff(q2, q1) <= interior_limit && absdiff(q1, q0) <= interior_limit;
}

bool high_edge_variance(const uint8_t* p, ptrdiff_t step, int threshold) {
    return absdiff(p[-2 * step], p[-step]) > threshold || absdiff(p[step], p[0]) > threshold;
}

// Moves p0 and q0 towards each other by about a quarter (outer taps) or 3/8
// of their difference; returns the amount taken from q0.
int common_adjust(bool use_outer_taps, uint8_t* p, ptrdiff_t step) {
    const int p1 = u2s(p[-2 * step]), p0 = u2s(p[-step]), q0 = u2s(p[0]), q1 = u2s(p[step]);
    const int a = s8((use_outer_taps ? s8(p1 - q1) : 0) + 3 * (q0 - p0));
    // Rounding a / 8 up for q0 and down for p0 when it ends in a half.
    const int b = s8(a + 3) >> 3;
    const int f = s8(a + 4) >> 3;
    p[0] = s2u(q0 - f);
    p[-step] = s2u(p0 + b);
    return f;
}

void mb_segment(uint8_t* p, ptrdiff_t step, int edge_limit, int interior_limit, int hev_threshold) {
    if (!edge_ok(p, step, edge_limit) || !interior_ok(p, step, interior_limit))
        return;
    if (high_edge_variance(p, step, hev_threshold)) {
        common_adjust(true, p, step);
        return;
    }
    const int p2 = u2s(p[-3 * step]), p1 = u2s(p[-2 * step]), p0 = u2s(p[-step]);
    const int q0 = u2s(p[0]), q1 = u2s(p[step]), q2 = u2s(p[2 * step]);
    const int w = s8(s8(p1 - q1) + 3 * (q0 - p0));
    // About 3/7, 2/7 and 1/7 of the edge difference, decaying away from it.
    int a = s8((27 * w + 63) >> 7);
    p[0] = s2u(q0 - a);
    p[-step] = s2u(p0 + a);
    a = s8((18 * w + 63) >> 7);
    p[step] = s2u(q1 - a);
    p[-2 * step] = s2u(p1 + a);
    a = s8((9 * w + 63) >> 7);
    p[2 * step] = s2u(q2 - a);
    p[-3 * step] = s2u(p2 + a);
}

void sub_segment(uint8_t* p, ptrdiff_t step, int edge_limit, int interior_limit, int hev_threshold) {
    if (!edge_ok(p, step, edge_limit) || !interior_ok(p, step, interior_limit))
        return;
    const bool hev = high_edge_variance(p, step, hev_threshold);
    const int p1 = u2s(p[-2 * step]), q1 = u2s(p[step]);
    const int a = (common_adjust(hev, p, step) + 1) >> 1;
    if (!hev) {
        p[step] = s2u(q1 - a);
        p[-2 * step] = s2u(p1 + a);
    }
}

void simple_segment(uint8_t* p, ptrdiff_t step, int edge_limit) {
    if (edge_ok(p, step, edge_limit))
        common_adjust(true, p, step);
}

// A vertical edge has its segments along rows (pixels one apart, segments a
// stride apart); a horizontal edge the other way round.
void mb_edge_v_c(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold, int count) {
    for (int i = 0; i < count; ++i) mb_segment(p + i * stride, 1, edge_limit, interior_limit, hev_threshold);
}
void mb_edge_h_c(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold, int count) {
    for (int i = 0; i < count; ++i) mb_segment(p + i, stride, edge_limit, interior_limit, hev_threshold);
}
void sub_edge_v_c(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold, int count) {
    for (int i = 0; i < count; ++i) sub_segment(p + i * stride, 1, edge_limit, interior_limit, hev_threshold);
}
void sub_edge_h_c(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold, int count) {
    for (int i = 0; i < count; ++i) sub_segment(p + i, stride, edge_limit, interior_limit, hev_threshold);
}
void simple_v_c(uint8_t* p, ptrdiff_t stride, int edge_limit, int count) {
    for (int i = 0; i < count; ++i) simple_segment(p + i * stride, 1, edge_limit);
}
void simple_h_c(uint8_t* p, ptrdiff_t stride, int edge_limit, int count) {
    for (int i = 0; i < count; ++i) simple_segment(p + i, stride, edge_limit);
}

void mb_edge_uv_v_c(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    mb_edge_v_c(u, stride, e, i, h, 8);
    mb_edge_v_c(v, stride, e, i, h, 8);
}
void mb_edge_uv_h_c(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    mb_edge_h_c(u, stride, e, i, h, 8);
    mb_edge_h_c(v, stride, e, i, h, 8);
}
void sub_edge_uv_v_c(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    sub_edge_v_c(u, stride, e, i, h, 8);
    sub_edge_v_c(v, stride, e, i, h, 8);
}
void sub_edge_uv_h_c(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    sub_edge_h_c(u, stride, e, i, h, 8);
    sub_edge_h_c(v, stride, e, i, h, 8);
}

void filter_mb_c(uint8_t* y, uint8_t* u, uint8_t* v, ptrdiff_t ys, ptrdiff_t uvs, const FilterLimits& l, int edges) {
    if (edges & kFilterLeft) {
        mb_edge_v_c(y, ys, l.mb_edge, l.interior, l.hev, 16);
        mb_edge_uv_v_c(u, v, uvs, l.mb_edge, l.interior, l.hev);
    }
    if (edges & kFilterInner) {
        for (int x = 4; x < 16; x += 4) sub_edge_v_c(y + x, ys, l.sub_edge, l.interior, l.hev, 16);
        sub_edge_uv_v_c(u + 4, v + 4, uvs, l.sub_edge, l.interior, l.hev);
    }
    if (edges & kFilterTop) {
        mb_edge_h_c(y, ys, l.mb_edge, l.interior, l.hev, 16);
        mb_edge_uv_h_c(u, v, uvs, l.mb_edge, l.interior, l.hev);
    }
    if (edges & kFilterInner) {
        for (int r = 4; r < 16; r += 4) sub_edge_h_c(y + r * ys, ys, l.sub_edge, l.interior, l.hev, 16);
        sub_edge_uv_h_c(u + 4 * uvs, v + 4 * uvs, uvs, l.sub_edge, l.interior, l.hev);
    }
}

void filter_mb_simple_c(uint8_t* y, ptrdiff_t ys, const FilterLimits& l, int edges) {
    if (edges & kFilterLeft) simple_v_c(y, ys, l.mb_edge, 16);
    if (edges & kFilterInner)
        for (int x = 4; x < 16; x += 4) simple_v_c(y + x, ys, l.sub_edge, 16);
    if (edges & kFilterTop) simple_h_c(y, ys, l.mb_edge, 16);
    if (edges & kFilterInner)
        for (int r = 4; r < 16; r += 4) simple_h_c(y + r * ys, ys, l.sub_edge, 16);
}

constexpr Dsp kPortable = {
    idct_add_c,
    idct_dc_add_c,
    iwht_c,
    predict_block_c<16, 4>,
    predict_block_c<8, 3>,
    predict_sub4_c,
    {predict_sixtap_c<16>, predict_sixtap_c<8>, predict_sixtap_c<4>},
    {predict_bilinear_c<16>, predict_bilinear_c<8>, predict_bilinear_c<4>},
    mb_edge_v_c,
    mb_edge_h_c,
    sub_edge_v_c,
    sub_edge_h_c,
    simple_v_c,
    simple_h_c,
    mb_edge_uv_v_c,
    mb_edge_uv_h_c,
    sub_edge_uv_v_c,
    sub_edge_uv_h_c,
    filter_mb_c,
    filter_mb_simple_c,
};

}  // namespace

const Dsp& dsp_portable() { return kPortable; }

const Dsp* dsp_at(int level) {
    static const CpuTables<Dsp> levels(kPortable, {nullptr, dsp_init_sse2, dsp_init_ssse3, dsp_init_avx2});
    return levels.at(level);
}

const Dsp& dsp_best() { return *dsp_at(cpu_level()); }

}  // namespace vp8
}  // namespace kbcodec
