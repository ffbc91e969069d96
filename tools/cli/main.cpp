// kinobex: make, inspect and play kinobex movies.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "kinobex.h"

namespace {

constexpr int kUsageStatus = 2;

// CLI11's messages can span lines; the tool says one.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// An option's value as a whole number from `least` up, checked before the
// command runs, so that a bad value is a usage error with one plain line.
CLI::Validator whole_number(int least) {
    return CLI::Validator(
        [least](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || v < least || v > INT_MAX)
                return "'" + text + "' is not a whole number of " + std::to_string(least) + " or more";
            return "";
        },
        "", "");
}

// The command the words were for: "kinobex make", or "kinobex" before one is chosen.
std::string command_of(const CLI::App& app) {
    for (const CLI::App* sub : app.get_subcommands()) return "kinobex " + sub->get_name();
    return "kinobex";
}

// "; did you mean --frames?" for the first word on the line that is no
// option (or, before a command, no command) but comes close to one.
std::string did_you_mean(const CLI::App& app, int argc, char** argv) {
    const auto chosen = app.get_subcommands();
    const CLI::App* sub = chosen.empty() ? nullptr : chosen.front();
    const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::vector<std::string> names;
        std::string word = arg;
        if (arg.size() > 1 && arg[0] == '-') {
            word = arg.substr(0, arg.find('='));
            const CLI::App& owner = sub ? *sub : app;
            if (owner.get_option_no_throw(word) || app.get_option_no_throw(word)) continue;
            for (const CLI::Option* opt : owner.get_options()) {
                for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
                for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
            }
        } else if (!sub) {
            for (const CLI::App* c : commands) names.push_back(c->get_name());
        } else {
            continue;
        }
        const std::string near = kbcli::closest_word(word, names);
        if (!near.empty()) return "; did you mean " + near + "?";
    }
    return "";
}

// The command's report on stdout must have reached it, as for `ls`: a
// full disk or a closed pipe is failed work, not success.
int finish_output(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return status;
    const int error = errno;
    std::fprintf(stderr, "kinobex: stdout: cannot write%s%s%s\n", error ? " (" : "", error ? std::strerror(error) : "",
                 error ? ")" : "");
    return 1;
}

// The usage line shows the positionals by their names alone: CLI11 would
// write "OUT(1x)" for the input and output taken together.
class Formatter : public CLI::Formatter {
public:
    std::string make_option_usage(const CLI::Option* opt) const override {
        const std::string name = make_option_name(opt, true);
        return opt->get_required() ? name : "[" + name + "]";
    }
};

// The words of ffmpeg that mean an option of make here: -ss is --start, -an
// --no-sound. The rest pass as they are.
std::vector<std::string> with_ffmpeg_words(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") break;
        if (args[i] == "-ss")
            args[i] = "--start";
        else if (args[i] == "-an")
            args[i] = "--no-sound";
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit (ulimit -f) makes a write fail with EFBIG instead of
    // killing the tool unheard: it is then reported as a full disk is.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> words = with_ffmpeg_words(argc, argv);
    std::vector<char*> word_ptrs;
    for (std::string& w : words) word_ptrs.push_back(&w[0]);
    argv = word_ptrs.data();
    CLI::App app{"kinobex: make, inspect and play kinobex movies (video format 124)", "kinobex"};
    app.formatter(std::make_shared<Formatter>());
    app.require_subcommand(1);
    app.set_version_flag("--version", "kinobex " + std::to_string(KINOBEX_VERSION_MAJOR) + "." +
                                          std::to_string(KINOBEX_VERSION_MINOR) + "." +
                                          std::to_string(KINOBEX_VERSION_PATCH));

    kbcli::MakeOptions make;
    std::vector<std::string> make_files;
    CLI::App* mk = app.add_subcommand(
        "make", "Write a movie from a video file, pictures and a sound file, or a test pattern");
    mk->add_option("[INPUT] OUT", make_files,
                   "Video or sound file to take pictures and sound from (optional; - for stdin), movie file to write")
        ->required()
        ->expected(1, 2);
    mk->add_flag("-i", make.dash_i, "(ffmpeg's: here the input is named without it)")->group("");
    mk->add_option("--frames", make.frames,
                   "Pictures (PNG, JPEG, ...): a printf pattern (dir/f%04d.png), a glob ('dir/*.jpg'), a directory or one file");
    mk->add_option("--start-number", make.first_number, "First number of a --frames pattern (default: 0 or 1)")
        ->check(whole_number(0));
    mk->add_option("--start", make.start,
                   "Begin this far into the inputs: seconds, M:S or H:M:S (-ss); a video file and its sound, "
                   "--sound, and --frames at --fps");
    mk->add_option("--sound", make.sound, "Sound file (any FFmpeg reads; resampled to --rate)");
    mk->add_flag("--no-sound", make.no_sound, "Leave the input's sound out (-an)");
    mk->add_flag("--pattern", make.pattern, "Moving test pattern with a frame counter and a tone sweep");
    mk->add_option("-t,--duration", make.duration, "Seconds the movie lasts at most (the test pattern's: default 5)");
    mk->add_option("--fps", make.fps,
                   "Frames per second: N, N.M or N/M (default: the video file's, else 25). Pictures given slower "
                   "than 5 a second (a slideshow: --frames DIR --fps 1/3) are each held for their time in a 15 fps "
                   "movie: a host reads a block each frame, so the frames after a picture's first sharpen it, where "
                   "one frame a picture would have to fit it into one 8 KiB block");
    mk->add_option("--frames-per-chunk", make.frames_per_chunk,
                   "Frames in each chunk (default with sound: chunks of about 0.1-0.2 s holding whole sample frames, at least 2 frames, so that a host calling Streamer_Stream once a frame keeps pace with halves of one chunk and has frames per chunk - 1 late frames to spare; without sound 1)");
    mk->add_option("--keyframe-interval", make.keyframe_interval,
                   "A key frame every N frames (0: the first only), and one at every cut; for VP8 with two passes "
                   "libvpx places them at most N apart, with one pass at the first chunk start at or after every N")
        ->capture_default_str();
    mk->add_option("--codec", make.codec, "vp8 or kv (the run-length coding)")->capture_default_str();
    mk->add_option("--quality", make.quality, "VP8 constant quality, 0 (best) .. 63, under the --bitrate ceiling");
    mk->add_option("--bitrate", make.bitrate, "VP8 video kbit/s (default: what one 8192-byte block a frame leaves)");
    mk->add_option("--passes", make.passes,
                   "VP8 coding passes: 2 reads the pictures twice and spends the rate where they need it, with "
                   "hidden alt-ref frames; 1 is faster")
        ->capture_default_str()
        ->check(CLI::Range(1, 2));
    mk->add_option("--buffer", make.buffer,
                   "Stream buffer the movie is made for, bytes with k/M suffix (default 1M): the rate may run ahead "
                   "of one block a frame by what it holds, so that a host calling once a frame with it never waits");
    mk->add_option("--sound-mode", make.sound_mode, "mono, stereo (4-bit ADPCM) or raw (8-bit); default: as the input");
    mk->add_option("--rate", make.rate, "Sound rate in Hz (default: the sound's, 22050 for the pattern)");
    mk->add_option("--size", make.size, "Picture size WxH, scaled with black borders (default: the input's, 320x240 for the pattern)");
    mk->add_flag("--crop", make.crop, "With --size: fill the picture and cut off the edges instead of black borders");
    CLI::Option* yes = mk->add_flag("-y", make.overwrite, "Overwrite the output file if it exists");
    mk->add_flag("-n", make.never_overwrite,
                 "Never overwrite the output file (without -y or -n make asks on a terminal and stops otherwise)")
        ->excludes(yes);
    mk->add_option("--name", make.name, "Movie name (header text)");
    mk->add_option("--author", make.author, "Author (header text)");
    mk->add_option("--copyright", make.copyright, "Copyright (header text)");

    kbcli::InfoOptions info;
    CLI::App* in = app.add_subcommand("info", "Show each movie's header, streams, catalogue, buffer sizes and problems; plot one");
    in->add_option("FILE", info.files, "Movie files: a report for each, in turn")->required();
    in->add_flag(
        "--json", info.json,
        "Print JSON: an array of an object a file (ffprobe's names where it has them), however many are named");
    in->add_flag("--chunks", info.chunks, "List every chunk, with its key frames marked");
    in->add_flag("--decode", info.decode,
                 "Decode every frame, however long that takes (by default, movies of up to 600 M pixels in all)");
    in->add_option("--plot", info.plot,
                   "Draw a PNG (one movie): bytes per frame against the budget, and the buffer fill of a host calling once a frame");
    in->add_option("--plot-size", info.plot_size, "Size of the --plot picture, WxH")->capture_default_str();
    in->add_option("--buffer", info.buffer, "Stream buffer bytes (k/M suffix) the trace and --plot follow (default: the pace buffer)");

    kbcli::PlayOptions play;
    CLI::App* pl = app.add_subcommand("play", "Play a movie through the library, headless or in a window");
    pl->add_option("FILE", play.file, "Movie file")->required();
    pl->add_option("--out", play.out, "Directory for the PNGs, contact sheet and WAV (default: FILE-play)");
    pl->add_option("--every", play.every, "Write every Nth frame as PNG (default: one a second; 0: none)")
        ->check(whole_number(0));
    pl->add_option("--thumbs", play.thumbs, "Frames on the contact sheet (0: no sheet)")
        ->capture_default_str()
        ->check(whole_number(0));
    bool no_wav = false;
    pl->add_flag("--no-wav", no_wav, "Do not write the sound");
    pl->add_option("--png-level", play.png_level,
                   "PNG compression, 0 (none) .. 9 (smallest, slowest); default 1, fast, with the one filter a row "
                   "that costs least (4 and up: libpng's choice of filters)")
        ->check(whole_number(0));
    CLI::Option* play_yes =
        pl->add_flag("-y", play.overwrite, "Replace the files of an earlier play in the --out directory");
    pl->add_flag("-n", play.never_overwrite,
                 "Never replace them (without -y or -n play asks on a terminal and stops otherwise)")
        ->excludes(play_yes);
    pl->add_option("--buffer", play.buffer, "Stream buffer bytes, k/M suffix (default: the whole movie up to 64M)");
    pl->add_option("--sound-coding", play.sound_coding, "adpcm or raw (default: from the header's sound format)");
    pl->add_flag("--window", play.window, "Show the movie in a window and play its sound (SDL2)");
    pl->add_option(
          "--scale", play.scale,
          "Window scale, 0.5 or 1.5 too (default: about 640 pixels wide); the window never outgrows the screen")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0' || !(v > 0) || v > 16)
                    return "'" + text + "' is not a scale above 0 (up to 16)";
                return "";
            },
            "", ""));
    pl->add_flag("--no-sound", play.no_sound, "Window: play the video alone");
    pl->add_option("--loop", play.loop, "Window: play the movie N times (0: without end)")
        ->capture_default_str()
        ->check(whole_number(0));
    pl->add_flag("--keep-open", play.keep_open, "Window: stay open on the last frame until closed");
    pl->footer(
        "Headless play writes every frame and the whole sound exactly, then reports what a host calling once a\n"
        "frame time would have met with the same buffer: late frames and sound halves not ready in time.\n"
        "Window keys: space or p pause, f fullscreen, left/right seek 10 s back/forward, m mute,\n"
        "9/0 volume down/up, q or Esc quit.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kinobex: %s%s (%s --help)\n", one_line(e.what()).c_str(),
                     did_you_mean(app, argc, argv).c_str(), command_of(app).c_str());
        return kUsageStatus;
    }
    make.name_given = mk->count("--name") > 0;
    make.fps_given = mk->count("--fps") > 0;
    make.duration_given = mk->count("--duration") > 0;
    make.sound_given = mk->count("--sound") > 0;
    make.rate_given = mk->count("--rate") > 0;
    play.wav = !no_wav;
    make.frames_per_chunk_given = mk->count("--frames-per-chunk") > 0;
    if (!make_files.empty()) {
        make.out = make_files.back();
        if (make_files.size() == 2) make.input = make_files.front();
    }

    try {
        int status = kUsageStatus;
        if (*mk)
            status = kbcli::run_make(make);
        else if (*in)
            status = kbcli::run_info(info);
        else if (*pl)
            status = kbcli::run_play(play);
        return finish_output(status);
    } catch (const kbcli::UsageError& u) {
        std::fflush(stdout);
        std::fprintf(stderr, "kinobex: %s: %s (%s --help)\n", kbcli::printable(u.file()).c_str(),
                     kbcli::printable(one_line(u.what())).c_str(), command_of(app).c_str());
        return kUsageStatus;
    } catch (const kbcli::Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "kinobex: %s: %s\n", kbcli::printable(f.file()).c_str(),
                     kbcli::printable(one_line(f.what())).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kinobex: out of memory\n");
        return 1;
    }
    return kUsageStatus;
}
