// What the tool tests share: a scratch directory per test, running the tool
// with its status and output captured, reading a movie file and its sound
// independently of the library, and RGB pictures as PNG files.
#ifndef KINOBEX_TESTS_TOOLS_TOOL_SUPPORT_H
#define KINOBEX_TESTS_TOOLS_TOOL_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbtest {

// The kinobex tool under test.
extern const std::string kTool;

// The directory `name` below this process's own directory in the test
// executable's scratch area, made (with the two above it) where missing.
std::string tmp_dir(const std::string& name);

// The whole file, or "" where it cannot be read.
std::string slurp(const std::string& path);

struct Result {
    int status;  // exit status; -1 where the tool did not exit normally
    std::string out, err;
};

// Runs `kinobex args` from the shell, stdin from /dev/null, with stdout and stderr captured through
// files in `dir`; the files are removed again, so `dir` holds only what the
// tool itself wrote.
Result run(const std::string& args, const std::string& dir);

// How run_args starts the tool: what its stdin and stdout are, a file size
// limit, and how long it may take before it is killed (a hang is then a
// failure, not a stuck test run).
struct Launch {
    std::string in = "/dev/null";  // stdin, read only
    std::string out;               // stdout; "" captures it into Result::out
    long file_size_limit = -1;     // RLIMIT_FSIZE in bytes; -1 none
    int seconds = 120;             // then SIGKILL, and status -1
};

// Runs the tool with `args` (no shell), stderr always captured, in the
// ways `how` says. status is -1 where the tool did not exit normally;
// `signal` then says by which signal it ended.
struct Ran : Result {
    int signal = 0;
    long max_rss_kb = 0;  // the tool's peak resident memory
};
Ran run_args(const std::vector<std::string>& args, const std::string& dir, const Launch& how = Launch());

// The value of "key": in the tool's JSON (numbers, true/false, null).
std::string json_value(const std::string& json, const std::string& key);

// A movie file read as it lies on disk, without the library: its header
// lines and, from the catalogue, where each chunk's parts are.
struct MovieFile {
    std::string bytes;                // the whole file
    std::vector<std::string> header;  // the 21 lines; fewer where the file is shorter
    struct Chunk {
        long offset = 0, video = 0, sound = 0;  // the chunk's place, its video part's and sound part's sizes
    };
    std::vector<Chunk> chunks;   // in catalogue order; none where the header is short
    std::vector<uint8_t> sound;  // all sound parts in order
};

MovieFile read_movie_file(const std::string& path);

// Stored ADPCM sound through the reference decoder: two samples a byte, high
// nibble first; in stereo the high nibble is the first channel, the low one the second.
std::vector<int16_t> decode_adpcm(const std::vector<uint8_t>& in, bool stereo);

// An RGB24 picture, rows without padding.
struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t* at(int x, int y) const { return &px[size_t((y * w + x) * 3)]; }
};

// Fails the test where the file cannot be written.
void write_png(const std::string& path, const Rgb& img);

// An empty picture where the file cannot be read as PNG.
Rgb read_png(const std::string& path);

// The names in a directory, sorted, hidden ones included.
std::vector<std::string> files_in(const std::string& dir);

}  // namespace kbtest

#endif
