/*
 * Draws a test picture from its index alone and makes the matching sound as a running stream.
 * pattern_frame keeps no state, so frames can be drawn in any order. PatternTone carries its
 * sample position and phases from call to call, so pieces of any length join without a break.
 */
#include "pattern.h"

#include <algorithm>
#include <cmath>

namespace kbcli {
namespace {

constexpr uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
constexpr double kPi = 3.14159265358979323846;

// A hue wheel position (0..1) as RGB.
void hue(double h, uint8_t* out) {
    // The offsets place red, green and blue a third of the wheel apart. For h = 0, t is 5, 3, 1
    // and the colour (255, 0, 0); h = 1/3 gives 5 to green instead.
    const double k[3] = {5, 3, 1};
    for (int c = 0; c < 3; ++c) {
        const double t = std::fmod(k[c] + h * 6, 6);
        const double v = 1 - std::max(0.0, std::min({t, 4 - t, 1.0}));
        out[c] = uint8_t(std::lround(255 * v));
    }
}

}  // namespace

Image pattern_frame(int width, int height, int64_t index, int64_t total, double fps) {
    Image img(width, height, 24, 24, 24);
    const int bars_h = height * 55 / 100, grad_h = height * 20 / 100;
    const int bar_w = std::max(1, width / 8);
    // The bars move width / 64 pixels a frame and wrap after eight bars: at width 640, 10 pixels a
    // frame and a repeat after 64 frames.
    const int shift = int(index * std::max(1, width / 64) % (bar_w * 8));
    for (int x = 0; x < width; ++x) {
        const uint8_t* c = kBars[((x + shift) / bar_w) % 8];
        img.fill_rect(x, 0, 1, bars_h, c[0], c[1], c[2]);
        uint8_t g[3];
        hue(std::fmod(double(x) / width + double(index) / 100.0, 1.0), g);
        img.fill_rect(x, bars_h, 1, grad_h, g[0], g[1], g[2]);
    }
    // Frame counter: block digits on the dark band, and a bar for the position in the movie.
    const int band = bars_h + grad_h;
    const int scale = std::max(1, (height - band) / 9);
    draw_number(img, scale * 2, band + scale * 2, index, scale, 255, 255, 255);
    const int track_w = width / 2, track_x = width - track_w - scale * 2, track_y = band + scale * 3;
    img.fill_rect(track_x, track_y, track_w, scale * 3, 70, 70, 70);
    // Dividing by total - 1 lets the last frame fill the track; a single-frame movie shows it
    // full.
    const int done = total > 1 ? int(int64_t(track_w) * index / (total - 1)) : track_w;
    img.fill_rect(track_x, track_y, done, scale * 3, 250, 200, 40);
    // A white square at the start of each second, as the sound blips.
    const int64_t per_second = std::max<int64_t>(1, std::llround(fps));
    if (index % per_second == 0) img.fill_rect(track_x - scale * 5, track_y, scale * 3, scale * 3, 255, 255, 255);
    return img;
}

PatternTone::PatternTone(int rate, int channels, double seconds) : rate_(rate), channels_(channels), seconds_(seconds) {}

void PatternTone::next(int64_t frames, std::vector<int16_t>& out) {
    const double blip = 0.05;  // seconds
    for (int64_t n = 0; n < frames; ++n, ++at_) {
        const double t = double(at_) / rate_;
        const double u = seconds_ > 0 ? t / seconds_ : 0;
        const double freq[2] = {220 * std::pow(4.0, u), 880 * std::pow(0.25, u)};
        const double in_second = std::fmod(t, 1.0);
        const double b = in_second < blip ? 0.25 * std::sin(2 * kPi * 1000 * t) : 0;
        for (int c = 0; c < channels_; ++c) {
            // Summing phase steps keeps the wave continuous while its frequency changes.
            phase_[c & 1] += 2 * kPi * freq[c & 1] / rate_;
            const double v = 0.45 * std::sin(phase_[c & 1]) + b;
            out.push_back(int16_t(std::lround(std::max(-1.0, std::min(1.0, v)) * 32767)));
        }
    }
}

}  // namespace kbcli
