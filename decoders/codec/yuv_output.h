// YUV 4:2:0 pictures (what the VP8 decoder shows) to the output layouts, one
// surface row at a time.
//
// Chroma is upsampled by the triangle filter for centred chroma: each U, V
// sample sits at the centre of the 2 x 2 pixels it was taken from (as the
// encoder's scaler takes it), so a pixel lies a quarter of a sample from its
// own one and three quarters from the next one across, in each direction:
//
//   c16 = 9 * c(j, i) + 3 * c(k, i) + 3 * c(j, n) + c(k, n)
//
// in 1/16 steps, for pixel x of row y: j = x / 2 its own column and k the
// column on its other side (j - 1 for even x, j + 1 for odd x), i = y / 2
// its own row and n the row on its other side; a column or row past the
// picture's edge is the edge one: bilinear interpolation at the pixel's
// centre. Nearest neighbour showed each sample as a 2 x 2 block, so colour
// edges stepped by two pixels: on the bench footage's 4:2:0 round trip the
// filter gives 41.3 dB PSNR-RGB where nearest neighbour gave 39.8
// (bench/conversion_psnr.sh), for under one instruction a pixel more in the
// AVX2 rows and about two in the SSE2 ones (bench/yuv_row_instructions.sh).
// The decoded planes are not touched.
//
// Colours: BT.601 in limited range (Y 16..235, U and V 16..240), in integer
// arithmetic. With y = Y - 16, u = u16 - 16 * 128, v = v16 - 16 * 128 and
// the coefficients below (the BT.601 ones in units of 1/8192, rounded to
// nearest):
//
//   R = (16 * kYuvY * y + kYuvVR * v + 2^16) >> 17
//   G = (16 * kYuvY * y - kYuvUG * u - kYuvVG * v + 2^16) >> 17
//   B = (16 * kYuvY * y + kYuvUB * u + 2^16) >> 17
//
// each clamped to 0..255 (the shift floors, so adding half rounds to
// nearest, halves upwards). The filtered chroma keeps its four fraction
// bits up to the shift; where the four samples are equal this is
// (kYuvY * (Y - 16) + kYuvVR * (V - 128) + 2^12) >> 13 and so on.
#ifndef KINOBEX_DECODERS_CODEC_YUV_OUTPUT_H
#define KINOBEX_DECODERS_CODEC_YUV_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "codec/output_format.h"

namespace kbcodec {

// The filtered chroma's four fraction bits are kept up to the final shift.
constexpr int32_t kYuvFilterBits = 4;
constexpr int32_t kYuvShift = 13 + kYuvFilterBits;
constexpr int32_t kYuvRound = 1 << (kYuvShift - 1);
constexpr int32_t kYuvY = 9539;    // 255 / 219
constexpr int32_t kYuvVR = 13075;  // 255 / 224 * 1.402
constexpr int32_t kYuvUG = 3209;   // 255 / 224 * 1.772 * 0.114 / 0.587
constexpr int32_t kYuvVG = 6660;   // 255 / 224 * 1.402 * 0.299 / 0.587
constexpr int32_t kYuvUB = 16525;  // 255 / 224 * 1.772
constexpr int32_t kYuvLumaBlack = 16;
constexpr int32_t kYuvChromaZero = 128;

constexpr uint32_t clamp_component(int32_t c) { return c < 0 ? 0u : c > 255 ? 255u : static_cast<uint32_t>(c); }

// One pixel from its luma and its filtered chroma (c16 above), exactly as
// the row converters compute it.
constexpr Rgb8 yuv16_to_rgb(int32_t y8, int32_t u16, int32_t v16) {
    const int32_t y = kYuvY * (y8 - kYuvLumaBlack) * (1 << kYuvFilterBits) + kYuvRound;
    const int32_t u = u16 - (kYuvChromaZero << kYuvFilterBits), v = v16 - (kYuvChromaZero << kYuvFilterBits);
    return {clamp_component((y + kYuvVR * v) >> kYuvShift),
            clamp_component((y - kYuvUG * u - kYuvVG * v) >> kYuvShift),
            clamp_component((y + kYuvUB * u) >> kYuvShift)};
}

// One picture row as the row converters read it: its luma, the chroma row
// its samples come from, the chroma row nearest it on the other side (the
// same one at the picture's first and last rows), and the picture's width,
// which sets the last chroma column (a surface narrower than the picture
// shows the same pixels as a wide one, up to its edge).
struct YuvRowIn {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    const uint8_t* u_near;
    const uint8_t* v_near;
    int32_t width;
};

// The filtered chroma (in 1/16 steps) of pixel x of a row, from its own
// chroma row `c` and the other one nearest, `near`.
constexpr int32_t filtered_chroma(const uint8_t* c, const uint8_t* near, int32_t x, int32_t width) {
    const int32_t j = x >> 1, last = (width - 1) >> 1;
    const int32_t k = (x & 1) ? (j < last ? j + 1 : j) : (j > 0 ? j - 1 : j);
    return 3 * (3 * c[j] + near[j]) + 3 * c[k] + near[k];
}

// Pixel x of a row, as the row converters give it.
constexpr Rgb8 yuv_row_pixel(const YuvRowIn& in, int32_t x) {
    return yuv16_to_rgb(in.y[x], filtered_chroma(in.u, in.u_near, x, in.width),
                        filtered_chroma(in.v, in.v_near, x, in.width));
}

// Converts the first `count` pixels of one picture row (0 <= count <=
// in.width): reads y[0..count-1] and of the four chroma rows the samples
// those pixels' filter reaches, [0..min(count / 2, (width - 1) / 2)].
// Writes count pixels of one output layout in host byte order to `out`,
// which needs no alignment.
using YuvRow = void (*)(const YuvRowIn& in, uint8_t* out, int32_t count);

// One row converter per layout of codec/output_format.h, by its id. Every
// level's rows give the same pixels.
struct YuvRows {
    YuvRow row[kOutputFormatCount];
};

// The rows of a processor level (codec/cpu.h), or none above the level the
// processor and build have.
const YuvRows* yuv_rows_at(int level);
// The rows of the level in force (cpu_level), read when called.
const YuvRows& yuv_rows_best();

// The levels' overrides, each in the file built for it; called only once
// the processor is known to have the level. A layout a level has no rows
// of its own for keeps the rows of the level below, down to the portable ones.
void yuv_rows_init_sse2(YuvRows& rows);
void yuv_rows_init_avx2(YuvRows& rows);

}  // namespace kbcodec

#endif
