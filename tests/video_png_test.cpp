// An authored picture through the encoder, a channel of the extended decoder
// with an overlay, written as a PNG file one can look at (where libpng is
// installed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef KINOBEX_HAVE_PNG
#include "support/png_writer.h"
#endif
#include "support/video_fixture.h"

namespace {

using kbtest::Picture;

#ifdef KINOBEX_HAVE_PNG
// The writer's files are PNG files that read back as the picture, rows and
// checksums included (the reader refuses a file whose CRC or Adler sum is
// wrong), at sizes with and without row padding to a word.
TEST(PngWriter, PicturesReadBackFromTheFile) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {2, 2}, {3, 2}, {17, 5}};
    std::filesystem::create_directories(KINOBEX_TEST_TMP);
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        std::vector<uint8_t> rgb(size_t(s.width) * s.height * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + 11);
        const std::string path = std::string(KINOBEX_TEST_TMP) + "/png_writer.png";
        ASSERT_TRUE(kbtest::write_png_rgb(path, rgb.data(), s.width, s.height));
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t head[8] = {};
        const size_t got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        ASSERT_EQ(got, sizeof head);
        EXPECT_EQ(std::memcmp(head, signature, sizeof head), 0);
        int w = 0, h = 0;
        EXPECT_EQ(kbtest::read_png_rgb(path, &w, &h), rgb);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
    }
}
#endif

// A small scene: sky, a sun, hills and a house.
Picture scene(int32_t w, int32_t h, int32_t sun_x) {
    Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* c = p.at(x, y);
            const double hill = h * 0.68 + 8 * std::sin(x * 0.06);
            const double dx = x - sun_x, dy = y - h * 0.25;
            if (y > hill) {
                c[0] = 40, c[1] = static_cast<uint8_t>(140 + (y * 60) / h), c[2] = 50;
            } else if (dx * dx + dy * dy < 14 * 14) {
                c[0] = 255, c[1] = 220, c[2] = 40;
            } else {
                c[0] = static_cast<uint8_t>(90 + y), c[1] = static_cast<uint8_t>(150 + y / 2), c[2] = 250;
            }
        }
    kbtest::fill_rect(p, 100, 60, 36, 28, 200, 60, 40);   // house
    kbtest::fill_rect(p, 112, 72, 10, 16, 90, 50, 20);    // door
    for (int32_t i = 0; i < 18; ++i) kbtest::fill_rect(p, 100 + i, 60 - i, 36 - 2 * i, 1, 120, 30, 30);  // roof
    return p;
}

TEST(VideoPng, DecodedFrameIsWrittenAsPng) {
    constexpr int32_t W = 160, H = 120;
    kbtest::Channel channel(W, H, true, kbcodec::kFormatXrgb8888);
    ASSERT_TRUE(channel.ok());
    AlphaOverlay* overlay = Alpha_CreateEffects(40, 24);
    ASSERT_NE(overlay, nullptr);
    // A half-transparent dark banner with a white frame, lower left.
    uint32_t* map = static_cast<uint32_t*>(Alpha_GetBuffer(overlay));
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 40; ++x)
            map[y * 40 + x] = (x < 2 || y < 2 || x >= 38 || y >= 22) ? 0xFFFFFFFFu : 0x90000000u;
    Alpha_SetXPos(overlay, 8);
    Alpha_SetYPos(overlay, 88);
    ASSERT_EQ(Streamer_AlphaApply(channel.handle(), overlay, 0), STREAMER_OK);

    kbw::FrameEncoder encoder(W, H);
    const Picture first = scene(W, H, 30);
    const Picture second = scene(W, H, 50);  // the sun has moved on
    kbtest::Surface surface(W * 4, H);
    channel.decode(kbtest::FrameRecord(encoder.encode_rgb(first.rgb.data(), kbw::FrameKind::kIntra)), surface, overlay);
    channel.decode(kbtest::FrameRecord(encoder.encode_rgb(second.rgb.data(), kbw::FrameKind::kDelta)), surface, overlay);
    Streamer_AlphaRemove(channel.handle(), overlay, 0);
    Alpha_FreeEffects(overlay);

    std::vector<uint8_t> rgb(W * H * 3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t v = surface.pixel(x, y, kbcodec::kFormatXrgb8888);
            uint8_t* c = &rgb[(y * W + x) * 3];
            c[0] = v >> 16 & 0xFF, c[1] = v >> 8 & 0xFF, c[2] = v & 0xFF;
        }
    // Outside the banner the frame is the second picture at 6 bits a component.
    EXPECT_EQ(surface.pixel(50, 30, kbcodec::kFormatXrgb8888), kbtest::expected_pixel(second.at(50, 30), 0));
    EXPECT_EQ(surface.pixel(30, 30, kbcodec::kFormatXrgb8888), kbtest::expected_pixel(second.at(30, 30), 0));

#ifdef KINOBEX_HAVE_PNG
    std::filesystem::create_directories(KINOBEX_TEST_TMP);
    const std::string path = std::string(KINOBEX_TEST_TMP) + "/video_frame.png";
    ASSERT_TRUE(kbtest::write_png_rgb(path, rgb.data(), W, H));
    // The file holds the frame as decoded, pixel for pixel.
    int read_w = 0, read_h = 0;
    EXPECT_EQ(kbtest::read_png_rgb(path, &read_w, &read_h), rgb);
    EXPECT_EQ(read_w, W);
    EXPECT_EQ(read_h, H);
#endif
}

}  // namespace
