// kinobex make: its options as the command line gives them, their
// registration (make_options.cpp) and its runner (make_command.cpp), which
// returns the exit status or throws Failure.
#ifndef KINOBEX_TOOLS_CLI_MAKE_MAKE_COMMAND_H
#define KINOBEX_TOOLS_CLI_MAKE_MAKE_COMMAND_H

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace kbcli {

// The defaults of options left out, as the help shows them.
constexpr int kPatternWidth = 320, kPatternHeight = 240;
constexpr int kSoundOnlyWidth = 64, kSoundOnlyHeight = 48;  // the picture of a movie of a sound alone
constexpr int kPatternRate = 22050;
constexpr double kPatternSeconds = 5;
constexpr char kDefaultFps[] = "25";
constexpr int kSilentFramesPerChunk = 1;  // frames a chunk without sound
// A slideshow: pictures slower than this a second are each held for their
// time in a movie of kSlideshowFps (see --fps).
constexpr double kSlideshowBelowFps = 5, kSlideshowFps = 15;

// An option left out is an empty optional where its default depends on the
// input; make_command.cpp then names the place that chooses it.
struct MakeOptions {
    std::string out;
    std::string input;   // a video file (with its sound) FFmpeg reads
    std::string frames;  // printf pattern ("dir/f%04d.png"), a glob ("dir/*.jpg"), a directory, or one picture
    std::optional<int> first_number;  // a printf pattern's first (--start-number); else 0 or 1, whichever is there
    std::string start;                // --start: where the inputs begin (seconds, or M:S, H:M:S); empty: at their start
    std::optional<std::string> sound;  // a sound file (an empty one is refused)
    bool no_sound = false;             // leave the input's sound out
    bool pattern = false;
    std::optional<double> duration;       // the most any movie lasts; else the pattern's kPatternSeconds
    std::optional<std::string> fps;       // N, N.M or N/M; else a video file's own rate, or kDefaultFps
    std::optional<int> frames_per_chunk;  // else chosen to keep pace (sound_pace.h), or kSilentFramesPerChunk
    std::string sound_mode;               // mono, stereo, raw; empty: as the input's channels
    std::optional<int> rate;              // else the input's, or kPatternRate for the pattern
    bool dash_i = false;                  // ffmpeg's -i was given: the input is named without it here
    std::string size;                     // WxH; empty: the input's size, the pattern's or a sound alone's
    bool crop = false;                // fill the size and cut off what stands out, instead of black borders
    std::optional<std::string> name;  // else the output's file name, or the pattern's own
    std::string author, copyright;
    bool overwrite = false;        // -y: replace an existing output
    bool never_overwrite = false;  // -n: stop where the output exists
    int keyframe_interval = 50;    // 0: only the first frame is intra
    std::string codec = "vp8";     // vp8 or kv
    int quality = -1;              // VP8 constant quality 0..63; -1: rate control at the player's pace
    int bitrate = 0;               // VP8 kbit/s; 0: the player's pace
    int passes = 2;                // VP8 coding passes: 2 spends the rate where the pictures need it, 1 is faster
    std::string buffer;            // the stream buffer the movie is made for (k/M suffix); empty: kDefaultBuffer
};

// The make command and its options, added to `app` and parsed into `options`.
CLI::App* add_make_options(CLI::App& app, MakeOptions& options);

// The words of ffmpeg that mean an option of make here: -ss is --start, -an
// --no-sound. The rest pass as they are.
std::vector<std::string> with_ffmpeg_words(int argc, char** argv);

int run_make(const MakeOptions& options);

}  // namespace kbcli

#endif
