// The tool's paced host (tools/cli/paced_host.h) as the tool tests play it:
// every frame decoded into a surface, and the sound the device plays
// recorded, so that a test can hold it against its own decode of the stored
// sound.
#ifndef KINOBEX_TESTS_TOOLS_PACED_PLAY_H
#define KINOBEX_TESTS_TOOLS_PACED_PLAY_H

#include <cstdint>
#include <vector>

#include "paced_host.h"

namespace kbtest {

struct PacedPlay {
    int32_t open_status = -1;
    bool sound_refused = false;
    long total_frames = 0, frames = 0, first_frame_tick = -1;
    long late_halves = 0;      // halves the device reached before they were answered
    long frame_misses = 0;     // frame calls after the first frame that handed out none
    long ended_answers = 0;    // results 33
    long unasked_answers = 0;
    long answered = 0;
    std::vector<uint8_t> sound;  // halves 0 and 1 as primed, then every answer in order, cut to the stored sound
    bool kept() const { return frame_misses == 0 && late_halves == 0 && ended_answers == 0 && unasked_answers == 0; }
};

// Plays o.path with pictures, starting from the decoder states of a freshly
// loaded library, for at most 4 * (frames + halves) + buffer / 8192 + 64
// frame times.
PacedPlay play_paced(kbcli::PacedHostOptions o);

}  // namespace kbtest

#endif
