// The video channel's call sites into the decoder library, its records and
// its behaviour when allocations fail, against the recording fake decoder.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "calls/channel_calls_fixture.h"
#include "calls/fake_decoder.h"
#include "common/alloc.h"
#include "kinobex.h"
#include "video/video_channel.h"

namespace {

using fake::word;
using Words = std::vector<intptr_t>;

// Distinct decoder words so a swapped argument shows.
constexpr StreamerWord P2 = 1002, P3 = 1003, P4 = 1004, P5 = 1005, P6 = 1006, P7 = 1007, P8 = 1008, P9 = 1009;
// These two go to the BufferRequired call but are not kept: the channel stores 0 in
// decoder_param_11 and word P9 in decoder_param_12, so 1011 or 1012 in a record or a start call
// means that arguments were mixed up.
constexpr StreamerWord R11 = 1011, R12 = 1012;
constexpr size_t kEntries[3] = {16384, 76800, 262144};

class VideoCalls : public kbtest::ChannelCalls {
protected:
    static StreamerStatus init(VideoHandle** out, int32_t flags) {
        return Streamer_InitVideo(out, P2, P3, P4, P5, P6, P7, P8, P9, flags, R11, R12);
    }
    // A channel whose opening calls are cleared, so a test sees only its own.
    static VideoHandle* create(int32_t flags) {
        VideoHandle* video = open_channel(flags, {P2, P3, P4, P5, P6, P7, P8, P9}, R11, R12);
        // Creation itself records a BufferRequired call; left in, it would upset the exact call
        // counts and indexes the tests check.
        fake::calls.clear();
        return video;
    }
};

// Every entry of the table holds the fill value and the block is at least as
// large as the entries (and, bit 0x10 clear, not the doubled size).
void expect_table(const void* table, size_t entries) {
    ASSERT_NE(table, nullptr);
    const uint32_t* t = static_cast<const uint32_t*>(table);
    size_t wrong = 0;
    // Mismatches are summed and checked once, since a doubled third table has 524288 entries and a
    // check per entry could report each of them.
    for (size_t i = 0; i < entries; ++i) wrong += t[i] != 0x0000FFFFu;
    EXPECT_EQ(wrong, 0u);
    // The usable size may exceed the request, hence a range and not an exact size: 16384 entries
    // need at least 65536 bytes and must stay below 131072. The call needs the pointer malloc
    // gave, so a table must start at the very beginning of its block.
    const size_t usable = malloc_usable_size(const_cast<void*>(table));
    EXPECT_GE(usable, entries * 4);
    EXPECT_LT(usable, entries * 8);
}

// Bit 0x20 of flags picks the library and is cleared from the stored flags; bit 0x10 stays and
// doubles the tables. So 0x2F is stored as 0x0F with scale 1, and -1 keeps every bit but 0x20,
// with scale 2.
struct CreationCase {
    int32_t flags;
    const char* library;  // the BufferRequired that must be called
    int32_t stored_flags;
    int32_t extended;
    size_t scale;
};

class VideoCreation : public VideoCalls, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(VideoCreation, StoresWordsChoosesLibraryAndFillsTables) {
    const CreationCase& c = GetParam();
    // The size the fake library will ask for; it must be set before init, which calls
    // BufferRequired while creating the channel.
    fake::config.buffer_required = 40;
    VideoHandle* video = nullptr;
    ASSERT_EQ(init(&video, c.flags), STREAMER_OK);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(kb::alloc_stats().allocations, 6u);  // handle, channel, three tables, work buffer

    ASSERT_EQ(fake::calls.size(), 1u);
    EXPECT_EQ(fake::calls[0].name, c.library);
    EXPECT_EQ(fake::calls[0].args, (Words{P2, P3, R11, R12}));

    const VideoChannel* ch = video->channel;
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(video->unused, 0);
    EXPECT_EQ(ch->flags, c.stored_flags);
    EXPECT_EQ(ch->extended, c.extended);
    EXPECT_EQ(ch->mapping_mode, 0);
    const Words params = {ch->decoder_param_1, ch->decoder_param_2, ch->decoder_param_3, ch->decoder_param_4,
                          ch->decoder_param_5, ch->decoder_param_6, ch->decoder_param_7, ch->decoder_param_8,
                          ch->decoder_param_11, ch->decoder_param_12};
    EXPECT_EQ(params, (Words{P2, P3, P4, P5, P6, P7, P8, P9, 0, P9}));
    for (int t = 0; t < 3; ++t) expect_table(ch->tables[t], kEntries[t] * c.scale);

    ASSERT_NE(ch->work_buffer, nullptr);
    EXPECT_GE(malloc_usable_size(ch->work_buffer), 40u);
    const std::vector<uint8_t> zeros(40, 0);
    EXPECT_EQ(std::memcmp(ch->work_buffer, zeros.data(), 40), 0);
    EXPECT_EQ(ch->frame_ptr, nullptr);
    EXPECT_EQ(ch->alpha_applied, 0);
    EXPECT_EQ(ch->format_word, 0);
    EXPECT_EQ(ch->reserved_10, 0);
    EXPECT_EQ(Streamer_ShutDownVideo(video), STREAMER_OK);
}

INSTANTIATE_TEST_SUITE_P(Flags, VideoCreation,
                         ::testing::Values(CreationCase{0x00, "SC_BufferRequired", 0x00, 0, 1},
                                           CreationCase{0x10, "SC_BufferRequired", 0x10, 0, 2},
                                           CreationCase{0x20, "EC_BufferRequired", 0x00, 1, 1},
                                           CreationCase{0x30, "EC_BufferRequired", 0x10, 1, 2},
                                           CreationCase{0x2F, "EC_BufferRequired", 0x0F, 1, 1},
                                           CreationCase{-1, "EC_BufferRequired", ~0x20, 1, 2}));

TEST_F(VideoCalls, ZeroSizedWorkBufferStillGetsOneByte) {
    fake::config.buffer_required = 0;
    VideoHandle* video = nullptr;
    ASSERT_EQ(init(&video, 0), STREAMER_OK);
    // A null work_buffer is how a channel looks after its work buffer could not be allocated, so a
    // size of 0 must still give a block.
    ASSERT_NE(video->channel->work_buffer, nullptr);
    EXPECT_GE(malloc_usable_size(video->channel->work_buffer), 1u);
    Streamer_ShutDownVideo(video);
}

// Allocation n of creation fails: 1 handle, 2 channel, 3..5 tables, 6 work buffer.
class VideoAllocFailure : public VideoCalls, public ::testing::WithParamInterface<int> {};

TEST_P(VideoAllocFailure, LeavesWhatTheResultPromises) {
    const int n = GetParam();
    VideoHandle* first = create(0);
    // Numbers run on from whatever was opened before, so the test measures from this one instead
    // of expecting a fixed value.
    const int32_t id_before = first->channel->channel_id;
    Streamer_ShutDownVideo(first);
    const int64_t live_before = kb::alloc_stats().live;

    VideoHandle* video = reinterpret_cast<VideoHandle*>(word(0x1234));  // must be overwritten
    kb::alloc_fail_at(n);
    const StreamerStatus status = init(&video, 0x30);
    kb::alloc_fail_at(0);

    if (n < 6) {
        EXPECT_EQ(status, STREAMER_NO_VIDEO_MEMORY);
        EXPECT_EQ(video, nullptr);
        EXPECT_EQ(kb::alloc_stats().live, live_before);
        EXPECT_TRUE(fake::calls.empty()) << "no decoder call before the channel exists";
    } else {
        // Losing the work buffer is not rolled back: the caller receives the channel together with
        // the error status and must still shut it down.
        EXPECT_EQ(status, STREAMER_NO_WORK_BUFFER);
        ASSERT_NE(video, nullptr);
        ASSERT_NE(video->channel, nullptr);
        EXPECT_EQ(video->channel->work_buffer, nullptr);
        EXPECT_EQ(video->channel->extended, 1);
        EXPECT_EQ(video->channel->flags, 0x10);
        for (int t = 0; t < 3; ++t) expect_table(video->channel->tables[t], kEntries[t] * 2);
        ASSERT_EQ(fake::calls.size(), 1u);
        EXPECT_EQ(fake::calls[0].name, "EC_BufferRequired");
        EXPECT_EQ(video->channel->channel_id, id_before + 1);
        Streamer_ShutDownVideo(video);
    }

    // A failed creation with nothing left took no number; one that returned 14 did.
    VideoHandle* next = create(0);
    // With id_before 7 the next channel gets 8 for n of 1 to 5, and 9 for n of 6, where the
    // incomplete channel holds 8.
    EXPECT_EQ(next->channel->channel_id, id_before + (n < 6 ? 1 : 2));
    Streamer_ShutDownVideo(next);
}

// Range leaves out its end, so n runs from 1 to 6.
INSTANTIATE_TEST_SUITE_P(EachStep, VideoAllocFailure, ::testing::Range(1, 7));

TEST_F(VideoCalls, ChannelIdsCountUp) {
    VideoHandle* a = create(0);
    VideoHandle* b = create(0x20);
    EXPECT_EQ(b->channel->channel_id, a->channel->channel_id + 1);
    Streamer_ShutDownVideo(a);
    VideoHandle* c = create(0);
    EXPECT_EQ(c->channel->channel_id, b->channel->channel_id + 1) << "shutting down gives no number back";
    Streamer_ShutDownVideo(b);
    Streamer_ShutDownVideo(c);
}

// The 17 words of a start call. Words 3 to 8 come from the current mappings and d8 is sent again
// as word 12; P2 and P3 are fixed here because SetVideoMappings does not take them. The channel's
// own address goes between the two map arguments.
Words start_words(const VideoChannel* c, StreamerWord d3, StreamerWord d4, StreamerWord d5, StreamerWord d6,
                  StreamerWord d7, StreamerWord d8, StreamerWord flags, StreamerWord map1, StreamerWord map2) {
    return {P2, P3, d3, d4, d5, d6, d7, d8, flags, word(c->work_buffer), 0, d8, map1, word(c), map2, 0, 0};
}

class VideoStart : public VideoCalls, public ::testing::WithParamInterface<bool> {};

TEST_P(VideoStart, MapVideoStartsTheChannelsLibraryWithCurrentWords) {
    const bool extended = GetParam();
    const char* start = extended ? "EC_Start" : "SC_Start";
    // Both values are stored as 0x11, so the two runs expect the same words and differ only in the
    // function called.
    VideoHandle* video = create(extended ? 0x31 : 0x11);
    const VideoChannel* c = video->channel;

    EXPECT_EQ(Streamer_MapVideo(video, 501, 502), STREAMER_OK);
    ASSERT_EQ(fake::calls.size(), 1u);
    EXPECT_EQ(fake::calls[0].name, start);
    EXPECT_EQ(fake::calls[0].args, start_words(c, P4, P5, P6, P7, P8, P9, 0x11, 501, 502));

    // New mappings replace words 3..8 and 12 and the flags (bit 0x20 kept in
    // the word), but not the library nor the tables.
    void* const tables[3] = {c->tables[0], c->tables[1], c->tables[2]};
    // 0x3A has bit 0x20 set, which here must not switch a plain channel to the EC functions: that
    // choice was made at creation. mapping_mode becomes 0xA, which is 0x3A without 0x30.
    EXPECT_EQ(Streamer_SetVideoMappings(video, 2002, 2003, 2004, 2005, 2006, 2007, 0x3A), STREAMER_OK);
    EXPECT_EQ(c->flags, 0x3A);
    EXPECT_EQ(c->mapping_mode, 0xA);
    EXPECT_EQ(c->extended, extended ? 1 : 0);
    EXPECT_EQ(c->decoder_param_12, 2007);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(c->tables[t], tables[t]);

    fake::calls.clear();
    Streamer_MapVideo(video, 601, 602);
    ASSERT_EQ(fake::calls.size(), 1u);
    EXPECT_EQ(fake::calls[0].name, start);
    EXPECT_EQ(fake::calls[0].args, start_words(c, 2002, 2003, 2004, 2005, 2006, 2007, 0x3A, 601, 602));
    Streamer_ShutDownVideo(video);
}

INSTANTIATE_TEST_SUITE_P(Libraries, VideoStart, ::testing::Bool());

TEST_F(VideoCalls, SetPixelFormatStoresLowBitsOnly) {
    VideoHandle* video = create(0);
    VideoChannel* c = video->channel;
    // A marker to show that the call does not write into this field.
    c->reserved_10 = 0xBEEF;
    EXPECT_EQ(Streamer_SetPixelFormat(video, 0x12345678, 0x1FF, 2, 3, 4, 5, 6, 7, -1), STREAMER_OK);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c);
    const std::vector<uint8_t> first(bytes, bytes + 10);
    // The arguments are cut to their low bits: 0x12345678 keeps 0x5678, stored as 0x78, 0x56 on a
    // little-endian machine, 0x1FF keeps 0xFF and -1 becomes 0xFF.
    EXPECT_EQ(first, (std::vector<uint8_t>{0x78, 0x56, 0xFF, 2, 3, 4, 5, 6, 7, 0xFF}));
    EXPECT_EQ(c->format_word, 0x5678);
    EXPECT_EQ(c->reserved_10, 0xBEEF);
    EXPECT_EQ(c->decoder_param_1, P2);
    EXPECT_TRUE(fake::calls.empty());
    Streamer_ShutDownVideo(video);
}

class VideoFrameCall : public VideoCalls, public ::testing::WithParamInterface<bool> {};

TEST_P(VideoFrameCall, PassesDataBehindRecordHeaderAndTheMap) {
    const bool extended = GetParam();
    VideoHandle* video = create(extended ? 0x20 : 0);
    VideoChannel* c = video->channel;
    uint8_t record[32] = {4, 0, 0, 0, 32, 0, 0, 0};
    // The cursor is set to the start of the record; the decode call skips the eight header bytes
    // itself.
    c->frame_ptr = record;

    EXPECT_EQ(VideoChannel_DecodeFrame(video, nullptr, 701, 702, 703), 0);
    AlphaOverlay* overlay = Alpha_CreateEffects(1, 1);
    ASSERT_NE(overlay, nullptr);
    // Creating the overlay recorded a call at index 1, between the two frames; with it gone,
    // calls[1] is the second frame.
    fake::calls.erase(fake::calls.begin() + 1, fake::calls.end());  // drop EC_AlphaMapRequired
    // The map goes with the frame whether the overlay is applied or not.
    EXPECT_EQ(VideoChannel_DecodeFrame(video, overlay, 801, 802, 803), 0);

    const char* frame = extended ? "EC_Frame" : "SC_Frame";
    ASSERT_EQ(fake::calls.size(), 2u);
    EXPECT_EQ(fake::calls[0].name, frame);
    // word(c->tables) is the address of the channel's array of three pointers, not of a table.
    // Without an overlay the map word is 0.
    EXPECT_EQ(fake::calls[0].args, (Words{word(record + 8), 701, word(c->tables), word(c->work_buffer), 0, 702,
                                          703, 0}));
    EXPECT_EQ(fake::calls[1].name, frame);
    EXPECT_EQ(fake::calls[1].args, (Words{word(record + 8), 801, word(c->tables), word(c->work_buffer),
                                          word(overlay->map_buffer), 802, 803, 0}));
    EXPECT_EQ(c->frame_ptr, record) << "the pump moves the cursor, not the decode call";
    Alpha_FreeEffects(overlay);
    Streamer_ShutDownVideo(video);
}

INSTANTIATE_TEST_SUITE_P(Libraries, VideoFrameCall, ::testing::Bool());

TEST_F(VideoCalls, ShutDownAcceptsNoneAndReleasesEverything) {
    EXPECT_EQ(Streamer_ShutDownVideo(nullptr), STREAMER_OK);
    VideoHandle* video = create(0x30);
    // With no other block live, the channel accounts for exactly six, and shutdown must release
    // those six; the null call before adds nothing to the count.
    EXPECT_EQ(kb::alloc_stats().live, 6);
    EXPECT_EQ(Streamer_ShutDownVideo(video), STREAMER_OK);
    EXPECT_EQ(kb::alloc_stats().releases, 6u);
    // create cleared the list, so an empty one shows that shutdown makes no decoder call.
    EXPECT_TRUE(fake::calls.empty());
}

}  // namespace
