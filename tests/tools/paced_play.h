// The tool's paced host (tools/cli/pace/paced_host.h) as the tool tests play it:
// every frame decoded into a surface, and the sound the device plays
// recorded, so that a test can hold it against its own decode of the stored
// sound.
#ifndef KINOBEX_TESTS_TOOLS_PACED_PLAY_H
#define KINOBEX_TESTS_TOOLS_PACED_PLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "pace/paced_host.h"

namespace kbtest {

struct PacedPlay : kbcli::PacedHostRun {
    std::vector<uint8_t> sound;  // halves 0 and 1 as primed, then every answer in order, cut to the stored sound
    // Halves of the stored sound answered at or after the frame time the
    // device reached them, or never, counted here from the movie's header
    // and the moments of the answers, apart from the host's own count.
    int64_t late_by_clock = 0;
    bool kept() const { return frame_misses == 0 && late_halves == 0 && late_by_clock == 0 && ended_answers == 0 && unasked_answers == 0; }
};

// A host of the movie at path with these Streamer_InitSound arguments (after
// handle_out), the output bytes of its stored sound and one call with frames
// 1 a frame time.
kbcli::PacedHostOptions paced_options(const std::string& path, long buffer, int32_t half_size, int32_t out_per_in,
                                      int32_t raw, int32_t decode_bytes_max, int32_t channels, long sound_out_bytes);

// Plays o.path with pictures, starting from the decoder states of a freshly
// loaded library, for at most 4 * (frames + halves) + buffer / 8192 + 64
// frame times.
PacedPlay play_paced(kbcli::PacedHostOptions o);

}  // namespace kbtest

#endif
