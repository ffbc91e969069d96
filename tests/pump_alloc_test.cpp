// The pump allocates nothing once streaming has started: a whole movie
// played to its end through both channels, a rewind and a replay, all
// counted through the library's one allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_stream.h"
#include "sound/adpcm.h"
#include "support/host_loop.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"
#include "support/sound_fixture.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"

namespace {

// The picture is square, so a pixel's column is its index modulo kSide, and the bar drawn below
// returns to column 0 every 16 frames.
constexpr int32_t kSide = 16;
constexpr int32_t kFramesPerChunk = 4;

// These name sizes relative to the movie that was written. The byte count is known only once the
// layout exists, so write_case_movie works it out.
enum class Buffer { SmallestSafe, Middle, WholeMovie };
using Sound = kbtest::SoundKind;

struct AllocCase {
    const char* name;
    Buffer buffer;
    Sound sound;
    int chunks;
    int sound_bytes;  // per chunk
};

void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.name; }

// Coded frames the stand-in decoders take: an intra frame, then deltas of a
// moving bar, so that every frame is really decoded.
std::vector<kbw::Chunk> movie_chunks(const AllocCase& c) {
    // One encoder serves the whole movie, and frame counts on across chunks, so only frame 0 is
    // intra and a later chunk opens with a delta that continues the chunk before it.
    kbw::FrameEncoder encoder(kSide, kSide);
    std::vector<uint8_t> rgb(size_t(kSide * kSide * 3));
    std::vector<kbw::Chunk> chunks(size_t(c.chunks));
    int frame = 0;
    for (int k = 0; k < c.chunks; ++k) {
        for (int f = 0; f < kFramesPerChunk; ++f, ++frame) {
            for (int i = 0; i < kSide * kSide; ++i) {
                // For frame 18 the bar stands in column 2, since 18 % 16 is 2.
                const bool bar = (i % kSide) == frame % kSide;
                // The background shade changes with each frame and wraps at 256: frame 37 gives
                // 259, stored as 3.
                rgb[size_t(3 * i)] = bar ? 255 : uint8_t(frame * 7);
                rgb[size_t(3 * i + 1)] = uint8_t(i);
                rgb[size_t(3 * i + 2)] = bar ? 0 : 128;
            }
            kbw::FrameRecord r;
            r.flags = kbw::kVideoFrameFlags;
            r.data = encoder.encode_rgb(rgb.data(), frame == 0 ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta);
            chunks[size_t(k)].frames.push_back(r);
        }
        chunks[size_t(k)].sound = kbtest::pattern_bytes(size_t(c.sound_bytes), 500u + unsigned(k));
    }
    return chunks;
}

// The case's movie in a file of its own, and the buffer size the case asks for.
struct CaseMovie {
    std::string path;
    int64_t buffer_size = 0;
};

// On failure the path is already set but buffer_size is left as it was, so callers must check the
// result before they open the movie.
bool write_case_movie(const AllocCase& c, const std::string& prefix, CaseMovie* out) {
    kbw::MovieSpec spec;
    spec.x_size = kSide;
    spec.y_size = kSide;
    spec.frames_per_chunk = kFramesPerChunk;
    spec.sound_channels = kbtest::channels_of(c.sound);
    kbw::MovieLayout layout;
    // Both suites run the same cases. The prefix keeps their files apart, so one suite doesn't
    // overwrite a movie the other is playing.
    out->path = kbtest::temp_path(prefix + c.name + ".kbx");
    if (!kbw::write_movie(out->path, spec, movie_chunks(c), &layout)) return false;
    const int64_t safe = kbw::min_safe_buffer_size(layout), whole = kbw::whole_movie_buffer_size(layout);
    // Middle is the mean of the two sizes, rounded down: 1000 and 5000 bytes would give 3000.
    out->buffer_size = c.buffer == Buffer::SmallestSafe ? safe
                       : c.buffer == Buffer::WholeMovie ? whole
                                                        : (safe + whole) / 2;
    return true;
}

constexpr int32_t kHalfSize = 1024;

// The callback receives only the sound handle, so the count has to be a global. play_to_end sets
// it back to zero for each play.
int g_halves_answered;
void KINOBEX_CALL on_half_full(SoundHandle*) { g_halves_answered += 1; }

// What the host opens for a case: the movie, a started video channel, and a
// sound channel of the case's kind with its two halves.
struct Channels {
    // open fills these in order and returns at the first failure, which leaves the later handles
    // null.
    MovieStream* s = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    std::vector<uint8_t> halves[2];

    // The first status that is not STREAMER_OK, or STREAMER_OK.
    int32_t open(const AllocCase& c, const CaseMovie& m) {
        int32_t r = Streamer_InitMovie(&s, nullptr, 0, m.path.c_str(), int32_t(m.buffer_size));
        if (r != STREAMER_OK) return r;
        if ((r = Streamer_InitVideo(&video, kSide, kSide, 0, 0, 0, 0, 0, 0, 0, 0, 0)) != STREAMER_OK) return r;
        Streamer_MapVideo(video, 0, 0);
        r = Streamer_InitSound(on_half_full, &sound, kHalfSize, 4, c.sound == Sound::Raw, 64,
                               kbtest::channels_of(c.sound));
        if (r != STREAMER_OK) return r;
        // The two halves are members of this object, so it must stay in place for as long as the
        // sound channel plays from them.
        kbtest::attach_halves(sound, halves, kHalfSize);
        return STREAMER_OK;
    }
    // The channels go in the reverse of the order in which open made them, the movie last.
    void shut_down() {
        Streamer_ShutDownSound(sound);
        Streamer_ShutDownVideo(video);
        Streamer_ShutDownMovie(s);
    }
};

struct Played {
    int32_t frames = 0;
    int halves = 0;
    bool video_done = false, sound_done = false;
};

// The host: one frame a call, the next half requested as soon as the last
// one is answered, until the last frame and the end of the sound.
Played play_to_end(MovieStream* s, VideoHandle* video, SoundHandle* sound, int limit) {
    Played p;
    g_halves_answered = 0;
    kbtest::HostTiming t;
    // The cap ends a play that never finishes. The flags in Played then stay false and the test
    // fails instead of hanging.
    t.max_calls = limit;
    const kbtest::HostRun run = kbtest::drive_host(s, video, sound, nullptr, t);
    p.video_done = run.video_ended;
    p.sound_done = run.sound_ended;
    // This is the movie's own position after the run, not a tally kept here, so a replay can match
    // the total only if the position was taken back first.
    p.frames = Movie_GetCurrentFrame(s);
    p.halves = g_halves_answered;
    return p;
}

class PumpAlloc : public ::testing::TestWithParam<AllocCase> {};

TEST_P(PumpAlloc, NoAllocationFromTheFirstCallToTheEndOfTheReplay) {
    const AllocCase& c = GetParam();
    kbtest::AdpcmStateGuard states;
    CaseMovie movie;
    ASSERT_TRUE(write_case_movie(c, "alloc_", &movie));
    const int32_t out_per_in = kbtest::out_per_in(c.sound);
    Channels host;
    ASSERT_EQ(host.open(c, movie), STREAMER_OK);
    MovieStream* s = host.s;
    VideoHandle* video = host.video;
    SoundHandle* sound = host.sound;
    Streamer_InitStreaming(s, video, sound);

    const int32_t total = Movie_GetTotalFrames(s);
    // Whole halves only: 24 chunks of 700 bytes are 16800, which at one byte out per byte in makes
    // 16 halves with 416 bytes over.
    const int sound_halves = c.chunks * c.sound_bytes * out_per_in / kHalfSize;
    // For 96 frames and 16 halves this allows 20 * 112 + 100 = 2340 calls.
    const int limit = 20 * (total + sound_halves) + 100;

    // The counts start after opening and Streamer_InitStreaming, so whatever those allocate is
    // left out.
    kb::alloc_reset_stats();
    const Played first = play_to_end(s, video, sound, limit);
    // The counts are not reset between plays. This snapshot covers the first play alone, while
    // after_replay also takes in the rewind and the second play.
    const kb::AllocStats after_first = kb::alloc_stats();
    // Read before the rewind, so the replay adds nothing to it.
    const int32_t compactions = s->compactions;
    Streamer_ResetMovie(s, video, sound);
    const Played replay = play_to_end(s, video, sound, limit);
    const kb::AllocStats after_replay = kb::alloc_stats();

    // The plays went through the whole movie, sound and all...
    EXPECT_TRUE(first.video_done && first.sound_done);
    EXPECT_EQ(first.frames, total);
    // Up to two halves fewer than computed still pass: with 16 expected, 14 are enough.
    EXPECT_GE(first.halves, sound_halves - 2);
    EXPECT_TRUE(replay.video_done && replay.sound_done);
    EXPECT_EQ(replay.frames, total);
    EXPECT_GE(replay.halves, sound_halves - 2);
    // Only the smallest buffer has to show compactions. They prove that the zero counts below also
    // hold while data is being moved within the buffer.
    if (c.buffer == Buffer::SmallestSafe) {
        EXPECT_GT(compactions, 0) << "the buffer was meant to be reused";
    }
    // ... and allocated nothing, nor freed anything.
    EXPECT_EQ(after_first.allocations, 0u);
    EXPECT_EQ(after_first.releases, 0u);
    EXPECT_EQ(after_replay.allocations, 0u);
    EXPECT_EQ(after_replay.releases, 0u);

    // The counter does see the library: shutting down releases what it holds.
    host.shut_down();
    EXPECT_GT(kb::alloc_stats().releases, 0u);
}

// Both suites use this table. Names become part of file names and test names, so they must be
// unique and use only letters, digits and underscores.
const AllocCase kAllocCases[] = {
    {"smallest_safe_mono", Buffer::SmallestSafe, Sound::Mono, 24, 700},
    {"smallest_safe_stereo", Buffer::SmallestSafe, Sound::Stereo, 24, 700},
    {"smallest_safe_raw", Buffer::SmallestSafe, Sound::Raw, 24, 700},
    {"middle_mono", Buffer::Middle, Sound::Mono, 24, 700},
    {"whole_movie_stereo", Buffer::WholeMovie, Sound::Stereo, 12, 900},
};

INSTANTIATE_TEST_SUITE_P(Pump, PumpAlloc, ::testing::ValuesIn(kAllocCases),
                         [](const ::testing::TestParamInfo<AllocCase>& i) { return std::string(i.param.name); });

}  // namespace

// ---- The same through the host's heap, seeks included -------------------------

namespace {

// requests only grows, while out falls again with each free. A block taken and given back during
// play leaves out unchanged but still shows in requests.
struct CountingHeap {
    int64_t requests = 0;
    int64_t out = 0;
};

void* KINOBEX_CALL counting_alloc(void* user, size_t size) {
    auto* h = static_cast<CountingHeap*>(user);
    ++h->requests;
    ++h->out;
    return std::malloc(size);
}
void KINOBEX_CALL counting_free(void* user, void* block) {
    --static_cast<CountingHeap*>(user)->out;
    std::free(block);
}

class PumpHostHeap : public ::testing::TestWithParam<AllocCase> {
protected:
    // The hooks hold the address of a heap local to the test body, which is gone by now. They must
    // be removed before anything allocates again, even when an assertion ended the test early.
    void TearDown() override { EXPECT_EQ(Streamer_SetAllocator(nullptr, nullptr, nullptr, nullptr), STREAMER_OK); }
};

TEST_P(PumpHostHeap, PlaysAndSeeksAskTheHostForNothingAndEveryBlockGoesBack) {
    const AllocCase& c = GetParam();
    kbtest::AdpcmStateGuard states;
    CountingHeap heap;
    // Installed before anything is opened, so that the records made by open come from this heap
    // and are counted in it.
    ASSERT_EQ(Streamer_SetAllocator(counting_alloc, nullptr, counting_free, &heap), STREAMER_OK);
    CaseMovie movie;
    ASSERT_TRUE(write_case_movie(c, "host_heap_", &movie));
    Channels host;
    ASSERT_EQ(host.open(c, movie), STREAMER_OK);
    MovieStream* s = host.s;
    VideoHandle* video = host.video;
    SoundHandle* sound = host.sound;
    const int64_t records = heap.out;
    EXPECT_GT(records, 0) << "the records come from the host";

    // Taken before Streamer_InitStreaming, so the priming is held to zero requests too, unlike in
    // PumpAlloc.
    const int64_t before = heap.requests;
    Streamer_InitStreaming(s, video, sound);
    const int32_t total = Movie_GetTotalFrames(s);
    const int limit = 40 * total + 100;
    const Played first = play_to_end(s, video, sound, limit);
    EXPECT_TRUE(first.video_done && first.sound_done);
    // With 96 frames the seeks go to 48, 1, 95 and 0, starting from the end of the movie, so they
    // jump both backwards and forwards.
    for (int32_t frame : {total / 2, 1, total - 1, 0}) {
        EXPECT_EQ(Streamer_SeekToFrame(s, video, sound, frame), STREAMER_OK) << "seek to " << frame;
    }
    Streamer_ResetMovie(s, video, sound);
    const Played replay = play_to_end(s, video, sound, limit);
    EXPECT_EQ(replay.frames, total);
    EXPECT_EQ(heap.requests, before) << "streaming, seeking or rewinding asked the host for memory";

    host.shut_down();
    // Everything taken since the heap was installed must be back, including the records counted
    // after open.
    EXPECT_EQ(heap.out, 0) << "blocks not given back to the host";
}

INSTANTIATE_TEST_SUITE_P(Pump, PumpHostHeap, ::testing::ValuesIn(kAllocCases),
                         [](const ::testing::TestParamInfo<AllocCase>& i) { return std::string(i.param.name); });

}  // namespace
