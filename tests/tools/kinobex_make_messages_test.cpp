// kinobex make as a user meets it: the files it will not write over, the
// question it asks on a terminal, and the one-line warnings that say what it
// changed (gaps in a numbered sequence, padded or cut sound, frames added to
// fill a chunk, options it ignored, a stray picture taken from a directory).
#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace kbtest;

std::string expand(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, dir);
    return s;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A picture with something of frame k in it.
void write_picture(const std::string& path, int k) {
    Rgb img{16, 12, std::vector<uint8_t>(16 * 12 * 3, uint8_t(20 * k))};
    write_png(path, img);
}

// A mono 16-bit WAV of `frames` sample frames of a quiet ramp.
void write_wav(const std::string& path, int rate, int frames) {
    std::string b = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += char(v >> (8 * i) & 0xff);
    };
    auto u16 = [&](uint16_t v) {
        b += char(v & 0xff);
        b += char(v >> 8);
    };
    u32(36 + 2 * uint32_t(frames));
    b += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    b += "data";
    u32(2 * uint32_t(frames));
    for (int i = 0; i < frames; ++i) u16(uint16_t(int16_t((i % 200) * 50 - 5000)));
    write_file(path, b);
}

// The lines of the tool's stderr that are warnings.
std::vector<std::string> warnings(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("kinobex: warning: ", 0) == 0) out.push_back(line);
    return out;
}

// A movie's first header line, then its format number five lines on.
bool is_movie(const std::string& path) {
    const std::string bytes = slurp(path);
    return bytes.rfind("Kinobex\n", 0) == 0 && bytes.find("\n124\n") != std::string::npos;
}

// ---- Outputs that are inputs ------------------------------------------------------

struct Clash {
    const char* name;
    const char* link;  // how the output reaches the input: "" (the same path), "symlink", "hardlink", "dot"
    const char* args;  // {d} is the test's directory, {o} the output
    const char* says;
};

void PrintTo(const Clash& c, std::ostream* os) { *os << c.name; }

class MakeOutputIsAnInput : public ::testing::TestWithParam<Clash> {};

TEST_P(MakeOutputIsAnInput, IsRefusedAndTheInputKept) {
    const Clash& c = GetParam();
    const std::string dir = tmp_dir(std::string("clash_") + c.name);
    write_wav(dir + "/r.wav", 8000, 4000);
    for (int k = 0; k < 3; ++k) write_picture(dir + "/p" + std::to_string(k) + ".png", k);
    const std::string victim = std::string(c.args).find("--sound") != std::string::npos ? dir + "/r.wav" : dir + "/p1.png";
    const std::string before = slurp(victim);
    std::string out = victim;
    const std::string how = c.link;
    if (how == "symlink") {
        out = dir + "/link.kbx";
        ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
    } else if (how == "hardlink") {
        out = dir + "/hard.kbx";
        ASSERT_EQ(::link(victim.c_str(), out.c_str()), 0);
    } else if (how == "dot") {
        out = dir + "/./" + victim.substr(dir.size() + 1);
    }
    std::string args = expand(c.args, dir);
    args.replace(args.find("{o}"), 3, out);
    // -y does not make an input fair game.
    const Result r = run(args + " -y", dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "kinobex: " + out + ": " + expand(c.says, dir) + "\n");
    EXPECT_EQ(slurp(victim), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, MakeOutputIsAnInput,
    ::testing::Values(
        Clash{"sound", "", "make --pattern --sound {d}/r.wav {o}", "is also an input; give another output file"},
        Clash{"sound_symlink", "symlink", "make --pattern --sound {d}/r.wav {o}",
              "is the same file as the input {d}/r.wav; give another output file"},
        Clash{"sound_hardlink", "hardlink", "make --pattern --sound {d}/r.wav {o}",
              "is the same file as the input {d}/r.wav; give another output file"},
        Clash{"sound_other_spelling", "dot", "make --pattern --sound {d}/r.wav {o}",
              "is the same file as the input {d}/r.wav; give another output file"},
        Clash{"frame", "", "make --frames '{d}/p*.png' {o}", "is also an input; give another output file"},
        Clash{"frame_symlink", "symlink", "make --frames {d}/p%d.png {o}",
              "is the same file as the input {d}/p1.png; give another output file"},
        Clash{"video", "", "make {d}/p1.png {o}", "is also an input; give another output file"}),
    [](const ::testing::TestParamInfo<Clash>& i) { return std::string(i.param.name); });

// ---- Existing outputs ---------------------------------------------------------------

constexpr const char* kOld = "the movie made yesterday";
constexpr const char* kMake = "make --pattern --duration 0.2 --fps 10 --size 32x24 --codec kv ";

struct Existing {
    const char* name;
    const char* flags;
    bool exists;
    int status;
    const char* says;  // on stderr; "" where the movie is written
};

void PrintTo(const Existing& c, std::ostream* os) { *os << c.name; }

class MakeExistingOutput : public ::testing::TestWithParam<Existing> {};

// Without -y or -n and with no terminal to ask on (a script, a pipe), make
// stops, as ffmpeg does: nothing is overwritten unasked.
TEST_P(MakeExistingOutput, IsReplacedOnlyWhenAllowed) {
    const Existing& c = GetParam();
    const std::string dir = tmp_dir(std::string("existing_") + c.name);
    const std::string movie = dir + "/m.kbx";
    if (c.exists) write_file(movie, kOld);
    const Result r = run(std::string(kMake) + c.flags + " " + movie, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_TRUE(is_movie(movie));
        EXPECT_NE(r.out.find("kinobex: wrote " + movie), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.err, expand(c.says, movie) + "\n");
        if (c.exists) {
            EXPECT_EQ(slurp(movie), kOld);
        }
        EXPECT_EQ(r.out, "");
    }
    // No temporary file stays behind.
    const bool there = c.exists || c.status == 0;
    EXPECT_EQ(files_in(dir), there ? std::vector<std::string>{"m.kbx"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Flags, MakeExistingOutput,
    ::testing::Values(Existing{"no_flag", "", true, 1, "kinobex: {d}: already exists; give -y to overwrite it"},
                      Existing{"never", "-n", true, 1, "kinobex: {d}: already exists; not overwritten (-n)"},
                      Existing{"yes", "-y", true, 0, ""}, Existing{"never_but_new", "-n", false, 0, ""},
                      Existing{"no_flag_new", "", false, 0, ""},
                      Existing{"both", "-y -n", true, 2, "kinobex: -y excludes -n (kinobex make --help)"}),
    [](const ::testing::TestParamInfo<Existing>& i) { return std::string(i.param.name); });

TEST(MakeExistingOutput, IsADirectory) {
    const std::string dir = tmp_dir("existing_dir");
    const Result r = run(std::string(kMake) + "-y " + dir, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kinobex: " + dir + ": is a directory; give the movie file's name\n");
}

// -y through a symbolic link replaces the file it names and keeps the link.
TEST(MakeExistingOutput, ThroughALinkReplacesItsFile) {
    const std::string dir = tmp_dir("existing_link");
    const std::string file = dir + "/real.kbx", link = dir + "/link.kbx";
    write_file(file, kOld);
    ASSERT_EQ(::symlink("real.kbx", link.c_str()), 0);
    const Result r = run(std::string(kMake) + "-y " + link, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(is_movie(file));
}

// The tool run on a terminal of the test's own: what it writes there, and
// the line typed when it asks.
struct Terminal {
    int status = -1;
    std::string screen;
};

Terminal run_on_terminal(const std::vector<std::string>& args, const std::string& typed) {
    Terminal t;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return t;
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kTool.c_str(), argv.data());
        ::_exit(127);
    }
    bool answered = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // A safety net against a tool that never ends; no speed is measured.
        if (::poll(&p, 1, 60000) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        t.screen.append(buf, size_t(n));
        if (!answered && t.screen.find("[y/N] ") != std::string::npos) {
            answered = true;
            const std::string line = typed + "\n";
            if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
        }
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) t.status = WEXITSTATUS(status);
    return t;
}

TEST(MakeExistingOutput, OnATerminalAsksFirst) {
    struct Case {
        const char* typed;
        int status;
        bool replaced;
    };
    for (const Case& c : {Case{"y", 0, true}, Case{"yes", 0, true}, Case{"n", 1, false}, Case{"", 1, false}}) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "'");
        const std::string dir = tmp_dir("ask");
        const std::string movie = dir + "/m.kbx";
        write_file(movie, kOld);
        const Terminal t = run_on_terminal({"make", "--pattern", "--duration", "0.2", "--size", "32x24", movie}, c.typed);
        EXPECT_EQ(t.status, c.status) << t.screen;
        EXPECT_NE(t.screen.find("kinobex: " + movie + ": already exists; overwrite? [y/N] "), std::string::npos) << t.screen;
        EXPECT_EQ(is_movie(movie), c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(slurp(movie), kOld);
            EXPECT_NE(t.screen.find(movie + ": already exists; not overwritten"), std::string::npos) << t.screen;
        }
    }
}

// ---- What make changed ------------------------------------------------------------------

struct Change {
    const char* name;
    const char* pictures;  // numbers of the frames p<N>.png to write, space-separated
    const char* sound_ms;  // length of r.wav in ms; "" for none
    const char* args;      // {d} is the test's directory
    int chunks;            // in the movie
    const char* warning;   // the one warning line; "" for none
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class MakeSaysWhatChanged : public ::testing::TestWithParam<Change> {};

TEST_P(MakeSaysWhatChanged, InOneWarningLine) {
    const Change& c = GetParam();
    const std::string dir = tmp_dir(std::string("change_") + c.name);
    std::istringstream numbers(c.pictures);
    for (int n; numbers >> n;) write_picture(dir + "/p" + std::to_string(n) + ".png", n);
    if (*c.sound_ms) write_wav(dir + "/r.wav", 8000, std::stoi(c.sound_ms) * 8);
    const std::string movie = dir + "/out/m.kbx";
    ::mkdir((dir + "/out").c_str(), 0755);
    const Result r = run(expand(c.args, dir) + " --fps 10 --codec kv " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> said = warnings(r.err);
    if (*c.warning) {
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_EQ(said[0], expand(std::string("kinobex: warning: ") + c.warning, dir));
    } else {
        EXPECT_EQ(said, std::vector<std::string>{}) << r.err;
    }
    EXPECT_EQ(read_movie_file(movie).chunks.size(), size_t(c.chunks));
}

// 10 frames at 10 fps are a second of movie: 8000 sample frames of sound, in
// chunks of two frames (0.2 s halves).
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeSaysWhatChanged,
    ::testing::Values(
        Change{"gap", "1 2 3 5 6", "", "make --frames {d}/p%d.png", 3,
               "{d}/p%d.png: p4.png is missing: the movie ends at p3.png, and 2 later pictures from p5.png on are left "
               "out"},
        Change{"gap_of_one", "0 1 2 3 4 6 7 8 9 10 12", "", "make --frames {d}/p%d.png", 5,
               "{d}/p%d.png: p5.png is missing: the movie ends at p4.png, and 6 later pictures from p6.png on are left "
               "out"},
        Change{"no_gap", "1 2 3", "", "make --frames {d}/p%d.png", 3, ""},
        Change{"started_late", "7 8 9", "", "make --frames {d}/p%d.png --start-number 7", 3, ""},
        Change{"start_skips", "0 1 2 3 4 5 6 7 8 9", "", "make --frames {d}/p%d.png --start 0.5", 5, ""},
        Change{"sound_short", "0 1 2 3 4 5 6 7 8 9", "500", "make --frames {d}/p%d.png --sound {d}/r.wav", 5,
               "{d}/r.wav: the sound is 0.50 s, the movie 1.00 s: 0.50 s of silence added at the end"},
        Change{"sound_long", "0 1 2 3 4 5 6 7 8 9", "1750", "make --frames {d}/p%d.png --sound {d}/r.wav", 5,
               "{d}/r.wav: the sound is 1.75 s, the movie 1.00 s: the last 0.75 s of sound cut"},
        Change{"sound_even", "0 1 2 3 4 5 6 7 8 9", "1000", "make --frames {d}/p%d.png --sound {d}/r.wav", 5, ""},
        Change{"sound_within_a_frame", "0 1 2 3 4 5 6 7 8 9", "1050", "make --frames {d}/p%d.png --sound {d}/r.wav", 5,
               ""},
        // Silence shorter than a frame's time is said all the same.
        Change{"silence_within_a_frame", "0 1 2 3 4 5 6 7 8 9", "920", "make --frames {d}/p%d.png --sound {d}/r.wav", 5,
               "{d}/r.wav: the sound is 0.92 s, the movie 1.00 s: 0.08 s of silence added at the end"},
        Change{"silence_unheard", "0 1 2 3 4 5 6 7 8 9", "990", "make --frames {d}/p%d.png --sound {d}/r.wav", 5, ""},
        Change{"fill_two", "0 1 2 3 4 5 6 7 8 9", "", "make --frames {d}/p%d.png --frames-per-chunk 4", 3,
               "{d}/out/m.kbx: 2 copies of the last picture added to fill the last chunk (4 frames a chunk)"},
        Change{"fill_one", "0 1 2 3 4", "", "make --frames {d}/p%d.png --frames-per-chunk 3", 2,
               "{d}/out/m.kbx: 1 copy of the last picture added to fill the last chunk (3 frames a chunk)"},
        Change{"fill_none", "0 1 2 3 4 5", "", "make --frames {d}/p%d.png --frames-per-chunk 3", 2, ""},
        Change{"duration_longer", "0 1", "", "make --frames {d}/p%d.png --duration 9", 2, ""},
        Change{"duration_cuts", "0 1 2 3 4 5 6 7 8 9", "", "make --frames {d}/p%d.png -t 0.5", 5, ""},
        Change{"duration_not_met", "0 1 2 3 4 5 6 7 8 9", "", "make --frames {d}/p%d.png -t 0.5 --frames-per-chunk 2",
               3,
               "{d}/out/m.kbx: the movie is 0.60 s, not the 0.5 s asked: 1 copy of the last picture fills its last "
               "chunk (2 frames a chunk)"},
        Change{"sound_cut_asked", "0 1 2 3 4 5 6 7 8 9", "1750",
               "make --frames {d}/p%d.png --sound {d}/r.wav --duration 1", 5, ""},
        Change{"start_ignored", "", "", "make --pattern --size 32x24 --duration 0.4 --start 3", 2,
               "--start: applies to input files and --frames; ignored for --pattern"},
        Change{"start_number_ignored", "0 1", "", "make --frames '{d}/p*.png' --start-number 3", 2,
               "--start-number: applies to a numbered --frames pattern only; ignored"}),
    [](const ::testing::TestParamInfo<Change>& i) { return std::string(i.param.name); });

// A directory that `play` wrote: numbered frames and the contact sheet.
TEST(MakeSaysWhatChanged, AStrayPictureTakenFromADirectory) {
    const std::string dir = tmp_dir("sheet");
    const std::string frames = dir + "/played";
    ::mkdir(frames.c_str(), 0755);
    for (int k = 0; k < 4; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/frame%05d.png", k);
        write_picture(frames + name, k);
    }
    write_picture(frames + "/contact.png", 9);
    const Result r = run("make --frames " + frames + " --codec kv " + dir + "/m.kbx", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(warnings(r.err), std::vector<std::string>{"kinobex: warning: " + frames +
                                                        "/contact.png: taken as a frame, but not named like the other 4 "
                                                        "pictures (frame*.png); give --frames '" +
                                                        frames + "/frame*.png' to leave it out"});
    // The suggested glob leaves it out.
    const Result again = run("make -y --frames '" + frames + "/frame*.png' --codec kv " + dir + "/m.kbx", dir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(warnings(again.err), std::vector<std::string>{});
    EXPECT_EQ(read_movie_file(dir + "/m.kbx").chunks.size(), 4u);
}

// When the first picture is missing, the message names the number the
// pictures start at, and --start-number with it makes the movie.
TEST(MakeSaysWhatChanged, AMissingFirstPictureSuggestsStart) {
    const std::string dir = tmp_dir("start");
    for (int n : {120, 121, 122}) {
        char name[64];
        std::snprintf(name, sizeof name, "/shot%04d.png", n);
        write_picture(dir + name, n);
    }
    struct Case {
        const char* start;
        const char* missing;
    };
    for (const Case& c : {Case{"", "shot0001.png"}, Case{"--start-number 5", "shot0005.png"}}) {
        const Result r = run("make --frames " + dir + "/shot%04d.png " + c.start + " " + dir + "/m.kbx", dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kinobex: " + dir + "/" + c.missing +
                             ": cannot open (No such file or directory): no frames found; the pictures start at "
                             "shot0120.png: give --start-number 120\n");
    }
    const Result r = run("make --frames " + dir + "/shot%04d.png --start-number 120 " + dir + "/m.kbx", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_movie_file(dir + "/m.kbx").chunks.size(), 3u);
}

// Into a log: no terminal codes, and the summary with the elapsed time and the bitrate.
TEST(MakeProgress, EndsWithTheSummaryInALog) {
    const std::string dir = tmp_dir("summary");
    const Result r = run(std::string(kMake) + dir + "/m.kbx", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find_first_of("\r\033"), std::string::npos) << r.err;
    const size_t at = r.err.find("kinobex: make: 2 frames in 00:00:");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    // 2 frames at 10 fps are 0.2 s: the file's bits over 0.2 s.
    const double kbps = 8.0 * double(slurp(dir + "/m.kbx").size()) / 0.2 / 1000;
    char want[64];
    std::snprintf(want, sizeof want, " at %.1f kbit/s", kbps);
    EXPECT_NE(line.find(want), std::string::npos) << line << " / " << want;
}

}  // namespace
