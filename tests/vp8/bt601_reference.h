// The colours a VP8 picture must show: BT.601 in studio range, computed
// here from the standard's luma weights (not from the decoder's constants),
// in the rounding the decoders document (decoders/README.md).
#ifndef KINOBEX_TESTS_VP8_BT601_REFERENCE_H
#define KINOBEX_TESTS_VP8_BT601_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kbtest {

struct Rgb {
    int32_t r, g, b;
};

// The coefficients from the standard's luma weights, scaled to 1/8192.
struct Bt601 {
    int32_t y, vr, ug, vg, ub;
};
inline Bt601 bt601() {
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    const double ys = 255.0 / 219, cs = 255.0 / 224;
    const auto q = [](double c) { return static_cast<int32_t>(std::lround(c * 8192)); };
    return {q(ys), q(cs * 2 * (1 - kr)), q(cs * 2 * (1 - kb) * kb / kg), q(cs * 2 * (1 - kr) * kr / kg),
            q(cs * 2 * (1 - kb))};
}

inline int32_t floor_div(int64_t a, int64_t b) { return static_cast<int32_t>(a >= 0 ? a / b : -((-a + b - 1) / b)); }
inline int32_t clamp8(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Round half up of the fixed-point value, clamped; the chroma in 1/16 steps
// (16 * U for an unfiltered sample).
inline Rgb reference_rgb16(int32_t y8, int32_t u16, int32_t v16) {
    static const Bt601 c = bt601();
    const int64_t y = int64_t{c.y} * 16 * (y8 - 16) + 65536, u = u16 - 16 * 128, v = v16 - 16 * 128;
    return {clamp8(floor_div(y + c.vr * v, 131072)), clamp8(floor_div(y - c.ug * u - c.vg * v, 131072)),
            clamp8(floor_div(y + c.ub * u, 131072))};
}
inline Rgb reference_rgb(int32_t y8, int32_t u8, int32_t v8) { return reference_rgb16(y8, 16 * u8, 16 * v8); }

// Chroma upsampled as the decoders do it: each U, V sample sits at the
// centre of the 2 x 2 pixels it covers, so the centre of pixel (x, y) lies
// at (x / 2 - 1/4, y / 2 - 1/4) in sample units, and the pixel takes the
// bilinear blend of the four samples around that point, the edge samples
// standing in past the picture's edges. In 1/16 steps (the weights are
// multiples of 1/16, so the sum is exact).
inline double reference_site(int32_t x) { return x / 2.0 - 0.25; }
inline int32_t clamp_index(int32_t i, int32_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// Across one chroma row of a picture `width` pixels wide, at pixel x.
inline double reference_across(const uint8_t* row, int32_t width, int32_t x) {
    const int32_t samples = (width + 1) / 2;
    const double at = reference_site(x);
    const int32_t left = static_cast<int32_t>(std::floor(at));
    const double f = at - left;
    return (1 - f) * row[clamp_index(left, samples)] + f * row[clamp_index(left + 1, samples)];
}

// Pixel (x, y) of a width x height picture's chroma plane.
inline int32_t reference_chroma16(const uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t height, int32_t x,
                                  int32_t y) {
    const int32_t rows = (height + 1) / 2;
    const double at = reference_site(y);
    const int32_t top = static_cast<int32_t>(std::floor(at));
    const double f = at - top;
    const double c = (1 - f) * reference_across(plane + clamp_index(top, rows) * stride, width, x) +
                     f * reference_across(plane + clamp_index(top + 1, rows) * stride, width, x);
    return static_cast<int32_t>(std::lround(16 * c));
}

}  // namespace kbtest

#endif
