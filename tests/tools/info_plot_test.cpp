// The figures `kinobex info --plot` draws, taken from the tool's own code
// and checked against the movie file read without the library, and the
// buffer trace against what the pace search found for the same buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "info/info_plot.h"
#include "pace/pace_sim.h"
#include "shared/inspect.h"
#include "tool_support.h"

namespace {

using namespace kbtest;

uint32_t u32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

struct Record {
    long frame;  // chunk * frames per chunk + place in the chunk
    long size;
    bool key;
};

// The frame records as they lie in the file.
std::vector<Record> records(const MovieFile& m) {
    const long fpc = std::stol(m.header[13]);
    std::vector<Record> out;
    for (size_t c = 0; c < m.chunks.size(); ++c) {
        long i = 0;
        for (size_t at = size_t(m.chunks[c].offset); at + 8 <= size_t(m.chunks[c].offset + m.chunks[c].video); ++i) {
            const long size = long(u32(m.bytes, at + 4));
            const char kind = m.bytes[at + 10];
            out.push_back({long(c) * fpc + i, size,
                           kind == 'I' || (kind == 'P' && (uint8_t(m.bytes[at + 24]) & 1) == 0)});
            at += size_t(size);
        }
    }
    return out;
}

struct SeriesCase {
    const char* name;
    const char* options;  // for make --pattern
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class PlotSeriesOfMovie : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(PlotSeriesOfMovie, FramesAndFillComeFromTheMovie) {
    const SeriesCase& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    const std::string movie = dir + "/m.kbx";
    const Result made = run(std::string("make --pattern ") + c.options + " " + movie, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const MovieFile stored = read_movie_file(movie);
    const double fps = std::stod(stored.header[8]);
    const long fpc = std::stol(stored.header[13]);
    const long catalogue = std::stol(stored.header[17]);

    const kbcli::MovieInfo info = kbcli::inspect_movie(movie);
    const kbcli::PaceResult pace = kbcli::find_pace_buffer(info);
    ASSERT_TRUE(pace.kept) << pace.failure;
    const kbcli::PaceTrace trace = kbcli::trace_pace(info, pace.buffer);
    const kbcli::PlotSeries s = kbcli::plot_series(info, trace);

    // The top panel: every record's bytes, its chunk's rest shared out, key frames, time.
    const std::vector<Record> want = records(stored);
    ASSERT_EQ(s.video_bytes.size(), want.size());
    ASSERT_EQ(s.sound_bytes.size(), want.size());
    ASSERT_EQ(s.key.size(), want.size());
    ASSERT_EQ(s.frame_time.size(), want.size());
    EXPECT_EQ(s.budget, 8192);
    EXPECT_DOUBLE_EQ(s.fps, fps);
    long keys = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(s.video_bytes[i], want[i].size) << "frame " << i;
        EXPECT_EQ(s.key[i], want[i].key) << "frame " << i;
        EXPECT_NEAR(s.frame_time[i], double(want[i].frame) / fps, 1e-9) << "frame " << i;
        keys += want[i].key;
    }
    EXPECT_GT(keys, 0);
    EXPECT_LT(keys, long(want.size()));
    // A chunk's frames add up to the chunk, up to the next chunk or the catalogue.
    for (size_t k = 0; k < stored.chunks.size(); ++k) {
        const long end = k + 1 < stored.chunks.size() ? stored.chunks[k + 1].offset : catalogue;
        long sum = 0, sound = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (want[i].frame / fpc == long(k)) sum += s.video_bytes[i] + s.sound_bytes[i], sound += s.sound_bytes[i];
        EXPECT_EQ(sum, end - stored.chunks[k].offset) << "chunk " << k;
        EXPECT_GE(sound, stored.chunks[k].sound) << "chunk " << k;
    }

    // The bottom panel: the host with the pace buffer is never late and gets
    // every frame; the buffer never holds more than its size.
    ASSERT_TRUE(trace.simulated) << trace.failure;
    EXPECT_EQ(trace.failure, "");
    EXPECT_EQ(s.buffer, pace.buffer);
    EXPECT_TRUE(s.late_frame_times.empty());
    EXPECT_TRUE(s.late_half_times.empty());
    ASSERT_FALSE(trace.samples.empty());
    EXPECT_EQ(trace.samples.back().frame, long(stored.chunks.size()) * fpc);
    ASSERT_EQ(s.fill.size(), trace.samples.size());
    int64_t most = 0;
    for (size_t i = 0; i < s.fill.size(); ++i) {
        EXPECT_NEAR(s.fill_time[i], double(i) / fps, 1e-9);
        EXPECT_GE(s.fill[i], 0);
        EXPECT_LE(s.fill[i], pace.buffer) << "frame time " << i;
        most = std::max(most, s.fill[i]);
    }
    EXPECT_GT(most, 0);

    // A buffer the search found too small is late somewhere in the trace too.
    if (pace.first_search_buffer > 2048) {
        const kbcli::PaceTrace small = kbcli::trace_pace(info, pace.first_search_buffer - 2048);
        ASSERT_TRUE(small.simulated) << small.failure;
        EXPECT_TRUE(small.late_frames + small.late_halves + small.silent_halves > 0 || !small.failure.empty())
            << "a buffer of " << small.buffer << " bytes keeps pace in the trace";
        const kbcli::PlotSeries ss = kbcli::plot_series(info, small);
        EXPECT_EQ(long(ss.late_frame_times.size()), small.late_frames);
        EXPECT_EQ(long(ss.late_half_times.size()), small.late_halves + small.silent_halves);
        // Each late mark is coloured by its reason: a late frame always has one, a half answered with silence too.
        ASSERT_EQ(ss.late_frame_reasons.size(), ss.late_frame_times.size());
        ASSERT_EQ(ss.late_half_reasons.size(), ss.late_half_times.size());
        for (int32_t r : ss.late_frame_reasons) EXPECT_NE(r, 0);
        long named = 0;
        for (int32_t r : ss.late_half_reasons) named += r != 0;
        EXPECT_EQ(named, small.silent_halves);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, PlotSeriesOfMovie,
    ::testing::Values(SeriesCase{"vp8", "--duration 3 --size 160x120 --keyframe-interval 20"},
                      SeriesCase{"kv_two_a_chunk", "--duration 2 --size 64x48 --codec kv --keyframe-interval 5 "
                                                   "--frames-per-chunk 2"},
                      SeriesCase{"stereo", "--duration 2 --size 96x64 --sound-mode stereo --rate 44100 "
                                           "--keyframe-interval 10"}),
    [](const ::testing::TestParamInfo<SeriesCase>& i) { return std::string(i.param.name); });

// At 30 fps, 22050 Hz mono ADPCM in chunks of one frame, halves cannot end
// where chunks end and no buffer keeps pace: the trace shows halves late even
// with the whole movie in the buffer, while every frame comes in time.
TEST(PlotSeriesLimit, UnequalChunkSoundIsLateWithAnyBuffer) {
    const std::string dir = tmp_dir("unequal");
    const std::string movie = dir + "/m.kbx";
    const Result made = run("make --pattern --duration 2 --size 64x48 --fps 30 --frames-per-chunk 1 " + movie, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const kbcli::MovieInfo info = kbcli::inspect_movie(movie);
    ASSERT_FALSE(kbcli::find_pace_buffer(info).kept);
    const kbcli::PaceTrace trace = kbcli::trace_pace(info, (info.whole_buffer + 2047) / 2048 * 2048 + 2048);
    ASSERT_TRUE(trace.simulated) << trace.failure;
    EXPECT_EQ(trace.late_frames, 0);
    EXPECT_GT(trace.late_halves, 0);
    EXPECT_EQ(kbcli::plot_series(info, trace).late_half_times.size(), size_t(trace.late_halves + trace.silent_halves));
}

}  // namespace
