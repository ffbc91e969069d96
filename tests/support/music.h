// Music-like test sound: a few drifting partials with a slow beat, and some
// noise, so that a coder meets what real sound asks of it (tones alone are
// too kind, noise alone too hard). The same samples for the tests and the
// benchmarks.
#ifndef KINOBEX_TESTS_SUPPORT_MUSIC_H
#define KINOBEX_TESTS_SUPPORT_MUSIC_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kbtest {

// `frames` sample frames of `channels` interleaved 16-bit samples at `rate`.
inline std::vector<int16_t> music(int rate, int channels, size_t frames) {
    const double pi = std::acos(-1.0);
    std::vector<int16_t> s(frames * size_t(channels));
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int c = 0; c < channels; ++c) {
            const double f0 = 196.0 * (1 + 0.02 * std::sin(t * 1.3 + c));
            double v = 0;
            for (int p = 1; p <= 4; ++p) v += std::sin(2 * pi * f0 * p * t + c * p) / p;
            noise = noise * 1664525u + 1013904223u;
            const double beat = 0.6 + 0.4 * std::sin(2 * pi * 2 * t);
            s[i * size_t(channels) + size_t(c)] = int16_t(6000 * v * beat + double(int(noise >> 20) - 2048));
        }
    }
    return s;
}

}  // namespace kbtest

#endif
