// kinobex play: its options as the command line gives them, their
// registration (play_options.cpp) and its runner (play_command.cpp), which
// returns the exit status or throws Failure.
#ifndef KINOBEX_TOOLS_CLI_PLAY_PLAY_COMMAND_H
#define KINOBEX_TOOLS_CLI_PLAY_PLAY_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace kbcli {

// The defaults of options left out, as the help shows them.
constexpr int64_t kPlayBufferCap = 64 << 20;  // the stream buffer: the whole movie, up to this
constexpr int kWindowWidth = 640;             // the widest the pictures are enlarged to, in whole steps

struct PlayOptions {
    std::string file;
    std::string out;               // headless output directory; empty: FILE without extension + "-play"
    std::optional<int> every;      // a PNG of every Nth frame, 0: none; else one a second
    int thumbs = 12;               // contact sheet thumbnails; 0: no sheet
    std::optional<int> png_level;  // PNG compression 0..9; else kPngDefaultLevel, fast
    bool overwrite = false;        // -y: replace the files of an earlier play in --out
    bool never_overwrite = false;  // -n: stop where --out holds them
    bool wav = true;
    std::string
        buffer;  // stream buffer bytes (k/M suffix); empty: the whole movie up to kPlayBufferCap, or the safe size
    std::string sound_coding;  // "adpcm" or "raw"; empty: from the header's sound format
    bool window = false;
    std::optional<double> scale;  // window scale (fractions too); else a whole scale up to kWindowWidth wide
    bool no_sound = false;   // window: the video alone
    int loop = 1;            // window: plays of the movie; 0: without end
    bool keep_open = false;  // window: stays open on the last frame until closed
};

// The play command and its options, added to `app` and parsed into `options`.
CLI::App* add_play_options(CLI::App& app, PlayOptions& options);

int run_play(const PlayOptions& options);

// The name of frame `index`'s picture in a play's directory: frame00000.png, ...
// (as examples/play_to_files.c names them).
std::string frame_file_name(int64_t index);
// True for the names a headless play writes: its frames, contact.png, sound.wav.
bool is_play_file(const std::string& name);
// Makes --out, or readies it: the files an earlier play left there are
// replaced only with -y (or a yes on a terminal), and all of them go first.
void prepare_out_directory(const PlayOptions& o);

}  // namespace kbcli

#endif
