// The SSE2 pixel kernels of the VP8 decoder, over the portable table's
// entries. This file alone is built with SSE2 on x86; vp8_dsp.cpp calls
// dsp_init_sse2 only once the processor has it. Every kernel gives exactly
// the portable kernel's output: sums that could leave 16 bits are split or
// widened, and limits outside the byte range the vector compares handle go
// to the portable kernel.
//
// Nothing here may come from a header's inline functions or templates: their
// SSE2 copies could be the ones the linker keeps for the portable code.
#include "codec/vp8/vp8_dsp.h"

#if defined(__SSE2__)

#include <emmintrin.h>
#include <string.h>

// The loop filters' pieces pass eight vectors around: they must be inlined
// to keep them in registers.
#if defined(__GNUC__)
#define KINOBEX_VP8_INLINE inline __attribute__((always_inline))
#else
#define KINOBEX_VP8_INLINE inline
#endif

namespace kbcodec {
namespace vp8 {
namespace {

// ---------------------------------------------------------------------------
// Loads and stores of 4 and 8 pixels, none touching a byte beyond them.

__m128i load4(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
void store4(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}
__m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
__m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Two rows of 4 pixels as the low 8 bytes.
__m128i load4x2(const uint8_t* p, ptrdiff_t stride) { return _mm_unpacklo_epi32(load4(p), load4(p + stride)); }
void store4x2(uint8_t* p, ptrdiff_t stride, __m128i v) {
    store4(p, v);
    store4(p + stride, _mm_srli_si128(v, 4));
}

__m128i widen_lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
__m128i widen_hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// ---------------------------------------------------------------------------
// Inverse transforms

// 16-bit multipliers: x * 35468 >> 16 is pmulhw by 35468 - 65536 plus x;
// x * 20091 >> 16 fits as it is.
constexpr short kSinPi8Sqrt2Wrapped = 35468 - 65536;
constexpr short kCosPi8Sqrt2Minus1 = 20091;

__m128i mul_sin16(__m128i x) { return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(kSinPi8Sqrt2Wrapped)), x); }
__m128i mul_cos16(__m128i x) { return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(kCosPi8Sqrt2Minus1)), x); }

__m128i sign_extend_lo16(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }

// The column pass wraps at 16 bits like the portable intermediates, so it
// runs in 16-bit lanes; the row pass is rounded by a shift, so it runs in
// 32-bit lanes where no sum can wrap.
void idct_add_sse2(const int16_t* coeffs, uint8_t* dst, ptrdiff_t stride) {
    const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 0));
    const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 4));
    const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 8));
    const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 12));
    const __m128i a1 = _mm_add_epi16(r0, r2);
    const __m128i b1 = _mm_sub_epi16(r0, r2);
    const __m128i c1 = _mm_sub_epi16(mul_sin16(r1), mul_cos16(r3));
    const __m128i d1 = _mm_add_epi16(mul_cos16(r1), mul_sin16(r3));
    const __m128i t0 = _mm_add_epi16(a1, d1);
    const __m128i t1 = _mm_add_epi16(b1, c1);
    const __m128i t2 = _mm_sub_epi16(b1, c1);
    const __m128i t3 = _mm_sub_epi16(a1, d1);
    // Transpose: x_k holds element k of every intermediate row.
    const __m128i t01 = _mm_unpacklo_epi16(t0, t1);    // 00 10 01 11 02 12 03 13
    const __m128i t23 = _mm_unpacklo_epi16(t2, t3);    // 20 30 21 31 22 32 23 33
    const __m128i x01 = _mm_unpacklo_epi32(t01, t23);  // 00 10 20 30 01 11 21 31
    const __m128i x23 = _mm_unpackhi_epi32(t01, t23);  // 02 12 22 32 03 13 23 33
    const __m128i x0 = x01, x1 = _mm_srli_si128(x01, 8), x2 = x23, x3 = _mm_srli_si128(x23, 8);
    // Products in 16 bits (each fits); the sums in 32.
    const __m128i s1 = sign_extend_lo16(mul_sin16(x1)), s3 = sign_extend_lo16(mul_sin16(x3));
    const __m128i h1 = sign_extend_lo16(_mm_mulhi_epi16(x1, _mm_set1_epi16(kCosPi8Sqrt2Minus1)));
    const __m128i h3 = sign_extend_lo16(_mm_mulhi_epi16(x3, _mm_set1_epi16(kCosPi8Sqrt2Minus1)));
    const __m128i w0 = sign_extend_lo16(x0), w1 = sign_extend_lo16(x1), w2 = sign_extend_lo16(x2),
                  w3 = sign_extend_lo16(x3);
    const __m128i four = _mm_set1_epi32(4);
    const __m128i e1 = _mm_add_epi32(_mm_add_epi32(w0, w2), four);
    const __m128i f1 = _mm_add_epi32(_mm_sub_epi32(w0, w2), four);
    const __m128i g1 = _mm_sub_epi32(s1, _mm_add_epi32(w3, h3));
    const __m128i k1 = _mm_add_epi32(_mm_add_epi32(w1, h1), s3);
    const __m128i o0 = _mm_srai_epi32(_mm_add_epi32(e1, k1), 3);  // column 0 of rows 0..3
    const __m128i o1 = _mm_srai_epi32(_mm_add_epi32(f1, g1), 3);
    const __m128i o2 = _mm_srai_epi32(_mm_sub_epi32(f1, g1), 3);
    const __m128i o3 = _mm_srai_epi32(_mm_sub_epi32(e1, k1), 3);
    // Back to rows: residue of rows 0, 1 and rows 2, 3, 16 bits each.
    const __m128i o01 = _mm_packs_epi32(o0, o1);  // c0: r0..r3, c1: r0..r3
    const __m128i o23 = _mm_packs_epi32(o2, o3);
    const __m128i y0 = _mm_unpacklo_epi16(o01, o23);  // r0c0 r0c2 r1c0 r1c2 r2c0 r2c2 r3c0 r3c2
    const __m128i y1 = _mm_unpackhi_epi16(o01, o23);  // r0c1 r0c3 ...
    const __m128i z0 = _mm_unpacklo_epi16(y0, y1);    // r0: c0 c1 c2 c3, r1: c0 c1 c2 c3
    const __m128i z1 = _mm_unpackhi_epi16(y0, y1);    // r2, r3
    const __m128i p01 = _mm_add_epi16(widen_lo(load4x2(dst, stride)), z0);
    const __m128i p23 = _mm_add_epi16(widen_lo(load4x2(dst + 2 * stride, stride)), z1);
    const __m128i out = _mm_packus_epi16(p01, p23);
    store4x2(dst, stride, out);
    store4x2(dst + 2 * stride, stride, _mm_srli_si128(out, 8));
}

void idct_dc_add_sse2(int16_t dc, uint8_t* dst, ptrdiff_t stride) {
    const __m128i residue = _mm_set1_epi16(static_cast<short>((dc + 4) >> 3));
    const __m128i p01 = _mm_add_epi16(widen_lo(load4x2(dst, stride)), residue);
    const __m128i p23 = _mm_add_epi16(widen_lo(load4x2(dst + 2 * stride, stride)), residue);
    const __m128i out = _mm_packus_epi16(p01, p23);
    store4x2(dst, stride, out);
    store4x2(dst + 2 * stride, stride, _mm_srli_si128(out, 8));
}

// The inverse WHT runs once per macroblock at most: the portable one stays.

// ---------------------------------------------------------------------------
// Whole-block intra prediction

template <int kSize>
__m128i load_row(const uint8_t* p) {
    return kSize == 16 ? load16(p) : load8(p);
}
template <int kSize>
void store_row(uint8_t* p, __m128i v) {
    if (kSize == 16)
        store16(p, v);
    else
        store8(p, v);
}

template <int kSize>
int edge_sum(const uint8_t* p) {
    const __m128i s = _mm_sad_epu8(load_row<kSize>(p), _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

template <int kSize, int kLog2Size>
void predict_block_sse2(int mode, uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left,
                        int edges) {
    switch (mode) {
        case DC_PRED: {
            int sum = 0;
            int shift = kLog2Size - 1;
            if (edges & kEdgeAbove) {
                sum += edge_sum<kSize>(above);
                ++shift;
            }
            if (edges & kEdgeLeft) {
                sum += edge_sum<kSize>(left);
                ++shift;
            }
            const int value = shift < kLog2Size ? 128 : (sum + (1 << (shift - 1))) >> shift;
            const __m128i v = _mm_set1_epi8(static_cast<char>(value));
            for (int r = 0; r < kSize; ++r) store_row<kSize>(dst + r * stride, v);
            break;
        }
        case V_PRED: {
            const __m128i v = load_row<kSize>(above);
            for (int r = 0; r < kSize; ++r) store_row<kSize>(dst + r * stride, v);
            break;
        }
        case H_PRED:
            for (int r = 0; r < kSize; ++r)
                store_row<kSize>(dst + r * stride, _mm_set1_epi8(static_cast<char>(left[r])));
            break;
        case TM_PRED: {
            const __m128i a = load_row<kSize>(above);
            const __m128i lo = widen_lo(a), hi = widen_hi(a);
            for (int r = 0; r < kSize; ++r) {
                const __m128i d = _mm_set1_epi16(static_cast<short>(left[r] - above[-1]));
                store_row<kSize>(dst + r * stride, _mm_packus_epi16(_mm_add_epi16(lo, d), _mm_add_epi16(hi, d)));
            }
            break;
        }
        default:
            break;
    }
}

// Sub-block prediction (sixteen pixels at most, and branchy): the portable
// one stays.

// ---------------------------------------------------------------------------
// Inter prediction

// The six-tap filters by the size of each tap; taps 1 and 4 are never
// positive, the others never negative. The positive products of a pixel
// sum to 40800 at most and the negative ones to 6885, so the two sums fit
// unsigned 16-bit lanes, and a saturating subtraction is the clamp at 0.
constexpr short kSixtapMagnitudes[8][6] = {
    {0, 0, 128, 0, 0, 0},   {0, 6, 123, 12, 1, 0}, {2, 11, 108, 36, 8, 1}, {0, 9, 93, 50, 6, 0},
    {3, 16, 77, 77, 16, 3}, {0, 6, 50, 93, 9, 0},  {1, 8, 36, 108, 11, 2}, {0, 1, 12, 123, 6, 0},
};

constexpr int kMaxBlock = 16;

struct Sixtap {
    __m128i t[6];
    // Odd fractions have no outer taps: those filters read four pixels.
    bool six;
    explicit Sixtap(int frac) : six((frac & 1) == 0) {
        for (int i = 0; i < 6; ++i) t[i] = _mm_set1_epi16(kSixtapMagnitudes[frac][i]);
    }
};

// Eight results (0..319, before the clamp at 255) from six rows of eight
// 16-bit pixels, a[i] at offset i - 2; with kSix false a[0] and a[5] are
// not read.
template <bool kSix>
__m128i sixtap_apply(const Sixtap& f, const __m128i* a) {
    __m128i pos = _mm_add_epi16(_mm_mullo_epi16(a[2], f.t[2]), _mm_mullo_epi16(a[3], f.t[3]));
    if (kSix) pos = _mm_add_epi16(pos, _mm_add_epi16(_mm_mullo_epi16(a[0], f.t[0]), _mm_mullo_epi16(a[5], f.t[5])));
    const __m128i neg = _mm_add_epi16(_mm_mullo_epi16(a[1], f.t[1]), _mm_mullo_epi16(a[4], f.t[4]));
    return _mm_srli_epi16(_mm_subs_epu16(_mm_add_epi16(pos, _mm_set1_epi16(64)), neg), 7);
}

// One pass of `rows` rows of w outputs, each from six pixels `step` apart
// around it (step 1: along the row; the stride: down the column). Rows of
// fewer than 16 go two to a vector.
template <bool kSix>
void sixtap_rows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int rows,
                 const Sixtap& f, ptrdiff_t step) {
    constexpr int lo = kSix ? 0 : 1, hi = kSix ? 6 : 5;
    __m128i a[6], b[6];
    int r = 0;
    if (w == 16) {
        for (; r < rows; ++r) {
            const uint8_t* s = src + r * src_stride;
            for (int i = lo; i < hi; ++i) {
                const __m128i v = load16(s + (i - 2) * step);
                a[i] = widen_lo(v);
                b[i] = widen_hi(v);
            }
            store16(dst + r * dst_stride, _mm_packus_epi16(sixtap_apply<kSix>(f, a), sixtap_apply<kSix>(f, b)));
        }
        return;
    }
    if (w == 8) {
        for (; r + 2 <= rows; r += 2) {
            const uint8_t* s = src + r * src_stride;
            for (int i = lo; i < hi; ++i) {
                const uint8_t* q = s + (i - 2) * step;
                a[i] = widen_lo(load8(q));
                b[i] = widen_lo(load8(q + src_stride));
            }
            const __m128i v = _mm_packus_epi16(sixtap_apply<kSix>(f, a), sixtap_apply<kSix>(f, b));
            store8(dst + r * dst_stride, v);
            store8(dst + (r + 1) * dst_stride, _mm_srli_si128(v, 8));
        }
    } else {
        for (; r + 2 <= rows; r += 2) {
            const uint8_t* s = src + r * src_stride;
            for (int i = lo; i < hi; ++i) a[i] = widen_lo(load4x2(s + (i - 2) * step, src_stride));
            const __m128i v = sixtap_apply<kSix>(f, a);
            store4x2(dst + r * dst_stride, dst_stride, _mm_packus_epi16(v, v));
        }
    }
    if (r < rows) {  // an odd row left: the first pass of a 2-D filter has h + 5 or h + 3
        const uint8_t* s = src + r * src_stride;
        for (int i = lo; i < hi; ++i) a[i] = widen_lo(w == 8 ? load8(s + (i - 2) * step) : load4(s + (i - 2) * step));
        const __m128i v = sixtap_apply<kSix>(f, a);
        if (w == 8) {
            store8(dst + r * dst_stride, _mm_packus_epi16(v, v));
        } else {
            store4(dst + r * dst_stride, _mm_packus_epi16(v, v));
        }
    }
}

void sixtap_pass(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int rows,
                 const Sixtap& f, ptrdiff_t step) {
    if (f.six) {
        sixtap_rows<true>(dst, dst_stride, src, src_stride, w, rows, f, step);
    } else {
        sixtap_rows<false>(dst, dst_stride, src, src_stride, w, rows, f, step);
    }
}

void copy_block(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int w, int h) {
    if (w == 16) {
        for (int r = 0; r < h; ++r) store16(dst + r * dst_stride, load16(ref + r * ref_stride));
    } else if (w == 8) {
        for (int r = 0; r < h; ++r) store8(dst + r * dst_stride, load8(ref + r * ref_stride));
    } else {
        for (int r = 0; r < h; ++r) store4(dst + r * dst_stride, load4(ref + r * ref_stride));
    }
}

// The horizontal pass over the rows the vertical one reads (-2 .. h + 2,
// or -1 .. h + 1 for a four-tap vertical filter) into a clamped 8-bit
// intermediate, then the vertical pass; a zero fraction leaves its pass out.
template <int w>
void predict_sixtap_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h, int mx,
                         int my) {
    if (mx == 0 && my == 0) return copy_block(dst, dst_stride, ref, ref_stride, w, h);
    if (my == 0)
        return sixtap_pass(dst, dst_stride, ref, ref_stride, w, h, Sixtap(mx), 1);
    if (mx == 0)
        return sixtap_pass(dst, dst_stride, ref, ref_stride, w, h, Sixtap(my), ref_stride);
    alignas(16) uint8_t tmp[(kMaxBlock + 5) * kMaxBlock];
    const Sixtap vertical(my);
    const int skip = vertical.six ? 0 : 1;  // rows of tmp the vertical filter does not read, at each end
    sixtap_pass(tmp + skip * kMaxBlock, kMaxBlock, ref + (skip - 2) * ref_stride, ref_stride, w, h + 5 - 2 * skip,
                Sixtap(mx), 1);
    sixtap_pass(dst, dst_stride, tmp + 2 * kMaxBlock, kMaxBlock, w, h, vertical, kMaxBlock);
}

// Bilinear: (128 - 16 f) * p[0] + 16 f * p[step], both products positive and
// their sum below 32768.
struct Bilinear {
    __m128i t0, t1;
    explicit Bilinear(int frac)
        : t0(_mm_set1_epi16(static_cast<short>(128 - 16 * frac))), t1(_mm_set1_epi16(static_cast<short>(16 * frac))) {}
    __m128i apply(__m128i a, __m128i b) const {
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, t0), _mm_mullo_epi16(b, t1));
        return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(64)), 7);
    }
};

void bilinear_pass(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int w, int rows,
                   const Bilinear& f, ptrdiff_t step) {
    if (w == 4) {
        int r = 0;
        for (; r + 2 <= rows; r += 2) {
            const uint8_t* s = src + r * src_stride;
            const __m128i v = f.apply(widen_lo(load4x2(s, src_stride)), widen_lo(load4x2(s + step, src_stride)));
            store4x2(dst + r * dst_stride, dst_stride, _mm_packus_epi16(v, v));
        }
        if (r < rows) {  // the first pass of a 4-row block has 5
            const uint8_t* s = src + r * src_stride;
            const __m128i v = f.apply(widen_lo(load4(s)), widen_lo(load4(s + step)));
            store4(dst + r * dst_stride, _mm_packus_epi16(v, v));
        }
        return;
    }
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * src_stride;
        for (int c = 0; c < w; c += 16) {
            if (w - c >= 16) {
                const __m128i a = load16(s + c), b = load16(s + c + step);
                const __m128i lo = f.apply(widen_lo(a), widen_lo(b));
                const __m128i hi = f.apply(widen_hi(a), widen_hi(b));
                store16(dst + r * dst_stride + c, _mm_packus_epi16(lo, hi));
            } else {
                const __m128i v = f.apply(widen_lo(load8(s + c)), widen_lo(load8(s + c + step)));
                store8(dst + r * dst_stride + c, _mm_packus_epi16(v, v));
            }
        }
    }
}

template <int w>
void predict_bilinear_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h, int mx,
                           int my) {
    if (mx == 0 && my == 0)
        return copy_block(dst, dst_stride, ref, ref_stride, w, h);
    if (my == 0)
        return bilinear_pass(dst, dst_stride, ref, ref_stride, w, h, Bilinear(mx), 1);
    if (mx == 0)
        return bilinear_pass(dst, dst_stride, ref, ref_stride, w, h, Bilinear(my), ref_stride);
    alignas(16) uint8_t tmp[(kMaxBlock + 1) * kMaxBlock];
    bilinear_pass(tmp, kMaxBlock, ref, ref_stride, w, h + 1, Bilinear(mx), 1);
    bilinear_pass(dst, dst_stride, tmp, kMaxBlock, w, h, Bilinear(my), kMaxBlock);
}

// ---------------------------------------------------------------------------
// Loop filters, on 16 (or 8) segments at once: one vector per position
// p3 .. q3 across the edge, a byte per segment.

struct Segments {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

__m128i absdiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// All ones where x <= limit (unsigned bytes).
__m128i at_most(__m128i x, __m128i limit) { return _mm_cmpeq_epi8(_mm_subs_epu8(x, limit), _mm_setzero_si128()); }
__m128i flip(__m128i v) { return _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))); }

// Arithmetic shifts of signed bytes, through the high byte of 16-bit lanes.
template <int kShift>
__m128i sra_epi8(__m128i x) {
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8 + kShift);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8 + kShift);
    return _mm_packs_epi16(lo, hi);
}

// |p0 - q0| * 2 + |p1 - q1| / 2 <= edge_limit; the sum saturates at 255,
// which is why edge limits above 254 stay with the portable filters.
KINOBEX_VP8_INLINE __m128i edge_mask(const Segments& s, __m128i edge_limit) {
    const __m128i d0 = absdiff(s.p0, s.q0);
    const __m128i d1 = _mm_srli_epi16(_mm_and_si128(absdiff(s.p1, s.q1), _mm_set1_epi8(static_cast<char>(0xFE))), 1);
    return at_most(_mm_adds_epu8(_mm_adds_epu8(d0, d0), d1), edge_limit);
}

KINOBEX_VP8_INLINE __m128i normal_mask(const Segments& s, __m128i edge_limit, __m128i interior_limit) {
    __m128i m = _mm_max_epu8(absdiff(s.p3, s.p2), absdiff(s.p2, s.p1));
    m = _mm_max_epu8(m, _mm_max_epu8(absdiff(s.p1, s.p0), absdiff(s.q1, s.q0)));
    m = _mm_max_epu8(m, _mm_max_epu8(absdiff(s.q2, s.q1), absdiff(s.q3, s.q2)));
    return _mm_and_si128(at_most(m, interior_limit), edge_mask(s, edge_limit));
}

KINOBEX_VP8_INLINE __m128i hev_mask(const Segments& s, __m128i threshold) {
    const __m128i m = _mm_max_epu8(absdiff(s.p1, s.p0), absdiff(s.q1, s.q0));
    return _mm_xor_si128(at_most(m, threshold), _mm_set1_epi8(-1));
}

// c(c(p1 - q1) + 3 * (q0 - p0)) in signed bytes. Adding the clamped
// difference three times with saturation clamps only where the single sum
// would.
KINOBEX_VP8_INLINE __m128i base_adjust(__m128i p1, __m128i p0, __m128i q0, __m128i q1, bool outer) {
    const __m128i d = _mm_subs_epi8(q0, p0);
    __m128i a = outer ? _mm_subs_epi8(p1, q1) : _mm_setzero_si128();
    a = _mm_adds_epi8(a, d);
    a = _mm_adds_epi8(a, d);
    return _mm_adds_epi8(a, d);
}

// The move of p0 and q0 by a (signed, masked); returns the q0 step.
KINOBEX_VP8_INLINE __m128i apply_common(__m128i a, __m128i* p0, __m128i* q0) {
    const __m128i f = sra_epi8<3>(_mm_adds_epi8(a, _mm_set1_epi8(4)));
    const __m128i b = sra_epi8<3>(_mm_adds_epi8(a, _mm_set1_epi8(3)));
    *q0 = _mm_subs_epi8(*q0, f);
    *p0 = _mm_adds_epi8(*p0, b);
    return f;
}

struct Limits {
    __m128i edge, interior, hev;
};

KINOBEX_VP8_INLINE void mb_filter(Segments& s, const Limits& l) {
    const __m128i mask = normal_mask(s, l.edge, l.interior);
    const __m128i hev = hev_mask(s, l.hev);
    __m128i p2 = flip(s.p2), p1 = flip(s.p1), p0 = flip(s.p0);
    __m128i q0 = flip(s.q0), q1 = flip(s.q1), q2 = flip(s.q2);
    const __m128i w = _mm_and_si128(base_adjust(p1, p0, q0, q1, true), mask);
    // High variance: only p0 and q0 move, as in the simple filter.
    apply_common(_mm_and_si128(w, hev), &p0, &q0);
    // Otherwise 27/128, 18/128 and 9/128 of w on the three pairs.
    // 18 w and 27 w are 9 w doubled and tripled: one widening, one multiply.
    const __m128i wl = _mm_andnot_si128(hev, w);
    const __m128i nine = _mm_set1_epi16(9), round = _mm_set1_epi16(63);
    const __m128i lo9 = _mm_mullo_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(wl, wl), 8), nine);
    const __m128i hi9 = _mm_mullo_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(wl, wl), 8), nine);
    const __m128i lo18 = _mm_add_epi16(lo9, lo9), hi18 = _mm_add_epi16(hi9, hi9);
    auto taps = [&](__m128i lo, __m128i hi) {
        return _mm_packs_epi16(_mm_srai_epi16(_mm_add_epi16(lo, round), 7), _mm_srai_epi16(_mm_add_epi16(hi, round), 7));
    };
    __m128i a = taps(_mm_add_epi16(lo18, lo9), _mm_add_epi16(hi18, hi9));
    q0 = _mm_subs_epi8(q0, a);
    p0 = _mm_adds_epi8(p0, a);
    a = taps(lo18, hi18);
    q1 = _mm_subs_epi8(q1, a);
    p1 = _mm_adds_epi8(p1, a);
    a = taps(lo9, hi9);
    q2 = _mm_subs_epi8(q2, a);
    p2 = _mm_adds_epi8(p2, a);
    s.p2 = flip(p2), s.p1 = flip(p1), s.p0 = flip(p0);
    s.q0 = flip(q0), s.q1 = flip(q1), s.q2 = flip(q2);
}

KINOBEX_VP8_INLINE void sub_filter(Segments& s, const Limits& l) {
    const __m128i mask = normal_mask(s, l.edge, l.interior);
    const __m128i hev = hev_mask(s, l.hev);
    __m128i p1 = flip(s.p1), p0 = flip(s.p0), q0 = flip(s.q0), q1 = flip(s.q1);
    // Outer taps only with high variance.
    const __m128i outer = _mm_and_si128(_mm_subs_epi8(p1, q1), hev);
    const __m128i d = _mm_subs_epi8(q0, p0);
    __m128i a = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, d), d), d);
    a = _mm_and_si128(a, mask);
    const __m128i f = apply_common(a, &p0, &q0);
    // Without high variance p1 and q1 take half of q0's step, rounded up.
    const __m128i half = _mm_andnot_si128(hev, sra_epi8<1>(_mm_adds_epi8(f, _mm_set1_epi8(1))));
    q1 = _mm_subs_epi8(q1, half);
    p1 = _mm_adds_epi8(p1, half);
    s.p1 = flip(p1), s.p0 = flip(p0), s.q0 = flip(q0), s.q1 = flip(q1);
}

KINOBEX_VP8_INLINE void simple_filter(Segments& s, const Limits& l) {
    const __m128i mask = edge_mask(s, l.edge);
    __m128i p1 = flip(s.p1), p0 = flip(s.p0), q0 = flip(s.q0), q1 = flip(s.q1);
    apply_common(_mm_and_si128(base_adjust(p1, p0, q0, q1, true), mask), &p0, &q0);
    s.p0 = flip(p0), s.q0 = flip(q0);
}

// Limits the byte compares get exactly right (every real stream's: edge
// limits reach 193, interior 63, thresholds 3).
bool byte_limits(int edge_limit, int interior_limit, int hev_threshold) {
    return edge_limit >= 0 && edge_limit <= 254 && interior_limit >= 0 && interior_limit <= 255 && hev_threshold >= 0 &&
           hev_threshold <= 255;
}

Limits make_limits(int edge_limit, int interior_limit, int hev_threshold) {
    return {_mm_set1_epi8(static_cast<char>(edge_limit)), _mm_set1_epi8(static_cast<char>(interior_limit)),
            _mm_set1_epi8(static_cast<char>(hev_threshold))};
}

// A horizontal edge: the segments are columns, each position a row. With
// kCount 16 and a second plane `q`, columns 0-7 are p's and 8-15 q's.
template <int kCount>
KINOBEX_VP8_INLINE Segments load_rows(const uint8_t* p, ptrdiff_t stride, const uint8_t* q = nullptr) {
    auto row = [&](int k) {
        if (kCount == 8) return load8(p + k * stride);
        return q ? _mm_unpacklo_epi64(load8(p + k * stride), load8(q + k * stride)) : load16(p + k * stride);
    };
    return {row(-4), row(-3), row(-2), row(-1), row(0), row(1), row(2), row(3)};
}
template <int kCount>
KINOBEX_VP8_INLINE void store_rows(uint8_t* p, ptrdiff_t stride, const Segments& s, uint8_t* q = nullptr) {
    const __m128i v[8] = {s.p3, s.p2, s.p1, s.p0, s.q0, s.q1, s.q2, s.q3};
    for (int k = 0; k < 8; ++k) {
        if (kCount == 8) {
            store8(p + (k - 4) * stride, v[k]);
        } else if (q) {
            store8(p + (k - 4) * stride, v[k]);
            store8(q + (k - 4) * stride, _mm_unpackhi_epi64(v[k], v[k]));
        } else {
            store16(p + (k - 4) * stride, v[k]);
        }
    }
}

// A vertical edge: 8 pixels p[-4 .. 3] of each of kCount rows, transposed
// so each position becomes one vector. Rows 8-15 come from `q` when given.
template <int kCount>
KINOBEX_VP8_INLINE Segments load_columns(const uint8_t* p, ptrdiff_t stride, const uint8_t* q = nullptr) {
    const uint8_t* bottom = q ? q : p + 8 * stride;
    __m128i r[16];
    for (int i = 0; i < 8; ++i) r[i] = load8(p - 4 + i * stride);
    for (int i = 8; i < 16; ++i) r[i] = kCount == 16 ? load8(bottom - 4 + (i - 8) * stride) : _mm_setzero_si128();
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);      // columns 0-3 of 4 rows
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);  // columns 4-7
    }
    for (int half = 0; half < 2; ++half) {  // rows 0-7, rows 8-15
        const __m128i* bb = b + 4 * half;
        c[4 * half + 0] = _mm_unpacklo_epi32(bb[0], bb[2]);  // columns 0, 1 of 8 rows
        c[4 * half + 1] = _mm_unpackhi_epi32(bb[0], bb[2]);  // 2, 3
        c[4 * half + 2] = _mm_unpacklo_epi32(bb[1], bb[3]);  // 4, 5
        c[4 * half + 3] = _mm_unpackhi_epi32(bb[1], bb[3]);  // 6, 7
    }
    return {_mm_unpacklo_epi64(c[0], c[4]), _mm_unpackhi_epi64(c[0], c[4]), _mm_unpacklo_epi64(c[1], c[5]),
            _mm_unpackhi_epi64(c[1], c[5]), _mm_unpacklo_epi64(c[2], c[6]), _mm_unpackhi_epi64(c[2], c[6]),
            _mm_unpacklo_epi64(c[3], c[7]), _mm_unpackhi_epi64(c[3], c[7])};
}

template <int kCount>
KINOBEX_VP8_INLINE void store_columns(uint8_t* p, ptrdiff_t stride, const Segments& s, uint8_t* q = nullptr) {
    const __m128i col[8] = {s.p3, s.p2, s.p1, s.p0, s.q0, s.q1, s.q2, s.q3};
    __m128i d[8], e[8], f[8];
    for (int i = 0; i < 4; ++i) {
        d[2 * i] = _mm_unpacklo_epi8(col[2 * i], col[2 * i + 1]);      // rows 0-7, two columns
        d[2 * i + 1] = _mm_unpackhi_epi8(col[2 * i], col[2 * i + 1]);  // rows 8-15
    }
    for (int half = 0; half < 2; ++half) {
        e[4 * half + 0] = _mm_unpacklo_epi16(d[0 + half], d[2 + half]);  // 4 rows, columns 0-3
        e[4 * half + 1] = _mm_unpackhi_epi16(d[0 + half], d[2 + half]);
        e[4 * half + 2] = _mm_unpacklo_epi16(d[4 + half], d[6 + half]);  // columns 4-7
        e[4 * half + 3] = _mm_unpackhi_epi16(d[4 + half], d[6 + half]);
    }
    for (int g = 0; g < 4; ++g) {  // rows 4g .. 4g + 3
        const __m128i* ee = e + 4 * (g / 2);
        const int k = g % 2;
        f[2 * g] = _mm_unpacklo_epi32(ee[k], ee[2 + k]);      // rows 4g, 4g + 1
        f[2 * g + 1] = _mm_unpackhi_epi32(ee[k], ee[2 + k]);  // rows 4g + 2, 4g + 3
    }
    uint8_t* bottom = q ? q : p + 8 * stride;
    for (int i = 0; i < kCount / 2; ++i) {
        uint8_t* row = i < 4 ? p + (2 * i) * stride : bottom + (2 * i - 8) * stride;
        store8(row - 4, f[i]);
        store8(row - 4 + stride, _mm_unpackhi_epi64(f[i], f[i]));
    }
}

using SegmentFilter = void (*)(Segments&, const Limits&);

template <SegmentFilter kFilter>
bool filter_edge(uint8_t* p, ptrdiff_t stride, bool vertical_edge, const Limits& l, int count) {
    if (count == 16) {
        Segments s = vertical_edge ? load_columns<16>(p, stride) : load_rows<16>(p, stride);
        kFilter(s, l);
        vertical_edge ? store_columns<16>(p, stride, s) : store_rows<16>(p, stride, s);
        return true;
    }
    if (count == 8) {
        Segments s = vertical_edge ? load_columns<8>(p, stride) : load_rows<8>(p, stride);
        kFilter(s, l);
        vertical_edge ? store_columns<8>(p, stride, s) : store_rows<8>(p, stride, s);
        return true;
    }
    return false;
}

// Both chroma planes' 8-pixel edges as the two halves of 16 segments.
template <SegmentFilter kFilter>
void filter_edge_uv(uint8_t* u, uint8_t* v, ptrdiff_t stride, bool vertical_edge, const Limits& l) {
    Segments s = vertical_edge ? load_columns<16>(u, stride, v) : load_rows<16>(u, stride, v);
    kFilter(s, l);
    vertical_edge ? store_columns<16>(u, stride, s, v) : store_rows<16>(u, stride, s, v);
}

void mb_edge_v_sse2(uint8_t* p, ptrdiff_t stride, int e, int i, int h, int count) {
    if (!byte_limits(e, i, h) || !filter_edge<mb_filter>(p, stride, true, make_limits(e, i, h), count))
        dsp_portable().mb_edge_v(p, stride, e, i, h, count);
}
void mb_edge_h_sse2(uint8_t* p, ptrdiff_t stride, int e, int i, int h, int count) {
    if (!byte_limits(e, i, h) || !filter_edge<mb_filter>(p, stride, false, make_limits(e, i, h), count))
        dsp_portable().mb_edge_h(p, stride, e, i, h, count);
}
void sub_edge_v_sse2(uint8_t* p, ptrdiff_t stride, int e, int i, int h, int count) {
    if (!byte_limits(e, i, h) || !filter_edge<sub_filter>(p, stride, true, make_limits(e, i, h), count))
        dsp_portable().sub_edge_v(p, stride, e, i, h, count);
}
void sub_edge_h_sse2(uint8_t* p, ptrdiff_t stride, int e, int i, int h, int count) {
    if (!byte_limits(e, i, h) || !filter_edge<sub_filter>(p, stride, false, make_limits(e, i, h), count))
        dsp_portable().sub_edge_h(p, stride, e, i, h, count);
}
void simple_v_sse2(uint8_t* p, ptrdiff_t stride, int e, int count) {
    if (!byte_limits(e, 0, 0) || !filter_edge<simple_filter>(p, stride, true, make_limits(e, 0, 0), count))
        dsp_portable().simple_v(p, stride, e, count);
}
void simple_h_sse2(uint8_t* p, ptrdiff_t stride, int e, int count) {
    if (!byte_limits(e, 0, 0) || !filter_edge<simple_filter>(p, stride, false, make_limits(e, 0, 0), count))
        dsp_portable().simple_h(p, stride, e, count);
}

void mb_edge_uv_v_sse2(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    if (!byte_limits(e, i, h)) return dsp_portable().mb_edge_uv_v(u, v, stride, e, i, h);
    filter_edge_uv<mb_filter>(u, v, stride, true, make_limits(e, i, h));
}
void mb_edge_uv_h_sse2(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    if (!byte_limits(e, i, h)) return dsp_portable().mb_edge_uv_h(u, v, stride, e, i, h);
    filter_edge_uv<mb_filter>(u, v, stride, false, make_limits(e, i, h));
}
void sub_edge_uv_v_sse2(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    if (!byte_limits(e, i, h)) return dsp_portable().sub_edge_uv_v(u, v, stride, e, i, h);
    filter_edge_uv<sub_filter>(u, v, stride, true, make_limits(e, i, h));
}
void sub_edge_uv_h_sse2(uint8_t* u, uint8_t* v, ptrdiff_t stride, int e, int i, int h) {
    if (!byte_limits(e, i, h)) return dsp_portable().sub_edge_uv_h(u, v, stride, e, i, h);
    filter_edge_uv<sub_filter>(u, v, stride, false, make_limits(e, i, h));
}

// One 16-segment luma edge, or the two chroma planes' 8-segment edges, in
// line: the macroblock filter below calls these with fixed directions.
template <SegmentFilter kFilter, bool kVertical>
KINOBEX_VP8_INLINE void luma_edge(uint8_t* p, ptrdiff_t stride, const Limits& l) {
    Segments s = kVertical ? load_columns<16>(p, stride) : load_rows<16>(p, stride);
    kFilter(s, l);
    kVertical ? store_columns<16>(p, stride, s) : store_rows<16>(p, stride, s);
}
template <SegmentFilter kFilter, bool kVertical>
KINOBEX_VP8_INLINE void chroma_edges(uint8_t* u, uint8_t* v, ptrdiff_t stride, const Limits& l) {
    Segments s = kVertical ? load_columns<16>(u, stride, v) : load_rows<16>(u, stride, v);
    kFilter(s, l);
    kVertical ? store_columns<16>(u, stride, s, v) : store_rows<16>(u, stride, s, v);
}

// Every edge of a macroblock with the limit vectors made once.
void filter_mb_sse2(uint8_t* y, uint8_t* u, uint8_t* v, ptrdiff_t ys, ptrdiff_t uvs, const FilterLimits& l, int edges) {
    if (!byte_limits(l.mb_edge, l.interior, l.hev) || !byte_limits(l.sub_edge, l.interior, l.hev))
        return dsp_portable().filter_mb(y, u, v, ys, uvs, l, edges);
    const Limits mb = make_limits(l.mb_edge, l.interior, l.hev);
    const Limits sub = {_mm_set1_epi8(static_cast<char>(l.sub_edge)), mb.interior, mb.hev};
    if (edges & kFilterLeft) {
        luma_edge<mb_filter, true>(y, ys, mb);
        chroma_edges<mb_filter, true>(u, v, uvs, mb);
    }
    if (edges & kFilterInner) {
        for (int x = 4; x < 16; x += 4) luma_edge<sub_filter, true>(y + x, ys, sub);
        chroma_edges<sub_filter, true>(u + 4, v + 4, uvs, sub);
    }
    if (edges & kFilterTop) {
        luma_edge<mb_filter, false>(y, ys, mb);
        chroma_edges<mb_filter, false>(u, v, uvs, mb);
    }
    if (edges & kFilterInner) {
        for (int r = 4; r < 16; r += 4) luma_edge<sub_filter, false>(y + r * ys, ys, sub);
        chroma_edges<sub_filter, false>(u + 4 * uvs, v + 4 * uvs, uvs, sub);
    }
}

void filter_mb_simple_sse2(uint8_t* y, ptrdiff_t ys, const FilterLimits& l, int edges) {
    if (!byte_limits(l.mb_edge, 0, 0) || !byte_limits(l.sub_edge, 0, 0))
        return dsp_portable().filter_mb_simple(y, ys, l, edges);
    const Limits mb = make_limits(l.mb_edge, 0, 0);
    const Limits sub = make_limits(l.sub_edge, 0, 0);
    if (edges & kFilterLeft) luma_edge<simple_filter, true>(y, ys, mb);
    if (edges & kFilterInner)
        for (int x = 4; x < 16; x += 4) luma_edge<simple_filter, true>(y + x, ys, sub);
    if (edges & kFilterTop) luma_edge<simple_filter, false>(y, ys, mb);
    if (edges & kFilterInner)
        for (int r = 4; r < 16; r += 4) luma_edge<simple_filter, false>(y + r * ys, ys, sub);
}

}  // namespace

void dsp_init_sse2(Dsp& d) {
    d.idct_add = idct_add_sse2;
    d.idct_dc_add = idct_dc_add_sse2;
    d.predict_luma16 = predict_block_sse2<16, 4>;
    d.predict_chroma8 = predict_block_sse2<8, 3>;
    d.sixtap[0] = predict_sixtap_sse2<16>;
    d.sixtap[1] = predict_sixtap_sse2<8>;
    d.sixtap[2] = predict_sixtap_sse2<4>;
    d.bilinear[0] = predict_bilinear_sse2<16>;
    d.bilinear[1] = predict_bilinear_sse2<8>;
    d.bilinear[2] = predict_bilinear_sse2<4>;
    d.mb_edge_v = mb_edge_v_sse2;
    d.mb_edge_h = mb_edge_h_sse2;
    d.sub_edge_v = sub_edge_v_sse2;
    d.sub_edge_h = sub_edge_h_sse2;
    d.simple_v = simple_v_sse2;
    d.simple_h = simple_h_sse2;
    d.mb_edge_uv_v = mb_edge_uv_v_sse2;
    d.mb_edge_uv_h = mb_edge_uv_h_sse2;
    d.sub_edge_uv_v = sub_edge_uv_v_sse2;
    d.sub_edge_uv_h = sub_edge_uv_h_sse2;
    d.filter_mb = filter_mb_sse2;
    d.filter_mb_simple = filter_mb_simple_sse2;
}

}  // namespace vp8
}  // namespace kbcodec

#else  // no SSE2 in this build

namespace kbcodec {
namespace vp8 {
void dsp_init_sse2(Dsp&) {}
}  // namespace vp8
}  // namespace kbcodec

#endif
