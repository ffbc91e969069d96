// Reconstruction of one macroblock: intra prediction from the picture's
// already decoded (not yet filtered) pixels, or inter prediction from a
// reference frame, plus the inverse-transformed residue.
//
// Intra prediction reads the row above and the column left of a block
// straight from the frame being decoded, whose border holds 127 above the
// picture and 129 left of it. Inter prediction reads references whose
// borders repeat their edge pixels; a vector reaching beyond the border is
// served from a copy with the edge repeated as far as it needs.
#include <cstring>

#include "codec/vp8/vp8_internal.h"

namespace kbcodec {
namespace vp8 {
namespace {

constexpr uint8_t kAboveEdge = 127;
constexpr uint8_t kLeftEdge = 129;
constexpr int kEmulatedStride = 32;

void add_residue(const Decoder& d, int b, uint8_t* dst, ptrdiff_t stride) {
    int16_t* c = d.coeffs + b * 16;
    if (d.eobs[b] > 1) {
        d.dsp->idct_add(c, dst, stride);
        std::memset(c, 0, 16 * sizeof(int16_t));
    } else if (c[0] != 0) {
        d.dsp->idct_dc_add(c[0], dst, stride);
        c[0] = 0;
    }
}

// The luma blocks' DCs come from the Y2 block when the macroblock has one.
void inverse_y2(const Decoder& d) {
    int16_t* y2 = d.coeffs + 24 * 16;
    if (d.eobs[24] == 0) return;
    int16_t dc[16];
    d.dsp->iwht(y2, dc);
    for (int b = 0; b < 16; ++b) d.coeffs[b * 16] = dc[b];
    std::memset(y2, 0, 16 * sizeof(int16_t));
}

void add_luma_residue(const Decoder& d, uint8_t* y, ptrdiff_t stride) {
    for (int b = 0; b < 16; ++b) add_residue(d, b, y + (b >> 2) * 4 * stride + (b & 3) * 4, stride);
}

void add_chroma_residue(const Decoder& d, uint8_t* u, uint8_t* v, ptrdiff_t stride) {
    for (int k = 0; k < 4; ++k) {
        const ptrdiff_t offset = (k >> 1) * 4 * stride + (k & 1) * 4;
        add_residue(d, 16 + k, u + offset, stride);
        add_residue(d, 20 + k, v + offset, stride);
    }
}

void gather_left(const uint8_t* p, ptrdiff_t stride, int n, uint8_t* left) {
    for (int i = 0; i < n; ++i) left[i] = p[i * stride - 1];
}

void predict_intra(Decoder& d, int mb_row, int mb_col, const MbInfo& mb, uint8_t* y, uint8_t* u, uint8_t* v) {
    const Dsp& dsp = *d.dsp;
    const ptrdiff_t ys = d.y_stride;
    const ptrdiff_t uvs = d.uv_stride;
    const int edges = (mb_row > 0 ? kEdgeAbove : 0) | (mb_col > 0 ? kEdgeLeft : 0);
    uint8_t left[16];
    if (mb.y_mode == B_PRED) {
        // The right column's blocks below the top one take their above-right
        // pixels from the row above the macroblock, as the top one does.
        const uint8_t* above_right = y - ys + 16;
        for (int b = 0; b < 16; ++b) {
            uint8_t* dst = y + (b >> 2) * 4 * ys + (b & 3) * 4;
            const uint8_t* above = dst - ys;
            uint8_t edge[9];
            if ((b & 3) == 3 && b > 3) {
                std::memcpy(edge, above - 1, 5);
                std::memcpy(edge + 5, above_right, 4);
                above = edge + 1;
            }
            gather_left(dst, ys, 4, left);
            dsp.predict_sub4(mb.bmode[b], dst, ys, above, left);
            add_residue(d, b, dst, ys);
        }
    } else {
        gather_left(y, ys, 16, left);
        dsp.predict_luma16(mb.y_mode, y, ys, y - ys, left, edges);
        inverse_y2(d);
        add_luma_residue(d, y, ys);
    }
    gather_left(u, uvs, 8, left);
    dsp.predict_chroma8(mb.uv_mode, u, uvs, u - uvs, left, edges);
    gather_left(v, uvs, 8, left);
    dsp.predict_chroma8(mb.uv_mode, v, uvs, v - uvs, left, edges);
    add_chroma_residue(d, u, v, uvs);
}

// One plane of a reference as prediction sees it.
struct RefPlane {
    const uint8_t* origin;  // pixel (0, 0)
    ptrdiff_t stride;
    int width, height;  // the decoded (whole-macroblock) area
    int border;
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Predicts the w x h block at (x, y) of the plane moved by `mv` (eighth
// pixels of this plane) into dst.
void predict_block(const Decoder& d, const RefPlane& ref, uint8_t* dst, ptrdiff_t dst_stride, int x, int y, int w,
                   int h, Mv mv) {
    const int px = x + (mv.col >> 3);
    const int py = y + (mv.row >> 3);
    const int mx = mv.col & 7;
    const int my = mv.row & 7;
    // The six-tap filter's reach, which covers the bilinear one's.
    const int x0 = px - 2, x1 = px + w + 3;
    const int y0 = py - 2, y1 = py + h + 3;
    const uint8_t* src;
    ptrdiff_t src_stride;
    if (x0 >= -ref.border && x1 <= ref.width + ref.border && y0 >= -ref.border && y1 <= ref.height + ref.border) {
        src = ref.origin + py * ref.stride + px;
        src_stride = ref.stride;
    } else {
        // Repeat the edges as far as the vector reaches.
        uint8_t* e = d.emulated;
        for (int r = y0; r < y1; ++r) {
            const uint8_t* row = ref.origin + clamp(r, 0, ref.height - 1) * ref.stride;
            uint8_t* out = e + (r - y0) * kEmulatedStride;
            for (int c = x0; c < x1; ++c) out[c - x0] = row[clamp(c, 0, ref.width - 1)];
        }
        src = e + 2 * kEmulatedStride + 2;
        src_stride = kEmulatedStride;
    }
    const InterPredict* predict = d.hdr.version == 0 ? d.dsp->sixtap : d.dsp->bilinear;
    predict[block_width_index(w)](dst, dst_stride, src, src_stride, h, mx, my);
}

// A chroma vector: the average of the four luma vectors over the same
// area, halved for chroma's half resolution, in chroma eighth pixels.
int16_t chroma_component(int a, int b, int c, int e, bool full_pixel) {
    const int s = a + b + c + e;
    int v = s >= 0 ? (s + 4) >> 3 : -((-s + 4) >> 3);
    if (full_pixel) v &= ~7;
    return static_cast<int16_t>(v);
}

Mv chroma_mv(const Mv* m0, const Mv* m1, const Mv* m2, const Mv* m3, bool full_pixel) {
    return Mv{chroma_component(m0->row, m1->row, m2->row, m3->row, full_pixel),
              chroma_component(m0->col, m1->col, m2->col, m3->col, full_pixel)};
}

void predict_inter(Decoder& d, int mb_row, int mb_col, const MbInfo& mb, uint8_t* y, uint8_t* u, uint8_t* v) {
    const FrameBuffer& f = d.refs[mb.ref];
    const RefPlane ry{f.y, d.y_stride, d.mb_cols * 16, d.mb_rows * 16, kBorder};
    const RefPlane ru{f.u, d.uv_stride, d.mb_cols * 8, d.mb_rows * 8, kUvBorder};
    const RefPlane rv{f.v, d.uv_stride, d.mb_cols * 8, d.mb_rows * 8, kUvBorder};
    const ptrdiff_t ys = d.y_stride;
    const ptrdiff_t uvs = d.uv_stride;
    const int x = mb_col * 16, yy = mb_row * 16;
    const int cx = mb_col * 8, cy = mb_row * 8;
    const bool full_pixel = d.hdr.version == 3;
    if (mb.y_mode != kMvSplit) {
        predict_block(d, ry, y, ys, x, yy, 16, 16, mb.mv);
        const Mv c = chroma_mv(&mb.mv, &mb.mv, &mb.mv, &mb.mv, full_pixel);
        predict_block(d, ru, u, uvs, cx, cy, 8, 8, c);
        predict_block(d, rv, v, uvs, cx, cy, 8, 8, c);
        return;
    }
    if (mb.partitioning != kSplit16) {
        // Each quarter has a single vector; a half whose two quarters share
        // one is a single 16x8 block.
        for (int half = 0; half < 2; ++half) {
            const int by = half * 8;
            const Mv left_mv = mb.bmv[half * 8], right_mv = mb.bmv[half * 8 + 2];
            if (left_mv == right_mv) {
                predict_block(d, ry, y + by * ys, ys, x, yy + by, 16, 8, left_mv);
            } else {
                predict_block(d, ry, y + by * ys, ys, x, yy + by, 8, 8, left_mv);
                predict_block(d, ry, y + by * ys + 8, ys, x + 8, yy + by, 8, 8, right_mv);
            }
        }
    } else {
        // Each output pixel depends only on its own position and vector, so
        // two neighbours with the same vector are one 8x4 block.
        for (int b = 0; b < 16; b += 2) {
            const int bx = (b & 3) * 4, by = (b >> 2) * 4;
            if (mb.bmv[b] == mb.bmv[b + 1]) {
                predict_block(d, ry, y + by * ys + bx, ys, x + bx, yy + by, 8, 4, mb.bmv[b]);
            } else {
                predict_block(d, ry, y + by * ys + bx, ys, x + bx, yy + by, 4, 4, mb.bmv[b]);
                predict_block(d, ry, y + by * ys + bx + 4, ys, x + bx + 4, yy + by, 4, 4, mb.bmv[b + 1]);
            }
        }
    }
    Mv c[4];
    for (int k = 0; k < 4; ++k) {
        const int b = (k >> 1) * 8 + (k & 1) * 2;  // top-left luma block of this chroma block
        c[k] = chroma_mv(&mb.bmv[b], &mb.bmv[b + 1], &mb.bmv[b + 4], &mb.bmv[b + 5], full_pixel);
    }
    for (int k = 0; k < 4; k += 2) {
        const int by = (k >> 1) * 4;
        if (c[k] == c[k + 1]) {
            predict_block(d, ru, u + by * uvs, uvs, cx, cy + by, 8, 4, c[k]);
            predict_block(d, rv, v + by * uvs, uvs, cx, cy + by, 8, 4, c[k]);
            continue;
        }
        for (int j = k; j < k + 2; ++j) {
            const int bx = (j & 1) * 4;
            predict_block(d, ru, u + by * uvs + bx, uvs, cx + bx, cy + by, 4, 4, c[j]);
            predict_block(d, rv, v + by * uvs + bx, uvs, cx + bx, cy + by, 4, 4, c[j]);
        }
    }
}

void extend_plane(uint8_t* origin, ptrdiff_t stride, int width, int height, int border) {
    for (int r = 0; r < height; ++r) {
        uint8_t* row = origin + r * stride;
        std::memset(row - border, row[0], static_cast<size_t>(border));
        std::memset(row + width, row[width - 1], static_cast<size_t>(border));
    }
    const size_t full = static_cast<size_t>(width + 2 * border);
    for (int r = 1; r <= border; ++r) {
        std::memcpy(origin - r * stride - border, origin - border, full);
        std::memcpy(origin + (height - 1 + r) * stride - border, origin + (height - 1) * stride - border, full);
    }
}

}  // namespace

void prepare_intra_edges(Decoder& d) {
    const FrameBuffer& f = d.cur;
    const int w = d.mb_cols * 16, h = d.mb_rows * 16;
    // The row above reaches 4 pixels past the last macroblock (its
    // above-right pixels) and includes the above-left one.
    std::memset(f.y - d.y_stride - 1, kAboveEdge, static_cast<size_t>(w + 5));
    std::memset(f.u - d.uv_stride - 1, kAboveEdge, static_cast<size_t>(w / 2 + 1));
    std::memset(f.v - d.uv_stride - 1, kAboveEdge, static_cast<size_t>(w / 2 + 1));
    for (int r = 0; r < h; ++r) f.y[r * d.y_stride - 1] = kLeftEdge;
    for (int r = 0; r < h / 2; ++r) {
        f.u[r * d.uv_stride - 1] = kLeftEdge;
        f.v[r * d.uv_stride - 1] = kLeftEdge;
    }
}

void reconstruct_mb(Decoder& d, int mb_row, int mb_col, const MbInfo& mb, uint32_t coded) {
    uint8_t* y = d.cur.y + mb_row * 16 * d.y_stride + mb_col * 16;
    uint8_t* u = d.cur.u + mb_row * 8 * d.uv_stride + mb_col * 8;
    uint8_t* v = d.cur.v + mb_row * 8 * d.uv_stride + mb_col * 8;
    if (mb.ref == kIntraFrame) {
        predict_intra(d, mb_row, mb_col, mb, y, u, v);
        return;
    }
    predict_inter(d, mb_row, mb_col, mb, y, u, v);
    if (!coded) return;
    if (mb.y_mode != kMvSplit) inverse_y2(d);
    add_luma_residue(d, y, d.y_stride);
    add_chroma_residue(d, u, v, d.uv_stride);
}

void finish_mb_row(Decoder& d, int mb_row) {
    // The last macroblock of the next row takes its above-right pixels from
    // the last pixel of this row's bottom line.
    uint8_t* bottom = d.cur.y + (mb_row * 16 + 15) * d.y_stride + d.mb_cols * 16;
    std::memset(bottom, bottom[-1], 4);
}

void extend_borders(const Decoder& d, const FrameBuffer& f) {
    extend_plane(f.y, d.y_stride, d.mb_cols * 16, d.mb_rows * 16, kBorder);
    extend_plane(f.u, d.uv_stride, d.mb_cols * 8, d.mb_rows * 8, kUvBorder);
    extend_plane(f.v, d.uv_stride, d.mb_cols * 8, d.mb_rows * 8, kUvBorder);
}

}  // namespace vp8
}  // namespace kbcodec
