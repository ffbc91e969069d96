// The tool's subcommands: options as parsed by main, and their runners.
// Each runner returns the exit status or throws Failure.
#ifndef KINOBEX_TOOLS_CLI_COMMANDS_H
#define KINOBEX_TOOLS_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbcli {

struct MakeOptions {
    std::string out;
    std::string input;   // a video file (with its sound) FFmpeg reads
    std::string frames;  // printf pattern ("dir/f%04d.png"), a glob ("dir/*.jpg"), a directory, or one picture
    int first_number = -1;  // first number of a printf pattern (--start-number); -1: 0 or 1, whichever exists
    std::string start;      // --start: where the inputs begin (seconds, or M:S, H:M:S); empty: at their start
    std::string sound;   // a sound file
    bool sound_given = false;  // --sound was given (an empty one is refused)
    bool no_sound = false;     // leave the input's sound out
    bool pattern = false;
    double duration = 5.0;   // the pattern's seconds; with duration_given, the most any movie lasts
    std::string fps = "25";  // N, N.M or N/M
    bool fps_given = false;  // else a video file's own rate
    int frames_per_chunk = 1;
    bool frames_per_chunk_given = false;  // else chosen to keep pace (sound_pace.h), 1 without sound
    std::string sound_mode;  // mono, stereo, raw; empty: as the input's channels
    int rate = 0;            // 0: the input's, or 22050 for the pattern
    bool rate_given = false;  // --rate 0 is refused, not the default
    bool dash_i = false;      // ffmpeg's -i was given: the input is named without it here
    std::string size;        // WxH; empty: the input's size, or 320x240 for the pattern
    bool crop = false;       // fill the size and cut off what stands out, instead of black borders
    std::string name, author, copyright;
    bool name_given = false;
    bool duration_given = false;  // warned about where there is no pattern to time
    bool overwrite = false;       // -y: replace an existing output
    bool never_overwrite = false; // -n: stop where the output exists
    int keyframe_interval = 50;  // 0: only the first frame is intra
    std::string codec = "vp8";   // vp8 or kv
    int quality = -1;            // VP8 constant quality 0..63; -1: rate control at the player's pace
    int bitrate = 0;             // VP8 kbit/s; 0: the player's pace
    int passes = 2;              // VP8 coding passes: 2 spends the rate where the pictures need it, 1 is faster
    std::string buffer;          // the stream buffer the movie is made for (k/M suffix); empty: 1 MiB
};
int run_make(const MakeOptions& options);

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool chunks = false;     // list every chunk
    bool decode = false;     // decode every frame whatever the movie's size (else where the time allows)
    std::string plot;        // PNG to draw the movie's figures into; empty: none
    std::string plot_size = "1200x800";  // WxH
    std::string buffer;      // stream buffer the trace and the plot follow (k/M suffix); empty: the pace buffer
};
int run_info(const InfoOptions& options);

struct PlayOptions {
    std::string file;
    std::string out;       // headless output directory; empty: FILE without extension + "-play"
    int every = -1;        // a PNG of every Nth frame; -1: one a second; 0: none
    int thumbs = 12;       // contact sheet thumbnails; 0: no sheet
    int png_level = -1;    // PNG compression 0..9; -1: the fast default
    bool overwrite = false;        // -y: replace the files of an earlier play in --out
    bool never_overwrite = false;  // -n: stop where --out holds them
    bool wav = true;
    std::string buffer;    // stream buffer size, bytes (k/M suffix allowed); empty: automatic
    std::string sound_coding;  // "adpcm" or "raw"; empty: from the header's sound format
    bool window = false;
    double scale = 0;      // window scale (fractions too); 0: automatic
    bool no_sound = false; // window: the video alone
    int loop = 1;          // window: plays of the movie; 0: without end
    bool keep_open = false;  // window: stays open on the last frame until closed
};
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
