// Pictures through the frame encoder, a video channel and the stand-in
// decoders: exact round trips, surfaces of every shape, and frames that are
// cut short or damaged.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "codec/codec.h"
#include "kinobex_decoder.h"
#include "support/video_fixture.h"

namespace {

using namespace kbtest;  // the video fixture, its pixel formats and frame kinds

// Every pixel of the picture as the format shows it, and nothing written
// beyond `columns` x `rows`.
void expect_surface(const Surface& s, const Picture& p, uint16_t format, int32_t columns, int32_t rows) {
    // The two checks complement each other: the first looks inside the given area, the second at
    // the bytes around it, so a picture drawn correctly but too wide still fails.
    EXPECT_EQ(pixels_differing(s, p, format, columns, rows), 0) << "pixels differing from the picture";
    EXPECT_EQ(bytes_outside(s, format, columns, rows), 0) << "bytes written outside the picture area";
}

// The frame decoded onto a surface of the picture's own size shows the
// picture, all of it.
void expect_decodes_to(Channel& channel, const FrameRecord& frame, const Picture& p, uint16_t format) {
    Surface s(p.width * static_cast<intptr_t>(format_bytes(format)), p.height);
    channel.decode(frame, s);
    expect_surface(s, p, format, p.width, p.height);
}

TEST(VideoFormat, SixBitComponentsRoundTrip) {
    // Expanding a 6-bit component to 8 bits and reducing it again must lose nothing, or pictures
    // would drift from what the encoder holds.
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(kbcodec::quantise_component(kbcodec::expand_component(static_cast<uint8_t>(c))), c);
    // The other direction does lose detail: 256 values share 64 levels, and each may move by 2 at
    // most. The two ends stay exact, so black and full white are kept.
    for (int v = 0; v < 256; ++v) EXPECT_NEAR(kbtest::at_depth(static_cast<uint8_t>(v)), v, 2);
    EXPECT_EQ(kbcodec::expand_component(0), 0);
    EXPECT_EQ(kbcodec::expand_component(63), 255);
}

// Runs for each output format with both values of the flag that Channel takes as its third
// argument.
class VideoRoundTrip : public ::testing::TestWithParam<std::tuple<uint16_t, bool>> {};

TEST_P(VideoRoundTrip, IntraThenDeltaFramesGiveThePicturesBack) {
    const auto [format, extended] = GetParam();
    constexpr int32_t W = 37, H = 23;
    Channel channel(W, H, extended, format);
    ASSERT_TRUE(channel.ok());
    // One encoder and one channel serve all three frames. A delta builds on the frame before it,
    // so the frames must be encoded and decoded in the same order.
    kbw::FrameEncoder encoder(W, H);

    Picture p0 = kbtest::test_picture(W, H, 1);
    Picture p1 = p0;
    // The 9 x 6 block, the 7 x 5 pixels left of the clipped one and the single pixel change at
    // most 54 + 35 + 1 = 90 of 851 pixels, which is why the delta can be held to half the size of
    // the intra frame.
    kbtest::fill_rect(p1, 5, 4, 9, 6, 250, 10, 90);     // a moved block: a run inside skips
    kbtest::fill_rect(p1, 30, 18, 20, 20, 0, 0, 0);      // clipped at the picture's corner
    // Flipping the top bit of green changes the pixel even after reduction to 6 bits, whatever it
    // held before.
    p1.at(0, 0)[1] ^= 0x80;                              // one literal at the very start
    const Picture pictures[] = {p0, p1, p1};
    const FrameKind kinds[] = {FrameKind::kIntra, FrameKind::kDelta, FrameKind::kDelta};

    size_t sizes[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const FrameRecord frame(encoder.encode_rgb(pictures[i].rgb.data(), kinds[i]));
        sizes[i] = frame.size();
        // Six bytes of padding follow each row: at 2 bytes a pixel the pitch is 74 + 6 = 80, at 4
        // bytes 148 + 6 = 154, which is not a multiple of the pixel size.
        const intptr_t pitch = W * static_cast<intptr_t>(kbtest::format_bytes(format)) + 6;
        // Each frame gets a new surface, so a delta must bring out the unchanged pixels too and
        // cannot rely on what an earlier frame left there.
        Surface surface(pitch, H);
        channel.decode(frame, surface);
        expect_surface(surface, pictures[i], format, W, H);
    }
    EXPECT_LT(sizes[1], sizes[0] / 2) << "a delta codes only what changed";
    // The 8 bytes are the record header that FrameRecord puts in front of the coded frame.
    EXPECT_EQ(sizes[2], 8 + kbcodec::kFrameHeaderBytes) << "an unchanged picture needs no operations";
}

INSTANTIATE_TEST_SUITE_P(FormatsAndLibraries, VideoRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kbtest::output_formats()), ::testing::Bool()));

TEST(VideoCodec, CountsBeyondOneOperationAreSplit) {
    constexpr int32_t W = 300, H = 250;  // 75000 pixels: more than one long count holds
    Channel channel(W, H, false, kFormatXrgb8888);
    ASSERT_TRUE(channel.ok());
    kbw::FrameEncoder encoder(W, H);
    Picture p{W, H, std::vector<uint8_t>(W * H * 3, 0)};
    kbtest::fill_rect(p, 0, 0, W, H, 12, 200, 64);
    const FrameRecord intra(encoder.encode_rgb(p.rgb.data(), FrameKind::kIntra));
    // The two headers take 8 + 12 = 20 bytes, so fewer than 20 are left for operations covering
    // 75000 pixels. That holds only if the single colour is coded as a few long runs.
    EXPECT_LT(intra.size(), 40u);
    expect_decodes_to(channel, intra, p, kFormatXrgb8888);

    // The 74999 pixels before this one are unchanged, so the skip must also be split, and the
    // pieces must add up exactly for the last pixel to be hit.
    p.at(W - 1, H - 1)[0] = 255;  // a long skip, then one pixel
    const FrameRecord delta(encoder.encode_rgb(p.rgb.data(), FrameKind::kDelta));
    expect_decodes_to(channel, delta, p, kFormatXrgb8888);
}

TEST(VideoCodec, XrgbInputWithPaddingCodesLikeRgb) {
    constexpr int32_t W = 19, H = 11;
    const Picture p = kbtest::test_picture(W, H, 3);
    // A row takes 19 * 4 + 8 = 84 bytes. The padding is filled with 0xEE, so an encoder that
    // ignored the stride would code wrong pixels.
    const size_t stride = W * 4 + 8;
    std::vector<uint8_t> xrgb(stride * H, 0xEE);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t* c = p.at(x, y);
            // The unused top byte is set to 0x7F rather than 0, so the comparison fails if it
            // finds its way into the coded colours.
            const uint32_t v = 0x7F000000u | uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
            std::memcpy(&xrgb[y * stride + x * 4], &v, 4);
        }
    // Two new encoders are used so that neither has a previous picture that could influence its
    // output.
    kbw::FrameEncoder a(W, H), b(W, H);
    EXPECT_EQ(a.encode(kbw::PictureView{xrgb.data(), stride, kbw::PictureLayout::kXrgb32}, FrameKind::kIntra),
              b.encode_rgb(p.rgb.data(), FrameKind::kIntra));
}

TEST(VideoCodec, EncoderRefusesUnusableSizes) {
    // Each side must lie between 1 and 4096. The list steps just outside at both ends, and the
    // check after the loop shows that 4096 itself is accepted.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {4097, 1}, {1, 4097}}) {
        kbw::FrameEncoder e(w, h);
        EXPECT_FALSE(e.valid());
        const uint8_t px[3] = {1, 2, 3};
        // A refused encoder returns no bytes at all. The buffer holds a single pixel, far less
        // than a picture of 4097 would need.
        EXPECT_TRUE(e.encode_rgb(px, FrameKind::kIntra).empty());
    }
    EXPECT_TRUE(kbw::FrameEncoder(4096, 1).valid());
}

class VideoSurface : public ::testing::TestWithParam<std::tuple<kbtest::SurfaceCase, uint16_t>> {};

TEST_P(VideoSurface, WritesOnlyInsideTheSurface) {
    const auto [c, format] = GetParam();
    constexpr int32_t W = 16, H = 10;
    const intptr_t bpp = static_cast<intptr_t>(kbtest::format_bytes(format));
    Channel channel(W, H, true, format);
    ASSERT_TRUE(channel.ok());
    kbw::FrameEncoder encoder(W, H);
    const Picture p = kbtest::test_picture(W, H, 5);
    const FrameRecord frame(encoder.encode_rgb(p.rgb.data(), FrameKind::kIntra));
    const intptr_t pitch = W * bpp + c.pitch_extra;
    // The memory is sized by alloc_rows while the decoder is told c.rows, so the two can differ
    // and a write past the permitted area shows up as a touched byte.
    Surface surface(pitch, c.alloc_rows);
    channel.decode(frame, surface.data(), pitch, c.rows);
    if (c.written_rows == 0) {
        EXPECT_TRUE(surface.all_untouched());
    } else {
        // The pitch can limit how many columns are visible, so the expected width is worked out
        // from the pitch and format instead of taken as W.
        expect_surface(surface, p, format, c.expected_columns(pitch, format), c.written_rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, VideoSurface,
                         ::testing::Combine(::testing::ValuesIn(kbtest::surface_cases(16, 10, 4, 30)),
                                            ::testing::ValuesIn(kbtest::output_formats())),
                         [](const auto& info) {
                             // GoogleTest needs unique parameter names made of letters, digits and
                             // underscores, so the shape and the format are joined by an
                             // underscore.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    kbtest::format_name(std::get<1>(info.param));
                         });

TEST(VideoCodec, NoSurfaceKeepsDecodingIntoTheWorkBuffer) {
    constexpr int32_t W = 12, H = 9;
    Channel channel(W, H, false, kFormatRgb565);
    kbw::FrameEncoder encoder(W, H);
    const Picture p0 = kbtest::test_picture(W, H, 7);
    Picture p1 = p0;
    kbtest::fill_rect(p1, 2, 2, 3, 3, 255, 255, 255);
    // The intra frame is decoded with no surface to show it. The delta that follows codes just the
    // 3 x 3 block, so the full picture can appear only if this call updated the work buffer.
    channel.decode(FrameRecord(encoder.encode_rgb(p0.rgb.data(), FrameKind::kIntra)), nullptr, W * 2, 0);
    const FrameRecord delta(encoder.encode_rgb(p1.rgb.data(), FrameKind::kDelta));
    expect_decodes_to(channel, delta, p1, kFormatRgb565);
}

TEST(VideoCodec, PixelFormatMayChangeBetweenFrames) {
    constexpr int32_t W = 8, H = 8;
    Channel channel(W, H, false, kFormatXrgb8888);
    kbw::FrameEncoder encoder(W, H);
    const Picture p = kbtest::test_picture(W, H, 2);
    const FrameRecord intra(encoder.encode_rgb(p.rgb.data(), FrameKind::kIntra));
    // Coded after the intra frame from the same picture, this delta changes no pixel. It can
    // therefore be decoded several times without altering the work buffer.
    const FrameRecord same(encoder.encode_rgb(p.rgb.data(), FrameKind::kDelta));
    expect_decodes_to(channel, intra, p, kFormatXrgb8888);

    // The next frame carries no changed pixels, yet the whole surface must appear in the new
    // format: the output is converted from the work buffer and not from the frame's operations.
    Streamer_SetPixelFormat(channel.handle(), kFormatRgb565, 0, 0, 0, 0, 0, 0, 0, 0);
    expect_decodes_to(channel, same, p, kFormatRgb565);

    Streamer_SetPixelFormat(channel.handle(), 7, 0, 0, 0, 0, 0, 0, 0, 0);  // no such layout: nothing written
    Surface s3(W * 4, H);
    channel.decode(same, s3);
    EXPECT_TRUE(s3.all_untouched());
}

// The frame call's own result tells what it made of a frame.
intptr_t frame_result(Channel& channel, const FrameRecord& frame, Surface& surface) {
    // Uses the channel's own tables and work buffer, so a call made here continues from the frames
    // decoded before it, just as channel.decode does.
    VideoChannel* c = channel.channel();
    return SC_Frame(frame.data(), reinterpret_cast<StreamerWord>(surface.data()), c->tables, c->work_buffer,
                    nullptr, surface.pitch(), surface.rows(), 0);
}

TEST(VideoCodec, FramesThatDoNotFitAreDroppedWhole) {
    constexpr int32_t W = 10, H = 6;
    Channel channel(W, H, false, kFormatXrgb8888);
    // The second encoder is one column wider, so its frames are well formed but state a size of 11
    // x 6 that does not match the channel's 10 x 6.
    kbw::FrameEncoder encoder(W, H), other(W + 1, H);
    const Picture p = kbtest::test_picture(W, H, 4);
    const std::vector<uint8_t> good = encoder.encode_rgb(p.rgb.data(), FrameKind::kIntra);
    const Picture q = kbtest::test_picture(W + 1, H, 8);

    std::vector<uint8_t> bad_marker = good, bad_kind = good;
    // Byte 1 belongs to the marker and byte 2 is the frame kind. The last bad frame is cut to 11
    // bytes, one short of the 12-byte coded header.
    bad_marker[1] = 'X';
    bad_kind[2] = 'P';
    const std::vector<std::vector<uint8_t>> bad = {
        other.encode_rgb(q.rgb.data(), FrameKind::kIntra), bad_marker, bad_kind,
        std::vector<uint8_t>(good.begin(), good.begin() + 11)};
    for (const auto& data : bad) {
        Surface s(W * 4, H);
        EXPECT_EQ(frame_result(channel, FrameRecord(data), s), kbcodec::kFrameBadHeader);
        EXPECT_TRUE(s.all_untouched());
    }
    Surface s(W * 4, H);
    // The good frame comes last on the same channel, which shows that the refused ones left it
    // able to decode.
    EXPECT_EQ(frame_result(channel, FrameRecord(good), s), kbcodec::kFrameDecoded);
    expect_surface(s, p, kFormatXrgb8888, W, H);
}

TEST(VideoCodec, NothingHappensBeforeTheDecoderIsStarted) {
    VideoHandle* video = nullptr;
    // Creating the channel does not start its decoder. The first call passes the channel's own
    // tables and work buffer, the second passes none, and both must report the same result.
    ASSERT_EQ(Streamer_InitVideo(&video, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0), STREAMER_OK);
    kbw::FrameEncoder encoder(4, 4);
    const Picture p = kbtest::test_picture(4, 4, 1);
    const FrameRecord frame(encoder.encode_rgb(p.rgb.data(), FrameKind::kIntra));
    Surface s(16, 4);
    EXPECT_EQ(SC_Frame(frame.data(), reinterpret_cast<StreamerWord>(s.data()), video->channel->tables,
                       video->channel->work_buffer, nullptr, 16, 4, 0),
              kbcodec::kFrameNotStarted);
    EXPECT_EQ(SC_Frame(frame.data(), reinterpret_cast<StreamerWord>(s.data()), nullptr, nullptr, nullptr, 16, 4, 0),
              kbcodec::kFrameNotStarted);
    EXPECT_TRUE(s.all_untouched());
    Streamer_ShutDownVideo(video);
}

// A start with sides its work buffer cannot be made for (none, negative,
// beyond 4096) leaves the decoder without a picture: the buffer is the state
// head alone, and a frame after such a start is not decoded. The same buffer
// started with usable sides decodes (without tables or channel: XRGB).
TEST(VideoCodec, StartWithUnusableSidesDecodesNothing) {
    kbw::FrameEncoder encoder(4, 4);
    const Picture p = kbtest::test_picture(4, 4, 1);
    const FrameRecord frame(encoder.encode_rgb(p.rgb.data(), FrameKind::kIntra));
    const StreamerWord sides[][2] = {{0, 4}, {4, 0}, {-4, 4}, {4, -4}, {4097, 4}, {4, 4097}, {0, 0}};
    // The byte count is rounded up to whole 8-byte words, so 100 bytes would take 13 words, and
    // the element type keeps the buffer aligned. The nonzero fill stands for memory that was never
    // cleared.
    std::vector<uint64_t> work((SC_BufferRequired(4, 4, 0, 0) + 7) / 8, 0xA5A5A5A5A5A5A5A5u);
    for (const auto& wh : sides) {
        SCOPED_TRACE(std::to_string(wh[0]) + " x " + std::to_string(wh[1]));
        // For unusable sides the required size is just the offset where the picture would begin.
        EXPECT_EQ(size_t(SC_BufferRequired(wh[0], wh[1], 0, 0)), kbcodec::kPictureOffset);
        // The buffer is large enough for the 4 x 4 frame that follows, so that frame is turned
        // down because of the sides given here and not for lack of room.
        SC_Start(wh[0], wh[1], 0, 0, 0, 0, 0, 0, 0, work.data(), 0, 0, 0, nullptr, 0, 0, 0);
        Surface s(16, 4);
        EXPECT_EQ(SC_Frame(frame.data(), reinterpret_cast<StreamerWord>(s.data()), nullptr, work.data(), nullptr, 16,
                           4, 0),
                  kbcodec::kFrameNotStarted);
        EXPECT_TRUE(s.all_untouched());
    }
    SC_Start(4, 4, 0, 0, 0, 0, 0, 0, 0, work.data(), 0, 0, 0, nullptr, 0, 0, 0);
    Surface s(16, 4);
    EXPECT_EQ(SC_Frame(frame.data(), reinterpret_cast<StreamerWord>(s.data()), nullptr, work.data(), nullptr, 16, 4, 0),
              kbcodec::kFrameDecoded);
    expect_surface(s, p, kFormatXrgb8888, 4, 4);
    // No frame data on a started decoder: nothing decoded, nothing written.
    Surface untouched(16, 4);
    // The null frame gets the same result as a decoder that was not started, although this one has
    // just decoded a picture.
    EXPECT_EQ(SC_Frame(nullptr, reinterpret_cast<StreamerWord>(untouched.data()), nullptr, work.data(), nullptr, 16, 4,
                       0),
              kbcodec::kFrameNotStarted);
    EXPECT_TRUE(untouched.all_untouched());
    // A start without a work buffer does nothing, and a frame without one is not decoded.
    SC_Start(4, 4, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, 0, 0);
    EXPECT_EQ(SC_Frame(frame.data(), reinterpret_cast<StreamerWord>(s.data()), nullptr, nullptr, nullptr, 16, 4, 0),
              kbcodec::kFrameNotStarted);
}

// An intra frame decodes pixel by pixel from black: the leading pixels match
// the picture and every pixel after them is still black. Returns how many
// match, or -1 when a later pixel was written.
int32_t matching_prefix(const Surface& s, const Picture& p, int32_t w, int32_t h) {
    // Turns a running pixel number into a position row by row: with a width of 13, pixel 15 is
    // column 2 of row 1.
    const auto pixel = [&](int32_t i) { return s.pixel(i % w, i / w, kFormatXrgb8888); };
    int32_t n = 0;
    while (n < w * h && pixel(n) == kbtest::expected_pixel(p.at(n % w, n / w), kFormatXrgb8888)) ++n;
    // Counting stopped at the first difference, so anything but black from there on was written
    // out of turn. A picture pixel that is itself black counts as matching whether or not it was
    // decoded.
    for (int32_t i = n; i < w * h; ++i)
        if (pixel(i) != 0) return -1;
    return n;
}

TEST(VideoCodec, CutFramesDecodeWhatTheyHoldAndReadNoFurther) {
    constexpr int32_t W = 13, H = 7;
    Channel channel(W, H, false, kFormatXrgb8888);
    kbw::FrameEncoder encoder(W, H);
    const Picture p = kbtest::test_picture(W, H, 9);
    const std::vector<uint8_t> full = encoder.encode_rgb(p.rgb.data(), FrameKind::kIntra);

    int32_t last_prefix = 0;
    // Tries each length from 0 to the full frame, both ends included, so cuts fall inside the
    // header, inside operations and between them.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The record ends at the cut while the coded header still claims the whole frame.
        const FrameRecord by_record(full.data(), cut);
        Surface s1(W * 4, H);
        const intptr_t r1 = frame_result(channel, by_record, s1);
        // The coded header claims only up to the cut while the record holds everything.
        std::vector<uint8_t> claimed = full;
        // Bytes 8 to 11 of the coded header hold the payload size, so a cut at 30 claims 30 - 12 =
        // 18 bytes. A cut inside the header cannot be expressed this way, and for those only the
        // shortened record is checked.
        if (cut >= kbcodec::kFrameHeaderBytes) {
            const uint32_t payload = static_cast<uint32_t>(cut - kbcodec::kFrameHeaderBytes);
            std::memcpy(&claimed[8], &payload, 4);
        }
        const FrameRecord by_header(claimed);
        Surface s2(W * 4, H);
        const intptr_t r2 = frame_result(channel, by_header, s2);

        if (cut < kbcodec::kFrameHeaderBytes) {
            EXPECT_EQ(r1, kbcodec::kFrameBadHeader);
            EXPECT_TRUE(s1.all_untouched());
            continue;
        }
        // Whichever of the two lengths is the shorter must win: both frames have to give the same
        // result here and the same number of pixels below.
        EXPECT_EQ(r1, r2);
        if (cut == full.size())
            EXPECT_EQ(r1, kbcodec::kFrameDecoded);
        else
            EXPECT_TRUE(r1 == kbcodec::kFrameDecoded || r1 == kbcodec::kFrameTruncated) << r1;
        const int32_t prefix = matching_prefix(s1, p, W, H);
        ASSERT_GE(prefix, 0) << "a pixel beyond the decoded ones was written";
        EXPECT_GE(prefix, last_prefix) << "more bytes never decode fewer pixels";
        // The second surface still has the missing bytes lying behind the claimed end, so a
        // decoder reading past its claim would show more pixels here than on the first.
        EXPECT_EQ(prefix, matching_prefix(s2, p, W, H));
        last_prefix = prefix;
    }
    EXPECT_EQ(last_prefix, W * H);

    // A record too short to hold even its own header holds no frame at all.
    uint8_t tiny[8 + kbcodec::kFrameHeaderBytes];
    // Both words are below 8, the size of the record header itself. The coded header copied in
    // behind them is a good one, so the refusal must come from these words, which lie just before
    // the pointer passed to SC_Frame.
    const uint32_t header_words[2] = {4, 5};
    std::memcpy(tiny, header_words, 8);
    std::memcpy(tiny + 8, full.data(), kbcodec::kFrameHeaderBytes);
    Surface s(W * 4, H);
    VideoChannel* c = channel.channel();
    EXPECT_EQ(SC_Frame(tiny + 8, reinterpret_cast<StreamerWord>(s.data()), c->tables, c->work_buffer, nullptr,
                       W * 4, H, 0),
              kbcodec::kFrameBadHeader);
}

TEST(VideoCodec, DamagedFramesStayInsideTheirBuffers) {
    constexpr int32_t W = 11, H = 9;
    Channel channel(W, H, true, kFormatRgb565);
    kbw::FrameEncoder encoder(W, H);
    const Picture p0 = kbtest::test_picture(W, H, 6);
    Picture p1 = p0;
    kbtest::fill_rect(p1, 1, 1, 4, 4, 9, 9, 9);
    const std::vector<uint8_t> frames[] = {encoder.encode_rgb(p0.rgb.data(), FrameKind::kIntra),
                                           encoder.encode_rgb(p1.rgb.data(), FrameKind::kDelta)};
    // The fixed seed gives the same damage in each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        // Even rounds damage the intra frame, odd rounds the delta. The work buffer is carried
        // along, so a delta may land on whatever earlier damage left there.
        std::vector<uint8_t> data = frames[round % 2];
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int f = 0; f < flips; ++f) {
            // Leave the marker and sizes mostly intact so the damage reaches the operations.
            const size_t at = rng() % 8 == 0 ? rng() % data.size()
                                             : kbcodec::kFrameHeaderBytes + rng() % (data.size() - kbcodec::kFrameHeaderBytes);
            data[at] = static_cast<uint8_t>(rng());
        }
        // About one round in four also cuts the frame to a random length, from empty to complete.
        if (rng() % 4 == 0) data.resize(rng() % (data.size() + 1));
        const FrameRecord frame(data);
        // The surface is smaller than the picture: 7 of its 9 rows, with a pitch of 22 + 3 = 25
        // bytes. What the pixels show is not checked, as damage may change them, but bytes 22 to
        // 24 of each row must stay untouched.
        Surface s(W * 2 + 3, H - 2);
        channel.decode(frame, s);
        for (intptr_t y = 0; y < H - 2; ++y)
            for (intptr_t x = W * 2; x < W * 2 + 3; ++x) ASSERT_TRUE(s.untouched(y * (W * 2 + 3) + x));
    }
    // The channel still decodes a good frame afterwards.
    expect_decodes_to(channel, FrameRecord(frames[0]), p0, kFormatRgb565);
}

TEST(VideoCodec, InvalidOperationStopsDecoding) {
    // The top two bits of an operation byte select the operation and the low six hold the count
    // less one: 0x41 is operation 1 with count 2, 0xC1 is operation 3. Components have 6 bits, so
    // 63 comes out as 255.
    constexpr int32_t W = 4, H = 1;
    Channel channel(W, H, false, kFormatXrgb8888);
    // Run of 2 red, then operation 3, then what would be a run of 2 white.
    const std::vector<uint8_t> data = {'K', 'V', 'I', 0, W, 0, H, 0, 10, 0, 0, 0,
                                       0x41, 63, 0, 0, 0xC1, 0x41, 63, 63, 63, 0};
    Surface s(W * 4, H);
    EXPECT_EQ(frame_result(channel, FrameRecord(data), s), kbcodec::kFrameTruncated);
    EXPECT_EQ(s.pixel(0, 0, kFormatXrgb8888), 0xFF0000u);
    EXPECT_EQ(s.pixel(1, 0, kFormatXrgb8888), 0xFF0000u);
    // The last two pixels keep the black an intra frame starts from. Had decoding gone on after
    // the invalid operation, the second run would have made them white.
    EXPECT_EQ(s.pixel(2, 0, kFormatXrgb8888), 0u);
    EXPECT_EQ(s.pixel(3, 0, kFormatXrgb8888), 0u);
}

}  // namespace
