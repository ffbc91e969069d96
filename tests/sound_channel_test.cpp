// The sound channel's four calls: the words creation sets, the failures and
// what they leave allocated, the decode mode accessors and shut-down.
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "kinobex.h"

namespace {

// Does nothing; the tests need only a non-null callback whose address can be compared with the
// stored half_full_fn.
void KINOBEX_CALL ignore_half(SoundHandle*) {}

class SoundChannelTest : public ::testing::Test {
protected:
    // The tests compare live with absolute counts such as 2 and 0, so the counters are reset
    // before each one.
    void SetUp() override { kb::alloc_reset_stats(); }
    // TearDown also runs after an ASSERT has ended a test early, so an armed allocation failure
    // does not carry over into the next test.
    void TearDown() override { kb::alloc_fail_at(0); }
};

struct InitCase {
    const char* name;
    int32_t half_size, out_per_in, raw, decode_bytes_max, channels;
    // The expected step is decode_bytes_max times the expected out_per_in: 256 * 4 = 1024 for
    // adpcm_mono, but 300 * 1 = 300 for a raw case that passed 4.
    int32_t want_out_per_in, want_step_out_bytes;
};

const InitCase kInitCases[] = {
    {"adpcm_mono", 8192, 4, 0, 256, 1, 4, 1024},
    {"adpcm_stereo", 800, 4, 0, 50, 2, 4, 200},
    {"raw_forces_one_out_per_in", 4096, 4, 1, 300, 2, 1, 300},
    {"raw_any_nonzero", 100, 4, -7, 10, 0, 1, 10},
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class SoundChannelInit : public SoundChannelTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(SoundChannelInit, SetsEveryWordItOwns) {
    const InitCase& c = GetParam();
    SoundHandle* h = nullptr;
    ASSERT_EQ(Streamer_InitSound(ignore_half, &h, c.half_size, c.out_per_in, c.raw, c.decode_bytes_max, c.channels),
              STREAMER_OK);
    ASSERT_NE(h, nullptr);
    const SoundChannel* ch = h->channel;
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->out_per_in, c.want_out_per_in);
    EXPECT_EQ(ch->step_out_bytes, c.want_step_out_bytes);
    EXPECT_EQ(ch->decode_bytes_max, c.decode_bytes_max);
    // The two running counts start full: decode_bytes at its maximum and half_left at the whole
    // half.
    EXPECT_EQ(ch->decode_bytes, c.decode_bytes_max);
    EXPECT_EQ(ch->half_size, c.half_size);
    EXPECT_EQ(ch->half_left, c.half_size);
    EXPECT_EQ(ch->raw, c.raw);
    EXPECT_EQ(ch->channels, c.channels);
    EXPECT_EQ(ch->decode_mode, 0);
    EXPECT_EQ(ch->reserved_1, 1);
    EXPECT_EQ(ch->reserved_2, 1);
    for (int32_t w : ch->reserved_words) EXPECT_EQ(w, 0);
    EXPECT_EQ(ch->half_full_fn, &ignore_half);
    EXPECT_EQ(kb::alloc_stats().live, 2);  // the handle and the record
    EXPECT_EQ(Streamer_ShutDownSound(h), STREAMER_OK);
    EXPECT_EQ(kb::alloc_stats().live, 0);
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundChannelInit, ::testing::ValuesIn(kInitCases),
                         [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST_F(SoundChannelTest, NoCallbackIsRefusedAndStoresNoHandle) {
    // A non-null junk value, never dereferenced: finding nullptr afterwards proves that the failed
    // call overwrote the caller's pointer.
    SoundHandle* h = reinterpret_cast<SoundHandle*>(uintptr_t(0x1234));
    EXPECT_EQ(Streamer_InitSound(nullptr, &h, 800, 4, 0, 50, 1), STREAMER_NO_CALLBACK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(kb::alloc_stats().live, 0);
}

// The first allocation is the handle, the second the record.
class SoundChannelAllocFailure : public SoundChannelTest, public ::testing::WithParamInterface<int> {};

TEST_P(SoundChannelAllocFailure, ReleasesWhatItGotAndStoresNoHandle) {
    SoundHandle* h = reinterpret_cast<SoundHandle*>(uintptr_t(0x1234));
    // With 2 the handle has already been allocated when the record fails, so a live count of 0
    // shows that the handle was released again.
    kb::alloc_fail_at(uint64_t(GetParam()));
    EXPECT_EQ(Streamer_InitSound(ignore_half, &h, 800, 4, 0, 50, 1), STREAMER_NO_SOUND_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(kb::alloc_stats().live, 0);
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundChannelAllocFailure, ::testing::Values(1, 2));

TEST_F(SoundChannelTest, DecodeModeStoresAnyValue) {
    SoundHandle* h = nullptr;
    ASSERT_EQ(Streamer_InitSound(ignore_half, &h, 800, 4, 0, 50, 1), STREAMER_OK);
    // Negative modes are stored too, so a -1 read back can be a real mode as well as the
    // null-handle result.
    for (int32_t mode : {1, 0, -1, 2, -5, 1000}) {
        EXPECT_EQ(Streamer_SetSoundDecodeMode(h, mode), STREAMER_OK);
        EXPECT_EQ(Streamer_GetSoundDecodeMode(h), mode);
        EXPECT_EQ(h->channel->decode_mode, mode);
    }
    Streamer_ShutDownSound(h);
}

TEST_F(SoundChannelTest, NullHandles) {
    EXPECT_EQ(Streamer_SetSoundDecodeMode(nullptr, 1), STREAMER_NULL_HANDLE);
    EXPECT_EQ(Streamer_GetSoundDecodeMode(nullptr), -1);
    EXPECT_EQ(Streamer_ShutDownSound(nullptr), STREAMER_NULL_HANDLE);
}

TEST_F(SoundChannelTest, ShutDownWithoutRecordReleasesOnlyTheBlock) {
    SoundHandle* h = nullptr;
    ASSERT_EQ(Streamer_InitSound(ignore_half, &h, 800, 4, 0, 50, 1), STREAMER_OK);
    // Keep the record's address before the handle loses it: shut-down then frees just the handle,
    // live stays at 1, and the test must release the record itself.
    SoundChannel* record = h->channel;
    h->channel = nullptr;
    EXPECT_EQ(Streamer_ShutDownSound(h), STREAMER_OK);
    EXPECT_EQ(kb::alloc_stats().live, 1);
    kb::release(record);
}

}  // namespace
