// kinobex info: its options as the command line gives them, their
// registration (info_options.cpp) and its runner (info_command.cpp), which
// returns the exit status or throws Failure.
#ifndef KINOBEX_TOOLS_CLI_INFO_INFO_COMMAND_H
#define KINOBEX_TOOLS_CLI_INFO_INFO_COMMAND_H

#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace kbcli {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool chunks = false;                 // list every chunk
    bool decode = false;                 // decode every frame whatever the movie's size (else where the time allows)
    std::string plot;                    // PNG to draw the movie's figures into; empty: none
    std::string plot_size = "1200x800";  // WxH
    std::string buffer;  // stream buffer the trace and the plot follow (k/M suffix); empty: the pace buffer
};

// The info command and its options, added to `app` and parsed into `options`.
CLI::App* add_info_options(CLI::App& app, InfoOptions& options);

int run_info(const InfoOptions& options);

}  // namespace kbcli

#endif
