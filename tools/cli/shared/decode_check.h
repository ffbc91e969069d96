// The check that every frame of a movie decodes: each frame record, in play
// order, through the stand-in decoder library's own frame call
// (kinobex_decoder.h), whose result the library does not pass on. A record
// the decoder drops (a damaged frame, a picture of another size, an inter
// frame with no key frame before it) leaves the picture as it was: a player
// shows the frame before it again. `info` and `play` both name such frames.
#ifndef KINOBEX_TOOLS_CLI_SHARED_DECODE_CHECK_H
#define KINOBEX_TOOLS_CLI_SHARED_DECODE_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbcli {

struct MovieInfo;

struct DecodeCheck {
    bool checked = false;
    std::string not_checked;            // why not, when not
    int64_t frames = 0;                 // records given to the decoder
    int64_t dropped_frames = 0;         // the decoder changed nothing
    int64_t cut_frames = 0;             // decoded up to a fault
    std::vector<std::string> problems;  // each run of frames that failed alike, named
};

// Pixels a movie may have in all (frames x width x height) for `info` to
// decode them without being asked: about two seconds of decoding.
constexpr int64_t kDecodeByDefaultPixels = 600LL * 1000 * 1000;

DecodeCheck check_decoding(const MovieInfo& info);

// "frames 4-52, 60 and 61": frame numbers in order, runs joined.
std::string frame_list(const std::vector<int64_t>& frames);

}  // namespace kbcli

#endif
