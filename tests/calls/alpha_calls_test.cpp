// Alpha overlays and their application to channels, against the recording
// fake decoder.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <vector>

#include "calls/channel_calls_fixture.h"
#include "calls/fake_decoder.h"
#include "common/alloc.h"
#include "kinobex.h"

namespace {

using fake::word;
using Words = std::vector<intptr_t>;

// Every test has to free its overlays and shut down its channels before it returns, because the
// inherited TearDown fails on any live allocation.
class AlphaCalls : public kbtest::ChannelCalls {
protected:
    // Opening a channel leaves its own decoder calls on the record, so tests that count calls
    // clear it after their setup. Flags of 0 give a channel that refuses overlays, while 0x20 and
    // 0x30 give channels that accept them.
    static VideoHandle* channel(int32_t flags) { return open_channel(flags, {1, 2, 3, 4, 5, 6, 7, 8}); }
    static AlphaOverlay* overlay() {
        AlphaOverlay* o = Alpha_CreateEffects(11, 12);
        EXPECT_NE(o, nullptr);
        return o;
    }
};

TEST_F(AlphaCalls, CreateAsksTheExtendedLibraryForTheMapSize) {
    fake::config.map_required = 48;
    fake::config.map_width = 3;
    fake::config.map_height = 4;
    AlphaOverlay* o = Alpha_CreateEffects(-5, 77);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(fake::calls.size(), 1u);
    EXPECT_EQ(fake::calls[0].name, "EC_AlphaMapRequired");
    // The last two words are the addresses of the overlay's own fields, so the decoder's 3 and 4
    // land directly in width and height.
    EXPECT_EQ(fake::calls[0].args, (Words{-5, 77, word(&o->width), word(&o->height)}));

    EXPECT_EQ(o->effect_param_1, -5);
    EXPECT_EQ(o->effect_param_2, 77);
    EXPECT_EQ(Alpha_GetWidth(o), 3);
    EXPECT_EQ(Alpha_GetHeight(o), 4);
    EXPECT_EQ(Alpha_GetXPos(o), 0);
    EXPECT_EQ(Alpha_GetYPos(o), 0);
    EXPECT_EQ(o->applied, 0);
    EXPECT_EQ(o->map_param, 0);
    ASSERT_EQ(Alpha_GetBuffer(o), o->map_buffer);
    ASSERT_NE(o->map_buffer, nullptr);
    // An allocator may round a request up, so only the lower bound can be checked: the 48 bytes
    // the decoder reported.
    EXPECT_GE(malloc_usable_size(o->map_buffer), 48u);
    const std::vector<uint8_t> zeros(48, 0);
    EXPECT_EQ(std::memcmp(o->map_buffer, zeros.data(), 48), 0);
    Alpha_FreeEffects(o);
}

TEST_F(AlphaCalls, SizeNotStoredAndEmptyMap) {
    // The fake now leaves both size pointers untouched, so the zeros expected below have to come
    // from Alpha_CreateEffects itself.
    fake::config.store_map_size = false;
    fake::config.map_required = 0;
    AlphaOverlay* o = overlay();
    EXPECT_EQ(Alpha_GetWidth(o), 0);
    EXPECT_EQ(Alpha_GetHeight(o), 0);
    ASSERT_NE(Alpha_GetBuffer(o), nullptr) << "a zero-sized map still gets one byte";
    Alpha_FreeEffects(o);
}

TEST_F(AlphaCalls, AllocationFailureLeavesNothing) {
    for (int n : {1, 2}) {
        fake::calls.clear();
        // With n = 1 creation fails before the decoder is asked, so no call is recorded. With n =
        // 2 the size query has been made and the map's allocation fails; the overlay allocated
        // first must then be released for the live count to be 0.
        kb::alloc_fail_at(n);
        EXPECT_EQ(Alpha_CreateEffects(1, 2), nullptr) << "failing allocation " << n;
        kb::alloc_fail_at(0);
        EXPECT_EQ(kb::alloc_stats().live, 0);
        EXPECT_EQ(fake::calls.size(), n == 1 ? 0u : 1u);
    }
}

TEST_F(AlphaCalls, NoneIsAcceptedEverywhere) {
    EXPECT_EQ(Alpha_GetBuffer(nullptr), nullptr);
    EXPECT_EQ(Alpha_SetXPos(nullptr, 5), 0);
    EXPECT_EQ(Alpha_SetYPos(nullptr, 5), 0);
    EXPECT_EQ(Alpha_GetXPos(nullptr), 0);
    EXPECT_EQ(Alpha_GetYPos(nullptr), 0);
    EXPECT_EQ(Alpha_GetWidth(nullptr), 0);
    EXPECT_EQ(Alpha_GetHeight(nullptr), 0);
    Alpha_FreeEffects(nullptr);
    EXPECT_TRUE(fake::calls.empty());
}

TEST_F(AlphaCalls, PositionIsFixedWhileApplied) {
    AlphaOverlay* o = overlay();
    EXPECT_EQ(Alpha_SetXPos(o, -40), -40);
    EXPECT_EQ(Alpha_SetYPos(o, 25), 25);
    // Setting the flag by hand, with no channel involved, shows that the setters go by the
    // overlay's own field. A refused set returns the position still in force, here -40 instead of
    // 9.
    o->applied = 1;
    EXPECT_EQ(Alpha_SetXPos(o, 9), -40);
    EXPECT_EQ(Alpha_SetYPos(o, 9), 25);
    EXPECT_EQ(Alpha_GetXPos(o), -40);
    EXPECT_EQ(Alpha_GetYPos(o), 25);
    o->applied = 0;
    EXPECT_EQ(Alpha_SetXPos(o, 9), 9);
    Alpha_FreeEffects(o);
}

TEST_F(AlphaCalls, StandardChannelRefusesWith31BeforeLookingAtTheOverlay) {
    VideoHandle* video = channel(0);
    AlphaOverlay* o = overlay();
    fake::calls.clear();
    // An extended channel answers STREAMER_OK to a null overlay, so getting the refusal for null
    // as well shows that the channel type is checked first.
    for (AlphaOverlay* arg : {o, static_cast<AlphaOverlay*>(nullptr)}) {
        EXPECT_EQ(Streamer_AlphaApply(video, arg, 1), STREAMER_NOT_EXTENDED);
        EXPECT_EQ(Streamer_AlphaRemove(video, arg, 1), STREAMER_NOT_EXTENDED);
    }
    video->channel->alpha_applied = 1;
    EXPECT_EQ(Streamer_AlphaRemove(video, o, 1), STREAMER_NOT_EXTENDED);
    EXPECT_EQ(video->channel->alpha_applied, 1);
    EXPECT_EQ(o->applied, 0);
    EXPECT_TRUE(fake::calls.empty());
    Alpha_FreeEffects(o);
    Streamer_ShutDownVideo(video);
}

TEST_F(AlphaCalls, ApplyAndRemovePassTheOverlaysWordsOnce) {
    fake::config.map_width = 6;
    fake::config.map_height = 7;
    VideoHandle* video = channel(0x20);
    AlphaOverlay* o = overlay();
    Alpha_SetXPos(o, -3);
    Alpha_SetYPos(o, 14);
    o->map_param = 909;
    fake::calls.clear();

    EXPECT_EQ(Streamer_AlphaApply(video, o, 321), STREAMER_OK);
    EXPECT_EQ(Streamer_AlphaApply(video, o, 322), STREAMER_OK);  // already applied: nothing happens
    EXPECT_EQ(video->channel->alpha_applied, 1);
    EXPECT_EQ(o->applied, 1);
    EXPECT_EQ(Streamer_AlphaRemove(video, o, 654), STREAMER_OK);
    EXPECT_EQ(Streamer_AlphaRemove(video, o, 655), STREAMER_OK);  // nothing applied: nothing happens
    EXPECT_EQ(video->channel->alpha_applied, 0);
    EXPECT_EQ(o->applied, 0);

    void* work = video->channel->work_buffer;
    ASSERT_EQ(fake::calls.size(), 2u);
    EXPECT_EQ(fake::calls[0].name, "EC_AlphaMapApply");
    // The word 321 belongs to the first apply; the repeated one with 322 must not reach the
    // decoder. Position, size and map_param are read from the overlay at the time of the call.
    EXPECT_EQ(fake::calls[0].args, (Words{word(work), word(o->map_buffer), 321, -3, 14, 6, 7, 909}));
    EXPECT_EQ(fake::calls[1].name, "EC_AlphaMapRemove");
    EXPECT_EQ(fake::calls[1].args, (Words{word(work), word(o->map_buffer), 654}));
    Alpha_FreeEffects(o);
    Streamer_ShutDownVideo(video);
}

TEST_F(AlphaCalls, OverlayWithoutMapOrNoneIsIgnored) {
    VideoHandle* video = channel(0x20);
    AlphaOverlay* o = overlay();
    void* map = o->map_buffer;
    o->map_buffer = nullptr;
    fake::calls.clear();
    EXPECT_EQ(Streamer_AlphaApply(video, o, 1), STREAMER_OK);
    EXPECT_EQ(Streamer_AlphaApply(video, nullptr, 1), STREAMER_OK);
    EXPECT_EQ(video->channel->alpha_applied, 0);
    EXPECT_EQ(o->applied, 0);
    // Both flags are forced on because a removal with nothing applied does nothing anyway. This
    // way only the absent map or overlay can be what stops the call.
    video->channel->alpha_applied = 1;
    o->applied = 1;
    EXPECT_EQ(Streamer_AlphaRemove(video, o, 1), STREAMER_OK);
    EXPECT_EQ(Streamer_AlphaRemove(video, nullptr, 1), STREAMER_OK);
    EXPECT_EQ(video->channel->alpha_applied, 1);
    EXPECT_EQ(o->applied, 1);
    EXPECT_TRUE(fake::calls.empty());
    // The map goes back so that Alpha_FreeEffects can release it; otherwise the leak check in
    // TearDown would fail.
    o->map_buffer = map;
    Alpha_FreeEffects(o);
    Streamer_ShutDownVideo(video);
}

TEST_F(AlphaCalls, OneOverlayOnTwoChannelsAndRemovingAnother) {
    VideoHandle* v1 = channel(0x20);
    VideoHandle* v2 = channel(0x30);
    AlphaOverlay* a = overlay();
    AlphaOverlay* b = overlay();
    ASSERT_EQ(Streamer_AlphaApply(v1, a, 0), STREAMER_OK);
    // The overlay is already marked applied by v1, yet this apply goes through: the check for a
    // repeated apply looks at the channel's flag, not the overlay's.
    ASSERT_EQ(Streamer_AlphaApply(v2, a, 0), STREAMER_OK);
    EXPECT_EQ(v2->channel->alpha_applied, 1);

    EXPECT_EQ(Streamer_AlphaRemove(v1, a, 0), STREAMER_OK);
    // The overlay holds one flag, not a count of channels, so removal from v1 clears it although
    // v2 is still marked as having an overlay.
    EXPECT_EQ(a->applied, 0);
    EXPECT_EQ(v1->channel->alpha_applied, 0);
    EXPECT_EQ(v2->channel->alpha_applied, 1);

    // Removing B through the channel that holds A clears that channel and B only.
    VideoHandle* v3 = channel(0x20);
    ASSERT_EQ(Streamer_AlphaApply(v1, a, 0), STREAMER_OK);
    // B is applied through another channel first so that its flag is 1 and the clearing by v1 can
    // be seen.
    ASSERT_EQ(Streamer_AlphaApply(v3, b, 0), STREAMER_OK);
    fake::calls.clear();
    EXPECT_EQ(Streamer_AlphaRemove(v1, b, 5), STREAMER_OK);
    ASSERT_EQ(fake::calls.size(), 1u);
    // The decoder gets the map of the overlay passed in, B, together with v1's work buffer, even
    // though A was the one applied there.
    EXPECT_EQ(fake::calls[0].args, (Words{word(v1->channel->work_buffer), word(b->map_buffer), 5}));
    EXPECT_EQ(v1->channel->alpha_applied, 0);
    EXPECT_EQ(b->applied, 0);
    EXPECT_EQ(a->applied, 1);
    EXPECT_EQ(v3->channel->alpha_applied, 1);
    Streamer_ShutDownVideo(v3);

    Alpha_FreeEffects(a);
    Alpha_FreeEffects(b);
    Streamer_ShutDownVideo(v1);
    Streamer_ShutDownVideo(v2);
}

}  // namespace
