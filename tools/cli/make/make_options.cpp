// kinobex make's options, registered with CLI11.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "make_command.h"
#include "make_video.h"
#include "movie/movie_format.h"
#include "shared/cli_common.h"
#include "shared/cli_options.h"

namespace kbcli {

// Each option is bound to its field by reference, so `o` has to outlive the parse, which is what
// fills it. The optional fields go through add_given and stay empty when left out, so that later
// code can still tell a default from a given value.
CLI::App* add_make_options(CLI::App& app, MakeOptions& o) {
    CLI::App* mk =
        app.add_subcommand("make", "Write a movie from a video file, pictures and a sound file, or a test pattern");
    // One positional takes both files because the optional one comes first: `make a.avi b` gives
    // input a.avi and out b, while `make b` gives out b and leaves the input empty. The bounds of
    // 1 and 2 keep files.back() valid.
    mk->add_option_function<std::vector<std::string>>(
          "[INPUT] OUT",
          [&o](const std::vector<std::string>& files) {
              o.out = files.back();
              if (files.size() == 2) o.input = files.front();
          },
          "Video or sound file to take pictures and sound from (optional; - for stdin), movie file to write")
        ->required()
        ->expected(1, 2);
    // A flag without a value: in `-i a.mp4 b` the two names still reach the positional above. The
    // empty group keeps it out of the help.
    mk->add_flag("-i", o.dash_i, "(ffmpeg's: here the input is named without it)")->group("");
    mk->add_option(
        "--frames", o.frames,
        "Pictures (PNG, JPEG, ...): a printf pattern (dir/f%04d.png), a glob ('dir/*.jpg'), a directory or one file");
    add_given(mk, "--start-number", o.first_number, "First number of a --frames pattern (default: 0 or 1)")
        ->check(whole_number(0));
    mk->add_option("--start", o.start,
                   "Begin this far into the inputs: seconds, M:S or H:M:S (-ss); a video file and its sound, "
                   "--sound, and --frames at --fps");
    add_given(mk, "--sound", o.sound, "Sound file (any FFmpeg reads; resampled to --rate)");
    mk->add_flag("--no-sound", o.no_sound, "Leave the input's sound out (-an)");
    mk->add_flag("--pattern", o.pattern, "Moving test pattern with a frame counter and a tone sweep");
    add_given(mk, "-t,--duration", o.duration,
              format("Seconds the movie lasts at most (the test pattern's: default %g)", kPatternSeconds));
    // Kept as text, since a rate like 30000/1001 has no exact decimal form. With --fps 1/3, which
    // is below 5, a picture lasts 3 s, or 45 frames at 15 fps.
    add_given(mk, "--fps", o.fps,
              format("Frames per second: N, N.M or N/M (default: the video file's, else %s). Pictures given slower "
                     "than %g a second (a slideshow: --frames DIR --fps 1/3) are each held for their time in a %g "
                     "fps movie: a host reads a block each frame, so the frames after a picture's first sharpen "
                     "it, where one frame a picture would have to fit it into one %d KiB block",
                     kDefaultFps, kSlideshowBelowFps, kSlideshowFps, kBlockSize / 1024));
    add_given(mk, "--frames-per-chunk", o.frames_per_chunk,
              "Frames in each chunk (default with sound: chunks of about 0.1-0.2 s holding whole sample frames, "
              "at least 2 frames, so that a host calling Streamer_Stream once a frame keeps pace with halves of "
              "one chunk and has frames per chunk - 1 late frames to spare; without sound " +
                  std::to_string(kSilentFramesPerChunk) + ")");
    // capture_default_str reads the field at this moment, so the help shows the 50 that
    // MakeOptions sets; a value assigned after registration would not appear there.
    mk->add_option("--keyframe-interval", o.keyframe_interval,
                   "A key frame every N frames (0: the first only), and one at every cut; for VP8 with two passes "
                   "libvpx places them at most N apart, with one pass at the first chunk start at or after every N")
        ->capture_default_str();
    mk->add_option("--codec", o.codec, "vp8 or kv (the run-length coding)")->capture_default_str();
    // No default is captured here or for --bitrate: -1 and 0 are marks for "not given", not values
    // to show in the help.
    mk->add_option("--quality", o.quality, "VP8 constant quality, 0 (best) .. 63, under the --bitrate ceiling");
    mk->add_option("--bitrate", o.bitrate,
                   format("VP8 video kbit/s (default: what one %d-byte block a frame leaves)", kBlockSize));
    // The range includes both ends, so 0 or 3 already fails in the parse.
    mk->add_option("--passes", o.passes,
                   "VP8 coding passes: 2 reads the pictures twice and spends the rate where they need it, with "
                   "hidden alt-ref frames; 1 is faster")
        ->capture_default_str()
        ->check(CLI::Range(1, 2));
    mk->add_option("--buffer", o.buffer,
                   "Stream buffer the movie is made for, bytes with k/M suffix (default " +
                       byte_size_text(kDefaultBuffer) +
                       "): the rate may run ahead of one block a frame by what it holds, so that a host calling "
                       "once a frame with it never waits");
    // Any word passes the parse; plan_sound has parse_mode refuse a wrong one later with a
    // UsageError.
    mk->add_option("--sound-mode", o.sound_mode, "mono, stereo (4-bit ADPCM) or raw (8-bit); default: as the input");
    add_given(mk, "--rate", o.rate,
              format("Sound rate in Hz (default: the sound's, %d for the pattern)", kPatternRate));
    mk->add_option("--size", o.size,
                   format("Picture size WxH, scaled with black borders (default: the input's, %dx%d for the pattern, "
                          "%dx%d for a sound alone)",
                          kPatternWidth, kPatternHeight, kSoundOnlyWidth, kSoundOnlyHeight));
    mk->add_flag("--crop", o.crop, "With --size: fill the picture and cut off the edges instead of black borders");
    // Kept in a variable because -n below has to name it as its opposite.
    CLI::Option* yes = mk->add_flag("-y", o.overwrite, "Overwrite the output file if it exists");
    // Giving both -y and -n is a parse error, so at most one of the two fields is true; both false
    // is the third case, in which make asks.
    mk->add_flag("-n", o.never_overwrite,
                 "Never overwrite the output file (without -y or -n make asks on a terminal and stops otherwise)")
        ->excludes(yes);
    add_given(mk, "--name", o.name, "Movie name (header text)");
    mk->add_option("--author", o.author, "Author (header text)");
    mk->add_option("--copyright", o.copyright, "Copyright (header text)");
    return mk;
}

// Has to run before the parse: CLI11 reads a single dash as a group of one-letter options, so -an
// would be taken as -a and -n, and -n has a meaning of its own here. The result keeps the program
// name first and the order of the command line.
std::vector<std::string> with_ffmpeg_words(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        // What follows -- is a file name, even if it reads -ss.
        if (args[i] == "--") break;
        if (args[i] == "-ss")
            args[i] = "--start";
        else if (args[i] == "-an")
            args[i] = "--no-sound";
    }
    return args;
}

}  // namespace kbcli
