// The movie's clock while its sound plays: where the sound device is, told
// from the audio callback between its calls. A callback hands the device
// the next `bytes` of the sound from `start` on, and the device plays them
// over the time they last; the clock moves on with the wall clock from the
// moment of the call, up to the end of what was handed over (a late next
// call holds it there), and never runs back but through set(). Without
// this, the clock would stand still between callbacks (1024 samples, 93 ms
// at 11025 Hz) and frames due in between would all come late.
#ifndef KINOBEX_TOOLS_CLI_PLAY_SOUND_CLOCK_H
#define KINOBEX_TOOLS_CLI_PLAY_SOUND_CLOCK_H

#include <algorithm>
#include <cstdint>

namespace kbcli {

class SoundClock {
public:
    explicit SoundClock(double bytes_per_second = 1) : bps_(bytes_per_second > 0 ? bytes_per_second : 1) {}

    // The sound restarts at output byte `position` (a start, a seek).
    void set(int64_t position, double wall) {
        start_ = position;
        bytes_ = 0;
        at_ = wall;
        last_ = double(position) / bps_;
    }
    // A callback at `wall` seconds handed over `bytes` from output byte `start` on.
    void on_callback(int64_t start, int bytes, double wall) {
        start_ = start;
        bytes_ = bytes;
        at_ = wall;
    }
    // Seconds of the movie's sound played at `wall`.
    double now(double wall) {
        const double from = double(start_) / bps_;
        const double t = std::min(from + std::max(0.0, wall - at_), double(start_ + bytes_) / bps_);
        last_ = std::max(last_, t);
        return last_;
    }

private:
    double bps_;
    int64_t start_ = 0;
    int bytes_ = 0;
    double at_ = 0, last_ = 0;
};

}  // namespace kbcli

#endif
