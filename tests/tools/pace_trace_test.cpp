// The buffer trace of `kinobex info` with buffers that hold every chunk but
// not enough to read ahead: some halves are answered with silence. After a
// silence answer the library's sound cursor stays where it was, so each later
// half holds the sound of the half before it; the trace must name those apart
// from silence, and its host must go on requesting halves until the library
// says its sound has ended, or the sound's cursor keeps the last chunks from
// being read and the play stalls before its last frame.
//
// The halves are checked against the stored sound decoded without the
// library: a half after s silence answers holds the sound of half j - s
// (and priming that finds only the first chunk read leaves half 1 silent:
// the sound is a half behind from the start).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "movie/movie_stream.h"
#include "pace/pace_sim.h"
#include "paced_play.h"
#include "shared/inspect.h"
#include "tool_support.h"

namespace {

using namespace kbtest;

struct Fixture {
    std::string path;
    kbcli::MovieInfo info;
    std::vector<uint8_t> sound;  // the stored sound's reference decode, 16-bit little-endian
};

// 3 s of 320 x 240 with 44100 Hz stereo: chunks of 4 frames, 8 to 18 KB.
Fixture make_fixture() {
    Fixture f;
    const std::string dir = tmp_dir("trace_fixture");
    f.path = dir + "/m.kbx";
    const Result mk =
        run("make --pattern --duration 3 --size 320x240 --sound-mode stereo --rate 44100 -y " + f.path, dir);
    EXPECT_EQ(mk.status, 0) << mk.err;
    f.info = kbcli::inspect_movie(f.path);
    for (const int16_t s : decode_adpcm(read_movie_file(f.path).sound, true)) {
        f.sound.push_back(uint8_t(uint16_t(s) & 0xFF));
        f.sound.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return f;
}

// Made once, for every case.
const Fixture& fixture() {
    static const Fixture f = make_fixture();
    return f;
}

// What the halves held, told from the reference decode.
struct Halves {
    long unprimed = 0;  // of halves 0 and 1: priming found their chunks not yet read
    long silent = 0, misplaced = 0, in_place = 0, wrong = 0;
    bool finished = false;
    long frames = 0, total_frames = 0;
};

Halves play_and_sort(const Fixture& f, long buffer) {
    const kbcli::PaceHost h = kbcli::pace_host(f.info);
    kbcli::PacedHostOptions o = paced_options(f.path, buffer, h.half_size, h.out_per_in, h.raw ? 1 : 0,
                                              h.decode_bytes_max, h.channels, long(f.sound.size()));
    o.tick_limit = 4 * (f.info.total_frames() + long(f.sound.size()) / h.half_size) + 64;
    kbcli::PacedHost host(o);
    Halves out;
    long silences = 0;  // halves the library's sound is behind the device
    const long stored_halves = (long(f.sound.size()) + h.half_size - 1) / h.half_size;
    host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t size) {
        const uint8_t* halves[2] = {half0, half1};
        for (long k = 0; k < 2; ++k) {
            const long n = std::min<long>(size, long(f.sound.size()) - k * size);
            if (n <= 0 || std::memcmp(halves[k], f.sound.data() + k * size, size_t(n)) == 0) continue;
            EXPECT_TRUE(std::all_of(halves[k], halves[k] + size, [](uint8_t b) { return b == 0; }))
                << "primed half " << k << " neither its sound nor silence";
            ++out.unprimed, ++silences;
        }
        return silences > 0;
    };
    host.on_answer = [&](const kbcli::PacedAnswer& a) {
        if (a.half < 0) return false;
        if (std::all_of(a.bytes, a.bytes + a.size, [](uint8_t b) { return b == 0; })) {
            ++silences;
            if (a.half < stored_halves) ++out.silent;
            return true;
        }
        const long from = (a.half - silences) * long(h.half_size);
        const long n = std::min<long>(a.size, long(f.sound.size()) - from);
        const bool same = from >= 0 && n > 0 && std::memcmp(a.bytes, f.sound.data() + from, size_t(n)) == 0;
        if (!same)
            ++out.wrong;
        else if (silences == 0)
            ++out.in_place;
        else if (a.half < stored_halves)
            ++out.misplaced;
        return silences > 0;
    };
    const kbcli::PacedHostRun r = host.play();
    EXPECT_EQ(r.open_status, 0);
    out.finished = r.finished;
    out.frames = r.frames;
    out.total_frames = r.total_frames;
    return out;
}

// The trace's buffer fill, from public words alone (the reader's reads, the
// frames handed out, the sound the halves received), against the stream's own
// cursors as the engine holds them: the consumer furthest behind is found at
// the same file offset, frame time by frame time, and the reads have come at
// least as far as the engine counts them (its count leaves out the start of
// the first block, before chunk 0).
TEST(PaceTraceFill, PublicWordsFindWhatTheCursorsHold) {
    const Fixture& f = fixture();
    const kbcli::PaceResult pace = kbcli::find_pace_buffer(f.info);
    ASSERT_TRUE(pace.kept);
    const kbcli::PaceTrace trace = kbcli::trace_pace(f.info, pace.buffer);
    ASSERT_EQ(trace.failure, "");
    kbcli::MovieSkeleton skeleton(f.info);
    kbcli::PacedHost host(kbcli::pace_play_options(f.info, kbcli::pace_host(f.info), skeleton, pace.buffer));
    struct Seen {
        int64_t read, engine_read, oldest;
    };
    std::vector<Seen> seen;
    host.on_tick = [&](const kbcli::PacedTick& t) {
        const MovieStream* m = t.movie;
        const MovieHeader& h = m->header;
        const int64_t read = skeleton.read_end();
        int64_t oldest = read;
        auto in_file = [&](int32_t chunk, BufPos chunk_ptr, BufPos pos) {
            if (chunk >= 0 && chunk <= h.last_chunk)
                oldest = std::min<int64_t>(oldest, int64_t(h.catalogue[chunk].offset) + (pos - chunk_ptr));
        };
        if (!m->video_ended) in_file(m->video_chunk, m->video_chunk_ptr, m->video_pos);
        if (t.sound && t.sound->channel->in_ptr && m->sound_chunk != kNoChannel)
            in_file(m->sound_chunk, m->sound_chunk_ptr, BufPos(t.sound->channel->in_ptr - m->buffer));
        seen.push_back(Seen{read, int64_t(h.catalogue_offset) - m->bytes_to_read, oldest});
        return true;
    };
    ASSERT_TRUE(host.play().finished);
    ASSERT_EQ(seen.size(), trace.samples.size());
    int64_t most = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].read - trace.samples[i].fill, seen[i].oldest) << "frame time " << i;
        ASSERT_GE(seen[i].read, seen[i].engine_read) << "frame time " << i;
        ASSERT_LE(trace.samples[i].fill, pace.buffer) << "frame time " << i;
        most = std::max(most, trace.samples[i].fill);
    }
    EXPECT_GT(most, pace.buffer / 2);
}

struct TraceCase {
    const char* name;
    long buffer;    // 0: the pace buffer
    bool silences;  // some halves are answered with silence
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class PaceTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(PaceTrace, NamesSilenceAndMisplacedHalvesAndReachesTheEnd) {
    const Fixture& f = fixture();
    ASSERT_FALSE(HasFailure());
    const TraceCase& c = GetParam();
    long buffer = c.buffer;
    if (buffer == 0) {
        const kbcli::PaceResult pace = kbcli::find_pace_buffer(f.info);
        ASSERT_TRUE(pace.kept) << pace.failure;
        buffer = long(pace.buffer);
    }
    ASSERT_GE(buffer, f.info.safe_buffer) << "the cases hold every chunk";

    const Halves want = play_and_sort(f, buffer);
    EXPECT_EQ(want.wrong, 0) << "a half neither silence nor the sound of its place or an earlier one";
    EXPECT_TRUE(want.finished);
    EXPECT_EQ(want.frames, want.total_frames);
    if (c.silences) {
        EXPECT_GT(want.silent + want.unprimed, 0);
        EXPECT_GT(want.misplaced, 0) << "halves after a silence answer hold the sound of an earlier place";
    } else {
        EXPECT_EQ(want.unprimed + want.silent + want.misplaced, 0);
    }

    const kbcli::PaceTrace t = kbcli::trace_pace(f.info, buffer);
    ASSERT_TRUE(t.simulated) << t.failure;
    EXPECT_EQ(t.failure, "") << "the trace must reach the end of the movie";
    ASSERT_FALSE(t.samples.empty());
    EXPECT_EQ(t.samples.back().frame, f.info.total_frames());
    EXPECT_EQ(t.unprimed_halves, want.unprimed);
    EXPECT_EQ(t.silent_halves, want.silent);
    EXPECT_EQ(t.misplaced_halves, want.misplaced);
    long marked_silent = 0, marked_misplaced = 0;
    for (const kbcli::PaceSample& s : t.samples) marked_silent += s.silent_half, marked_misplaced += s.misplaced_half;
    EXPECT_EQ(marked_silent, t.silent_halves);
    EXPECT_EQ(marked_misplaced, t.misplaced_halves);
    // Every silence answer and every late frame has the reason the library named.
    long reasons = 0, late = 0;
    for (const auto& r : t.silent_half_reasons) {
        EXPECT_NE(r.first, 0);
        reasons += r.second;
    }
    for (const auto& r : t.late_frame_reasons) {
        EXPECT_NE(r.first, 0);
        late += r.second;
    }
    EXPECT_EQ(reasons, t.silent_halves);
    EXPECT_EQ(late, t.late_frames);
    for (const kbcli::PaceSample& s : t.samples) {
        EXPECT_EQ(s.silent_half, s.sound_reason != 0) << "frame time " << s.tick;
        EXPECT_EQ(s.late_frame, s.frame_reason != 0) << "frame time " << s.tick;
    }
}

// The fixture's smallest safe buffer is 23611 bytes: 24 KB holds every chunk,
// and up to 40 KB the reads fall behind the sound at its first halves.
INSTANTIATE_TEST_SUITE_P(Buffers, PaceTrace,
                         ::testing::Values(TraceCase{"just_above_safe_24k", 24576, true},
                                           TraceCase{"behind_32k", 32768, true}, TraceCase{"behind_40k", 40960, true},
                                           TraceCase{"pace_buffer", 0, false}),
                         [](const ::testing::TestParamInfo<TraceCase>& i) { return std::string(i.param.name); });

}  // namespace
