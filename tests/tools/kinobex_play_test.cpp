// kinobex play: headless play checked against an independent decode of the
// stored sound with small and large stream buffers, the report of a host
// calling once a frame time, and the player's seek and keys from inside.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tool_support.h"
#include "tools/cli/play/play_session.h"
#include "tools/cli/play/play_window.h"

#ifdef KINOBEX_CLI_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

using namespace kbtest;

// The output bytes of a WAV file's data chunk, as written.
std::vector<uint8_t> wav_data(const std::string& path) {
    const std::string bytes = slurp(path);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = uint32_t(uint8_t(bytes[at + 4])) | uint32_t(uint8_t(bytes[at + 5])) << 8 |
                              uint32_t(uint8_t(bytes[at + 6])) << 16 | uint32_t(uint8_t(bytes[at + 7])) << 24;
        if (bytes.compare(at, 4, "data") == 0)
            return std::vector<uint8_t>(bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

// The movie's whole sound as the device plays it: the stored ADPCM through
// the reference decoder as little-endian 16-bit samples, or the raw bytes.
std::vector<uint8_t> expected_sound(const MovieFile& m, bool raw, bool stereo) {
    if (raw) return m.sound;
    std::vector<uint8_t> out;
    for (int16_t s : decode_adpcm(m.sound, stereo)) {
        out.push_back(uint8_t(uint16_t(s) & 0xFF));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

long json_long(const std::string& json, const std::string& key) {
    const std::string v = json_value(json, key);
    return v.empty() ? -1 : std::stol(v);
}

// Movies made once per process: a name -> the file.
const std::string& movie(const std::string& name, const std::string& make_args) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string dir = tmp_dir("movies");
    const std::string path = dir + "/" + name + ".kbx";
    const Result r = run("make --pattern " + make_args + " " + path, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return made[name] = path;
}

// ---- Headless play is exact whatever the buffer ------------------------------

struct ExactCase {
    const char* name;
    const char* make;   // make options after --pattern
    bool raw, stereo;
    const char* buffer;  // "whole" (the default), "safe" (info's smallest safe size), "pace" (info's pace buffer)
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class PlayExact : public ::testing::TestWithParam<ExactCase> {};

// Every frame is handed out and written, and the WAV holds the movie's
// sound byte for byte: as long as the sound, no silence added, none lost.
TEST_P(PlayExact, EveryFrameAndTheWholeSound) {
    const ExactCase& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    const std::string& file = movie(std::string(c.name).substr(0, std::string(c.name).find('_')), c.make);
    const MovieFile stored = read_movie_file(file);
    const long total = long(stored.chunks.size()) * std::stol(stored.header[13]);
    const Result info = run("info --json " + file, dir);
    ASSERT_EQ(info.status, 0) << info.err;
    std::string buffer;
    if (std::string(c.buffer) == "safe") buffer = " --buffer " + json_value(info.out, "min_safe_buffer");
    if (std::string(c.buffer) == "pace") buffer = " --buffer " + json_value(info.out, "buffer");

    const Result r = run("play " + file + buffer + " --every 1 --thumbs 0 --out " + dir + "/o", dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("to its end: " + std::to_string(total) + " of " + std::to_string(total) + " frames"),
              std::string::npos)
        << r.out;
    const std::vector<uint8_t> want = expected_sound(stored, c.raw, c.stereo);
    const std::vector<uint8_t> got = wav_data(dir + "/o/sound.wav");
    ASSERT_EQ(got.size(), want.size()) << "the WAV is not as long as the movie's sound";
    EXPECT_TRUE(got == want) << "the WAV differs from the stored sound's decode";

    // The frames are those of the whole-movie buffer's play.
    const Result whole = run("play " + file + " --every 1 --thumbs 0 --no-wav --out " + dir + "/w", dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (long k = 0; k < total; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%05ld.png", k);
        const Rgb a = read_png(dir + "/o" + name), b = read_png(dir + "/w" + name);
        ASSERT_GT(a.w, 0) << name;
        ASSERT_TRUE(a.px == b.px) << name;
    }
}

// Chunks of one frame with equal sound; two frames with sound that
// alternates between chunks (30 fps at 22050 Hz: 367.5 bytes a frame); raw bytes.
INSTANTIATE_TEST_SUITE_P(
    Movies, PlayExact,
    ::testing::Values(
        ExactCase{"mono_whole", "--duration 2 --fps 25 --size 96x64 --sound-mode mono", false, false, "whole"},
        ExactCase{"mono_safe", "--duration 2 --fps 25 --size 96x64 --sound-mode mono", false, false, "safe"},
        ExactCase{"stereo2_whole", "--duration 2 --fps 30 --size 64x48 --frames-per-chunk 2 --sound-mode stereo", false,
                  true, "whole"},
        ExactCase{"stereo2_safe", "--duration 2 --fps 30 --size 64x48 --frames-per-chunk 2 --sound-mode stereo", false,
                  true, "safe"},
        ExactCase{"stereo2_pace", "--duration 2 --fps 30 --size 64x48 --frames-per-chunk 2 --sound-mode stereo", false,
                  true, "pace"},
        ExactCase{"odd_safe", "--duration 2 --fps 30 --size 64x48 --frames-per-chunk 1 --sound-mode mono", false, false,
                  "safe"},
        ExactCase{"raw_safe", "--duration 1.5 --fps 20 --size 64x48 --sound-mode raw --rate 11025", true, false, "safe"}),
    [](const ::testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

// ---- What a host calling once a frame time would meet --------------------------

struct PacedCase {
    const char* name;
    const char* make;    // options after --pattern
    const char* buffer;  // "pace": info's pace buffer; "below": the last size its search found falling
                         // behind; "whole": the default (info finds no buffer that keeps pace)
    bool clean;          // the report finds nothing late
};

void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.name; }

class PlayPacedReport : public ::testing::TestWithParam<PacedCase> {};

// The report agrees with `kinobex info`'s pace check: nothing late with the
// buffer it names; something late with a size its search found falling
// behind, or with any buffer where it found none that keeps pace. The
// headless output is exact all the same.
TEST_P(PlayPacedReport, AgreesWithInfosPaceCheck) {
    const PacedCase& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    const std::string& file = movie(std::string(c.name).substr(0, std::string(c.name).find('_')), c.make);
    const Result info = run("info --json " + file, dir);
    ASSERT_EQ(info.status, 0) << info.err;
    const long half = json_long(info.out, "host_half_size");
    const long sound_out = 4 * json_long(info.out, "sound_bytes");
    std::string buffer;
    if (std::string(c.buffer) == "pace") {
        ASSERT_EQ(json_value(info.out, "kept"), "true") << info.out;
        buffer = json_value(info.out, "buffer");
    } else if (std::string(c.buffer) == "below") {
        const long below = json_long(info.out, "first_search_buffer") - 2048;
        ASSERT_GE(below, json_long(info.out, "min_safe_buffer")) << "the search found no failing size to play with";
        buffer = std::to_string(below);
    } else {
        ASSERT_EQ(json_value(info.out, "kept"), "false") << info.out;
    }
    const Result r = run("play " + file + (buffer.empty() ? "" : " --buffer " + buffer) + " --every 0 --out " + dir + "/o", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("to its end"), std::string::npos) << r.out;
    const size_t at = r.out.find("a host calling once a frame time with this ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string report = r.out.substr(at);
    EXPECT_NE(report.find("buffer and halves of " + std::to_string(half) + " bytes: "), std::string::npos) << report;
    const std::string clean =
        "no late frames, all " + std::to_string((sound_out + half - 1) / half) + " sound halves in time\n";
    if (c.clean) {
        EXPECT_NE(report.find(clean), std::string::npos) << report;
    } else {
        EXPECT_EQ(report.find("no late frames, all"), std::string::npos) << report;
        EXPECT_TRUE(report.find("late frame") != std::string::npos || report.find("not ready in time") != std::string::npos ||
                    report.find("answered with silence") != std::string::npos)
            << report;
    }
}

const char* kPaceMovie = "--duration 4 --fps 25 --size 160x120 --sound-mode stereo";

// Equal sound in every chunk (25 fps at 22050 Hz), and sound that alternates
// between 367 and 368 bytes (30 fps, one frame a chunk).
INSTANTIATE_TEST_SUITE_P(
    Buffers, PlayPacedReport,
    ::testing::Values(PacedCase{"paced_pace", kPaceMovie, "pace", true},
                      PacedCase{"paced_below", kPaceMovie, "below", false},
                      PacedCase{"unequal_whole", "--duration 2 --fps 30 --size 64x48 --frames-per-chunk 1 --sound-mode mono",
                                "whole", false}),
    [](const ::testing::TestParamInfo<PacedCase>& i) { return std::string(i.param.name); });

// ---- Failures and bad values ---------------------------------------------------

struct PlayFault {
    const char* name;
    const char* args;  // after "play FILE"
    int status;
    const char* says;
};

void PrintTo(const PlayFault& f, std::ostream* os) { *os << f.name; }

class PlayFaults : public ::testing::TestWithParam<PlayFault> {};

TEST_P(PlayFaults, OneLineAndTheStatus) {
    const PlayFault& f = GetParam();
    const std::string dir = tmp_dir(f.name);
    const Result r = run("play " + movie("paced", kPaceMovie) + " " + f.args + " --out " + dir + "/o", dir);
    EXPECT_EQ(r.status, f.status) << r.out << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("to its end"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayFaults,
    ::testing::Values(PlayFault{"small_buffer", "--buffer 9000", 1, "cannot hold the sound of the next half"},
                      PlayFault{"below_a_chunk", "--buffer 4k", 1, "the smallest that holds every chunk is"},
                      PlayFault{"bad_buffer", "--buffer 12q", 2, "--buffer: '12q' is not a size in bytes"},
                      PlayFault{"loop", "--window --loop -1", 2, "--loop"}),
    [](const ::testing::TestParamInfo<PlayFault>& i) { return std::string(i.param.name); });

// ---- Catalogue sizes the tool does not trust ------------------------------------

// The movie at `from` with chunk k's catalogue sound size replaced, to `to`.
void set_sound_size(const std::string& from, const std::string& to, size_t k, long size) {
    std::string b = slurp(from);
    const size_t catalogue = size_t(std::stol(read_movie_file(from).header[17]));
    size_t line = catalogue;
    for (size_t i = 0; i < k; ++i) line = b.find('\n', line) + 1;
    const size_t semicolon = b.find(';', line), end = b.find('\n', line);
    b.replace(semicolon + 1, end - semicolon - 1, std::to_string(size));
    std::ofstream(to, std::ios::binary) << b;
}

struct SizeCase {
    const char* name;
    long size;  // chunk 3's sound size in the catalogue; -1: one byte more than it has
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PlayCatalogueSound : public ::testing::TestWithParam<SizeCase> {};

// A sound size past its chunk's end is cut there, as the library cuts it:
// the WAV is the sound the library plays, written as it comes (never held
// whole), and the play fails naming the catalogue's fault.
TEST_P(PlayCatalogueSound, IsCutAtTheChunksEndAndFailsThePlay) {
    const SizeCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("catalogue_") + c.name);
    const std::string& good = movie("paced", kPaceMovie);
    const std::string bad = dir + "/bad.kbx";
    set_sound_size(good, bad, 3, c.size >= 0 ? c.size : read_movie_file(good).chunks[3].sound + 1);
    const Ran played = run_args({"play", good, "--every", "0", "--thumbs", "0", "--out", dir + "/good"}, dir);
    ASSERT_EQ(played.status, 0) << played.err;
    const Ran r = run_args({"play", bad, "--every", "0", "--thumbs", "0", "--out", dir + "/bad"}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("kinobex: warning: " + bad + ": chunk 3: video "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kinobex: " + bad + ": the movie has 1 problem (named above; kinobex info lists them all)\n"),
              std::string::npos)
        << r.err;
    // The true size was what fits: the sound is the good movie's, byte for byte.
    EXPECT_TRUE(wav_data(dir + "/bad/sound.wav") == wav_data(dir + "/good/sound.wav"));
    EXPECT_LT(r.max_rss_kb, 400L * 1024) << "the sound was held in memory";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayCatalogueSound,
                         ::testing::Values(SizeCase{"one_byte_more", -1}, SizeCase{"hundred_mb", 100000000},
                                           SizeCase{"largest", 2147483647}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// ---- The --out directory ------------------------------------------------------

struct OutCase {
    const char* name;
    const char* flags;
    int status;
    const char* says;  // "" where the play runs
};

void PrintTo(const OutCase& c, std::ostream* os) { *os << c.name; }

class PlayOutDirectory : public ::testing::TestWithParam<OutCase> {};

// An earlier play's files are replaced only with -y, as make replaces a
// movie; and then all of them go, so that none of them passes for this play's.
TEST_P(PlayOutDirectory, KeepsAnEarlierPlaysFilesUnlessAsked) {
    const OutCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("out_") + c.name);
    const std::string& file = movie("paced", kPaceMovie);
    const std::string out = dir + "/o";
    ASSERT_EQ(run("play " + file + " --every 1 --thumbs 4 --out " + out, dir).status, 0);
    std::ofstream(out + "/frame99999.png") << "from a longer play";
    std::ofstream(out + "/notes.txt") << "the user's";
    const std::vector<std::string> before = files_in(out);
    const Result r = run("play " + file + " --every 10 --thumbs 0 --no-wav --out " + out + " " + c.flags, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.says) {
        EXPECT_EQ(r.err, "kinobex: " + out + ": holds " + std::to_string(before.size() - 1) +
                             " files of an earlier play (contact.png ... sound.wav); " + c.says + "\n");
        EXPECT_EQ(files_in(out), before);
        return;
    }
    std::vector<std::string> want;
    const long frames = std::stol(read_movie_file(file).header[13]) * long(read_movie_file(file).chunks.size());
    for (long k = 0; k < frames; k += 10) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%05ld.png", k);
        want.push_back(name);
    }
    want.push_back("notes.txt");
    EXPECT_EQ(files_in(out), want);
}

INSTANTIATE_TEST_SUITE_P(Flags, PlayOutDirectory,
                         ::testing::Values(OutCase{"no_flag", "", 1, "give -y to replace them"},
                                           OutCase{"never", "-n", 1, "not replaced (-n)"}, OutCase{"yes", "-y", 0, ""}),
                         [](const ::testing::TestParamInfo<OutCase>& i) { return std::string(i.param.name); });

// Every level writes the same pixels; the fast default far larger files than 9
// takes, and none takes a level above 9.
TEST(PlayPngLevel, SamePicturesWhateverTheLevel) {
    const std::string dir = tmp_dir("png_level");
    const std::string& file = movie("paced", kPaceMovie);
    for (const char* level : {"0", "1", "9"}) {
        const Result r =
            run("play " + file + " --every 5 --thumbs 0 --no-wav --png-level " + level + " --out " + dir + "/l" + level,
                dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string a = dir + "/l0/frame00005.png", b = dir + "/l1/frame00005.png", c = dir + "/l9/frame00005.png";
    EXPECT_TRUE(read_png(a).px == read_png(c).px);
    EXPECT_TRUE(read_png(b).px == read_png(c).px);
    EXPECT_GT(read_png(a).w, 0);
    EXPECT_GT(slurp(a).size(), slurp(b).size());
    EXPECT_GT(slurp(b).size(), slurp(c).size());
    const Result bad = run("play " + file + " --png-level 10 --out " + dir + "/bad", dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--png-level: 10 is not 0 .. 9"), std::string::npos) << bad.err;
}

// ---- Seeking by rewinding and decoding forward --------------------------------

kbcli::SessionSettings settings_for(const std::string& file, int64_t buffer) {
    kbcli::SessionSettings s;
    s.path = file;
    s.buffer_size = buffer;
    for (const MovieFile::Chunk& c : read_movie_file(file).chunks) s.chunk_sound.push_back(c.sound);
    return s;
}

struct Linear {
    std::vector<std::vector<uint32_t>> frames;
    std::vector<uint8_t> sound;
};

Linear play_linear(kbcli::PlaySession& s) {
    Linear l;
    s.drain_to(INT64_MAX, [&l](const uint8_t* p, int n) { l.sound.insert(l.sound.end(), p, p + n); });
    s.start();
    const size_t pixels = size_t(s.width()) * size_t(s.height());
    while (s.next_frame()) l.frames.emplace_back(s.surface(), s.surface() + pixels);
    s.wait_for_half();
    s.drain_to(-1);
    return l;
}

struct SeekCase {
    const char* name;
    int64_t buffer;  // 0: the whole movie
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class PlaySeek : public ::testing::TestWithParam<SeekCase> {};

// Where the library's seek to `frame` starts the sound, in output bytes of
// ADPCM (four a stored byte): the frame's share of its chunk's stored sound.
int64_t library_sound_place(const MovieFile& m, int64_t frame) {
    const int64_t fpc = std::stol(m.header[13]);
    const size_t k = size_t(frame / fpc);
    int64_t before = 0;
    for (size_t c = 0; c < k; ++c) before += m.chunks[c].sound;
    return (before + m.chunks[k].sound * (frame % fpc) / fpc) * 4;
}

// The session takes the place of the sound from the library: given no
// chunk sizes of its own, its halves after a seek still start at the
// frame's place, with the linear play's sound from there.
TEST(PlaySeekWithoutChunkSizes, TheHalvesStartWhereTheLibraryPrimedThem) {
    const std::string& file = movie("seek", "--duration 3 --fps 20 --size 64x48 --sound-mode stereo --keyframe-interval 25");
    const MovieFile stored = read_movie_file(file);
    const int64_t buffer = int64_t(slurp(file).size()) + 16384;
    kbcli::PlaySession linear(settings_for(file, buffer));
    const Linear lin = play_linear(linear);
    ASSERT_EQ(lin.frames.size(), 60u);
    kbcli::SessionSettings settings = settings_for(file, buffer);
    settings.chunk_sound.clear();
    kbcli::PlaySession s(settings);
    s.start();
    for (int64_t f : {37, 3, 0, 26, 59, 24, 25}) {
        EXPECT_EQ(s.seek(f), 0) << "frame " << f;
        ASSERT_EQ(s.current_frame(), f + 1) << "frame " << f;
        EXPECT_TRUE(std::equal(lin.frames[size_t(f)].begin(), lin.frames[size_t(f)].end(), s.surface()))
            << "frame " << f;
        const int64_t at = library_sound_place(stored, f);
        ASSERT_EQ(s.front_position(), at) << "frame " << f;
        const int n = int(std::min<int64_t>(s.front_bytes(), int64_t(lin.sound.size()) - at));
        ASSERT_GT(n, 0) << "frame " << f;
        EXPECT_EQ(0, std::memcmp(s.half(s.front_half()), lin.sound.data() + at, size_t(n))) << "frame " << f;
    }
}

// Through the library's seek the session shows the frame a linear play shows
// there, its halves hold the stored sound from the frame's place, and playing
// on gives the linear play's frames and sound: forward, back, a step shorter
// than the primed sound, the last frame, the first.
TEST_P(PlaySeek, LibrarySeekPlaysOnAsALinearPlay) {
    const std::string& file = movie("seek", "--duration 3 --fps 20 --size 64x48 --sound-mode stereo --keyframe-interval 25");
    const MovieFile stored = read_movie_file(file);
    const std::vector<uint8_t> sound = expected_sound(stored, false, true);
    const int64_t buffer = GetParam().buffer > 0 ? GetParam().buffer : int64_t(slurp(file).size()) + 16384;
    kbcli::PlaySession s(settings_for(file, buffer));
    const Linear lin = play_linear(s);
    ASSERT_EQ(lin.frames.size(), 60u);
    s.restart();
    const struct {
        int64_t frame;
        int64_t play_on;  // frames played after the seek; -1: to the end
    } steps[] = {{37, 6}, {3, 10}, {26, 4}, {31, 3}, {32, 2}, {59, -1}, {24, 5}, {0, -1}};
    for (const auto& step : steps) {
        const int64_t f = step.frame;
        std::vector<uint8_t> heard;
        s.drain_to(INT64_MAX, [&heard](const uint8_t* p, int n) { heard.insert(heard.end(), p, p + n); });
        EXPECT_EQ(s.seek(f), 0) << "frame " << f;
        ASSERT_EQ(s.current_frame(), f + 1) << "frame " << f;
        EXPECT_TRUE(std::equal(lin.frames[size_t(f)].begin(), lin.frames[size_t(f)].end(), s.surface())) << "frame " << f;
        const int64_t place = library_sound_place(stored, f);
        ASSERT_EQ(s.front_position() - int64_t(heard.size()), place) << "frame " << f;
        int64_t played = 0;
        for (; step.play_on < 0 || played < step.play_on; ++played) {
            if (!s.next_frame()) break;
            const std::vector<uint32_t>& want = lin.frames[size_t(f + 1 + played)];
            ASSERT_TRUE(std::equal(want.begin(), want.end(), s.surface())) << "frame " << f << " + " << played + 1;
        }
        if (step.play_on < 0) {
            EXPECT_EQ(f + 1 + played, 60) << "frame " << f;
            s.wait_for_half();
        }
        s.drain_to(-1);
        ASSERT_LE(place + int64_t(heard.size()), int64_t(sound.size())) << "frame " << f;
        if (step.play_on < 0) {
            EXPECT_EQ(place + int64_t(heard.size()), int64_t(sound.size())) << "frame " << f;
        }
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), sound.begin() + place)) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, PlaySeek,
                         ::testing::Values(SeekCase{"whole", 0}, SeekCase{"small", 24576}),
                         [](const ::testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.name); });

#ifdef KINOBEX_CLI_HAVE_SDL2

// ---- The window's keys ----------------------------------------------------------

TEST(PlayKeys, AsInTheHelp) {
    using kbcli::Control;
    const struct {
        int32_t key;
        Control control;
    } keys[] = {{SDLK_SPACE, Control::Pause},      {SDLK_p, Control::Pause},          {SDLK_f, Control::Fullscreen},
                {SDLK_LEFT, Control::SeekBack},    {SDLK_RIGHT, Control::SeekForward}, {SDLK_m, Control::Mute},
                {SDLK_9, Control::VolumeDown},     {SDLK_0, Control::VolumeUp},        {SDLK_q, Control::Quit},
                {SDLK_ESCAPE, Control::Quit},      {SDLK_a, Control::None},            {SDLK_UP, Control::None}};
    for (const auto& k : keys) EXPECT_EQ(int(kbcli::control_for_key(k.key)), int(k.control)) << SDL_GetKeyName(k.key);
    const Result help = run("play --help", tmp_dir("help"));
    for (const char* words : {"space or p pause", "f fullscreen", "left/right seek 10 s", "m mute", "9/0 volume",
                              "q or Esc quit", "--loop", "--keep-open", "--no-sound"})
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
}

struct KeyCase {
    const char* name;
    std::vector<SDL_Keycode> keys;  // then q
    int64_t last_frame;
    int64_t seeks;
    bool paused, muted, fullscreen;
    int volume;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PlayWindowKeys : public ::testing::TestWithParam<KeyCase> {};

// Keys queued before the player starts are handled in its first pass, so
// the summary shows what they did: no clock is involved. SDL's dummy
// drivers stand in for the display and the audio device.
TEST_P(PlayWindowKeys, DoWhatTheyName) {
    const KeyCase& c = GetParam();
    const std::string& file = movie("keys", "--duration 25 --fps 10 --size 32x24 --sound-mode mono --rate 8000");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kbcli::PlayOptions o;
    o.file = file;
    kbcli::WindowPlayer player(settings_for(file, 1 << 20), o, false);
    std::vector<SDL_Keycode> keys = c.keys;
    keys.push_back(SDLK_q);
    for (SDL_Keycode k : keys) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    EXPECT_EQ(player.run(), 0);
    const kbcli::WindowSummary& w = player.summary();
    EXPECT_TRUE(w.quit);
    EXPECT_TRUE(w.sound);
    EXPECT_EQ(w.last_frame, c.last_frame);
    EXPECT_EQ(w.seeks, c.seeks);
    EXPECT_EQ(w.paused, c.paused);
    EXPECT_EQ(w.muted, c.muted);
    EXPECT_EQ(w.fullscreen, c.fullscreen);
    EXPECT_EQ(w.volume, c.volume);
    EXPECT_EQ(w.plays, 0);
}

const int kFull = kbcli::kVolumeSteps;

// The window: `scale` times the picture (by default about 640 pixels wide),
// never larger than the screen, its shape kept; fractions are scales too.
TEST(PlayWindowSize, FitsTheScreen) {
    struct Case {
        int w, h;
        double scale;
        int screen_w, screen_h;
        int want_w, want_h;
        bool shrunk;
    };
    for (const Case& c :
         {Case{1920, 1080, 0, 1280, 1024, 1280, 720, true}, Case{64, 48, 0, 1280, 1024, 256, 192, false},
          Case{640, 480, 0.5, 1280, 1024, 320, 240, false}, Case{640, 480, 1.5, 1280, 1024, 960, 720, false},
          Case{1920, 1080, 2, 1280, 1024, 1280, 720, true}, Case{1920, 1080, 0, 0, 0, 1920, 1080, false}}) {
        const kbcli::WindowSize s = kbcli::window_size(c.w, c.h, c.scale, c.screen_w, c.screen_h);
        EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(s.shrunk, c.shrunk) << c.w << "x" << c.h << " at " << c.scale;
    }
}

// Between the audio callbacks (1024 samples: 128 ms at 8000 Hz) the clock
// follows the wall clock, so frames due in between come in time. SDL's dummy
// audio driver consumes the sound at its real rate.
TEST(PlayWindowClock, FramesComeInTimeAtLowSoundRates) {
#ifndef KINOBEX_CLI_HAVE_SDL2
    GTEST_SKIP() << "built without SDL2";
#endif
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const char* rate : {"8000", "11025", "22050"}) {
        const std::string& file = movie(std::string("clock") + rate, std::string("--duration 2 --fps 30 --size 32x24 "
                                                                                 "--rate ") +
                                                                         rate);
        kbcli::PlayOptions o;
        o.file = file;
        kbcli::SessionSettings s = settings_for(file, 1 << 20);
        kbcli::WindowPlayer player(s, o, false);
        EXPECT_EQ(player.run(), 0);
        const kbcli::WindowSummary& w = player.summary();
        EXPECT_TRUE(w.sound) << "no audio device";
        EXPECT_EQ(w.frames_shown, 60) << rate;
        EXPECT_LE(w.late_frames, 3) << "at " << rate << " Hz";
    }
    // A movie larger than the screen (the dummy driver's 1024 x 768) opens a window that fits it.
    const std::string& large = movie("large", "--duration 0.2 --size 1920x1080 --fps 10");
    kbcli::PlayOptions o;
    o.file = large;
    kbcli::WindowPlayer player(settings_for(large, 4 << 20), o, false);
    EXPECT_LE(player.summary().window_width, 1024);
    EXPECT_LE(player.summary().window_height, 768);
    EXPECT_NEAR(double(player.summary().window_width) / player.summary().window_height, 16.0 / 9, 0.01);
}

// At the end of the movie the window closes, or with --keep-open stays on
// the last frame until it is closed (here: a quit event queued once the
// play has ended). The movie plays at the dummy audio device's pace.
TEST(PlayWindowEnd, ClosesOrStaysOpen) {
    const std::string& file = movie("end", "--duration 0.5 --fps 10 --frames-per-chunk 1 --size 32x24 --sound-mode mono --rate 8000");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (bool keep_open : {false, true}) {
        kbcli::PlayOptions o;
        o.file = file;
        o.keep_open = keep_open;
        kbcli::WindowPlayer player(settings_for(file, 1 << 20), o, false);
        int passes_after_end = 0;
        player.on_pass([&](const kbcli::WindowSummary& w) {
            if (w.plays < 1 || ++passes_after_end != 3) return;
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        });
        EXPECT_EQ(player.run(), 0);
        const kbcli::WindowSummary& w = player.summary();
        EXPECT_EQ(w.plays, 1) << keep_open;
        EXPECT_EQ(w.frames_shown, 5) << keep_open;
        EXPECT_EQ(w.last_frame, 4) << keep_open;
        EXPECT_EQ(w.quit, keep_open) << "closed by the quit event only with --keep-open";
        EXPECT_EQ(passes_after_end > 0, keep_open);
    }
}

// The arrow keys seek through the library: after each seek the window shows
// the linear play's frame and the device resumes at the library's sound place
// with the stored sound there in both halves. Forward, twice; back; forward
// again; onto the last frame.
TEST(PlayWindowSeek, SameFrameAndSoundAsALinearPlay) {
    const std::string& file = movie("keys", "--duration 25 --fps 10 --size 32x24 --sound-mode mono --rate 8000");
    const MovieFile stored = read_movie_file(file);
    const std::vector<uint8_t> sound = expected_sound(stored, false, false);
    Linear lin;
    {
        kbcli::PlaySession s(settings_for(file, 1 << 20));
        lin = play_linear(s);
    }
    ASSERT_EQ(lin.frames.size(), 250u);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kbcli::PlayOptions o;
    o.file = file;
    kbcli::WindowPlayer player(settings_for(file, 1 << 20), o, false);
    struct Seen {
        int64_t frame, position;
        bool picture, sound;
    };
    std::vector<Seen> seen;
    player.on_seek([&](const kbcli::PlaySession& s, int64_t position) {
        const int64_t f = s.current_frame() - 1;
        Seen v{f, position, false, false};
        if (f < 0 || f >= 250) return seen.push_back(v);
        v.picture = std::equal(lin.frames[size_t(f)].begin(), lin.frames[size_t(f)].end(), s.surface());
        // Both halves in play order, from the place on.
        const int front = s.front_half();
        const int n0 = s.half_bytes(front), n1 = s.half_bytes(front ^ 1);
        v.sound = n0 > 0 && position == s.front_position() && position + n0 + n1 <= int64_t(sound.size()) &&
                  std::memcmp(s.half(front), sound.data() + position, size_t(n0)) == 0 &&
                  std::memcmp(s.half(front ^ 1), sound.data() + position + n0, size_t(n1)) == 0;
        seen.push_back(v);
    });
    for (SDL_Keycode k : {SDLK_RIGHT, SDLK_RIGHT, SDLK_LEFT, SDLK_RIGHT, SDLK_RIGHT, SDLK_q}) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    EXPECT_EQ(player.run(), 0);
    const int64_t targets[] = {100, 200, 100, 200, 249};
    ASSERT_EQ(seen.size(), std::size(targets));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].frame, targets[i]) << "seek " << i;
        EXPECT_EQ(seen[i].position, library_sound_place(stored, targets[i])) << "seek " << i;
        EXPECT_TRUE(seen[i].picture) << "seek " << i;
        EXPECT_TRUE(seen[i].sound) << "seek " << i;
    }
    EXPECT_EQ(player.summary().last_frame, 249);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PlayWindowKeys,
    ::testing::Values(KeyCase{"quit", {}, -1, 0, false, false, false, kFull},
                      KeyCase{"forward", {SDLK_RIGHT}, 100, 1, false, false, false, kFull},
                      KeyCase{"forward_twice_back", {SDLK_RIGHT, SDLK_RIGHT, SDLK_LEFT}, 100, 3, false, false, false, kFull},
                      KeyCase{"back_at_start", {SDLK_LEFT}, 0, 1, false, false, false, kFull},
                      KeyCase{"past_the_end", {SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT}, 249, 3, false, false, false, kFull},
                      KeyCase{"pause", {SDLK_SPACE}, -1, 0, true, false, false, kFull},
                      KeyCase{"pause_twice", {SDLK_p, SDLK_SPACE}, -1, 0, false, false, false, kFull},
                      KeyCase{"mute", {SDLK_m}, -1, 0, false, true, false, kFull},
                      KeyCase{"volume", {SDLK_9, SDLK_9, SDLK_9, SDLK_0}, -1, 0, false, false, false, kFull - 2},
                      KeyCase{"volume_cap", {SDLK_0}, -1, 0, false, false, false, kFull},
                      KeyCase{"fullscreen", {SDLK_f}, -1, 0, false, false, true, kFull}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

#endif

}  // namespace
