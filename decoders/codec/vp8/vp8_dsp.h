// The pixel kernels of the VP8 decoder: inverse transforms, intra and inter
// prediction, loop filters. One table of functions per processor level
// (codec/cpu.h): the portable kernels, then each level's file overriding
// the entries it has faster forms of. The decoder takes one table at start;
// tests and benchmarks take every level the processor runs.
//
// Every kernel works on 8-bit planes with a stride; none allocates, and none
// reads or writes outside the pixels its comment names.
#ifndef KINOBEX_DECODERS_CODEC_VP8_VP8_DSP_H
#define KINOBEX_DECODERS_CODEC_VP8_VP8_DSP_H

#include <cstddef>
#include <cstdint>

namespace kbcodec {
namespace vp8 {

// Whole-block intra modes (16x16 luma and 8x8 chroma), in the bitstream's order.
enum BlockMode : int { DC_PRED = 0, V_PRED = 1, H_PRED = 2, TM_PRED = 3, B_PRED = 4 };

// 4x4 sub-block intra modes, in the bitstream's order.
enum SubblockMode : int {
    B_DC_PRED = 0,
    B_TM_PRED,
    B_VE_PRED,
    B_HE_PRED,
    B_LD_PRED,
    B_RD_PRED,
    B_VR_PRED,
    B_VL_PRED,
    B_HD_PRED,
    B_HU_PRED,
    kSubblockModes
};

// Which edges of a whole block exist (for DC_PRED only).
constexpr int kEdgeAbove = 1;
constexpr int kEdgeLeft = 2;

// The limits of one loop filter level and sharpness: the macroblock and
// sub-block edge limits, the interior limit and the high edge variance
// threshold.
struct FilterLimits {
    int mb_edge, sub_edge, interior, hev;
};
constexpr int kFilterLeft = 1;
constexpr int kFilterTop = 2;
constexpr int kFilterInner = 4;

// Inter prediction kernels come one per block width.
constexpr int kBlockWidths = 3;
constexpr int block_width_index(int w) { return w == 16 ? 0 : (w == 8 ? 1 : 2); }
constexpr int kBlockWidth[kBlockWidths] = {16, 8, 4};
using InterPredict = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h,
                              int mx, int my);

struct Dsp {
    // Inverse DCT of 16 dequantised coefficients in raster order, added to the
    // 4x4 prediction at dst and clamped to 0..255.
    void (*idct_add)(const int16_t* coeffs, uint8_t* dst, ptrdiff_t stride);
    // The same for a block whose only non-zero coefficient is the DC.
    void (*idct_dc_add)(int16_t dc, uint8_t* dst, ptrdiff_t stride);
    // Inverse Walsh-Hadamard transform of the 16 dequantised Y2 coefficients
    // (raster order); out[i] is the DC of luma block i (raster order).
    void (*iwht)(const int16_t* in, int16_t* out);

    // Whole-block intra prediction of a size x size block (16 luma, 8 chroma).
    // above[-1..size-1] is the row above (above[-1] the pixel above-left),
    // left[0..size-1] the column left of the block. DC_PRED averages only the
    // edges named in `edges` (128 with none); V, H and TM read the arrays as
    // they are (the caller fills 127 above the picture, 129 left of it).
    void (*predict_luma16)(int mode, uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left,
                           int edges);
    void (*predict_chroma8)(int mode, uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left,
                            int edges);
    // 4x4 sub-block intra prediction: above[-1..7] (above[4..7] the pixels
    // above and to the right), left[0..3].
    void (*predict_sub4)(int mode, uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left);

    // Inter prediction of a w x h block (w 16, 8 or 4 by the index
    // block_width_index gives, h 1..16) from the reference at its
    // full-pixel position `ref`, with the fractional part mx, my in eighths
    // of a pixel (0..7). The six-tap filter reads ref rows -2..h+2 and
    // columns -2..w+2, the bilinear one rows 0..h and columns 0..w; with
    // mx = my = 0 both copy the block.
    InterPredict sixtap[kBlockWidths];
    InterPredict bilinear[kBlockWidths];

    // Loop filters along one edge of `count` pixels (16 luma, 8 chroma).
    // `p` is the first pixel after the edge. _v: a vertical edge, filtered
    // along rows (reads and writes p[-4..3] in each of `count` rows); _h: a
    // horizontal edge, filtered along columns (p[-4 * stride .. 3 * stride]).
    // The limits are the ones the frame's filter level and sharpness give:
    // edge_limit the whole-edge limit, interior_limit and hev_threshold as
    // named in the format.
    void (*mb_edge_v)(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold,
                      int count);
    void (*mb_edge_h)(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold,
                      int count);
    void (*sub_edge_v)(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold,
                       int count);
    void (*sub_edge_h)(uint8_t* p, ptrdiff_t stride, int edge_limit, int interior_limit, int hev_threshold,
                       int count);
    // The simple filter (luma only), for macroblock and sub-block edges alike.
    void (*simple_v)(uint8_t* p, ptrdiff_t stride, int edge_limit, int count);
    void (*simple_h)(uint8_t* p, ptrdiff_t stride, int edge_limit, int count);

    // The normal filters on the same 8-pixel edge of both chroma planes (u
    // and v each as `p` above, one stride), as two calls with count 8 would.
    void (*mb_edge_uv_v)(uint8_t* u, uint8_t* v, ptrdiff_t stride, int edge_limit, int interior_limit,
                         int hev_threshold);
    void (*mb_edge_uv_h)(uint8_t* u, uint8_t* v, ptrdiff_t stride, int edge_limit, int interior_limit,
                         int hev_threshold);
    void (*sub_edge_uv_v)(uint8_t* u, uint8_t* v, ptrdiff_t stride, int edge_limit, int interior_limit,
                          int hev_threshold);
    void (*sub_edge_uv_h)(uint8_t* u, uint8_t* v, ptrdiff_t stride, int edge_limit, int interior_limit,
                          int hev_threshold);

    // Every edge of one macroblock in the order the format filters them,
    // as the edge kernels above would: its left edge (kFilterLeft), the
    // inner vertical edges (kFilterInner), its top edge (kFilterTop), the
    // inner horizontal ones (kFilterInner). y, u, v: its top-left pixels;
    // the left and top edges also change the 3 columns and rows before them.
    void (*filter_mb)(uint8_t* y, uint8_t* u, uint8_t* v, ptrdiff_t y_stride, ptrdiff_t uv_stride,
                      const FilterLimits& limits, int edges);
    // The same with the simple filter, luma only.
    void (*filter_mb_simple)(uint8_t* y, ptrdiff_t y_stride, const FilterLimits& limits, int edges);
};

// The portable kernels; always there.
const Dsp& dsp_portable();
// The table of a processor level (kCpuPortable .. kCpuAvx2), or none
// above the level the processor and build have (cpu_detected_level).
const Dsp* dsp_at(int level);
// The table of the level in force (cpu_level), read when called.
const Dsp& dsp_best();

// Each level's overrides, in the file built for it; called only once the
// processor is known to have that level.
void dsp_init_sse2(Dsp& dsp);
void dsp_init_ssse3(Dsp& dsp);
void dsp_init_avx2(Dsp& dsp);

}  // namespace vp8
}  // namespace kbcodec

#endif
