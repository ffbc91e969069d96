// The commands a user types and what the tool answers: bad usage exits 2
// with one line that points at the command's help, failed work exits 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "tool_support.h"

namespace {

using namespace kbtest;

std::string expand(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, dir);
    return s;
}

// The test's scratch directory with one good movie in it, made once.
const std::string& scratch() {
    static const std::string dir = [] {
        const std::string d = tmp_dir("usage");
        const Result r = run("make --pattern --duration 0.2 --fps 10 --size 32x24 " + d + "/good.kbx", d);
        EXPECT_EQ(r.status, 0) << r.err;
        return d;
    }();
    return dir;
}

struct Said {
    const char* name;
    const char* args;  // {d} is the scratch directory
    int status;
    const char* says;  // a part of the one line on stderr
};

void PrintTo(const Said& c, std::ostream* os) { *os << c.name; }

class ToolUsage : public ::testing::TestWithParam<Said> {};

TEST_P(ToolUsage, ExitsWithTheStatusAndOneLine) {
    const Said& c = GetParam();
    const std::string& dir = scratch();
    const Result r = run(expand(c.args, dir), dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.rfind("kinobex: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(expand(c.says, dir)), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolUsage,
    ::testing::Values(
        // Option values the command cannot take: 2, and the command's own help named.
        Said{"make_fps", "make --pattern --fps 0 {d}/x.kbx", 2, "--fps: '0' is not a frame rate above 0"},
        Said{"make_fps_help", "make --pattern --fps 0 {d}/x.kbx", 2, "(kinobex make --help)"},
        Said{"make_size", "make --pattern --size 12 {d}/x.kbx", 2, "--size: '12' is not WxH"},
        Said{"make_quality", "make --pattern --quality 64 {d}/x.kbx", 2, "--quality: must be 0 (best) .. 63"},
        Said{"make_kv_bitrate", "make --pattern --codec kv --bitrate 500 {d}/x.kbx", 2,
             "--bitrate: applies to --codec vp8 only"},
        Said{"make_chunk", "make --pattern --frames-per-chunk 0 {d}/x.kbx", 2,
             "--frames-per-chunk: must be at least 1"},
        Said{"make_codec", "make --pattern --codec h264 {d}/x.kbx", 2, "--codec: 'h264' is not vp8 or kv"},
        Said{"make_rate", "make --pattern --rate 200000 {d}/x.kbx", 2, "--rate: must be 1..192000 Hz"},
        Said{"make_two_sources", "make --pattern --frames {d}/f%d.png {d}/x.kbx", 2,
             "give either --pattern or --frames"},
        Said{"make_pattern_conversion", "make --frames {d}/f%s.png {d}/x.kbx", 2, "needs one %d conversion"},
        // A bad value is bad usage even where the input is missing too.
        Said{"make_value_before_input", "make --frames {d}/none/f%d.png --size 0x0 {d}/x.kbx", 2, "--size"},
        Said{"play_buffer", "play {d}/none.kbx --buffer lots", 2, "--buffer: 'lots' is not a size in bytes"},
        Said{"play_coding", "play {d}/good.kbx --sound-coding mp3", 2, "--sound-coding: 'mp3' is not adpcm or raw"},
        Said{"play_thumbs", "play {d}/good.kbx --thumbs -1", 2, "--thumbs: '-1' is not a whole number of 0 or more"},
        Said{"play_every", "play {d}/good.kbx --every many", 2, "--every: 'many' is not a whole number of 0 or more"},
        Said{"make_start_number", "make --frames {d}/f%d.png --start-number -2 {d}/x.kbx", 2,
             "--start-number: '-2' is not a whole number of 0 or more"},
        Said{"make_start", "make {d}/good.kbx --start soon {d}/x.kbx", 2,
             "--start: 'soon' is not a time in seconds (N, N.M, M:S or H:M:S)"},
        Said{"make_start_minutes", "make {d}/good.kbx -ss 1:75 {d}/x.kbx", 2, "--start: '1:75' is not a time"},
        Said{"make_duration", "make {d}/good.kbx -t 0 {d}/x.kbx", 2, "--duration: must be above 0 seconds"},
        Said{"make_sound_empty", "make --pattern --sound '' {d}/x.kbx", 2,
             "--sound: is empty: give a sound file, or --no-sound to leave the input's sound out"},
        Said{"make_no_sound_and_sound", "make --pattern --no-sound --sound {d}/a.wav {d}/x.kbx", 2,
             "--no-sound: excludes --sound"},
        Said{"make_rate_zero", "make --pattern --rate 0 {d}/x.kbx", 2, "--rate: must be 1..192000 Hz"},
        Said{"make_dash_i", "make -i {d}/good.kbx {d}/x.kbx", 2,
             "-i: inputs are named without -i: kinobex make INPUT OUT (kinobex make --help)"},

        // The parser's own errors, with a hint where a known word is close.
        Said{"typo_option", "make --frmaes {d}/f%d.png {d}/x.kbx", 2, "--frmaes; did you mean --frames?"},
        Said{"typo_swapped_letters", "make --pattern --fsp 10 {d}/x.kbx", 2, "--fsp; did you mean --fps?"},
        Said{"typo_info_option", "info --jsno {d}/good.kbx", 2, "--jsno; did you mean --json? (kinobex info --help)"},
        Said{"typo_command", "mkae --pattern {d}/x.kbx", 2, "did you mean make?"},
        Said{"unknown_option", "info --colour {d}/good.kbx", 2, "not expected: --colour (kinobex info --help)"},
        Said{"missing_value", "make --pattern --fps", 2, "--fps"},
        Said{"no_command", "", 2, "A subcommand is required (kinobex --help)"},
        // Work that fails on good usage: 1.
        Said{"missing_movie", "play {d}/none.kbx", 1, "{d}/none.kbx: cannot open (No such file or directory)"},
        Said{"missing_frames", "make --frames {d}/none/f%d.png {d}/x.kbx", 1, "no frames found"},
        Said{"unwritable", "make --pattern --duration 0.1 {d}/no/dir/x.kbx", 1, "cannot write"}),
    [](const ::testing::TestParamInfo<Said>& i) { return std::string(i.param.name); });

// The movie's name is the output's file name without --name: one with a line
// break would split the header's name line. The name in the message shows
// the break as \n, so the message stays one line.
TEST(ToolUsageNames, ALineBreakInTheOutputsNameNeedsName) {
    const std::string& dir = scratch();
    const std::string out = dir + "/new\nline.kbx";
    const Ran r = run_args({"make", dir + "/good.kbx", out}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kinobex: " + dir +
                         "/new\\nline.kbx: holds a line break (the movie's name is taken from it); "
                         "give --name (kinobex make --help)\n");
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
    const Ran named = run_args({"make", "--pattern", "--duration", "0.1", "--name", "fine", out}, dir);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(read_movie_file(out).header[1], "fine");
}

}  // namespace
