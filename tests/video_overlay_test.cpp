// Alpha maps of the extended stand-in decoder, applied through the library:
// blended into every picture written while applied, clipped to the picture.
#include <gtest/gtest.h>

#include <tuple>

#include "kinobex_decoder.h"
#include "support/video_fixture.h"

namespace {

using namespace kbtest;  // the video fixture, its pixel formats and frame kinds

// The map is smaller than the picture on both sides, so a map placed inside leaves plain pixels
// around it that must stay untouched.
constexpr int32_t W = 24, H = 16;
constexpr int32_t MW = 5, MH = 4;

// Adding 127 before the division rounds to the nearest value: over 255, under 0 and alpha 128 give
// (32640 + 127) / 255 = 128. Alpha 0 returns `under` exactly and alpha 255 returns `over`.
uint32_t blend(uint32_t over, uint32_t under, uint32_t alpha) { return (over * alpha + under * (255 - alpha) + 127) / 255; }

// A map with fully clear, fully opaque and partial pixels.
void paint_map(AlphaOverlay* overlay) {
    uint32_t* map = static_cast<uint32_t*>(Alpha_GetBuffer(overlay));
    // Indexing by (x + y) % 5 shifts the alphas by one each row, so every row holds all five. Red
    // follows the column and green the row, so a map drawn a pixel off shows up. At x = 2, y = 1
    // the word is 0x40503CC3: alpha 64, red 80, green 60, blue 0xC3.
    const uint32_t alphas[] = {0, 255, 128, 64, 200};
    for (int32_t y = 0; y < MH; ++y)
        for (int32_t x = 0; x < MW; ++x)
            map[y * MW + x] = alphas[(x + y) % 5] << 24 | uint32_t(40 * x) << 16 | uint32_t(60 * y) << 8 | 0xC3;
}

// The picture at the format's depth with the map blended in at (ox, oy).
uint32_t expected(const Picture& p, const AlphaOverlay* overlay, int32_t ox, int32_t oy, int32_t x, int32_t y,
                  uint16_t format) {
    const uint8_t* c = p.at(x, y);
    // The picture's components go through at_depth before blending, while the map's enter at their
    // full 8 bits. Packing into the output format comes last, after the blend.
    const uint32_t r = kbtest::at_depth(c[0]), g = kbtest::at_depth(c[1]), b = kbtest::at_depth(c[2]);
    // Position within the map, negative left of it or above it. With ox = -2 the picture's column
    // 0 shows map column 2. Even ox = -2000000000 gives at most 2000000023 here, which fits in
    // int32_t.
    const int32_t mx = x - ox, my = y - oy;
    // A null overlay asks for the plain picture. The bounds must be checked before the map is
    // indexed below, since most picture pixels lie outside it.
    if (!overlay || mx < 0 || my < 0 || mx >= MW || my >= MH) return kbtest::pack_pixel(r, g, b, format);
    const uint32_t m = static_cast<const uint32_t*>(overlay->map_buffer)[my * MW + mx];
    const uint32_t a = m >> 24;
    return kbtest::pack_pixel(blend(m >> 16 & 0xFF, r, a), blend(m >> 8 & 0xFF, g, a), blend(m & 0xFF, b, a), format);
}

// The place is given by the test, not read from the overlay, so a wrongly stored position counts
// as mismatches too.
int count_mismatches(const Surface& s, const Picture& p, const AlphaOverlay* overlay, int32_t ox, int32_t oy,
                     uint16_t format) {
    int wrong = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) wrong += s.pixel(x, y, format) != expected(p, overlay, ox, oy, x, y, format);
    return wrong;
}

// The frame decoded onto a surface of the picture's size, with `passed`
// handed along as the overlay.
Surface decoded(Channel& channel, const FrameRecord& frame, AlphaOverlay* passed, uint16_t format) {
    // Each call starts with a fresh surface, so a pixel the decoder fails to write cannot pass on
    // what an earlier frame left there.
    Surface s(W * static_cast<intptr_t>(kbtest::format_bytes(format)), H);
    channel.decode(frame, s, passed);
    return s;
}

class VideoOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        overlay_ = Alpha_CreateEffects(MW, MH);
        // A fatal failure in SetUp makes gtest skip the test body, so neither paint_map nor a test
        // works on a missing overlay.
        ASSERT_NE(overlay_, nullptr);
        paint_map(overlay_);
        p0_ = kbtest::test_picture(W, H, 11);
        p1_ = p0_;
        // p1_ differs from p0_ only in columns 0 to 5 of rows 0 to 4, so a delta frame from one to
        // the other has most of the picture unchanged.
        kbtest::fill_rect(p1_, 0, 0, 6, 5, 255, 255, 255);
    }
    void TearDown() override { Alpha_FreeEffects(overlay_); }

    AlphaOverlay* overlay_ = nullptr;
    Picture p0_, p1_;
};

TEST_F(VideoOverlay, MapSizeComesFromTheEffectWords) {
    EXPECT_EQ(Alpha_GetWidth(overlay_), MW);
    EXPECT_EQ(Alpha_GetHeight(overlay_), MH);
    for (auto [w, h] : {std::pair<StreamerWord, StreamerWord>{0, 4}, {4, -1}, {4097, 2}}) {
        // Starting at -1 shows that a refused size writes zeros to both sides, rather than leaving
        // them alone.
        int32_t mw = -1, mh = -1;
        EXPECT_EQ(EC_AlphaMapRequired(w, h, &mw, &mh), 0);
        EXPECT_EQ(mw, 0);
        EXPECT_EQ(mh, 0);
    }
    int32_t mw = 0, mh = 0;
    EXPECT_EQ(EC_AlphaMapRequired(3, 2, &mw, &mh), 3 * 2 * 4);
    EXPECT_EQ(EC_AlphaMapRequired(3, 2, nullptr, nullptr), 3 * 2 * 4);
}

// Where the map's top left pixel goes in the picture; negative values put it past the left or top
// edge.
struct Placement {
    const char* name;
    int32_t x, y;
};

class VideoOverlayPlacement : public VideoOverlay,
                              public ::testing::WithParamInterface<std::tuple<Placement, uint16_t>> {};

TEST_P(VideoOverlayPlacement, BlendsWhereTheMapLiesInIntraAndDeltaFrames) {
    const auto [place, format] = GetParam();
    Channel channel(W, H, true, format);
    ASSERT_TRUE(channel.ok());
    // The position is set before the map is applied, because an applied overlay refuses to move
    // (see MovedOverlayBlendsAtItsNewPlace).
    Alpha_SetXPos(overlay_, place.x);
    Alpha_SetYPos(overlay_, place.y);
    ASSERT_EQ(Streamer_AlphaApply(channel.handle(), overlay_, 0), STREAMER_OK);

    kbw::FrameEncoder encoder(W, H);
    const FrameRecord intra(encoder.encode_rgb(p0_.rgb.data(), FrameKind::kIntra));
    EXPECT_EQ(count_mismatches(decoded(channel, intra, overlay_, format), p0_, overlay_, place.x, place.y, format), 0);
    // The delta is coded against p0_, so it must follow the intra frame in both encoder and
    // channel. Had the first blend reached the kept picture, unchanged pixels under partial alpha
    // would be blended twice and mismatch.
    const FrameRecord delta(encoder.encode_rgb(p1_.rgb.data(), FrameKind::kDelta));
    EXPECT_EQ(count_mismatches(decoded(channel, delta, overlay_, format), p1_, overlay_, place.x, place.y, format), 0);
    Streamer_AlphaRemove(channel.handle(), overlay_, 0);
}

// The clipped cases keep a few map pixels in view: at (-2, -3) map columns 2 to 4 of row 3, at
// (21, 14) columns 0 to 2 of rows 0 and 1. At (3, -4) the map's last row falls on picture row -1,
// just out of view.
INSTANTIATE_TEST_SUITE_P(
    Positions, VideoOverlayPlacement,
    ::testing::Combine(::testing::Values(Placement{"inside", 7, 3}, Placement{"top_left_corner", 0, 0},
                                         Placement{"past_left_and_top", -2, -3},
                                         Placement{"past_right_and_bottom", 21, 14}, Placement{"wholly_outside", 30, 2},
                                         Placement{"far_outside", -2000000000, 5}, Placement{"wholly_above", 3, -4}),
                       ::testing::ValuesIn(kbtest::output_formats())),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + kbtest::format_name(std::get<1>(info.param));
    });

TEST_F(VideoOverlay, BlendsOnlyWhileAppliedAndPassedWithTheFrame) {
    Channel channel(W, H, true, kFormatXrgb8888);
    kbw::FrameEncoder encoder(W, H);
    const FrameRecord intra(encoder.encode_rgb(p0_.rgb.data(), FrameKind::kIntra));
    // A delta to the same picture leaves the kept picture as it was, so it can be decoded
    // repeatedly and p0_ stays the expected result.
    const FrameRecord same(encoder.encode_rgb(p0_.rgb.data(), FrameKind::kDelta));
    AlphaOverlay* other = Alpha_CreateEffects(MW, MH);
    // The second map has the same size and pixels as the applied one, so only its identity can
    // tell them apart.
    paint_map(other);
    // True when every pixel is p0_ with the map of `seen` blended in at (2, 2), or plain p0_ when
    // `seen` is null.
    const auto shows = [&](const FrameRecord& f, AlphaOverlay* passed, const AlphaOverlay* seen) {
        return count_mismatches(decoded(channel, f, passed, kFormatXrgb8888), p0_, seen, 2, 2, kFormatXrgb8888) == 0;
    };
    Alpha_SetXPos(overlay_, 2);
    Alpha_SetYPos(overlay_, 2);

    EXPECT_TRUE(shows(intra, overlay_, nullptr)) << "a map passed but not applied is not blended";
    ASSERT_EQ(Streamer_AlphaApply(channel.handle(), overlay_, 0), STREAMER_OK);
    EXPECT_TRUE(shows(same, overlay_, overlay_));
    EXPECT_TRUE(shows(same, nullptr, nullptr)) << "without its map the frame is plain";
    EXPECT_TRUE(shows(same, other, nullptr)) << "another map than the applied one is not read";
    Streamer_MapVideo(channel.handle(), 0, 0);  // a restart keeps the applied map
    // After the restart an intra frame is used, as it needs no earlier picture to build on.
    EXPECT_TRUE(shows(intra, overlay_, overlay_));
    ASSERT_EQ(Streamer_AlphaRemove(channel.handle(), overlay_, 0), STREAMER_OK);
    EXPECT_TRUE(shows(same, overlay_, nullptr));
    Alpha_FreeEffects(other);
}

TEST_F(VideoOverlay, KeptPictureIsNotBlended) {
    Channel channel(W, H, true, kFormatRgb565);
    kbw::FrameEncoder encoder(W, H);
    ASSERT_EQ(Streamer_AlphaApply(channel.handle(), overlay_, 0), STREAMER_OK);
    // The returned surface is dropped; this decode matters only for the picture it leaves in the
    // channel.
    decoded(channel, FrameRecord(encoder.encode_rgb(p0_.rgb.data(), FrameKind::kIntra)), overlay_, kFormatRgb565);
    Streamer_AlphaRemove(channel.handle(), overlay_, 0);
    // The delta codes nothing under the map's corner: it must show the plain picture there.
    const FrameRecord delta(encoder.encode_rgb(p1_.rgb.data(), FrameKind::kDelta));
    EXPECT_EQ(count_mismatches(decoded(channel, delta, overlay_, kFormatRgb565), p1_, nullptr, 0, 0, kFormatRgb565), 0);
}

TEST_F(VideoOverlay, MovedOverlayBlendsAtItsNewPlace) {
    Channel channel(W, H, true, kFormatXrgb8888);
    kbw::FrameEncoder encoder(W, H);
    const FrameRecord intra(encoder.encode_rgb(p0_.rgb.data(), FrameKind::kIntra));
    Alpha_SetXPos(overlay_, 1);
    ASSERT_EQ(Streamer_AlphaApply(channel.handle(), overlay_, 0), STREAMER_OK);
    // The setter returns the position in force after the call: still 1 while the map is applied,
    // and 15 once it has been removed.
    EXPECT_EQ(Alpha_SetXPos(overlay_, 15), 1);
    Streamer_AlphaRemove(channel.handle(), overlay_, 0);
    EXPECT_EQ(Alpha_SetXPos(overlay_, 15), 15);
    EXPECT_EQ(Alpha_SetYPos(overlay_, 9), 9);
    ASSERT_EQ(Streamer_AlphaApply(channel.handle(), overlay_, 0), STREAMER_OK);
    const Surface s = decoded(channel, intra, overlay_, kFormatXrgb8888);
    EXPECT_EQ(count_mismatches(s, p0_, overlay_, 15, 9, kFormatXrgb8888), 0);
    Streamer_AlphaRemove(channel.handle(), overlay_, 0);
}

TEST_F(VideoOverlay, StandardChannelIgnoresTheMap) {
    Channel channel(W, H, false, kFormatXrgb8888);
    kbw::FrameEncoder encoder(W, H);
    EXPECT_EQ(Streamer_AlphaApply(channel.handle(), overlay_, 0), STREAMER_NOT_EXTENDED);
    // Even a map recorded in its work buffer is not blended by the standard library.
    EC_AlphaMapApply(channel.channel()->work_buffer, overlay_->map_buffer, 0, 0, 0, MW, MH, 0);
    const FrameRecord intra(encoder.encode_rgb(p0_.rgb.data(), FrameKind::kIntra));
    const Surface s = decoded(channel, intra, overlay_, kFormatXrgb8888);
    // The null overlay here means the plain picture is expected, although the map was both
    // recorded and passed.
    EXPECT_EQ(count_mismatches(s, p0_, nullptr, 0, 0, kFormatXrgb8888), 0);
}

// A map recorded without its buffer, or with a side of no pixels or beyond
// the largest map, is not blended; without a work buffer apply and remove
// do nothing.
TEST_F(VideoOverlay, MapWithoutBufferOrPixelsIsNotBlended) {
    Channel channel(W, H, true, kFormatXrgb8888);
    kbw::FrameEncoder encoder(W, H);
    const FrameRecord intra(encoder.encode_rgb(p0_.rgb.data(), FrameKind::kIntra));
    struct Row {
        const char* name;
        bool with_map;
        StreamerWord width, height;
    } rows[] = {{"no buffer", false, MW, MH},
                {"no columns", true, 0, MH},
                {"no rows", true, MW, 0},
                {"negative side", true, MW, -MH},
                {"side beyond the largest", true, kbcodec::kMaxPictureSide + 1, MH}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        void* map = r.with_map ? overlay_->map_buffer : nullptr;
        // Calling this directly lets a row give sides that differ from the overlay's real ones.
        EXPECT_EQ(EC_AlphaMapApply(channel.channel()->work_buffer, map, 0, 0, 0, r.width, r.height, 0), 0);
        // The frame gets the same pointer that was just recorded, so a mismatch between the two
        // cannot be what keeps the picture plain.
        const Surface s = decoded(channel, intra, r.with_map ? overlay_ : nullptr, kFormatXrgb8888);
        EXPECT_EQ(count_mismatches(s, p0_, nullptr, 0, 0, kFormatXrgb8888), 0);
    }
    // The control: the same call with the map's own sides blends it.
    EC_AlphaMapApply(channel.channel()->work_buffer, overlay_->map_buffer, 0, 0, 0, MW, MH, 0);
    const Surface s = decoded(channel, intra, overlay_, kFormatXrgb8888);
    // Without this check the rows above would also pass if a map recorded by the direct call were
    // never blended at all.
    EXPECT_EQ(count_mismatches(s, p0_, overlay_, 0, 0, kFormatXrgb8888), 0);
    EXPECT_EQ(EC_AlphaMapApply(nullptr, overlay_->map_buffer, 0, 0, 0, MW, MH, 0), 0);
    EXPECT_EQ(EC_AlphaMapRemove(nullptr, overlay_->map_buffer, 0), 0);
    // The work buffer must let go of the map before TearDown frees the overlay.
    EC_AlphaMapRemove(channel.channel()->work_buffer, overlay_->map_buffer, 0);
}

}  // namespace
