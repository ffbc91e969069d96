// The colours a VP8 picture must show: BT.601 in studio range, computed
// here from the standard's luma weights (not from the decoder's constants),
// in the rounding the decoders document (decoders/README.md).
#ifndef KINOBEX_TESTS_VP8_BT601_REFERENCE_H
#define KINOBEX_TESTS_VP8_BT601_REFERENCE_H

#include <cmath>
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

// Round half up of the fixed-point value, clamped.
inline Rgb reference_rgb(int32_t y8, int32_t u8, int32_t v8) {
    static const Bt601 c = bt601();
    const int64_t y = int64_t{c.y} * (y8 - 16) + 4096, u = u8 - 128, v = v8 - 128;
    return {clamp8(floor_div(y + c.vr * v, 8192)), clamp8(floor_div(y - c.ug * u - c.vg * v, 8192)),
            clamp8(floor_div(y + c.ub * u, 8192))};
}

}  // namespace kbtest

#endif
