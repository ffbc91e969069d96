// The portable YUV rows, and the table of each processor level.
#include <cstring>

#include "codec/cpu.h"
#include "codec/yuv_output.h"

namespace kbcodec {
namespace {

template <int32_t Format>
void store_pixel(uint8_t* out, int32_t y, int32_t r_uv, int32_t g_uv, int32_t b_uv) {
    const Rgb8 c = {clamp_component((y + r_uv) >> kYuvShift), clamp_component((y + g_uv) >> kYuvShift),
                    clamp_component((y + b_uv) >> kYuvShift)};
    const uint32_t p = pack_output(c, Format);
    if (output_bytes(Format) == 2) {
        const uint16_t p16 = static_cast<uint16_t>(p);
        std::memcpy(out, &p16, 2);
    } else {
        std::memcpy(out, &p, 4);
    }
}

// The sums of yuv_to_rgb, with the chroma terms taken once for the two
// pixels that share a chroma sample.
template <int32_t Format>
void convert_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t count) {
    constexpr size_t bpp = output_bytes(Format);
    for (int32_t x = 0; x < count; x += 2) {
        const int32_t cu = u[x >> 1] - kYuvChromaZero, cv = v[x >> 1] - kYuvChromaZero;
        const int32_t r_uv = kYuvVR * cv + kYuvRound, g_uv = kYuvRound - kYuvUG * cu - kYuvVG * cv,
                      b_uv = kYuvUB * cu + kYuvRound;
        store_pixel<Format>(out + x * bpp, kYuvY * (y[x] - kYuvLumaBlack), r_uv, g_uv, b_uv);
        if (x + 1 < count) store_pixel<Format>(out + (x + 1) * bpp, kYuvY * (y[x + 1] - kYuvLumaBlack), r_uv, g_uv, b_uv);
    }
}

template <int32_t Format>
void portable_row(const YuvRowIn& in, uint8_t* out, int32_t count) {
    convert_row<Format>(in.y, in.u, in.v, out, count);
}

constexpr YuvRows kPortableRows = {
    {portable_row<kFormatXrgb8888>, portable_row<kFormatRgb565>, portable_row<kFormatArgb8888>}};

// As the VP8 kernels' levels: each from the one below, only up to the
// processor's.
struct RowLevels {
    YuvRows table[kCpuLevels];
    int built;
    RowLevels() : built(cpu_detected_level()) {
        table[kCpuPortable] = kPortableRows;
        for (int level = kCpuPortable + 1; level < kCpuLevels; ++level) {
            table[level] = table[level - 1];
            if (level > built) continue;
            if (level == kCpuSse2) yuv_rows_init_sse2(table[level]);
            if (level == kCpuAvx2) yuv_rows_init_avx2(table[level]);
        }
    }
};

const RowLevels& row_levels() {
    static const RowLevels l;
    return l;
}

}  // namespace

const YuvRows& yuv_rows_portable() { return kPortableRows; }

const YuvRows* yuv_rows_at(int level) {
    if (level == kCpuPortable) return &kPortableRows;
    const RowLevels& l = row_levels();
    return level > kCpuPortable && level <= l.built ? &l.table[level] : nullptr;
}

const YuvRows& yuv_rows_best() { return *yuv_rows_at(cpu_level()); }

}  // namespace kbcodec
