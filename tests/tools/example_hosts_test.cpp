// The example hosts in examples/, run as a user runs them on movies the tool
// makes. play_to_files must write every frame and the movie's sound exactly:
// its pictures are checked against the pictures the movie was made from (KV
// coding keeps 6 bits a component) or against the tool's own player, its WAV
// against the stored sound read from the file and decoded by the reference
// decoder. play_sdl runs on SDL's dummy drivers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using kbtest::MovieFile;
using kbtest::Rgb;
using kbtest::run;
using kbtest::slurp;
using kbtest::tmp_dir;

const std::string kToFiles = KINOBEX_EXAMPLE_TO_FILES;

struct Ran {
    int status;
    std::string out, err;
};

// Runs `command` in `dir` (the library opens paths of up to 79 characters,
// so the movie is named relative to it), with `env` before it. A host that
// never ends is stopped (status 124) rather than left to hold up the run.
Ran run_in(const std::string& dir, const std::string& command, const std::string& env = "") {
    const std::string out = dir + "/example.out", err = dir + "/example.err";
    const std::string line =
        "cd '" + dir + "' && " + env + " timeout 120 " + command + " >'" + out + "' 2>'" + err + "'";
    const int rc = std::system(line.c_str());
    Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// ---- A WAV file read back ----------------------------------------------------

struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::string data;  // the data chunk's bytes
};

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// The canonical 44-byte layout the example writes; channels 0 when it is not that.
Wav read_wav(const std::string& path) {
    const std::string s = slurp(path);
    Wav w;
    if (s.size() < 44 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 8, "WAVEfmt ") != 0 ||
        s.compare(36, 4, "data") != 0 || le32(s, 4) != s.size() - 8 || le32(s, 40) != s.size() - 44)
        return w;
    w.channels = le16(s, 22);
    w.rate = int(le32(s, 24));
    w.bits = le16(s, 34);
    w.data = s.substr(44);
    return w;
}

std::string le16_bytes(const std::vector<int16_t>& samples) {
    std::string b;
    for (int16_t v : samples) {
        b.push_back(char(uint16_t(v) & 0xFF));
        b.push_back(char(uint16_t(v) >> 8));
    }
    return b;
}

// A 16-bit PCM WAV, for the tool to make a movie's sound from.
void write_wav16(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
    std::string s = "RIFF";
    auto put32 = [&s](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
    };
    auto put16 = [&s](uint16_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char(v >> 8));
    };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    put32(36 + bytes);
    s += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(uint16_t(channels));
    put32(uint32_t(rate));
    put32(uint32_t(rate * channels * 2));
    put16(uint16_t(channels * 2));
    put16(16);
    s += "data";
    put32(bytes);
    s += le16_bytes(samples);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

// ---- play_to_files -------------------------------------------------------------

// Pictures whose colours differ from pixel to pixel and from frame to frame,
// so a swapped component, a wrong pitch or a repeated frame shows.
Rgb source_picture(int w, int h, int frame) {
    Rgb img{w, h, std::vector<uint8_t>(size_t(w * h * 3))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.px[size_t((y * w + x) * 3)];
            p[0] = uint8_t(x * 7 + frame * 40);
            p[1] = uint8_t(y * 11 + frame * 13);
            p[2] = uint8_t((x ^ y) * 5 + frame * 90);
        }
    return img;
}

// What the KV coding keeps of an 8-bit component: 6 bits, expanded again.
uint8_t kv_component(uint8_t c8) {
    const int c6 = (c8 * 63 + 127) / 255;
    return uint8_t(c6 << 2 | c6 >> 4);
}

enum class Pictures { kFromSources, kAsTheToolPlays };

struct FilesCase {
    const char* name;  // also what a failure prints
    const char* make_args;  // after `kinobex make`, before the movie's name
    const char* sound_mode; // as --sound-mode stores it
    Pictures pictures;
    int every;
};

const FilesCase kFilesCases[] = {
    {"kv_mono_adpcm", "--codec kv --frames src/f%04d.png --start-number 0 --sound in.wav --fps 10", "mono",
     Pictures::kFromSources, 1},
    {"kv_stereo_adpcm", "--codec kv --frames src/f%04d.png --start-number 0 --sound in.wav --fps 10", "stereo",
     Pictures::kFromSources, 1},
    {"kv_raw", "--codec kv --frames src/f%04d.png --start-number 0 --sound in.wav --fps 12.5", "raw",
     Pictures::kFromSources, 1},
    {"vp8_pattern_every_3", "--pattern --duration 1.2 --fps 10 --size 48x32", "stereo", Pictures::kAsTheToolPlays, 3},
};

void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

constexpr int kSourceFrames = 6;
constexpr int kWidth = 40, kHeight = 24;
constexpr int kInRate = 22050;

// The pictures and the sound the tool makes the movie from.
std::vector<Rgb> write_inputs(const std::string& dir) {
    EXPECT_EQ(std::system(("mkdir -p '" + dir + "/src' '" + dir + "/out' '" + dir + "/ref'").c_str()), 0);
    std::vector<Rgb> sources;
    for (int f = 0; f < kSourceFrames; ++f) {
        sources.push_back(source_picture(kWidth, kHeight, f));
        char name[64];
        std::snprintf(name, sizeof name, "/src/f%04d.png", f);
        kbtest::write_png(dir + name, sources.back());
    }
    std::vector<int16_t> tone;
    for (int i = 0; i < kInRate; ++i) {
        const double t = double(i) / kInRate;
        tone.push_back(int16_t(12000 * std::sin(2 * M_PI * 440 * t)));
        tone.push_back(int16_t(9000 * std::sin(2 * M_PI * 660 * t)));
    }
    write_wav16(dir + "/in.wav", kInRate, 2, tone);
    return sources;
}

// Frame 0, every, 2 x every, ... and no others, each the picture expected.
void expect_pictures(const std::string& dir, const FilesCase& c, int frames, const std::vector<Rgb>& sources) {
    if (c.pictures == Pictures::kAsTheToolPlays) {
        const kbtest::Result played = run("play " + dir + "/m.kbx --out " + dir + "/ref --every 1", dir);
        ASSERT_EQ(played.status, 0) << played.err;
    }
    for (int f = 0; f < frames + 1; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "/out/frame%05d.png", f);
        const Rgb got = kbtest::read_png(dir + name);
        if (f >= frames || f % c.every != 0) {
            EXPECT_EQ(got.w, 0) << "no picture was asked for frame " << f;
            continue;
        }
        ASSERT_GT(got.w, 0) << name;
        Rgb want;
        if (c.pictures == Pictures::kFromSources) {
            ASSERT_EQ(frames, kSourceFrames);
            want = sources[size_t(f)];
            for (uint8_t& v : want.px) v = kv_component(v);
        } else {
            std::snprintf(name, sizeof name, "/ref/frame%05d.png", f);
            want = kbtest::read_png(dir + name);
            ASSERT_GT(want.w, 0) << name;
        }
        EXPECT_EQ(got.w, want.w);
        EXPECT_EQ(got.h, want.h);
        EXPECT_TRUE(got.px == want.px) << "frame " << f;
    }
}

// The stored sound, decoded as stored, for the movie's time.
void expect_sound(const std::string& dir, const FilesCase& c, const MovieFile& movie, int frames) {
    const double fps = std::stod(movie.header[8]);
    const int rate = std::stoi(movie.header[10]);
    const Wav wav = read_wav(dir + "/out/sound.wav");
    ASSERT_GT(wav.channels, 0) << "no readable sound.wav";
    const bool raw = std::string(c.sound_mode) == "raw";
    const int channels = std::string(c.sound_mode) == "mono" ? 1 : 2;
    EXPECT_EQ(wav.rate, rate);
    EXPECT_EQ(wav.channels, channels);
    EXPECT_EQ(wav.bits, raw ? 8 : 16);
    std::string want;
    if (raw)
        want.assign(movie.sound.begin(), movie.sound.end());
    else
        want = le16_bytes(kbtest::decode_adpcm(movie.sound, channels == 2));
    const size_t movie_time = size_t(std::llround(frames / fps * rate)) * size_t(channels * (raw ? 1 : 2));
    ASSERT_GE(want.size(), movie_time) << "the tool stores the sound of the frames' time";
    want.resize(movie_time);
    EXPECT_EQ(wav.data.size(), want.size());
    EXPECT_TRUE(wav.data == want) << "the WAV differs from the stored sound";
}

class PlayToFiles : public ::testing::TestWithParam<FilesCase> {};

TEST_P(PlayToFiles, WritesEveryFrameAndTheWholeSound) {
    const FilesCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("files_") + c.name);
    const std::vector<Rgb> sources = write_inputs(dir);
    const Ran made =
        run_in(dir, kbtest::kTool + " make " + c.make_args + " --sound-mode " + c.sound_mode + " m.kbx");
    ASSERT_EQ(made.status, 0) << made.err;
    const MovieFile movie = kbtest::read_movie_file(dir + "/m.kbx");
    ASSERT_EQ(movie.header.size(), 21u);
    const int frames = int(movie.chunks.size()) * std::stoi(movie.header[13]);

    const Ran r = run_in(dir, kToFiles + " m.kbx out " + std::to_string(c.every));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::to_string(frames) + " of " + std::to_string(frames) + " frames"), std::string::npos)
        << r.out;
    expect_pictures(dir, c, frames, sources);
    expect_sound(dir, c, movie, frames);
}

INSTANTIATE_TEST_SUITE_P(Movies, PlayToFiles, ::testing::ValuesIn(kFilesCases),
                         [](const ::testing::TestParamInfo<FilesCase>& i) { return std::string(i.param.name); });

struct FailCase {
    const char* name;
    const char* args;
    int status;
    const char* message;  // part of stderr
};

const FailCase kFailCases[] = {
    {"no_arguments", "", 2, "usage: play_to_files MOVIE OUT_DIR [EVERY]"},
    {"missing_movie", "none.kbx out", 1, "none.kbx: cannot read it"},
    {"not_a_movie", "text.kbx out", 1, "text.kbx: not a movie the library can open"},
    {"bad_every", "m.kbx out 0", 1, "EVERY must be 1 or more"},
    {"path_too_long",
     "./././././././././././././././././././././././././././././././././././././././././m.kbx out", 1,
     "the library opens paths of up to 79 characters"},
    {"no_output_dir", "m.kbx missing_dir", 1, "missing_dir/sound.wav: cannot write it"},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class PlayToFilesFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(PlayToFilesFails, SaysWhyAndExitsNonZero) {
    const FailCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("fail_") + c.name);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/out' && echo hello > '" + dir + "/text.kbx'").c_str()), 0);
    const kbtest::Result made = run("make --pattern --duration 0.3 --fps 10 --size 16x16 " + dir + "/m.kbx", dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const Ran r = run_in(dir, kToFiles + " " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Errors, PlayToFilesFails, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// ---- play_sdl --------------------------------------------------------------------

#ifdef KINOBEX_EXAMPLE_SDL
struct SdlCase {
    const char* name;
    const char* audio_driver;
    const char* args;     // after the movie
    const char* shown;    // part of stdout
    const char* sound;    // part of stdout
    const char* warning;  // part of stderr, "" for none
};

// The movie: 1 s of stereo sound at 10 fps. Its halves are whole chunks of
// 0.1 or 0.2 s, so all of the sound fills whole halves: 1.00 s queued, where a
// player that drops the last full half queues less.
const SdlCase kSdlCases[] = {
    {"dummy_audio_4_frames", "dummy", "--frames 4", "4 of 10 frames shown", "sound on 'dummy'", ""},
    {"dummy_audio_to_the_end", "dummy", "", "10 of 10 frames shown", "sound on 'dummy': 1.00 s queued", ""},
    {"no_audio_device", "no-such-driver", "--frames 4", "4 of 10 frames shown", "no sound",
     "play_sdl: no sound device (Audio target 'no-such-driver' not available): playing the video alone"},
};

void PrintTo(const SdlCase& c, std::ostream* os) { *os << c.name; }

class PlaySdl : public ::testing::TestWithParam<SdlCase> {};

TEST_P(PlaySdl, ShowsFramesOnTheDummyDrivers) {
    const SdlCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("sdl_") + c.name);
    const kbtest::Result made =
        run("make --pattern --duration 1 --fps 10 --size 32x24 --sound-mode stereo " + dir + "/m.kbx", dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // SDL keeps allocations to process exit; they are not the example's.
    const Ran r = run_in(dir, std::string(KINOBEX_EXAMPLE_SDL) + " m.kbx " + c.args,
                         std::string("ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=") +
                             c.audio_driver);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.sound), std::string::npos) << r.out;
    if (*c.warning)
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, PlaySdl, ::testing::ValuesIn(kSdlCases),
                         [](const ::testing::TestParamInfo<SdlCase>& i) { return std::string(i.param.name); });

struct SdlFailCase {
    const char* name;
    const char* env;
    const char* args;
    int status;
    const char* message;  // part of stderr
};

// No display: SDL falls back to its offscreen driver, which the player only
// takes when asked for by name.
const SdlFailCase kSdlFailCases[] = {
    {"no_movie", "SDL_VIDEODRIVER=dummy", "", 2, "usage: play_sdl MOVIE [--frames N]"},
    {"unknown_option", "SDL_VIDEODRIVER=dummy", "m.kbx --fast", 2, "usage: play_sdl MOVIE [--frames N]"},
    {"not_a_movie", "SDL_VIDEODRIVER=dummy", "none.kbx", 1, "play_sdl: none.kbx: not a movie the library can open"},
    {"no_such_video_driver", "SDL_VIDEODRIVER=no-such-driver SDL_AUDIODRIVER=dummy", "m.kbx", 1,
     "play_sdl: no display"},
    {"no_display", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy", "m.kbx", 1,
     "play_sdl: no display: SDL found none"},
};

void PrintTo(const SdlFailCase& c, std::ostream* os) { *os << c.name; }

class PlaySdlFails : public ::testing::TestWithParam<SdlFailCase> {};

TEST_P(PlaySdlFails, SaysWhyAndExitsNonZero) {
    const SdlFailCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("sdl_fail_") + c.name);
    const kbtest::Result made = run("make --pattern --duration 0.3 --fps 10 --size 16x16 " + dir + "/m.kbx", dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const Ran r = run_in(dir, std::string(KINOBEX_EXAMPLE_SDL) + " " + c.args,
                         std::string("ASAN_OPTIONS=detect_leaks=0 ") + c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Errors, PlaySdlFails, ::testing::ValuesIn(kSdlFailCases),
                         [](const ::testing::TestParamInfo<SdlFailCase>& i) { return std::string(i.param.name); });
#endif

}  // namespace
