// kinobex make: its options as the command line gives them, their
// registration (make_options.cpp) and its runner (make_command.cpp), which
// returns the exit status or throws Failure.
#ifndef KINOBEX_TOOLS_CLI_MAKE_COMMAND_H
#define KINOBEX_TOOLS_CLI_MAKE_COMMAND_H

#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace kbcli {

struct MakeOptions {
    std::string out;
    std::string input;         // a video file (with its sound) FFmpeg reads
    std::string frames;        // printf pattern ("dir/f%04d.png"), a glob ("dir/*.jpg"), a directory, or one picture
    int first_number = -1;     // first number of a printf pattern (--start-number); -1: 0 or 1, whichever exists
    std::string start;         // --start: where the inputs begin (seconds, or M:S, H:M:S); empty: at their start
    std::string sound;         // a sound file
    bool sound_given = false;  // --sound was given (an empty one is refused)
    bool no_sound = false;     // leave the input's sound out
    bool pattern = false;
    double duration = 5.0;   // the pattern's seconds; with duration_given, the most any movie lasts
    std::string fps = "25";  // N, N.M or N/M
    bool fps_given = false;  // else a video file's own rate
    int frames_per_chunk = 1;
    bool frames_per_chunk_given = false;  // else chosen to keep pace (sound_pace.h), 1 without sound
    std::string sound_mode;               // mono, stereo, raw; empty: as the input's channels
    int rate = 0;                         // 0: the input's, or 22050 for the pattern
    bool rate_given = false;              // --rate 0 is refused, not the default
    bool dash_i = false;                  // ffmpeg's -i was given: the input is named without it here
    std::string size;                     // WxH; empty: the input's size, or 320x240 for the pattern
    bool crop = false;                    // fill the size and cut off what stands out, instead of black borders
    std::string name, author, copyright;
    bool name_given = false;
    bool duration_given = false;   // warned about where there is no pattern to time
    bool overwrite = false;        // -y: replace an existing output
    bool never_overwrite = false;  // -n: stop where the output exists
    int keyframe_interval = 50;    // 0: only the first frame is intra
    std::string codec = "vp8";     // vp8 or kv
    int quality = -1;              // VP8 constant quality 0..63; -1: rate control at the player's pace
    int bitrate = 0;               // VP8 kbit/s; 0: the player's pace
    int passes = 2;                // VP8 coding passes: 2 spends the rate where the pictures need it, 1 is faster
    std::string buffer;            // the stream buffer the movie is made for (k/M suffix); empty: 1 MiB
};

// The make command and its options, added to `app` and parsed into `options`.
CLI::App* add_make_options(CLI::App& app, MakeOptions& options);

// The words of ffmpeg that mean an option of make here: -ss is --start, -an
// --no-sound. The rest pass as they are.
std::vector<std::string> with_ffmpeg_words(int argc, char** argv);

int run_make(const MakeOptions& options);

}  // namespace kbcli

#endif
