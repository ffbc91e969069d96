// kinobex info's options, registered with CLI11.
#include <CLI/CLI.hpp>

#include "info_command.h"
#include "shared/cli_common.h"
#include "shared/decode_check.h"

namespace kbcli {

// Binds each option to a field of `o` by reference. CLI11 writes the values when the app parses,
// after this function has returned, so `o` must still be alive then.
CLI::App* add_info_options(CLI::App& app, InfoOptions& o) {
    CLI::App* in =
        app.add_subcommand("info", "Show each movie's header, streams, catalogue, buffer sizes and problems; plot one");
    in->add_option("FILE", o.files, "Movie files: a report for each, in turn")->required();
    in->add_flag(
        "--json", o.json,
        "Print JSON: an array of an object a file (ffprobe's names where it has them), however many are named");
    in->add_flag("--chunks", o.chunks, "List every chunk, with its key frames marked");
    // The figure in the help is worked out from the constant, in whole millions rounded down:
    // 2,500,000 pixels would read as 2 M.
    in->add_flag("--decode", o.decode,
                 format("Decode every frame, however long that takes (by default, movies of up to %lld M pixels "
                        "in all)",
                        (long long)(kDecodeByDefaultPixels / 1000000)));
    in->add_option("--plot", o.plot,
                   "Draw a PNG (one movie): bytes per frame against the budget, and the buffer fill of a host calling "
                   "once a frame");
    // The default shown in the help is the field's value at this moment, so `o` must still hold
    // its initial size here.
    in->add_option("--plot-size", o.plot_size, "Size of the --plot picture, WxH")->capture_default_str();
    in->add_option(
        "--buffer", o.buffer,
        "Stream buffer bytes (k/M suffix) the trace and --plot follow (default: the pace buffer, or the whole "
        "movie's where none keeps pace)");
    return in;
}

}  // namespace kbcli
