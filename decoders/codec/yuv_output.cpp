// The portable YUV rows, and the table of each processor level.
#include <utility>

#include "codec/cpu.h"
#include "codec/yuv_output.h"

namespace kbcodec {
namespace {

// clamp_component, with the usual case, a component already in range, one
// test.
uint32_t clamp_row_component(int32_t c) {
    if (static_cast<uint32_t>(c) <= 255) return static_cast<uint32_t>(c);
    return c < 0 ? 0 : 255;
}

template <OutputFormat Format>
void store_pixel(uint8_t* out, int32_t y8, int32_t u, int32_t v) {
    const int32_t y = kYuvY * (y8 - kYuvLumaBlack) * (1 << kYuvFilterBits) + kYuvRound;
    const Rgb8 c = {clamp_row_component((y + kYuvVR * v) >> kYuvShift),
                    clamp_row_component((y - kYuvUG * u - kYuvVG * v) >> kYuvShift),
                    clamp_row_component((y + kYuvUB * u) >> kYuvShift)};
    store_output(out, pack_output(c, Format), output_bytes(Format));
}

// The vertical half of the filter at chroma column j, centred on zero: the
// horizontal half takes 3 of a pixel's own column and 1 of the next, so
// four of these are filtered_chroma less 16 * 128.
int32_t vertical(const uint8_t* c, const uint8_t* near, int32_t j) { return 3 * c[j] + near[j] - 4 * kYuvChromaZero; }

// filtered_chroma for each pixel, each column's vertical half taken once:
// the pixels of column j are its even one (with j - 1) and its odd one
// (with j + 1).
template <OutputFormat Format>
void portable_row(const YuvRowIn& in, uint8_t* out, int32_t count) {
    constexpr size_t bpp = output_bytes(Format);
    if (count <= 0) return;
    // Apart from `in`, so that the stores do not make the compiler read them again.
    const uint8_t *const y = in.y, *const u = in.u, *const v = in.v, *const u_near = in.u_near,
                         *const v_near = in.v_near;
    const int32_t last = (in.width - 1) >> 1;
    int32_t u_left = vertical(u, u_near, 0), v_left = vertical(v, v_near, 0);
    int32_t u_own = u_left, v_own = v_left;
    for (int32_t x = 0;; x += 2) {
        store_pixel<Format>(out + x * bpp, y[x], 3 * u_own + u_left, 3 * v_own + v_left);
        if (x + 1 == count) break;
        const int32_t right = (x >> 1) < last ? (x >> 1) + 1 : last;
        const int32_t u_right = vertical(u, u_near, right), v_right = vertical(v, v_near, right);
        store_pixel<Format>(out + (x + 1) * bpp, y[x + 1], 3 * u_own + u_right, 3 * v_own + v_right);
        if (x + 2 == count) break;
        u_left = u_own, v_left = v_own;
        u_own = u_right, v_own = v_right;
    }
}

// A portable row for every layout of the table.
template <size_t... I>
constexpr YuvRows portable_rows(std::index_sequence<I...>) {
    return {{portable_row<kOutputFormats[I].id>...}};
}
constexpr YuvRows kPortableRows = portable_rows(std::make_index_sequence<kOutputFormatCount>{});

}  // namespace

const YuvRows* yuv_rows_at(int level) {
    static const CpuTables<YuvRows> levels(kPortableRows, {nullptr, yuv_rows_init_sse2, nullptr, yuv_rows_init_avx2});
    return levels.at(level);
}

const YuvRows& yuv_rows_best() { return *yuv_rows_at(cpu_level()); }

}  // namespace kbcodec
