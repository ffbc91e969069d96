// The pace check's plays and search (tools/cli/pace/pace_sim.h), held against
// what they stand for.
//
// A play reads the movie made up from its record heads and copies the sound
// raw into quarter-size halves: frame time by frame time it must leave the
// library in the state a play of the file itself, decoding its ADPCM sound
// into the host's halves, leaves it in, also where the catalogue places
// chunks elsewhere than their offsets or the records do not fit their parts.
//
// The search plays sizes above 1 MiB only where it must: it must name the
// sizes a binary search that plays every probe from the whole movie down
// names, with no more plays; only its count of plays ("runs") differs,
// because the sizes it takes to keep pace unplayed are not counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kinobex.h"
#include "movie/movie_stream.h"
#include "pace/pace_sim.h"
#include "pace/paced_host.h"
#include "shared/inspect.h"
#include "tool_support.h"

namespace {

using namespace kbtest;

constexpr long kStep = 2048;

long round_up(long v) { return (v + kStep - 1) / kStep * kStep; }

// ---- Movies whose catalogue the test rewrites --------------------------------------

// One catalogue entry's three numbers.
struct Entry {
    long offset, video, sound;
};

// The movie at `from` with its catalogue rewritten by `change`, written to
// `to`: the catalogue stays where it was, the last thing in the file.
void rewrite_catalogue(const std::string& from, const std::string& to, void (*change)(std::vector<Entry>&)) {
    const MovieFile m = read_movie_file(from);
    ASSERT_EQ(m.header.size(), 21u);
    std::vector<Entry> entries;
    for (const MovieFile::Chunk& c : m.chunks) entries.push_back({c.offset, c.video, c.sound});
    change(entries);
    std::string text = m.bytes.substr(0, size_t(std::stol(m.header[17])));
    for (const Entry& e : entries)
        text += std::to_string(e.offset) + "," + std::to_string(e.video) + ";" + std::to_string(e.sound) + "\n";
    std::ofstream(to, std::ios::binary) << text;
}

void video_past_its_chunk(std::vector<Entry>& e) { e[3].video += 5000; }
void offset_backwards(std::vector<Entry>& e) { e[5].offset = e[4].offset - 100; }
void offset_inside_a_record(std::vector<Entry>& e) { e[5].offset += 100; }
void records_past_their_part(std::vector<Entry>& e) { e[2].video -= 10; }

// The movie at `from` made `times` times as long by repeating its chunks
// (it starts with a key frame), written to `to`: the header's numbers keep
// their widths, so that the chunks stay where they are.
void repeat_chunks(const std::string& from, const std::string& to, int times) {
    const MovieFile m = read_movie_file(from);
    ASSERT_EQ(m.header.size(), 21u);
    const long first = m.chunks.front().offset, catalogue = std::stol(m.header[17]);
    const long body = catalogue - first;
    auto padded = [](const std::string& line, long v) {
        const std::string n = std::to_string(v);
        return std::string(line.size() > n.size() ? line.size() - n.size() : 0, ' ') + n;
    };
    std::vector<std::string> header = m.header;
    header[14] = padded(header[14], long(m.chunks.size()) * times - 1);
    header[17] = padded(header[17], first + body * times);
    // The key notes' sound states hold only for the first repeat: the copy says it carries no marks.
    header[20] = padded(header[20], 0);
    std::string text;
    for (const std::string& line : header) text += line + "\n";
    ASSERT_EQ(long(text.size()), first) << "a header number outgrew its width";
    for (int t = 0; t < times; ++t) text += m.bytes.substr(size_t(first), size_t(body));
    for (int t = 0; t < times; ++t)
        for (const MovieFile::Chunk& c : m.chunks)
            text += std::to_string(c.offset + body * t) + "," + std::to_string(c.video) + ";" +
                    std::to_string(c.sound) + "\n";
    std::ofstream(to, std::ios::binary) << text;
}

// The movie at `from` with every sound byte 0 (ADPCM silence), to `to`.
void silence_sound(const std::string& from, const std::string& to) {
    MovieFile m = read_movie_file(from);
    for (const MovieFile::Chunk& c : m.chunks)
        std::fill_n(m.bytes.begin() + c.offset + c.video, size_t(c.sound), '\0');
    std::ofstream(to, std::ios::binary) << m.bytes;
}

// ---- Two plays side by side ------------------------------------------------------------

// What the library holds after a frame time's calls, and what the host saw.
struct TickState {
    int32_t before, after, result;
    bool called, missed, half_late;
    int64_t pending;
    int32_t bytes_to_read, fill_ptr, compactions, scan_chunk, video_chunk, sound_chunk;
    BufPos video_pos, sound_pos;
    bool operator==(const TickState& o) const {
        return before == o.before && after == o.after && result == o.result && called == o.called &&
               missed == o.missed && half_late == o.half_late && pending == o.pending &&
               bytes_to_read == o.bytes_to_read && fill_ptr == o.fill_ptr && compactions == o.compactions &&
               scan_chunk == o.scan_chunk && video_chunk == o.video_chunk && sound_chunk == o.sound_chunk &&
               video_pos == o.video_pos && sound_pos == o.sound_pos;
    }
};

std::ostream& operator<<(std::ostream& os, const TickState& t) {
    return os << "frames " << t.before << "->" << t.after << " result " << t.result << " missed " << t.missed
              << " half_late " << t.half_late << " pending " << t.pending << " to_read " << t.bytes_to_read << " fill "
              << t.fill_ptr << " compactions " << t.compactions << " scan " << t.scan_chunk << " video "
              << t.video_chunk << "@" << t.video_pos << " sound " << t.sound_chunk << "@" << t.sound_pos;
}

struct Recorded {
    std::vector<TickState> ticks;
    std::vector<std::pair<int64_t, int64_t>> answers;  // frame time, half
    long malformed_halves = 0;  // of a play of the made-up movie: not its sound bytes followed by silence
    kbcli::PacedHostRun run;
};

// A half of the made-up movie's play: kSoundByte, then 0 to its end.
bool sound_then_silence(const uint8_t* p, int32_t n) {
    const uint8_t* end = p + n;
    const uint8_t* silence = std::find(p, end, uint8_t(0));
    return std::all_of(p, silence, [](uint8_t b) { return b == kbcli::kSoundByte; }) &&
           std::all_of(silence, end, [](uint8_t b) { return b == 0; });
}

Recorded play(kbcli::PacedHostOptions o, bool made_up, long tick_limit) {
    Recorded rec;
    o.tick_limit = tick_limit;
    kbcli::PacedHost host(o);
    host.on_primed = [&](const uint8_t* h0, const uint8_t* h1, int32_t size) {
        if (made_up) rec.malformed_halves += !sound_then_silence(h0, size) + !sound_then_silence(h1, size);
        return false;
    };
    host.on_answer = [&](const kbcli::PacedAnswer& a) {
        rec.answers.emplace_back(a.tick, a.half);
        if (made_up && a.bytes) rec.malformed_halves += !sound_then_silence(a.bytes, a.size);
        return false;
    };
    host.on_tick = [&](const kbcli::PacedTick& t) {
        const MovieStream* m = t.movie;
        const BufPos sound_pos = t.sound && t.sound->channel ? BufPos(t.sound->channel->in_ptr - m->buffer) : -1;
        rec.ticks.push_back(TickState{t.before, t.after, int32_t(t.result), t.called, t.missed, t.half_late, t.pending,
                                      m->bytes_to_read, int32_t(m->fill_ptr), m->compactions, m->scan_chunk,
                                      m->video_chunk, m->sound_chunk, m->video_pos, sound_pos});
        return true;
    };
    rec.run = host.play();
    return rec;
}

struct SameCase {
    const char* name;
    const char* make;                     // for make --pattern
    void (*change)(std::vector<Entry>&);  // the catalogue rewritten, or none
};

void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

class MadeUpMovie : public ::testing::TestWithParam<SameCase> {};

TEST_P(MadeUpMovie, PlaysAsTheMovieItself) {
    const SameCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("same_") + c.name);
    std::string movie = dir + "/m.kbx";
    const Result made = run(std::string("make --pattern -y ") + c.make + " " + movie, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    if (c.change) {
        rewrite_catalogue(movie, dir + "/changed.kbx", c.change);
        movie = dir + "/changed.kbx";
    }
    ASSERT_FALSE(HasFailure());
    const kbcli::MovieInfo info = kbcli::inspect_movie(movie);
    EXPECT_EQ(info.problems.empty(), c.change == nullptr) << "the rewritten catalogues are faults info names";
    const kbcli::PaceHost host = kbcli::pace_host(info);
    ASSERT_TRUE(host.sound);
    const long whole = round_up(info.whole_buffer);
    const long tick_limit = 4 * (info.total_frames() + host.sound_out_bytes / host.half_size) + 256;

    kbcli::MovieSkeleton skeleton(info);
    // From buffers that stall and answer halves with silence to the whole movie.
    for (const long buffer : {round_up(info.max_chunk + 8193), round_up(info.max_chunk + 8193) + 4 * kStep,
                              2 * round_up(info.max_chunk + 8193), whole}) {
        SCOPED_TRACE("buffer " + std::to_string(buffer));
        kbcli::PacedHostOptions file;
        file.path = movie;
        file.buffer = buffer;
        file.half_size = host.half_size;
        file.out_per_in = host.out_per_in;
        file.raw = host.raw ? 1 : 0;
        file.decode_bytes_max = host.decode_bytes_max;
        file.channels = host.channels;
        file.sound_out_bytes = host.sound_out_bytes;
        const Recorded want = play(file, false, tick_limit);
        const Recorded got = play(kbcli::pace_play_options(info, host, skeleton, buffer), true, tick_limit);
        ASSERT_EQ(got.run.open_status, want.run.open_status);
        ASSERT_EQ(want.run.open_status, 0);
        ASSERT_GE(want.ticks.size(), size_t(info.total_frames()));
        EXPECT_EQ(got.run.finished, want.run.finished);
        EXPECT_EQ(got.run.late_halves, want.run.late_halves);
        EXPECT_EQ(got.run.frame_misses, want.run.frame_misses);
        EXPECT_EQ(got.answers, want.answers);
        EXPECT_EQ(got.malformed_halves, 0);
        ASSERT_EQ(got.ticks.size(), want.ticks.size());
        for (size_t i = 0; i < want.ticks.size(); ++i) ASSERT_EQ(got.ticks[i], want.ticks[i]) << "frame time " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, MadeUpMovie,
    ::testing::Values(
        SameCase{"stereo_44100", "--duration 3 --size 320x240 --sound-mode stereo --rate 44100", nullptr},
        SameCase{"kv_mono_11025", "--duration 2 --size 160x120 --codec kv --sound-mode mono --rate 11025", nullptr},
        SameCase{"raw", "--duration 2 --size 160x120 --sound-mode raw", nullptr},
        SameCase{"one_frame_a_chunk", "--duration 2 --size 160x120 --fps 30 --frames-per-chunk 1", nullptr},
        SameCase{"video_past_its_chunk", "--duration 2 --size 160x120", video_past_its_chunk},
        SameCase{"offset_backwards", "--duration 2 --size 160x120", offset_backwards},
        SameCase{"offset_inside_a_record", "--duration 2 --size 160x120", offset_inside_a_record},
        SameCase{"records_past_their_part", "--duration 2 --size 160x120", records_past_their_part}),
    [](const ::testing::TestParamInfo<SameCase>& i) { return std::string(i.param.name); });

// ---- The search ----------------------------------------------------------------------

// The binary search that plays every probe: from the whole movie, halving
// it, then up until kPaceCheckedAbove bytes above keep pace too.
kbcli::PaceResult every_probe_played(const kbcli::MovieInfo& info) {
    kbcli::PaceResult r;
    const long top =
        std::min<long>(round_up(std::max<long>(info.whole_buffer, kStep)), INT32_MAX / kStep * kStep) / kStep;
    auto play = [&](long steps) {
        ++r.runs;
        r.largest_played = std::max<int64_t>(r.largest_played, steps * kStep);
        return kbcli::pace_run(info, steps * kStep);
    };
    const kbcli::PaceRun whole = play(top);
    if (!whole.kept) {
        r.failure = whole.failure;
        return r;
    }
    long lo = 0, hi = top;
    int64_t first_tick = whole.first_frame_tick;
    while (hi - lo > 1) {
        const long mid = lo + (hi - lo) / 2;
        const kbcli::PaceRun p = play(mid);
        if (p.kept)
            hi = mid, first_tick = p.first_frame_tick;
        else
            lo = mid;
    }
    long found = hi;
    for (long k = 1; k <= kbcli::kPaceCheckedAbove / kStep && found + k < top;) {
        const kbcli::PaceRun p = play(found + k);
        if (!p.kept) {
            found += k + 1;
            k = 0;
            continue;
        }
        if (k == 0) first_tick = p.first_frame_tick;
        ++k;
    }
    if (found >= top) found = top, first_tick = whole.first_frame_tick;
    r.kept = true;
    r.buffer = found * kStep;
    r.first_search_buffer = hi * kStep;
    r.first_frame_tick = first_tick;
    return r;
}

struct SearchCase {
    const char* name;
    const char* make;   // for make --pattern
    int times;          // the chunks repeated: every movie needs more than 1 MiB to hold it whole
    bool kept;          // some buffer keeps pace
    bool small_buffer;  // one well below 1 MiB does
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class PaceSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PaceSearch, NamesWhatPlayingEveryProbeNames) {
    const SearchCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("search_") + c.name);
    const std::string movie = dir + "/m.kbx";
    const Result made = run(std::string("make --pattern -y ") + c.make + " " + dir + "/short.kbx", dir);
    ASSERT_EQ(made.status, 0) << made.err;
    repeat_chunks(dir + "/short.kbx", movie, c.times);
    ASSERT_FALSE(HasFailure());
    const kbcli::MovieInfo info = kbcli::inspect_movie(movie);
    ASSERT_TRUE(info.problems.empty()) << info.problems.front();
    ASSERT_GT(info.whole_buffer, 1 << 20);

    const kbcli::PaceResult want = every_probe_played(info);
    const kbcli::PaceResult got = kbcli::find_pace_buffer(info);
    EXPECT_TRUE(got.simulated);
    EXPECT_EQ(want.kept, c.kept) << want.failure;
    EXPECT_EQ(got.kept, want.kept);
    EXPECT_EQ(got.failure, want.failure);
    EXPECT_EQ(got.buffer, want.buffer);
    EXPECT_EQ(got.first_search_buffer, want.first_search_buffer);
    EXPECT_EQ(got.first_frame_tick, want.first_frame_tick);
    // The one figure that differs: the plays made. Fewer where the buffer
    // is small; where it must hold much of the movie, the sizes taken are
    // played from below, and there can be more.
    if (c.small_buffer) {
        ASSERT_TRUE(got.kept);
        EXPECT_LT(got.buffer, 256 * 1024);
        EXPECT_LT(got.runs, want.runs);
        EXPECT_LE(got.largest_played, 1 << 20) << "a size above 1 MiB was played";
    } else {
        EXPECT_GT(got.largest_played, 1 << 20) << "sizes above 1 MiB were taken to keep pace unplayed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, PaceSearch,
    ::testing::Values(
        // Within the budget of a block a frame: a buffer of a few chunks.
        SearchCase{"within_budget", "--duration 2 --size 320x240", 40, true, true},
        // Run-length pictures of twice the budget: the buffer must hold most
        // of the movie, and the sizes taken above 1 MiB are played upwards.
        SearchCase{"over_budget", "--duration 2 --size 320x240 --codec kv --frames-per-chunk 2", 1, true, false},
        // Chunks of one frame with unequal sound: no buffer keeps pace, and
        // every size taken is played up to the whole movie.
        SearchCase{"never_keeps_pace", "--duration 1 --size 160x120 --fps 30 --frames-per-chunk 1 --sound-mode mono",
                   40, false, false}),
    [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

// A half answered with silence leaves the library's sound behind the device,
// also where the movie's own sound is silence: the pace buffer is the same
// whatever the sound is. (Told from the decoded halves alone, silence
// answers of a silent movie would pass for its sound, and a smaller buffer
// would seem to keep pace.)
TEST(PaceSearchSound, SilentSoundNeedsTheBufferSoundNeeds) {
    const std::string dir = tmp_dir("silent");
    const Result made = run("make --pattern -y --duration 4 --fps 25 " + dir + "/m.kbx", dir);
    ASSERT_EQ(made.status, 0) << made.err;
    silence_sound(dir + "/m.kbx", dir + "/silent.kbx");
    const kbcli::MovieInfo sound = kbcli::inspect_movie(dir + "/m.kbx");
    const kbcli::MovieInfo silent = kbcli::inspect_movie(dir + "/silent.kbx");
    ASSERT_GT(sound.sound_bytes, 0);
    const kbcli::PaceResult want = kbcli::find_pace_buffer(sound), got = kbcli::find_pace_buffer(silent);
    ASSERT_TRUE(want.kept) << want.failure;
    EXPECT_EQ(got.kept, want.kept);
    EXPECT_EQ(got.buffer, want.buffer);
    EXPECT_EQ(got.first_search_buffer, want.first_search_buffer);
    EXPECT_EQ(got.first_frame_tick, want.first_frame_tick);
    // Below it some half is answered with silence, as the trace shows.
    const kbcli::PaceTrace below = kbcli::trace_pace(silent, want.first_search_buffer - kStep);
    EXPECT_GT(below.silent_halves + below.unprimed_halves + below.late_halves + below.late_frames, 0);
}

}  // namespace
