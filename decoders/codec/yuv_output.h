// YUV 4:2:0 pictures (what the VP8 decoder shows) to the output layouts, one
// surface row at a time.
//
// Colours: BT.601 in limited range (Y 16..235, U and V 16..240), in integer
// arithmetic. With y = Y - 16, u = U - 128, v = V - 128 and the coefficients
// below (the BT.601 ones in units of 1/8192, rounded to nearest):
//
//   R = (kYuvY * y + kYuvVR * v + kYuvRound) >> 13
//   G = (kYuvY * y - kYuvUG * u - kYuvVG * v + kYuvRound) >> 13
//   B = (kYuvY * y + kYuvUB * u + kYuvRound) >> 13
//
// each clamped to 0..255 (the shift floors, so adding half rounds to
// nearest, halves upwards). Chroma is upsampled by nearest neighbour: each
// U, V sample covers the 2 x 2 pixels it was taken from, as the decoder
// stores it; filtering would cost more than the whole conversion for little
// gain at the sizes the stand-in decoders play.
#ifndef KINOBEX_DECODERS_CODEC_YUV_OUTPUT_H
#define KINOBEX_DECODERS_CODEC_YUV_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "codec/frame_format.h"

namespace kbcodec {

constexpr int32_t kYuvShift = 13;
constexpr int32_t kYuvRound = 1 << (kYuvShift - 1);
constexpr int32_t kYuvY = 9539;    // 255 / 219
constexpr int32_t kYuvVR = 13075;  // 255 / 224 * 1.402
constexpr int32_t kYuvUG = 3209;   // 255 / 224 * 1.772 * 0.114 / 0.587
constexpr int32_t kYuvVG = 6660;   // 255 / 224 * 1.402 * 0.299 / 0.587
constexpr int32_t kYuvUB = 16525;  // 255 / 224 * 1.772
constexpr int32_t kYuvLumaBlack = 16;
constexpr int32_t kYuvChromaZero = 128;

struct Rgb8 {
    uint32_t r, g, b;
};

// An 8-bit colour as one pixel of the output layout.
constexpr uint32_t pack_output(Rgb8 c, int32_t format) {
    return format == kFormatRgb565     ? (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3)
           : format == kFormatArgb8888 ? 0xFF000000u | c.r << 16 | c.g << 8 | c.b
                                       : c.r << 16 | c.g << 8 | c.b;
}
constexpr size_t output_bytes(int32_t format) { return format == kFormatRgb565 ? 2 : 4; }

constexpr uint32_t clamp_component(int32_t c) { return c < 0 ? 0u : c > 255 ? 255u : static_cast<uint32_t>(c); }

// One pixel, exactly as the row converters compute it.
constexpr Rgb8 yuv_to_rgb(int32_t y8, int32_t u8, int32_t v8) {
    const int32_t y = kYuvY * (y8 - kYuvLumaBlack) + kYuvRound;
    const int32_t u = u8 - kYuvChromaZero, v = v8 - kYuvChromaZero;
    return {clamp_component((y + kYuvVR * v) >> kYuvShift),
            clamp_component((y - kYuvUG * u - kYuvVG * v) >> kYuvShift),
            clamp_component((y + kYuvUB * u) >> kYuvShift)};
}

// Converts the first `count` pixels of one picture row: y[0..count-1] and
// the chroma samples u, v[0..(count-1)/2] of that row's chroma row. Writes
// count pixels of `format` (kFormatXrgb8888, kFormatRgb565 or
// kFormatArgb8888) in host byte order to `out`, which needs no alignment.
using YuvRowConverter = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                 int32_t count, int32_t format);

// Always there.
void yuv_row_portable(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t count,
                      int32_t format);
// The SSE2 converter, or none when the build or the processor lacks SSE2.
// Its results equal the portable one's.
YuvRowConverter yuv_row_sse2();
// The fastest converter this processor runs.
YuvRowConverter yuv_row_best();

}  // namespace kbcodec

#endif
