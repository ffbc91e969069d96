// The sound settings `kinobex info` recommends keep pace with a host that
// calls Streamer_Stream once per frame time, for movies `kinobex make` writes
// with its default chunks: every half is answered before the device reaches
// it, never with silence, and the sound played is the stored sound decoded
// without the library. The margin info names is exact: that many late frame
// times inside one half are absorbed, one more makes the half late.
//
// The host is the tool's paced host (paced_host.h), set up here with the
// values read from info's JSON: in frame time n it makes the refill request
// that has fallen due, then one call with frames 1, then the calls with
// frames 0 info asks for; a late frame time makes no call at all. What it
// is held against is the test's own: the stored sound through the reference
// decoder, and the margin counted in late frame times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kinobex.h"
#include "paced_play.h"
#include "tool_support.h"

namespace {

using namespace kbtest;

long number(const std::string& json, const std::string& key) {
    return std::strtol(json_value(json, key).c_str(), nullptr, 10);
}

// info's values, read from its JSON.
struct Advice {
    long half_size = 0, out_per_in = 0, raw = 0, decode_bytes_max = 0, channels = 0;
    long zero_calls = 0, margin = 0, frames_per_chunk = 0;
    long pace_buffer = 0, whole_buffer = 0, total_frames = 0;
    bool pace_kept = false;
};

Advice read_advice(const std::string& json) {
    Advice a;
    const size_t at = json.find("\"sound_pace\": {");
    EXPECT_NE(at, std::string::npos) << json;
    const std::string s = at == std::string::npos ? std::string() : json.substr(at);
    a.half_size = number(s, "half_size");
    a.out_per_in = number(s, "out_per_in");
    a.raw = number(s, "raw");
    a.decode_bytes_max = number(s, "decode_bytes_max");
    a.channels = number(s, "channels");
    a.zero_calls = number(s, "zero_calls_per_frame_time");
    a.margin = number(s, "margin");
    a.frames_per_chunk = number(json, "frames_per_chunk");
    a.pace_kept = json_value(json, "kept") == "true";
    a.pace_buffer = number(json, "buffer");
    a.whole_buffer = number(json, "whole_movie_buffer");
    a.total_frames = number(json, "nb_frames");
    return a;
}

// The stored sound as the halves should hold it: the reference ADPCM decode
// as 16-bit little-endian samples, or the raw bytes unchanged.
std::vector<uint8_t> expected_sound(const MovieFile& m, bool raw, bool stereo) {
    if (raw) return m.sound;
    std::vector<uint8_t> out;
    for (const int16_t s : decode_adpcm(m.sound, stereo)) {
        out.push_back(uint8_t(uint16_t(s) & 0xFF));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

// ---- The host -------------------------------------------------------------------

// The host's settings: the sound channel, the calls with frames 0, and one
// stretch of late frame times (late_half, late_frames, catch_up).
using HostSettings = kbcli::PacedHostOptions;

using HostRun = PacedPlay;

// The tool's paced host with these settings; the halves the device plays,
// as primed and answered, go into HostRun::sound.
class Host {
public:
    explicit Host(const HostSettings& s) : s_(s) {}

    HostRun play(const std::string& path, long sound_bytes) const {
        kbcli::PacedHostOptions o = s_;
        o.path = path;
        o.sound_out_bytes = sound_bytes;
        o.half_fill = 0xA5;  // a primed half the sound did not reach shows
        const HostRun p = play_paced(o);
        EXPECT_FALSE(p.sound_refused) << "Streamer_InitSound refused the settings";
        return p;
    }

private:
    HostSettings s_;
};

// Kept: every frame in its frame time, every half in time and as stored.
void expect_kept(const HostRun& p, const std::vector<uint8_t>& expected, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(p.open_status, 0);
    EXPECT_EQ(p.frames, p.total_frames);
    EXPECT_EQ(p.late_halves, 0) << "halves the device reached before they were answered";
    EXPECT_EQ(p.late_by_clock, 0) << "halves answered after the device reached them, by the test's own clock";
    EXPECT_EQ(p.frame_misses, 0) << "frame calls that handed out no frame (result 29)";
    EXPECT_EQ(p.ended_answers, 0) << "requests answered as past the end of the sound";
    EXPECT_EQ(p.unasked_answers, 0);
    EXPECT_GT(p.answered, 0);
    EXPECT_TRUE(p.sound == expected) << "the sound played differs from the stored sound's decode (silence answers?)";
}

// ---- Movies ------------------------------------------------------------------------

struct PaceCase {
    const char* name;
    const char* fps;
    const char* mode;  // --sound-mode
    int rate;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

struct Made {
    std::string movie;
    Advice advice;
    std::vector<uint8_t> sound;
};

// Each movie is made and looked at by info once, for every test that plays it.
const Made& made(const std::string& name, const std::string& make_args, bool raw, bool stereo) {
    static std::map<std::string, Made> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    Made m;
    const std::string dir = tmp_dir(name);
    m.movie = dir + "/m.kbx";
    const Result mk = run("make --pattern --duration 2 --size 32x24 " + make_args + " " + m.movie, dir);
    EXPECT_EQ(mk.status, 0) << mk.err;
    const Result info = run("info --json " + m.movie, dir);
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    m.advice = read_advice(info.out);
    m.sound = expected_sound(read_movie_file(m.movie), raw, stereo);
    return cache.emplace(name, m).first->second;
}

class SoundPace : public ::testing::TestWithParam<PaceCase> {
protected:
    const Made& movie() {
        const PaceCase& c = GetParam();
        return made(c.name, std::string("--fps ") + c.fps + " --sound-mode " + c.mode + " --rate " + std::to_string(c.rate),
                    std::string(c.mode) == "raw", std::string(c.mode) == "stereo");
    }
    static HostSettings settings(const Advice& a, long buffer) {
        HostSettings s = paced_options("", buffer, int32_t(a.half_size), int32_t(a.out_per_in), int32_t(a.raw),
                                       int32_t(a.decode_bytes_max), int32_t(a.channels), 0);
        s.zero_calls = int(a.zero_calls);
        return s;
    }
};

// The values satisfy the channel's limits and leave a margin, and the host
// using them with the buffer info names keeps pace.
TEST_P(SoundPace, RecommendedValuesKeepPace) {
    const Made& m = movie();
    ASSERT_FALSE(HasFailure());
    const Advice& a = m.advice;
    EXPECT_EQ(a.raw, std::string(GetParam().mode) == "raw" ? 1 : 0);
    ASSERT_GT(a.half_size, 0);
    ASSERT_GE(a.decode_bytes_max, 1);
    EXPECT_EQ(a.half_size % a.out_per_in, 0);
    EXPECT_LE(a.decode_bytes_max * a.out_per_in, a.half_size);
    EXPECT_GE(a.frames_per_chunk, 2) << "make's default chunks";
    EXPECT_EQ(a.zero_calls, 0) << "chunks of several frames need no calls with frames 0";
    EXPECT_GE(a.margin, 1);
    ASSERT_TRUE(a.pace_kept);

    expect_kept(Host(settings(a, a.pace_buffer)).play(m.movie, long(m.sound.size())), m.sound, "the pace buffer");
}

// One late frame time in the middle of the movie is absorbed, and so are as
// many as the margin inside one half; one more inside that half makes it late.
void expect_exact_margin(const Made& m, HostSettings s, long margin) {
    ASSERT_GE(margin, 1);
    const long halves = (long(m.sound.size()) + s.half_size - 1) / s.half_size;
    ASSERT_GE(halves, 6) << "too short a movie for a half in the middle";
    s.buffer = m.advice.whole_buffer + 2048;  // the reads never hold the sound up
    s.late_half = halves / 2;

    s.late_frames = 1;
    expect_kept(Host(s).play(m.movie, long(m.sound.size())), m.sound, "one late frame time");

    s.late_frames = int(margin);
    expect_kept(Host(s).play(m.movie, long(m.sound.size())), m.sound, "the margin's late frame times");

    s.late_frames = int(margin) + 1;
    const HostRun late = Host(s).play(m.movie, long(m.sound.size()));
    ASSERT_EQ(late.open_status, 0);
    EXPECT_EQ(late.late_halves, 1) << "one late frame time more than the margin makes that half late, and only it";
    EXPECT_EQ(late.late_by_clock, 1);
}

TEST_P(SoundPace, MarginIsWhatOneHalfAbsorbs) {
    const Made& m = movie();
    ASSERT_FALSE(HasFailure());
    expect_exact_margin(m, settings(m.advice, 0), m.advice.margin);
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundPace,
                         ::testing::Values(PaceCase{"fps12_5_mono_11025", "12.5", "mono", 11025},
                                           PaceCase{"fps12_5_stereo_22050", "12.5", "stereo", 22050},
                                           PaceCase{"fps12_5_raw_44100", "12.5", "raw", 44100},
                                           PaceCase{"fps15_mono_22050", "15", "mono", 22050},
                                           PaceCase{"fps15_stereo_44100", "15", "stereo", 44100},
                                           PaceCase{"fps15_raw_11025", "15", "raw", 11025},
                                           PaceCase{"fps25_mono_44100", "25", "mono", 44100},
                                           PaceCase{"fps25_stereo_11025", "25", "stereo", 11025},
                                           PaceCase{"fps25_raw_22050", "25", "raw", 22050},
                                           PaceCase{"fps30_mono_11025", "30", "mono", 11025},
                                           PaceCase{"fps30_stereo_22050", "30", "stereo", 22050},
                                           PaceCase{"fps30_raw_44100", "30", "raw", 44100}),
                         [](const ::testing::TestParamInfo<PaceCase>& i) { return std::string(i.param.name); });

// Chunks of one frame: a half takes a step for each frame time it lasts, so
// one call a frame time leaves no late frame time. info asks for two calls
// with frames 0 after each frame's call; one would add nothing, since the
// frame call after a call with frames 0 performs no sound step. A host that
// was late makes up for it with two calls with frames 0 in a row.
struct ZeroCallsCase {
    const char* name;
    int zero_calls;     // -1: as info says
    bool catch_up;      // after the late frame time, two calls with frames 0
    bool absorbs_late;  // one late frame time in the middle is absorbed
};

void PrintTo(const ZeroCallsCase& c, std::ostream* os) { *os << c.name; }

class OneFrameChunks : public ::testing::TestWithParam<ZeroCallsCase> {};

TEST_P(OneFrameChunks, CallsWithFramesZeroMakeTheMargin) {
    const ZeroCallsCase& c = GetParam();
    const Made& m = made("one_frame_chunks", "--fps 25 --sound-mode stereo --rate 22050 --frames-per-chunk 1", false,
                         true);
    ASSERT_FALSE(HasFailure());
    const Advice& a = m.advice;
    ASSERT_EQ(a.frames_per_chunk, 1);
    EXPECT_EQ(a.zero_calls, 2);
    ASSERT_GE(a.margin, 1);
    HostSettings s;
    s.buffer = a.whole_buffer + 2048;
    s.half_size = int32_t(a.half_size);
    s.decode_bytes_max = int32_t(a.decode_bytes_max);
    s.channels = int32_t(a.channels);
    s.zero_calls = c.zero_calls < 0 ? int(a.zero_calls) : c.zero_calls;
    const long halves = (long(m.sound.size()) + a.half_size - 1) / a.half_size;

    expect_kept(Host(s).play(m.movie, long(m.sound.size())), m.sound, "no late frame");

    s.late_half = halves / 2;
    s.late_frames = 1;
    s.catch_up = c.catch_up;
    const HostRun late = Host(s).play(m.movie, long(m.sound.size()));
    if (c.absorbs_late) {
        expect_kept(late, m.sound, "one late frame time");
    } else {
        // With no frame time to spare the host never catches up again.
        ASSERT_EQ(late.open_status, 0);
        EXPECT_GT(late.late_halves, 0);
        EXPECT_EQ(late.late_by_clock, late.late_halves);
    }
}

// With the calls info asks for, the margin info names is exact there too.
TEST(OneFrameChunksMargin, IsWhatOneHalfAbsorbsWithTheCallsInfoAsksFor) {
    const Made& m = made("one_frame_chunks", "--fps 25 --sound-mode stereo --rate 22050 --frames-per-chunk 1", false,
                         true);
    ASSERT_FALSE(HasFailure());
    HostSettings s;
    s.half_size = int32_t(m.advice.half_size);
    s.decode_bytes_max = int32_t(m.advice.decode_bytes_max);
    s.channels = int32_t(m.advice.channels);
    s.zero_calls = int(m.advice.zero_calls);
    expect_exact_margin(m, s, m.advice.margin);
}

INSTANTIATE_TEST_SUITE_P(Hosts, OneFrameChunks,
                         ::testing::Values(ZeroCallsCase{"as_info_says", -1, false, true},
                                           ZeroCallsCase{"none", 0, false, false},
                                           ZeroCallsCase{"one", 1, false, false},
                                           ZeroCallsCase{"three", 3, false, true},
                                           ZeroCallsCase{"none_catching_up", 0, true, true},
                                           ZeroCallsCase{"one_catching_up", 1, true, true}),
                         [](const ::testing::TestParamInfo<ZeroCallsCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Settings that cannot keep pace, whatever the buffer: steps too small for a
// frame's sound, and halves that do not end where chunks end.
struct StarvingCase {
    const char* name;
    const char* make_args;
    int32_t half_size, decode_bytes_max;
};

void PrintTo(const StarvingCase& c, std::ostream* os) { *os << c.name; }

class Starving : public ::testing::TestWithParam<StarvingCase> {};

TEST_P(Starving, FallsBehindWithTheWholeMovieInTheBuffer) {
    const StarvingCase& c = GetParam();
    const Made& m = made(c.name, c.make_args, false, true);
    ASSERT_FALSE(HasFailure());
    HostSettings s;
    s.buffer = m.advice.whole_buffer + 2048;
    s.half_size = c.half_size;
    s.decode_bytes_max = c.decode_bytes_max;
    s.channels = 2;
    const HostRun p = Host(s).play(m.movie, long(m.sound.size()));
    ASSERT_EQ(p.open_status, 0);
    EXPECT_EQ(p.frame_misses, 0) << "the frames are all in the buffer";
    EXPECT_GT(p.late_halves, 0);
    EXPECT_EQ(p.late_by_clock, p.late_halves);
}

// 22050 Hz stereo at 15 fps is 5880 output bytes a frame: 256-byte steps give
// 1024 a call. Halves of 0.1 s (8820 bytes) on chunks of one frame touch two
// or three chunks in 1.5 frame times.
INSTANTIATE_TEST_SUITE_P(Settings, Starving,
                         ::testing::Values(StarvingCase{"small_steps", "--fps 15 --sound-mode stereo --rate 22050",
                                                        8192, 256},
                                           StarvingCase{"tenth_second_halves",
                                                        "--fps 15 --sound-mode stereo --rate 22050 --frames-per-chunk 1",
                                                        8820, 2205}),
                         [](const ::testing::TestParamInfo<StarvingCase>& i) { return std::string(i.param.name); });

}  // namespace
