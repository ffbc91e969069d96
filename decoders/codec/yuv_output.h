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

// One picture row as the row converters read it: its luma, the chroma row
// its samples come from, and the chroma row nearest it on the other side
// (the same one at the picture's first and last rows). The nearest-neighbour
// rows read only `u` and `v`; `u_near`, `v_near` are there so that a
// filtered upsampling can blend the two without another interface.
struct YuvRowIn {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    const uint8_t* u_near;
    const uint8_t* v_near;
};

// Converts the first `count` pixels of one picture row: y[0..count-1] and
// the chroma samples u, v[0..(count-1)/2]. Writes count pixels of one
// output layout in host byte order to `out`, which needs no alignment.
using YuvRow = void (*)(const YuvRowIn& in, uint8_t* out, int32_t count);

// One row converter per layout, by format_word (kFormatXrgb8888,
// kFormatRgb565, kFormatArgb8888). Every level's rows give the same pixels.
constexpr int kYuvFormats = 3;
struct YuvRows {
    YuvRow row[kYuvFormats];
};

// The portable rows; always there.
const YuvRows& yuv_rows_portable();
// The rows of a processor level (codec/cpu.h), or none above the level the
// processor and build have.
const YuvRows* yuv_rows_at(int level);
// The rows of the level in force (cpu_level), read when called.
const YuvRows& yuv_rows_best();

// The levels' overrides, each in the file built for it; called only once
// the processor is known to have the level.
void yuv_rows_init_sse2(YuvRows& rows);
void yuv_rows_init_avx2(YuvRows& rows);

}  // namespace kbcodec

#endif
