// The sound settings `kinobex info` recommends keep pace with a host that
// calls Streamer_Stream once per frame time, for movies `kinobex make` writes
// with its default chunks: every half is answered before the device reaches
// it, never with silence, and the sound played is the stored sound decoded
// without the library. The margin info names is exact: that many late frame
// times inside one half are absorbed, one more makes the half late.
//
// The host is written from the loop info describes, not from the tool's
// counting: in frame time n it makes the refill request that has fallen due
// (the device, started in the frame time of the first frame, has started
// half j - 1, so half-buffer j % 2 is asked for half j; one request at a
// time), then one call with frames 1, then the calls with frames 0 info asks
// for. A late frame time is one in which the host makes no call at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kinobex.h"
#include "sound/adpcm.h"
#include "tool_support.h"

namespace {

using namespace kbtest;

constexpr size_t kMaxLibraryPath = 79;  // Streamer_InitMovie refuses longer paths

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
    a.total_frames = number(json, "total_frames");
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

struct HostSettings {
    long buffer = 0;
    int32_t half_size = 0, out_per_in = 4, raw = 0, decode_bytes_max = 0, channels = 0;
    int zero_calls = 0;
    long late_half = -1;  // right after requesting this half the host is late ...
    int late_frames = 0;  // ... for this many frame times
    bool catch_up = false;  // then makes late_frames + 1 calls with frames 0 before its next frame call
};

struct HostRun {
    int32_t open_status = -1;
    long total_frames = 0, frames = 0, first_frame_tick = -1;
    long late_halves = 0;     // halves the device reached before they were answered
    long frame_misses = 0;    // frame calls after the first frame that handed out none
    long ended_answers = 0;   // results 33
    long unasked_answers = 0;
    long answered = 0;
    std::vector<uint8_t> sound;  // halves 0 and 1 as primed, then every answer in order
};

class Host {
public:
    explicit Host(const HostSettings& s) : s_(s) {}

    HostRun play(const std::string& path, long sound_bytes) {
        HostRun p;
        g_host = this;
        run_ = &p;
        pending_ = -1;
        std::string name = path;
        int fd = -1;
        if (name.size() > kMaxLibraryPath) {
            fd = ::open(path.c_str(), O_RDONLY);
            name = "/proc/self/fd/" + std::to_string(fd);
        }
        MovieStream* movie = nullptr;
        p.open_status = Streamer_InitMovie(&movie, nullptr, 0, name.c_str(), int32_t(s_.buffer));
        if (fd >= 0) ::close(fd);
        if (p.open_status != 0) return p;
        const int32_t w = Movie_GetXSize(movie), h = Movie_GetYSize(movie);
        const double fps = Movie_GetFrameRate(movie);
        const int stored = Movie_GetSoundChannels(movie);
        const double frame_bytes = s_.raw ? stored * (Movie_GetSoundPrecision(movie) > 8 ? 2 : 1)
                                          : 2 * std::min(stored, 2);
        const double out_rate = Movie_GetSoundRate(movie) * frame_bytes;
        std::vector<uint32_t> surface(size_t(w) * size_t(h));
        VideoHandle* video = nullptr;
        Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        Streamer_MapVideo(video, 0, 0);
        EXPECT_EQ(Streamer_InitSound(on_half_full, &sound_, s_.half_size, s_.out_per_in, s_.raw, s_.decode_bytes_max,
                                     s_.channels),
                  0);
        halves_[0].assign(size_t(s_.half_size), 0xA5);
        halves_[1].assign(size_t(s_.half_size), 0xA5);
        sound_->channel->half_buffer[0] = halves_[0].data();
        sound_->channel->half_buffer[1] = halves_[1].data();
        // The decoder states run on from play to play; the reference decode
        // starts from those of a loaded library.
        *adpcm_mono_state() = *adpcm_stereo_state(0) = *adpcm_stereo_state(1) = AdpcmState{};

        Streamer_InitStreaming(movie, video, sound_);
        p.total_frames = Movie_GetTotalFrames(movie);
        p.sound.insert(p.sound.end(), halves_[0].begin(), halves_[0].end());
        p.sound.insert(p.sound.end(), halves_[1].begin(), halves_[1].end());
        const long halves = (sound_bytes + s_.half_size - 1) / s_.half_size;
        // The device has started half j by frame time n.
        auto reached = [&](long n, long j) {
            return double(n - p.first_frame_tick) * out_rate >= double(j) * s_.half_size * fps;
        };
        auto call = [&](int32_t frames) {
            const StreamerStatus r = Streamer_Stream(movie, video, sound_, nullptr, frames, intptr_t(surface.data()),
                                                     intptr_t(w) * 4, h);
            if (r == STREAMER_SOUND_ENDED) ++p.ended_answers;
        };
        long next = 2, late_left = 0, owed = 0;
        bool counted = false;
        const long tick_limit = 4 * (p.total_frames + halves) + s_.buffer / 8192 + 64;
        for (long n = 0; n < tick_limit; ++n) {
            if (p.first_frame_tick >= 0) {
                if (pending_ >= 0 && !counted && reached(n, pending_)) {
                    ++p.late_halves;
                    counted = true;
                }
                if (late_left == 0 && pending_ < 0 && next < halves && reached(n, next - 1)) {
                    pending_ = next++;
                    counted = false;
                    Streamer_SetSoundDecodeMode(sound_, int32_t(pending_ % 2));
                    if (pending_ == s_.late_half) late_left = owed = s_.late_frames;
                }
            }
            if (late_left > 0) {
                --late_left;
                continue;
            }
            const int32_t before = Movie_GetCurrentFrame(movie);
            if (before >= p.total_frames && pending_ < 0 && next >= halves) break;
            for (long z = 0; s_.catch_up && owed > 0 && z <= owed; ++z) call(0);
            owed = 0;
            call(1);
            const int32_t after = Movie_GetCurrentFrame(movie);
            for (int z = 0; z < s_.zero_calls; ++z) call(0);
            if (p.first_frame_tick < 0 && after > before) p.first_frame_tick = n;
            else if (p.first_frame_tick >= 0 && before < p.total_frames && after == before) ++p.frame_misses;
        }
        p.frames = Movie_GetCurrentFrame(movie);
        p.sound.resize(std::min(p.sound.size(), size_t(sound_bytes)));
        Streamer_ShutDownSound(sound_);
        Streamer_ShutDownVideo(video);
        Streamer_ShutDownMovie(movie);
        g_host = nullptr;
        return p;
    }

private:
    static void KINOBEX_CALL on_half_full(SoundHandle* handle) {
        Host* host = g_host;
        const int32_t half = handle->channel->decode_mode;
        if (host->pending_ < 0 || half != host->pending_ % 2) {
            ++host->run_->unasked_answers;
            return;
        }
        host->run_->sound.insert(host->run_->sound.end(), host->halves_[half].begin(), host->halves_[half].end());
        ++host->run_->answered;
        host->pending_ = -1;
    }

    static inline Host* g_host = nullptr;
    HostSettings s_;
    SoundHandle* sound_ = nullptr;
    std::vector<uint8_t> halves_[2];
    long pending_ = -1;
    HostRun* run_ = nullptr;
};

// Kept: every frame in its frame time, every half in time and as stored.
void expect_kept(const HostRun& p, const std::vector<uint8_t>& expected, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(p.open_status, 0);
    EXPECT_EQ(p.frames, p.total_frames);
    EXPECT_EQ(p.late_halves, 0) << "halves the device reached before they were answered";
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
        HostSettings s;
        s.buffer = buffer;
        s.half_size = int32_t(a.half_size);
        s.out_per_in = int32_t(a.out_per_in);
        s.raw = int32_t(a.raw);
        s.decode_bytes_max = int32_t(a.decode_bytes_max);
        s.channels = int32_t(a.channels);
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
