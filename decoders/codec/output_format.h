// The output layouts the decoders write the host's surface in, chosen by the
// PixelFormat's format_word: one table that the gate, the KV colour lookup,
// the alpha-map blend, the YUV rows of every processor level and the tests
// all go through. A layout is added here (its id, its row in the table and
// its case in pack_output); the compiler then names each switch that still
// lacks it (the vector levels' rows, the tests' expected pixels), and a
// level without rows of its own for it keeps the portable ones.
#ifndef KINOBEX_DECODERS_CODEC_OUTPUT_FORMAT_H
#define KINOBEX_DECODERS_CODEC_OUTPUT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kbcodec {

// The format_word of each layout; also its index in kOutputFormats.
enum OutputFormat : uint16_t {
    kFormatXrgb8888 = 0,  // 32-bit 0x00RRGGBB (also the default: all zero)
    kFormatRgb565 = 1,    // 16-bit RRRRRGGGGGGBBBBB
    kFormatArgb8888 = 2,  // 32-bit 0xFFRRGGBB
};

struct OutputFormatInfo {
    OutputFormat id;
    const char* name;  // as tests and benchmarks print it
    uint8_t bytes;     // a pixel, in host byte order
};

inline constexpr OutputFormatInfo kOutputFormats[] = {
    {kFormatXrgb8888, "xrgb8888", 4},
    {kFormatRgb565, "rgb565", 2},
    {kFormatArgb8888, "argb8888", 4},
};
constexpr int kOutputFormatCount = static_cast<int>(sizeof kOutputFormats / sizeof kOutputFormats[0]);

// The layout a format_word names, or none: the decoders write no surface
// for a word that is not in the table.
constexpr const OutputFormatInfo* output_format(uint32_t format_word) {
    return format_word < static_cast<uint32_t>(kOutputFormatCount) ? &kOutputFormats[format_word] : nullptr;
}
constexpr size_t output_bytes(OutputFormat format) { return kOutputFormats[format].bytes; }

// What the rest of the decoders take for granted of the table: each id at
// its own index, so that format_word indexes it (and the rows of a level),
// and every pixel a 16- or a 32-bit word, the two sizes the stores write.
constexpr bool output_formats_well_formed() {
    for (int i = 0; i < kOutputFormatCount; ++i)
        if (kOutputFormats[i].id != i || (kOutputFormats[i].bytes != 2 && kOutputFormats[i].bytes != 4)) return false;
    return true;
}
static_assert(output_formats_well_formed(), "kOutputFormats: ids in order from 0, 2 or 4 bytes a pixel");

struct Rgb8 {
    uint32_t r, g, b;
};

// An 8-bit colour as one pixel of the layout.
constexpr uint32_t pack_output(Rgb8 c, OutputFormat format) {
    switch (format) {
        case kFormatXrgb8888: return c.r << 16 | c.g << 8 | c.b;
        case kFormatRgb565: return (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3);
        case kFormatArgb8888: return 0xFF000000u | c.r << 16 | c.g << 8 | c.b;
    }
    return 0;  // not reached: every caller has its layout from the table
}

// One pixel of `bytes` (the layout's) to `at`, which needs no alignment.
inline void store_output(uint8_t* at, uint32_t pixel, size_t bytes) {
    if (bytes == 2) {
        const uint16_t p16 = static_cast<uint16_t>(pixel);
        std::memcpy(at, &p16, 2);
    } else {
        std::memcpy(at, &pixel, 4);
    }
}

}  // namespace kbcodec

#endif
