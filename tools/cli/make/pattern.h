// The built-in test movie: moving colour bars over a scrolling gradient, the
// frame number in block digits, and a tone sweep with a blip each second.
#ifndef KINOBEX_TOOLS_CLI_MAKE_PATTERN_H
#define KINOBEX_TOOLS_CLI_MAKE_PATTERN_H

#include <cstdint>
#include <vector>

#include "shared/image_io.h"

namespace kbcli {

// Frame `index` of `total` at `fps` frames a second.
Image pattern_frame(int width, int height, int64_t index, int64_t total, double fps);

// `seconds` of sound, piece by piece: a sweep from 220 Hz up to 880 Hz (the
// second channel sweeps down), and a 1 kHz blip at the start of every second.
class PatternTone {
public:
    PatternTone(int rate, int channels, double seconds);
    // Appends the next `frames` sample frames (interleaved) to out.
    void next(int64_t frames, std::vector<int16_t>& out);

private:
    int rate_, channels_;
    double seconds_;
    int64_t at_ = 0;
    double phase_[2] = {0, 0};
};

}  // namespace kbcli

#endif
