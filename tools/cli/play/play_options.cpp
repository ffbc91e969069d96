// kinobex play's options, registered with CLI11.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

#include "play_command.h"
#include "shared/cli_common.h"
#include "shared/cli_options.h"
#include "shared/image_io.h"

namespace kbcli {

// Adds the play subcommand to the parent app and ties its options to the caller's PlayOptions,
// which CLI11 fills while it parses. The ties are references, so the struct must still exist when
// parsing runs, after this function has returned. Nothing is played here: run_play later takes the
// filled struct, works on a copy, and makes the checks left out here, such as the form of the
// buffer size and the sound coding.
CLI::App* add_play_options(CLI::App& app, PlayOptions& o) {
    CLI::App* pl = app.add_subcommand("play", "Play a movie through the library, headless or in a window");
    pl->add_option("FILE", o.file, "Movie file")->required();
    pl->add_option("--out", o.out, "Directory for the PNGs, contact sheet and WAV (default: FILE-play)");
    // Left unset, run_play takes the rounded frame rate, at least 1: 29.97 frames/s gives every
    // 30th frame. A given 0 stays 0 and writes none.
    add_given(pl, "--every", o.every, "Write every Nth frame as PNG (default: one a second; 0: none)")
        ->check(whole_number(0));
    pl->add_option("--thumbs", o.thumbs, "Frames on the contact sheet (0: no sheet)")
        ->capture_default_str()
        ->check(whole_number(0));
    // The field starts out true, so the flag has to clear it through a callback.
    pl->add_flag_callback(
        "--no-wav", [&o] { o.wav = false; }, "Do not write the sound");
    // The upper limit is kept by run_play, which refuses a level above 9 before it reads the
    // movie.
    add_given(pl, "--png-level", o.png_level,
              format("PNG compression, 0 (none) .. 9 (smallest, slowest); default %d, fast, with the one filter a "
                     "row that costs least (4 and up: libpng's choice of filters)",
                     kPngDefaultLevel))
        ->check(whole_number(0));
    CLI::Option* yes = pl->add_flag("-y", o.overwrite, "Replace the files of an earlier play in the --out directory");
    // CLI11 refuses -y and -n together; prepare_out_directory would otherwise let -n win, as it
    // tests that first.
    pl->add_flag("-n", o.never_overwrite,
                 "Never replace them (without -y or -n play asks on a terminal and stops otherwise)")
        ->excludes(yes);
    pl->add_option("--buffer", o.buffer,
                   "Stream buffer bytes, k/M suffix (default: the whole movie up to " + byte_size_text(kPlayBufferCap) +
                       ", at least the smallest safe size)");
    pl->add_option("--sound-coding", o.sound_coding, "adpcm or raw (default: from the header's sound format)");
    pl->add_flag("--window", o.window, "Show the movie in a window and play its sound (SDL2)");
    add_given(pl, "--scale", o.scale,
              format("Window scale, 0.5 or 1.5 too (default: the largest whole scale up to 4 that keeps the "
                     "pictures within %d pixels wide, at least 1); the window never outgrows the screen",
                     kWindowWidth))
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                // In "1.5x" strtod stops at the x, so the text is refused. An empty text leaves no
                // such rest and needs its own test. Writing !(v > 0) refuses NaN too, which v <= 0
                // would let through.
                if (text.empty() || *end != '\0' || !(v > 0) || v > 16)
                    return "'" + text + "' is not a scale above 0 (up to 16)";
                return "";
            },
            "", ""));
    pl->add_flag("--no-sound", o.no_sound, "Window: play the video alone");
    pl->add_option("--loop", o.loop, "Window: play the movie N times (0: without end)")
        ->capture_default_str()
        ->check(whole_number(0));
    pl->add_flag("--keep-open", o.keep_open, "Window: stay open on the last frame until closed");
    pl->footer(
        "Headless play writes every frame and the whole sound exactly, then reports what a host calling once a\n"
        "frame time would have met with the same buffer: late frames and sound halves not ready in time.\n"
        "Window keys: space or p pause, f fullscreen, left/right seek 10 s back/forward, m mute,\n"
        "9/0 volume down/up, q or Esc quit.");
    return pl;
}

}  // namespace kbcli
