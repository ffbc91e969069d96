// Feeding the half-buffers: the steps of a request, completion and the
// callback, priming, the end of the sound, missing chunks, the jump after a
// compaction, and configurations the host got wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/adpcm.h"
#include "sound/sound_feed.h"
#include "stream/sound_cursor.h"
#include "support/sound_fixture.h"

namespace {

using kbtest::AdpcmStateGuard;
using kbtest::ChunkSpec;
using kbtest::SoundHost;
using kbtest::SoundStream;

using Bytes = std::vector<uint8_t>;

// The cursor at the start of chunk 0 with nothing primed: priming only uses
// chunks below scan_chunk.
void start_unprimed(SoundStream& st, SoundHost& host) {
    MovieStream* s = st.get();
    const int32_t scan = s->scan_chunk;
    s->scan_chunk = 0;
    sound_start(s, host.handle());
    s->scan_chunk = scan;
}

// Sound bytes [from, from + count) of chunk k as the fixture lays them down.
Bytes sound(int32_t k, int32_t from, int32_t count) {
    Bytes b;
    for (int32_t i = from; i < from + count; ++i) b.push_back(SoundStream::pattern(k, i));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

bool in_ptr_inside(MovieStream* s, SoundHost& host) {
    const uint8_t* p = host.channel()->in_ptr;
    return p >= s->buffer && p <= s->buffer + s->buffer_size;
}

// ---- One request, step by step ---------------------------------------------

struct StepCase {
    const char* name;
    int32_t half_size, out_per_in, raw, decode_bytes_max;
    std::vector<int32_t> sound_sizes;  // each chunk has 16 video bytes
    std::vector<int32_t> steps;        // input bytes each step consumes
    int32_t chunk_after, left_after;   // where the cursor stands when the half is complete
};

const StepCase kStepCases[] = {
    // 50, 50, 20 (moves to chunk 1, decode_bytes back to 50), 50, then 30 for
    // the 120 output bytes left.
    {"adpcm_800_50_chunks_120", 800, 4, 0, 50, {120, 120, 120}, {50, 50, 20, 50, 30}, 1, 40},
    {"raw_200_50_chunks_120", 200, 4, 1, 50, {120, 120, 120}, {50, 50, 20, 50, 30}, 1, 40},
    // The rest of chunk 0 equals decode_bytes: the chunk-end step finishes it
    // and moves on in the same step.
    {"rest_equals_step", 400, 4, 0, 50, {100, 100}, {50, 50}, 1, 100},
    // A chunk without sound is passed over by a step that decodes nothing.
    {"empty_chunk", 400, 4, 0, 50, {30, 0, 80}, {30, 0, 50, 20}, 2, 10},
};

class SoundFeedSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(SoundFeedSteps, ConsumesAndCompletesAsTheRulesSay) {
    AdpcmStateGuard guard;
    const StepCase& c = GetParam();
    std::vector<ChunkSpec> chunks;
    for (int32_t n : c.sound_sizes) chunks.push_back(ChunkSpec{16, n});
    SoundStream st(chunks);
    SoundHost host(c.half_size, c.out_per_in, c.raw, c.decode_bytes_max, 1);
    start_unprimed(st, host);
    SoundChannel* ch = host.channel();
    const int32_t width = c.raw ? 1 : 4;

    Streamer_SetSoundDecodeMode(host.handle(), 0);
    std::vector<int32_t> consumed;
    for (size_t step = 0; step < c.steps.size() + 2 && host.calls.empty(); ++step) {
        const int32_t left_before = ch->half_left;
        ASSERT_EQ(sound_step(st.get(), host.handle()), STREAMER_OK);
        const int32_t written = host.calls.empty() ? left_before - ch->half_left : left_before;
        consumed.push_back(written / width);
    }
    EXPECT_EQ(consumed, c.steps);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].mode, 0);
    EXPECT_EQ(ch->decode_mode, -1);
    EXPECT_EQ(ch->out_ptr, host.half(1));
    EXPECT_EQ(ch->half_left, c.half_size);
    EXPECT_EQ(ch->decode_bytes, c.decode_bytes_max);
    EXPECT_EQ(st.get()->sound_chunk, c.chunk_after);
    EXPECT_EQ(st.get()->sound_left, c.left_after);
    EXPECT_TRUE(host.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundFeedSteps, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

// ---- The halves over a whole movie ---------------------------------------------

// Four chunks of 120 raw sound bytes, halves of 100 bytes, steps of 30.
class SoundFeedMovie : public ::testing::Test {
protected:
    SoundStream st{{{16, 120}, {16, 120}, {16, 120}, {16, 120}}};
    SoundHost host{100, 1, 1, 30, 1};
    Bytes all = cat({sound(0, 0, 120), sound(1, 0, 120), sound(2, 0, 120), sound(3, 0, 120)});

    Bytes part(size_t from, size_t count) const { return Bytes(all.begin() + long(from), all.begin() + long(from + count)); }
};

TEST_F(SoundFeedMovie, PrimingFillsBothHalvesWithoutCallback) {
    sound_start(st.get(), host.handle());
    SoundChannel* ch = host.channel();
    EXPECT_EQ(host.half_bytes(0), part(0, 100));
    EXPECT_EQ(host.half_bytes(1), part(100, 100));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(ch->decode_mode, -1);
    EXPECT_EQ(ch->out_ptr, host.half(0));
    EXPECT_EQ(ch->half_left, 100);
    EXPECT_EQ(ch->decode_bytes, 30);
    EXPECT_EQ(st.get()->sound_chunk, 1);
    EXPECT_EQ(st.get()->sound_chunk_ptr, st.offset(1));
    EXPECT_EQ(st.get()->sound_left, 40);
    EXPECT_EQ(ch->in_ptr, st.buffer() + st.offset(1) + 16 + 80);
}

TEST_F(SoundFeedMovie, AlternatingRequestsPlayTheSoundInOrderThenSilence) {
    sound_start(st.get(), host.handle());
    int32_t result = -1;
    ASSERT_LE(kbtest::request(st.get(), host, 0, 100, &result), 100);
    EXPECT_EQ(result, STREAMER_OK);
    EXPECT_EQ(host.calls.back().half, part(200, 100));
    ASSERT_LE(kbtest::request(st.get(), host, 1, 100, &result), 100);
    EXPECT_EQ(host.calls.back().half, part(300, 100));

    // The last 80 bytes end the sound inside half 0: it is completed at once
    // and its tail is silence, not what the host's buffer held.
    ASSERT_LE(kbtest::request(st.get(), host, 0, 100, &result), 100);
    EXPECT_EQ(result, STREAMER_OK);
    EXPECT_EQ(host.calls.back().half, cat({part(400, 80), Bytes(20, 0)}));
    EXPECT_EQ(st.get()->sound_chunk, 4);

    // Every later request: a whole half of silence, the callback, 33.
    for (int32_t mode : {1, 0, 1}) {
        host.fill(0xEE);
        EXPECT_EQ(kbtest::request(st.get(), host, mode, 1, &result), 1);
        EXPECT_EQ(result, STREAMER_SOUND_ENDED);
        EXPECT_EQ(host.calls.back().mode, mode);
        EXPECT_EQ(host.calls.back().half, Bytes(100, 0));
        EXPECT_EQ(host.half_bytes(1 - mode), Bytes(100, 0xEE));
        EXPECT_EQ(host.channel()->decode_mode, -1);
    }
    EXPECT_EQ(host.calls.size(), 6u);
    EXPECT_TRUE(host.guards_intact());
}

TEST_F(SoundFeedMovie, SameHalfTwiceWritesTheSecondIntoTheOtherHalf) {
    sound_start(st.get(), host.handle());
    kbtest::request(st.get(), host, 0, 100);
    host.fill(0xEE);
    kbtest::request(st.get(), host, 0, 100);
    EXPECT_EQ(host.calls.back().mode, 0);
    EXPECT_EQ(host.half_bytes(1), part(300, 100));
    EXPECT_EQ(host.half_bytes(0), Bytes(100, 0xEE));
    EXPECT_EQ(host.channel()->out_ptr, host.half(1));
}

TEST_F(SoundFeedMovie, RequestMadeInsideTheCallbackIsLost) {
    sound_start(st.get(), host.handle());
    host.on_call = [](SoundHost& h) { Streamer_SetSoundDecodeMode(h.handle(), 1); };
    kbtest::request(st.get(), host, 0, 100);
    EXPECT_EQ(host.channel()->decode_mode, -1);
}

TEST_F(SoundFeedMovie, NoRequestMeansNoChange) {
    sound_start(st.get(), host.handle());
    for (int32_t mode : {-1, 2, -5, 1000}) {
        Streamer_SetSoundDecodeMode(host.handle(), mode);
        host.channel()->reserved_3 = 0;  // the host's word, never written by the library
        SoundChannel before;
        std::memcpy(&before, host.channel(), sizeof before);
        const MovieStream s_before = *st.get();
        const Bytes h0 = host.half_bytes(0), h1 = host.half_bytes(1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(sound_step(st.get(), host.handle()), STREAMER_OK);
        EXPECT_EQ(std::memcmp(&before, host.channel(), sizeof before), 0) << mode;
        EXPECT_EQ(st.get()->sound_chunk, s_before.sound_chunk);
        EXPECT_EQ(st.get()->sound_left, s_before.sound_left);
        EXPECT_EQ(st.get()->sound_chunk_ptr, s_before.sound_chunk_ptr);
        EXPECT_EQ(host.half_bytes(0), h0);
        EXPECT_EQ(host.half_bytes(1), h1);
    }
    EXPECT_TRUE(host.calls.empty());
}

// ---- Chunks not yet in the buffer ----------------------------------------------

TEST(SoundFeed, PrimingStopsAtTheChunksInTheBufferAndSilencesTheRest) {
    SoundStream st({{16, 100}, {16, 100}, {16, 100}});
    SoundHost host(120, 1, 1, 40, 1);
    st.get()->scan_chunk = 1;
    sound_start(st.get(), host.handle());
    // Half 0 takes all of chunk 0 and ends in silence; half 1 is not written
    // at all and is silent too.
    EXPECT_EQ(host.half_bytes(0), cat({sound(0, 0, 100), Bytes(20, 0)}));
    EXPECT_EQ(host.half_bytes(1), Bytes(120, 0));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.channel()->decode_mode, -1);
    EXPECT_EQ(host.channel()->out_ptr, host.half(0));

    // The first request writes from the start of half 0 once chunk 1 is in.
    st.get()->scan_chunk = 3;
    kbtest::request(st.get(), host, 0, 100);
    EXPECT_EQ(host.calls.back().half, cat({sound(1, 0, 100), sound(2, 0, 20)}));
}

TEST(SoundFeed, MissingChunkGetsSilenceAndTheCursorWaits) {
    SoundStream st({{16, 100}, {16, 100}, {16, 100}});
    SoundHost host(100, 1, 1, 40, 1);
    st.get()->scan_chunk = 1;
    sound_start(st.get(), host.handle());
    const uint8_t* in_before = host.channel()->in_ptr;

    int32_t result = -1;
    EXPECT_EQ(kbtest::request(st.get(), host, 0, 1, &result), 1);
    EXPECT_EQ(result, STREAMER_OK);
    EXPECT_EQ(host.calls.back().half, Bytes(100, 0));
    EXPECT_EQ(st.get()->sound_chunk, 1);
    EXPECT_EQ(st.get()->sound_left, 100);
    EXPECT_EQ(host.channel()->in_ptr, in_before);
    EXPECT_EQ(host.channel()->out_ptr, host.half(1));

    st.get()->scan_chunk = 3;
    kbtest::request(st.get(), host, 1, 100);
    EXPECT_EQ(host.calls.back().half, sound(1, 0, 100));
}

TEST(SoundFeed, PartlyWrittenHalfKeepsItsSoundAndTheHalvesAlternate) {
    SoundStream st({{16, 60}, {16, 60}, {16, 60}});
    SoundHost host(100, 1, 1, 40, 1);
    start_unprimed(st, host);
    host.fill(0xEE);
    st.get()->scan_chunk = 1;
    // 40, then the 20 left in chunk 0, then chunk 1 is missing.
    EXPECT_EQ(kbtest::request(st.get(), host, 0, 10), 3);
    EXPECT_EQ(host.calls.back().half, cat({sound(0, 0, 60), Bytes(40, 0)}));
    EXPECT_EQ(host.channel()->out_ptr, host.half(1));
    EXPECT_EQ(host.channel()->half_left, 100);
    EXPECT_EQ(host.channel()->decode_bytes, 40);

    st.get()->scan_chunk = 3;
    kbtest::request(st.get(), host, 1, 100);
    EXPECT_EQ(host.calls.back().half, cat({sound(1, 0, 60), sound(2, 0, 40)}));
}

TEST(SoundFeed, SilenceForTheOtherHalfLeavesTheCurrentOneAlone) {
    SoundStream st({{16, 100}, {16, 100}, {16, 100}});
    SoundHost host(100, 1, 1, 40, 1);
    st.get()->scan_chunk = 1;
    sound_start(st.get(), host.handle());  // half 0 holds chunk 0
    kbtest::request(st.get(), host, 1, 1);
    EXPECT_EQ(host.calls.back().mode, 1);
    EXPECT_EQ(host.half_bytes(1), Bytes(100, 0));
    EXPECT_EQ(host.half_bytes(0), sound(0, 0, 100));
    EXPECT_EQ(host.channel()->out_ptr, host.half(0));
}

// ---- The jump after a compaction ---------------------------------------------------

// Chunks of 20 video and 40 sound bytes in a 400-byte buffer. The cursor is
// in chunk 1 at 300; chunk 2 was being read at 360 when the tail from 370
// (one 10-byte frame counted) was moved to the buffer start: chunk 2 now
// starts at -10, its sound at 10, and chunk 3 follows at 50.
class SoundFeedCompaction : public ::testing::Test {
protected:
    SoundStream st{{{20, 40}, {20, 40}, {20, 40}, {20, 40}}, 400};
    SoundHost host{100, 1, 1, 25, 1};

    void SetUp() override {
        std::memset(st.buffer(), 0, 400);
        start_unprimed(st, host);
        MovieStream* s = st.get();
        s->sound_chunk = 1;
        s->sound_chunk_ptr = 300;
        s->sound_left = 40;
        host.channel()->in_ptr = st.buffer() + 320;
        st.put_sound(1, 320, 40);
    }

    void compact() {
        MovieStream* s = st.get();
        s->wrap_chunk_ptr = 360 - 370;
        s->wrap_sound_ptr = s->wrap_chunk_ptr + 20;
        s->sound_wrap_at = 370;
        s->wrap_chunk = 2;  // chunk 2 was being read when it moved
        st.put_sound(2, 10, 40);
        st.put_sound(3, 70, 40);
        s->scan_chunk = 4;
    }
};

TEST_F(SoundFeedCompaction, CursorContinuesInTheMovedChunk) {
    compact();
    kbtest::request(st.get(), host, 0, 100);
    EXPECT_EQ(host.calls.back().half, cat({sound(1, 0, 40), sound(2, 0, 40), sound(3, 0, 20)}));
    MovieStream* s = st.get();
    EXPECT_EQ(s->sound_wrap_at, s->buffer_end);
    EXPECT_EQ(s->sound_chunk, 3);
    EXPECT_EQ(s->sound_chunk_ptr, 50);
    EXPECT_EQ(s->sound_left, 20);
    EXPECT_EQ(host.channel()->in_ptr, st.buffer() + 90);
}

// The cursor entered chunk 2 while it was still being read at its old place;
// once it is complete in its moved copy, the sound is read there.
TEST_F(SoundFeedCompaction, CursorThatEnteredBeforeTheMoveReadsTheMovedCopy) {
    st.get()->scan_chunk = 2;
    kbtest::request(st.get(), host, 0, 100);
    EXPECT_EQ(host.calls.back().half, cat({sound(1, 0, 40), Bytes(60, 0)}));
    EXPECT_EQ(st.get()->sound_chunk, 2);
    EXPECT_TRUE(in_ptr_inside(st.get(), host));

    compact();
    kbtest::request(st.get(), host, 1, 100);
    EXPECT_EQ(host.calls.back().half, cat({sound(2, 0, 40), sound(3, 0, 40), Bytes(20, 0)}));
    EXPECT_EQ(st.get()->sound_wrap_at, st.get()->buffer_end);
}

// ---- Sound parts that do not fit -------------------------------------------------

struct BoundCase {
    const char* name;
    std::vector<ChunkSpec> chunks;
    int32_t buffer_size;  // 0: the chunks' bytes
    Bytes expected;       // the whole sound, read as far as chunk and buffer allow
};

const BoundCase kBoundCases[] = {
    {"sound_longer_than_chunk", {{10, 1000, 60}, {10, 50}}, 0, cat({sound(0, 0, 50), sound(1, 0, 50)})},
    {"sound_past_buffer_end", {{10, 50}, {10, 100}}, 100, cat({sound(0, 0, 50), sound(1, 0, 30)})},
    {"negative_sizes", {{-5, 20, 30}, {10, -3, 20}, {5, 10}}, 0, cat({sound(0, 0, 20), sound(2, 0, 10)})},
    {"chunk_outside_buffer", {{10, 20, 500}, {10, 20}}, 200, sound(0, 0, 20)},
    {"video_longer_than_chunk", {{90, 20, 40}, {10, 20}}, 0, sound(1, 0, 20)},
};

class SoundFeedBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SoundFeedBounds, ReadsOnlyInsideChunkAndBuffer) {
    const BoundCase& c = GetParam();
    SoundStream st(c.chunks, c.buffer_size);
    SoundHost host(200, 1, 1, 30, 1);
    start_unprimed(st, host);
    int32_t result = -1;
    for (int i = 0; i < 200 && host.calls.empty(); ++i) {
        if (i == 0) Streamer_SetSoundDecodeMode(host.handle(), 0);
        result = sound_step(st.get(), host.handle());
        ASSERT_TRUE(in_ptr_inside(st.get(), host)) << "step " << i;
    }
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(result, STREAMER_OK);
    Bytes want = c.expected;
    want.resize(200, 0);
    EXPECT_EQ(host.calls[0].half, want);
    EXPECT_GT(st.get()->sound_chunk, st.get()->header.last_chunk);
    EXPECT_TRUE(host.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundFeedBounds, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

// ---- Host limits violated ------------------------------------------------------------

struct LimitCase {
    const char* name;
    int32_t half_size, out_per_in, raw, decode_bytes_max, channels;
};

const LimitCase kLimitCases[] = {
    {"half_0", 0, 4, 0, 50, 1},
    {"half_1_adpcm", 1, 4, 0, 50, 1},
    {"half_1_raw", 1, 1, 1, 1, 1},
    {"half_6_stereo", 6, 4, 0, 50, 2},
    {"half_10_stereo", 10, 4, 0, 50, 2},
    {"raw_half_7_step_50", 7, 1, 1, 50, 1},
    {"step_0", 800, 4, 0, 0, 1},
    {"step_negative", 800, 4, 0, -3, 1},
    {"step_larger_than_half", 800, 4, 0, 500, 1},
    {"adpcm_out_per_in_1", 800, 1, 0, 50, 1},
    {"adpcm_out_per_in_0", 800, 0, 0, 50, 1},
    {"adpcm_out_per_in_negative", 800, -4, 0, 50, 2},
};

class SoundFeedLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SoundFeedLimits, StaysInsideTheHalvesAndAnswersEveryRequest) {
    AdpcmStateGuard guard;
    const LimitCase& c = GetParam();
    SoundStream st({{16, 300}, {16, 300}, {16, 300}});
    SoundHost host(c.half_size, c.out_per_in, c.raw, c.decode_bytes_max, c.channels);
    sound_start(st.get(), host.handle());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(host.guards_intact());
    bool ended = false;
    for (int r = 0; r < 8; ++r) {
        const int32_t mode = r % 2;
        int32_t result = -1;
        const size_t calls = host.calls.size();
        ASSERT_LE(kbtest::request(st.get(), host, mode, 4000, &result), 4000) << "request " << r;
        EXPECT_EQ(host.calls.size(), calls + 1);
        EXPECT_EQ(host.calls.back().mode, mode);
        EXPECT_EQ(host.channel()->decode_mode, -1);
        if (ended) {
            EXPECT_EQ(result, STREAMER_SOUND_ENDED);
        }
        ended = ended || result == STREAMER_SOUND_ENDED;
        ASSERT_TRUE(host.guards_intact()) << "request " << r;
        ASSERT_TRUE(in_ptr_inside(st.get(), host));
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundFeedLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// A half that has room left but not for one more input byte is closed with
// silence rather than waiting for a step that can never come.
TEST(SoundFeed, RemainderTooSmallForAByteIsSilence) {
    AdpcmStateGuard guard;
    SoundStream st({{16, 300}});
    SoundHost host(6, 4, 0, 50, 1);
    start_unprimed(st, host);
    EXPECT_EQ(kbtest::request(st.get(), host, 0, 10), 2);
    const Bytes half = host.calls.back().half;
    EXPECT_EQ(half[4], 0);
    EXPECT_EQ(half[5], 0);
    EXPECT_EQ(st.get()->sound_left, 299);
}

// ---- Decoder choice -------------------------------------------------------------------

struct DecoderCase {
    int32_t channels;
    bool stereo;
};

class SoundFeedDecoder : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(SoundFeedDecoder, ChannelsPickTheDecoder) {
    const DecoderCase& c = GetParam();
    SoundStream st({{16, 100}});
    Bytes expected(200);
    {
        AdpcmStateGuard reference;
        const Bytes in = sound(0, 0, 50);
        (c.stereo ? adpcm_decode_stereo : adpcm_decode_mono)(in.data(), expected.data(), 50);
    }
    AdpcmStateGuard guard;
    SoundHost host(200, 4, 0, 20, c.channels);
    start_unprimed(st, host);
    kbtest::request(st.get(), host, 0, 100);
    EXPECT_EQ(host.calls.back().half, expected);
    const AdpcmState untouched = c.stereo ? *adpcm_mono_state() : *adpcm_stereo_state(0);
    EXPECT_EQ(untouched.predictor, 0);
    EXPECT_EQ(untouched.index, 0);
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundFeedDecoder,
                         ::testing::Values(DecoderCase{0, false}, DecoderCase{1, false}, DecoderCase{2, true},
                                           DecoderCase{5, true}));

TEST(SoundFeed, RawCopiesBytesUnchanged) {
    uint8_t src[5] = {1, 2, 3, 254, 255};
    uint8_t dst[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(copy_raw_sound(dst, src, 5), 5);
    EXPECT_TRUE(std::equal(src, src + 5, dst));
    EXPECT_EQ(dst[5], 9);
}

// A count of no bytes, or below zero, copies nothing and is returned as it is.
TEST(SoundFeed, RawCopyOfNoBytesWritesNothing) {
    const uint8_t src[4] = {1, 2, 3, 4};
    for (int32_t count : {0, -1, -4096}) {
        uint8_t dst[4] = {9, 9, 9, 9};
        EXPECT_EQ(copy_raw_sound(dst, src, count), count);
        EXPECT_EQ(Bytes(dst, dst + 4), Bytes(4, 9)) << count;
    }
}

// A step of no bytes, or below zero, decodes nothing with any decoder and
// leaves the decoder states alone.
TEST(SoundFeed, StepOfNoBytesDecodesNothing) {
    struct Row {
        int32_t raw, channels;
    } rows[] = {{1, 1}, {0, 1}, {0, 2}};
    for (const Row& r : rows) {
        for (int32_t bytes : {0, -7}) {
            SCOPED_TRACE(std::to_string(r.raw) + "/" + std::to_string(r.channels) + " " + std::to_string(bytes));
            AdpcmStateGuard guard;
            adpcm_mono_state()->predictor = 100;
            adpcm_stereo_state(0)->predictor = 200;
            SoundHost host(64, r.raw ? 1 : 4, r.raw, 16, r.channels);
            const Bytes in(64, 0x77);
            SoundChannel* c = host.channel();
            c->in_ptr = const_cast<uint8_t*>(in.data());
            c->out_ptr = host.half(0);
            c->decode_bytes = bytes;
            EXPECT_EQ(decode_sound_step(host.handle()), 0);
            EXPECT_EQ(host.half_bytes(0), Bytes(64, 0xEE));
            EXPECT_EQ(adpcm_mono_state()->predictor, 100);
            EXPECT_EQ(adpcm_stereo_state(0)->predictor, 200);
        }
    }
}

// Without a channel there is no sound to step, follow or start: the stream's
// sound cursor stays where it was.
TEST(SoundFeed, NoChannelLeavesTheCursorAlone) {
    SoundStream st({{16, 100}, {16, 100}});
    MovieStream* s = st.get();
    s->sound_chunk = 1;
    s->sound_left = 42;
    SoundHandle empty{};
    for (SoundHandle* h : {static_cast<SoundHandle*>(nullptr), &empty}) {
        EXPECT_EQ(sound_step(s, h), STREAMER_OK);
        sound_follow_compaction(s, h);
        sound_start(s, h);
        EXPECT_EQ(s->sound_chunk, 1);
        EXPECT_EQ(s->sound_left, 42);
    }
    sound_start(nullptr, nullptr);
}

}  // namespace
