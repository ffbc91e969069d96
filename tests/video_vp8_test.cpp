// VP8 frames (kind 'P' records) through a video channel and the stand-in
// decoders: the surface against libvpx's own decoded pictures converted here
// independently, hidden frames, damaged records, KV and VP8 frames in one
// channel, overlays, and a movie played through the public interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codec/codec.h"
#include "codec/cpu.h"
#include "codec/vp8/vp8_decoder.h"
#include "codec/yuv_output.h"
#include "kinobex_decoder.h"
#include "support/movie_fixture.h"
#include "support/video_fixture.h"
#include "tools/authoring/movie_writer.h"
#include "vp8/bt601_reference.h"
#include "vp8/vpx_corpus.h"

namespace {

using namespace kbtest;  // the video fixture, its pixel formats and frame kinds, and the libvpx corpus

// Compares what a channel writes for VP8 frames with libvpx's own pictures, converted to RGB by
// separate code here. Footage is encoded once and kept with the picture each packet shows; packets
// are wrapped in records, decoded onto a surface, and both the pixels and the bytes around them
// are checked. Inter frames build on the frames before them, so packets go in stream order from
// key frame 0, except where a missing reference is what is tested. Tests that need libvpx are
// skipped without it, while the conversion and work buffer checks still run.
#define SKIP_WITHOUT_VPX()                                                       \
    if (!kbtest::kHaveVpx) {                                                     \
        GTEST_SKIP() << "needs libvpx to encode and decode the frames";          \
    }

// ---- An independent BT.601 studio-range conversion ---------------------------

uint32_t reference_pixel(Rgb c, uint16_t format) {
    return kbtest::pack_pixel(static_cast<uint32_t>(c.r), static_cast<uint32_t>(c.g), static_cast<uint32_t>(c.b),
                              format);
}

// The chroma upsampled between the samples' centres (vp8/bt601_reference.h).
Rgb frame_rgb(const I420Frame& f, int32_t x, int32_t y) {
    return reference_rgb16(f.y[static_cast<size_t>(y) * f.width + x],
                           reference_chroma16(f.u.data(), f.chroma_width(), f.width, f.height, x, y),
                           reference_chroma16(f.v.data(), f.chroma_width(), f.width, f.height, x, y));
}

// ---- The row converters ------------------------------------------------------

TEST(Vp8Colour, ReferenceIsBt601StudioRange) {
    // Black, white and the primaries' studio-range codes.
    const struct {
        // The last two rows have luma outside 16 to 235 and must clamp to plain black and white.
        int32_t y, u, v;
        Rgb rgb;
    } known[] = {{16, 128, 128, {0, 0, 0}},  {235, 128, 128, {255, 255, 255}}, {81, 90, 240, {255, 0, 0}},
                 {145, 54, 34, {0, 255, 0}}, {41, 240, 110, {0, 0, 255}},      {0, 128, 128, {0, 0, 0}},
                 {255, 128, 128, {255, 255, 255}}};
    for (const auto& k : known) {
        const Rgb c = reference_rgb(k.y, k.u, k.v);
        // One step of slack, because the 8-bit codes are rounded themselves: the code for pure red
        // comes back as 254.
        EXPECT_NEAR(c.r, k.rgb.r, 1) << k.y << " " << k.u << " " << k.v;
        EXPECT_NEAR(c.g, k.rgb.g, 1) << k.y << " " << k.u << " " << k.v;
        EXPECT_NEAR(c.b, k.rgb.b, 1) << k.y << " " << k.u << " " << k.v;
    }
    // Within one step of the exact conversion everywhere.
    int off = 0;
    // Steps of 3 and 5 both land on 0 and on 255, so the extremes are among the 232544 colours
    // tried.
    for (int32_t y = 0; y < 256; y += 3)
        for (int32_t u = 0; u < 256; u += 5)
            for (int32_t v = 0; v < 256; v += 5) {
                // The formula in floating point, written out apart from bt601() so that a wrong
                // coefficient there shows: 1.402 is 2 * (1 - 0.299) and 1.772 is 2 * (1 - 0.114).
                const double ly = 255.0 / 219 * (y - 16), cs = 255.0 / 224;
                const double r = ly + cs * 1.402 * (v - 128);
                const double g = ly - cs * 1.772 * 0.114 / 0.587 * (u - 128) - cs * 1.402 * 0.299 / 0.587 * (v - 128);
                const double b = ly + cs * 1.772 * (u - 128);
                // Clamped like the reference but not rounded, so half a step of difference is
                // normal; the limit of 1 also leaves room for the rounded coefficients.
                const auto exact = [](double d) { return d < 0 ? 0.0 : d > 255 ? 255.0 : d; };
                const Rgb c = reference_rgb(y, u, v);
                off += std::fabs(c.r - exact(r)) > 1 || std::fabs(c.g - exact(g)) > 1 || std::fabs(c.b - exact(b)) > 1;
            }
    EXPECT_EQ(off, 0);
}

struct Converter {
    const char* name;
    const kbcodec::YuvRows* rows;
};

// The rows of every processor level this machine has.
std::vector<Converter> converters() {
    std::vector<Converter> out;
    for (int level = kbcodec::kCpuPortable; level <= kbcodec::cpu_detected_level(); ++level)
        out.push_back({kbcodec::cpu_level_name(level), kbcodec::yuv_rows_at(level)});
    return out;
}

// One row's input in buffers of their own, each starting `offset` bytes
// into its allocation and ending where it does, so that a read past the
// samples a row may read is caught (under ASan).
struct RowPlanes {
    std::vector<uint8_t> y, u, v, u_near, v_near;
    size_t y_at, u_at, v_at, u_near_at, v_near_at;
    kbcodec::YuvRowIn in(int32_t width) const {
        return {&y[y_at], &u[u_at], &v[v_at], &u_near[u_near_at], &v_near[v_near_at], width};
    }
};

// The rows of every level against the bilinear reference and each other:
// every width up to 70 and a few across the rows' chunks, the whole row
// and rows a narrower surface cuts (the filter still reaching the chroma
// column past the cut), each plane and the output at every offset in 32
// bytes, random samples and the extremes, and the other chroma row the
// same as the pixel's own (a picture's first and last rows).
TEST(Vp8Colour, RowConvertersMatchTheReferenceAndEachOther) {
    if (kbcodec::cpu_detected_level() == kbcodec::kCpuPortable)
        std::printf("no vector level here: checking the portable rows alone\n");
    std::mt19937 rng(601);
    std::vector<std::pair<int32_t, int>> widths;  // width, offsets tried
    for (int32_t w = 1; w <= 70; ++w) widths.push_back({w, 32});
    for (int32_t w : {100, 257, 2047, 2048, 2049, 2050, 2111, 4099}) widths.push_back({w, 3});
    for (const uint16_t format : kbtest::output_formats()) {
        const size_t bpp = kbtest::format_bytes(format);
        for (const auto& [width, offsets] : widths) {
            for (const int32_t count : {width, width - 1, width - 2, width / 2 + 1}) {
                if (count < 1 || (count < width - 2 && width > 70)) continue;
                for (int offset = 0; offset < offsets; ++offset) {
                    const int round = offset % 4;  // 0: extremes, 3: the other chroma row the same
                    // Pixel count - 1 reaches chroma column count / 2 (its right neighbour), where there is one.
                    const size_t chroma = static_cast<size_t>(std::min(count / 2, (width - 1) / 2) + 1);
                    const auto plane = [&](size_t n, int shift, size_t* at) {
                        *at = static_cast<size_t>(offset * shift % 32);
                        std::vector<uint8_t> p(*at + n);
                        for (size_t i = *at; i < p.size(); ++i)
                            p[i] = round == 0 ? static_cast<uint8_t>((rng() & 1) * 255) : static_cast<uint8_t>(rng());
                        return p;
                    };
                    RowPlanes planes;
                    planes.y = plane(static_cast<size_t>(count), 1, &planes.y_at);
                    planes.u = plane(chroma, 5, &planes.u_at);
                    planes.v = plane(chroma, 7, &planes.v_at);
                    planes.u_near = round == 3 ? planes.u : plane(chroma, 9, &planes.u_near_at);
                    planes.v_near = round == 3 ? planes.v : plane(chroma, 11, &planes.v_near_at);
                    if (round == 3) planes.u_near_at = planes.u_at, planes.v_near_at = planes.v_at;
                    const kbcodec::YuvRowIn in = planes.in(width);

                    std::vector<uint8_t> want(count * bpp);
                    for (int32_t x = 0; x < count; ++x) {
                        const double u =
                            0.75 * reference_across(in.u, width, x) + 0.25 * reference_across(in.u_near, width, x);
                        const double v =
                            0.75 * reference_across(in.v, width, x) + 0.25 * reference_across(in.v_near, width, x);
                        const uint32_t p = reference_pixel(
                            reference_rgb16(in.y[x], int32_t(std::lround(16 * u)), int32_t(std::lround(16 * v))),
                            format);
                        std::memcpy(&want[x * bpp], &p, bpp);
                    }
                    const size_t out_at = static_cast<size_t>(offset * 3 % 32);
                    for (const Converter& c : converters()) {
                        SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(format) + " width " +
                                     std::to_string(width) + " count " + std::to_string(count) + " offset " +
                                     std::to_string(offset));
                        std::vector<uint8_t> out(out_at + count * bpp + 40, 0xA5);
                        c.rows->row[format](in, out.data() + out_at, count);
                        int wrong = 0;
                        for (int32_t x = 0; x < count; ++x)
                            wrong += std::memcmp(&out[out_at + x * bpp], &want[x * bpp], bpp) != 0;
                        ASSERT_EQ(wrong, 0);
                        for (size_t i = 0; i < out.size(); ++i) {
                            if (i < out_at || i >= out_at + count * bpp) {
                                ASSERT_EQ(out[i], 0xA5) << "written outside the row at " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

// ---- Records and channels ----------------------------------------------------

// The frame call's own result.
intptr_t frame_result(Channel& channel, bool extended, const FrameRecord& frame, Surface& surface,
                      AlphaOverlay* overlay = nullptr) {
    // Calls the library's entry with the channel's own tables and work buffer, so the decoder's
    // state carries on from the frames before. Callers pass the same `extended` the channel was
    // made with.
    VideoChannel* c = channel.channel();
    auto call = extended ? EC_Frame : SC_Frame;
    return call(frame.data(), reinterpret_cast<StreamerWord>(surface.data()), c->tables, c->work_buffer,
                overlay ? overlay->map_buffer : nullptr, surface.pitch(), surface.rows(), 0);
}

// The surface shows `f` in `columns` x `rows` (with `overlay`'s map blended
// in at its position when given) and nothing was written elsewhere.
void expect_vp8_surface(const Surface& s, const I420Frame& f, uint16_t format, int32_t columns, int32_t rows,
                        const AlphaOverlay* overlay = nullptr) {
    int wrong = 0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x) {
            Rgb c = frame_rgb(f, x, y);
            if (overlay) {
                // Place inside the map, by the overlay's own position and size; pixels outside the
                // map keep the plain picture.
                const int32_t mx = x - overlay->x_pos, my = y - overlay->y_pos;
                if (mx >= 0 && my >= 0 && mx < overlay->width && my < overlay->height) {
                    const uint32_t m = static_cast<const uint32_t*>(overlay->map_buffer)[my * overlay->width + mx];
                    const int32_t a = static_cast<int32_t>(m >> 24);
                    // Rounds to nearest, as in the KV overlay tests: over 200, under 10, alpha 64
                    // gives (12800 + 1910 + 127) / 255 = 58.
                    const auto blend = [a](int32_t over, int32_t under) { return (over * a + under * (255 - a) + 127) / 255; };
                    // Blended at eight bits a component and packed afterwards; blending RGB565
                    // values instead would give other pixels.
                    c = {blend(m >> 16 & 0xFF, c.r), blend(m >> 8 & 0xFF, c.g), blend(m & 0xFF, c.b)};
                }
            }
            wrong += s.pixel(x, y, format) != reference_pixel(c, format);
        }
    EXPECT_EQ(wrong, 0) << "pixels differing from libvpx's picture";
    // Catches writes that the pixel loop cannot see, such as those into the padding of a row or
    // into rows below.
    EXPECT_EQ(bytes_outside(s, format, columns, rows), 0) << "bytes written outside the picture area";
}

// Footage encoded once per settings, with the pictures libvpx shows for it
// by packet.
struct Clip {
    int32_t width, height;
    std::vector<kbtest::VpxPacket> packets;
    // Hidden packets have no entry, so at() must only be asked for packets that show a picture.
    std::map<size_t, I420Frame> shown;  // packet index -> the picture it shows
};

const Clip& clip(bool hidden_frames) {
    // Encoding is slow, so each clip is made on first use and kept. A std::map does not move its
    // elements, so a reference handed out stays valid when the other clip is added.
    static std::map<bool, Clip> clips;
    auto it = clips.find(hidden_frames);
    if (it != clips.end()) return it->second;
    kbtest::VpxSettings s;
    // Odd sides: the last chroma column and row cover one pixel each.
    s.width = 37;
    s.height = 23;
    // Tests pick packets 0 to 3 by index and rely on packet 0 being the key frame and the others
    // being inter frames that each show a picture.
    s.frames = 5;
    s.seed = 3;
    if (hidden_frames) {
        // libvpx places an alt-ref frame only in pictures of some size and
        // groups of some length.
        s.width = 127;
        s.height = 97;
        s.frames = 20;
        s.seed = 7;
        // An alt-ref frame codes a later picture ahead of time as a hidden reference, so the
        // encoder needs to look ahead, here by 16 frames.
        s.auto_alt_ref = true;
        s.two_pass = true;
        s.lag_in_frames = 16;
    }
    Clip c{s.width, s.height, kbtest::vpx_encode(s), {}};
    // Each picture is filed under the packet that shows it, so hidden packets do not shift the
    // numbering.
    for (auto& shown : kbtest::vpx_decode_all(c.packets)) c.shown[shown.packet] = std::move(shown.frame);
    return clips[hidden_frames] = std::move(c);
}

// Packets go into one record in the order given, which must be stream order. Only pointers are
// gathered here; vp8_record copies the bytes.
FrameRecord record_of(const Clip& c, std::initializer_list<size_t> packets) {
    std::vector<const std::vector<uint8_t>*> frames;
    for (size_t p : packets) frames.push_back(&c.packets[p].data);
    return FrameRecord(vp8_record(c.width, c.height, frames));
}

// ---- The surface ---------------------------------------------------------------

class Vp8Surface : public ::testing::TestWithParam<std::tuple<kbtest::SurfaceCase, uint16_t, bool>> {};

// All packets go through one channel, also where the surface takes no rows, since each inter frame
// needs the one before it decoded.
TEST_P(Vp8Surface, EveryPictureAsLibvpxDecodedIt) {
    // Must come before clip(), which encodes with libvpx. GTEST_SKIP returns from the function it
    // stands in, so a helper function in place of the macro could not end the test.
    SKIP_WITHOUT_VPX();
    const auto [sc, format, extended] = GetParam();
    const Clip& c = clip(false);
    Channel channel(c.width, c.height, extended, format);
    ASSERT_TRUE(channel.ok());
    const intptr_t bpp = static_cast<intptr_t>(kbtest::format_bytes(format));
    const intptr_t pitch = c.width * bpp + sc.pitch_extra;
    for (size_t p = 0; p < c.packets.size(); ++p) {
        SCOPED_TRACE(p);
        // The rows allocated and the rows the decoder is told of are separate figures;
        // written_rows says how many it should then fill.
        Surface surface(pitch, sc.alloc_rows);
        channel.decode(record_of(c, {p}), surface.data(), pitch, sc.rows);
        if (sc.written_rows == 0) {
            EXPECT_TRUE(surface.all_untouched());
        } else {
            // Fatal, because at() below would throw for a packet without a picture.
            ASSERT_EQ(c.shown.count(p), 1u);
            expect_vp8_surface(surface, c.shown.at(p), format, sc.expected_columns(pitch, format), sc.written_rows);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Vp8Surface,
                         ::testing::Combine(::testing::ValuesIn(kbtest::surface_cases(37, 23, 5, 40)),
                                            ::testing::ValuesIn(kbtest::output_formats()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    kbtest::format_name(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_ec" : "_sc");
                         });

// The decoder library's kernels and rows are chosen when a channel starts,
// at the processor's level or the one the environment's KINOBEX_CPU_LEVEL
// caps it at (ctest runs these tests again at every level below the
// processor's that way).
TEST(Vp8Surface, StartsAtTheLevelInForce) {
    int want = kbcodec::cpu_detected_level();
    if (const char* cap = std::getenv("KINOBEX_CPU_LEVEL")) want = std::min(want, std::atoi(cap));
    Channel channel(37, 23, false, kFormatXrgb8888);
    ASSERT_TRUE(channel.ok());
    const auto* state = static_cast<const kbcodec::DecoderState*>(channel.channel()->work_buffer);
    EXPECT_EQ(state->cpu_level, want) << kbcodec::cpu_level_name(state->cpu_level);
}

// A format_word no layout has (the first past the table, one further on,
// the largest) writes no surface, for KV and VP8 frames alike, and the
// frames decode all the same.
TEST(Vp8Surface, UnknownLayoutOrNoSurfaceDecodesOnly) {
    SKIP_WITHOUT_VPX();
    const Clip& c = clip(false);
    const kbtest::Picture p0 = kbtest::test_picture(c.width, c.height, 4);
    kbtest::Picture p1 = p0;
    kbtest::fill_rect(p1, 5, 4, 9, 6, 20, 250, 90);
    for (const uint16_t word : {uint16_t(kbcodec::kOutputFormatCount), uint16_t(7), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(word);
        Channel channel(c.width, c.height, false, word);
        kbw::FrameEncoder encoder(c.width, c.height);
        Surface s(c.width * 4, c.height);
        EXPECT_EQ(frame_result(channel, false, FrameRecord(encoder.encode_rgb(p0.rgb.data(), FrameKind::kIntra)), s),
                  kbcodec::kFrameDecoded);
        EXPECT_EQ(frame_result(channel, false, record_of(c, {0}), s), kbcodec::kFrameDecoded);
        EXPECT_TRUE(s.all_untouched());
        // Decoded all the same: the next frame of each kind builds on them.
        Streamer_SetPixelFormat(channel.handle(), kFormatXrgb8888, 0, 0, 0, 0, 0, 0, 0, 0);
        Surface kv(c.width * 4, c.height);
        channel.decode(FrameRecord(encoder.encode_rgb(p1.rgb.data(), FrameKind::kDelta)), kv);
        EXPECT_EQ(pixels_differing(kv, p1, kFormatXrgb8888, c.width, c.height), 0);
        channel.decode(record_of(c, {1}), nullptr, c.width * 4, 0);
        Surface s2(c.width * 4, c.height);
        channel.decode(record_of(c, {2}), s2);
        expect_vp8_surface(s2, c.shown.at(2), kFormatXrgb8888, c.width, c.height);
    }
}

// ---- Hidden frames and damaged records -------------------------------------------

TEST(Vp8Records, HiddenFramesUpdateTheReferencesAndKeepTheSurface) {
    SKIP_WITHOUT_VPX();
    const Clip& c = clip(true);
    size_t hidden = 0;
    for (const auto& p : c.packets) hidden += p.invisible;
    // Without a hidden frame the rest would pass and prove nothing.
    ASSERT_GT(hidden, 0u) << "the encoder placed no alt-ref frame";

    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        // One packet a record: a hidden frame alone writes nothing.
        Channel alone(c.width, c.height, extended, kFormatXrgb8888);
        // Hidden frames in the record of the frame that shows next.
        Channel grouped(c.width, c.height, extended, kFormatXrgb8888);
        // Packets the grouped channel has not been given yet.
        std::vector<size_t> pending;
        for (size_t p = 0; p < c.packets.size(); ++p) {
            SCOPED_TRACE(p);
            Surface s(c.width * 4, c.height);
            EXPECT_EQ(frame_result(alone, extended, record_of(c, {p}), s), kbcodec::kFrameDecoded);
            if (c.packets[p].invisible) {
                EXPECT_TRUE(s.all_untouched());
                pending.push_back(p);
                // The lone channel has decoded this hidden frame already; the grouped one gets it
                // with the next frame that shows.
                continue;
            }
            expect_vp8_surface(s, c.shown.at(p), kFormatXrgb8888, c.width, c.height);
            // The shown packet goes last, so if packet 4 is hidden and 5 shows, the record holds 4
            // and then 5, and the surface must show 5.
            pending.push_back(p);
            std::vector<const std::vector<uint8_t>*> frames;
            for (size_t q : pending) frames.push_back(&c.packets[q].data);
            pending.clear();
            Surface g(c.width * 4, c.height);
            EXPECT_EQ(frame_result(grouped, extended, FrameRecord(vp8_record(c.width, c.height, frames)), g),
                      kbcodec::kFrameDecoded);
            expect_vp8_surface(g, c.shown.at(p), kFormatXrgb8888, c.width, c.height);
        }
    }
}

// kRecordCut and kStrayBytes hand over fewer bytes than the header promises. kLengthPastPayload
// and kPayloadBytesCut change a length in a record whose bytes are all there. The last two put a
// bad frame behind correct lengths.
enum class Damage { kRecordCut, kLengthPastPayload, kPayloadBytesCut, kStrayBytes, kTwoByteFrame, kBadStartCode };

struct DamageCase {
    const char* name;
    Damage damage;
    bool good_frame_first;  // the damaged part follows an intact frame 1
    // kFrameBadHeader when nothing in the record decoded, kFrameTruncated when an intact frame
    // came before the damage.
    intptr_t result;
};
// googletest finds this through the type's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Vp8Damage : public ::testing::TestWithParam<DamageCase> {};

// Frame 0 has been shown; the damaged record holds (frame 1 and) a broken
// frame: what precedes the damage is decoded and shown, nothing after it.
TEST_P(Vp8Damage, DecodesWhatPrecedesTheDamageAndKeepsTheLastPicture) {
    SKIP_WITHOUT_VPX();
    const DamageCase& d = GetParam();
    const Clip& c = clip(false);
    const int32_t W = c.width, H = c.height;
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        Channel channel(W, H, extended, kFormatXrgb8888);
        Surface s0(W * 4, H);
        ASSERT_EQ(frame_result(channel, extended, record_of(c, {0}), s0), kbcodec::kFrameDecoded);

        // The broken frame is the one due next in the stream, so its place in the order is not
        // what makes it fail.
        const size_t broken_packet = d.good_frame_first ? 2 : 1;
        std::vector<uint8_t> broken = c.packets[broken_packet].data;
        if (d.damage == Damage::kTwoByteFrame) broken.resize(2);
        // Taken from packet 0, since only a key frame has a start code. It follows a three-byte
        // frame tag, so byte 3 is its first byte, and 9d becomes 62.
        if (d.damage == Damage::kBadStartCode) broken = c.packets[0].data, broken[3] ^= 0xFF;  // a key frame's 9d 01 2a
        std::vector<const std::vector<uint8_t>*> frames;
        if (d.good_frame_first) frames.push_back(&c.packets[1].data);
        frames.push_back(&broken);
        std::vector<uint8_t> data = vp8_record(W, H, frames);
        // The broken frame is last in the record, so its bytes run to the end and its length word
        // lies in the four bytes before it.
        const size_t broken_at = data.size() - broken.size();  // the broken frame's bytes
        size_t record_bytes = data.size();
        switch (d.damage) {
            case Damage::kRecordCut:
                // Half of the broken frame is missing, while both the payload size and the frame's
                // length still count all of it.
                record_bytes = broken_at + broken.size() / 2;
                break;
            case Damage::kLengthPastPayload: {
                // Claims a single byte more than the payload holds, the smallest overrun there is.
                const uint32_t n = static_cast<uint32_t>(broken.size() + 1);
                std::memcpy(&data[broken_at - 4], &n, 4);
                break;
            }
            case Damage::kPayloadBytesCut: {
                // Here the bytes are all present, but the payload ends in the middle of the frame,
                // so the decoder has to go by the header and not by what lies behind it.
                const uint32_t payload = static_cast<uint32_t>(broken_at + broken.size() / 2 - kbcodec::kFrameHeaderBytes);
                std::memcpy(&data[8], &payload, 4);
                break;
            }
            case Damage::kStrayBytes:  // only part of a length word
                // Leaves three of the four bytes of the broken frame's length word.
                record_bytes = broken_at - 1;
                break;
            default:
                break;
        }
        Surface s1(W * 4, H);
        EXPECT_EQ(frame_result(channel, extended, FrameRecord(data.data(), record_bytes), s1), d.result);
        if (d.good_frame_first) {
            expect_vp8_surface(s1, c.shown.at(1), kFormatXrgb8888, W, H);
        } else {
            EXPECT_TRUE(s1.all_untouched()) << "a record that decoded nothing writes nothing";
        }
        // The decoder kept exactly the frames that decoded: the next frame
        // builds on them as libvpx's did.
        const size_t next = d.good_frame_first ? 2 : 1;
        // The packet due next now comes whole. Its picture is right only if the damaged record
        // neither advanced the references too far nor spoiled them.
        Surface s2(W * 4, H);
        EXPECT_EQ(frame_result(channel, extended, record_of(c, {next}), s2), kbcodec::kFrameDecoded);
        expect_vp8_surface(s2, c.shown.at(next), kFormatXrgb8888, W, H);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, Vp8Damage,
    ::testing::Values(DamageCase{"record_cut", Damage::kRecordCut, false, kbcodec::kFrameBadHeader},
                      DamageCase{"record_cut_after_a_frame", Damage::kRecordCut, true, kbcodec::kFrameTruncated},
                      DamageCase{"length_past_payload", Damage::kLengthPastPayload, false, kbcodec::kFrameBadHeader},
                      DamageCase{"length_past_payload_after_a_frame", Damage::kLengthPastPayload, true,
                                 kbcodec::kFrameTruncated},
                      DamageCase{"payload_bytes_cut", Damage::kPayloadBytesCut, false, kbcodec::kFrameBadHeader},
                      DamageCase{"payload_bytes_cut_after_a_frame", Damage::kPayloadBytesCut, true,
                                 kbcodec::kFrameTruncated},
                      DamageCase{"stray_bytes_after_a_frame", Damage::kStrayBytes, true, kbcodec::kFrameTruncated},
                      DamageCase{"two_byte_frame", Damage::kTwoByteFrame, false, kbcodec::kFrameBadHeader},
                      DamageCase{"two_byte_frame_after_a_frame", Damage::kTwoByteFrame, true,
                                 kbcodec::kFrameTruncated},
                      DamageCase{"bad_start_code", Damage::kBadStartCode, false, kbcodec::kFrameBadHeader}),
    [](const auto& info) { return std::string(info.param.name); });

// One channel and one surface go through all the refused records, so anything that one of them
// left behind would show in a later check.
TEST(Vp8Records, WrongPictureSizeOrNoKeyFrameChangesNothing) {
    SKIP_WITHOUT_VPX();
    const Clip& c = clip(false);
    Channel channel(c.width, c.height, false, kFormatXrgb8888);
    // The record header's size must be the channel's, as for KV frames.
    std::vector<uint8_t> other = vp8_record(c.width + 1, c.height, {&c.packets[0].data});
    Surface s(c.width * 4, c.height);
    EXPECT_EQ(frame_result(channel, false, FrameRecord(other), s), kbcodec::kFrameBadHeader);
    // A key frame of another size in a record of the channel's.
    kbtest::VpxSettings wider;
    // A VP8 key frame carries its own size, here 39 x 23, so a record header that fits the channel
    // is not enough.
    wider.width = c.width + 2;
    wider.height = c.height;
    wider.frames = 1;
    const std::vector<uint8_t> wide_key = kbtest::vpx_encode(wider).at(0).data;
    EXPECT_EQ(frame_result(channel, false, FrameRecord(vp8_record(c.width, c.height, {&wide_key})), s),
              kbcodec::kFrameBadHeader);
    // An inter frame before any key frame.
    EXPECT_EQ(frame_result(channel, false, record_of(c, {1}), s), kbcodec::kFrameBadHeader);
    // The refused inter frame also shows that the wide key frame before it left no reference to
    // build on.
    EXPECT_TRUE(s.all_untouched());
    // An empty record decodes nothing and shows nothing.
    EXPECT_EQ(frame_result(channel, false, FrameRecord(vp8_record(c.width, c.height, {})), s), kbcodec::kFrameDecoded);
    EXPECT_TRUE(s.all_untouched());
}

// ---- KV and VP8 frames in one channel ------------------------------------------

class Vp8WithKv : public ::testing::TestWithParam<bool> {};

// The two kinds alternate in one channel, so a frame that overwrote the other kind's kept picture
// would spoil that kind's next delta or inter frame.
TEST_P(Vp8WithKv, EachKindBuildsOnItsOwnPicture) {
    SKIP_WITHOUT_VPX();
    const bool extended = GetParam();
    const Clip& c = clip(false);
    const int32_t W = c.width, H = c.height;
    Channel channel(W, H, extended, kFormatXrgb8888);
    kbw::FrameEncoder encoder(W, H);
    const kbtest::Picture p0 = kbtest::test_picture(W, H, 2);
    // A copy with one rectangle changed, so the delta leaves most of the picture to come from what
    // the channel kept.
    kbtest::Picture p1 = p0;
    kbtest::fill_rect(p1, 3, 3, 8, 5, 240, 30, 60);

    // Each frame onto a surface of the picture's own size: a KV picture
    // coded from `p`, or the picture VP8 packet `packet` shows.
    const auto expect_kv = [&](const kbtest::Picture& p, FrameKind kind, uint16_t format) {
        Surface s(W * static_cast<intptr_t>(format_bytes(format)), H);
        channel.decode(FrameRecord(encoder.encode_rgb(p.rgb.data(), kind)), s);
        EXPECT_EQ(pixels_differing(s, p, format, W, H), 0);
    };
    const auto expect_vp8 = [&](size_t packet, uint16_t format) {
        Surface s(W * static_cast<intptr_t>(format_bytes(format)), H);
        channel.decode(record_of(c, {packet}), s);
        expect_vp8_surface(s, c.shown.at(packet), format, W, H);
    };
    expect_kv(p0, FrameKind::kIntra, kFormatXrgb8888);
    expect_vp8(0, kFormatXrgb8888);
    // The delta builds on p0, not on the VP8 picture shown since.
    expect_kv(p1, FrameKind::kDelta, kFormatXrgb8888);
    // The inter frame builds on the key frame across the KV frames.
    expect_vp8(1, kFormatXrgb8888);
    // A new layout after a VP8 frame: the KV lookup is built for it.
    Streamer_SetPixelFormat(channel.handle(), kFormatRgb565, 0, 0, 0, 0, 0, 0, 0, 0);
    // The picture has not changed since the last KV frame, yet all of it must appear in the new
    // layout.
    expect_kv(p1, FrameKind::kDelta, kFormatRgb565);
    expect_vp8(2, kFormatRgb565);
    // A restart forgets the VP8 references: the next inter frame waits for a key frame.
    Streamer_MapVideo(channel.handle(), 0, 0);
    Surface s6(W * 2, H);
    // Refused although packets 0 to 2 were decoded, which shows that the restart dropped their
    // pictures.
    EXPECT_EQ(frame_result(channel, extended, record_of(c, {3}), s6), kbcodec::kFrameBadHeader);
    EXPECT_TRUE(s6.all_untouched());
}

INSTANTIATE_TEST_SUITE_P(Libraries, Vp8WithKv, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ec" : "sc"); });

// ---- Overlays ------------------------------------------------------------------

class Vp8Overlay : public ::testing::TestWithParam<std::tuple<bool, uint16_t>> {};

TEST_P(Vp8Overlay, BlendedOverTheShownPictureByTheExtendedLibraryOnly) {
    SKIP_WITHOUT_VPX();
    const auto [extended, format] = GetParam();
    const Clip& c = clip(false);
    const int32_t W = c.width, H = c.height, MW = 9, MH = 7;
    Channel channel(W, H, extended, format);
    AlphaOverlay* overlay = Alpha_CreateEffects(MW, MH);
    ASSERT_NE(overlay, nullptr);
    uint32_t* map = static_cast<uint32_t*>(Alpha_GetBuffer(overlay));
    const uint32_t alphas[] = {0, 255, 128, 64, 200, 1};
    // Six alphas over nine columns, so the pattern shifts from row to row. Entry 10 has alpha 200
    // and red 290 & 255 = 34; green stays 64 and blue 195.
    for (int32_t i = 0; i < MW * MH; ++i) map[i] = alphas[i % 6] << 24 | uint32_t(i * 29 & 0xFF) << 16 | 0x40C3u;
    // The map starts at column 32 of 37, so its columns 0 to 4 show and 5 to 8 are cut off.
    Alpha_SetXPos(overlay, W - 5);  // partly outside the picture
    Alpha_SetYPos(overlay, 2);
    // A standard channel refuses to apply a map, so there the map is only passed with the frame
    // and must have no effect.
    if (extended) {
        ASSERT_EQ(Streamer_AlphaApply(channel.handle(), overlay, 0), STREAMER_OK);
    }

    const intptr_t pitch = W * static_cast<intptr_t>(kbtest::format_bytes(format));
    Surface s0(pitch, H);
    channel.decode(record_of(c, {0}), s0, overlay);
    expect_vp8_surface(s0, c.shown.at(0), format, W, H, extended ? overlay : nullptr);
    // The references stay unblended: the next frame, without the map, is libvpx's.
    Surface s1(pitch, H);
    channel.decode(record_of(c, {1}), s1);
    expect_vp8_surface(s1, c.shown.at(1), format, W, H);

    // Taken off before the map is freed, since the channel still has it applied.
    if (extended) Streamer_AlphaRemove(channel.handle(), overlay, 0);
    Alpha_FreeEffects(overlay);
}

INSTANTIATE_TEST_SUITE_P(LibrariesAndFormats, Vp8Overlay,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kbtest::output_formats())));

// ---- The work buffer -------------------------------------------------------------

TEST(Vp8WorkBuffer, HoldsTheKvPictureAndTheVp8Decoder) {
    // The smallest and the largest picture, one with odd sides, and strips one pixel wide or high
    // at the largest side.
    for (auto [w, h] : {std::pair<int32_t, int32_t>{1, 1}, {37, 23}, {4096, 1}, {1, 4096}, {4096, 4096}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const size_t vp8 = kbcodec::vp8::decoder_bytes(w, h);
        // Luma takes one byte a pixel and the two quarter-size chroma planes half a byte more.
        EXPECT_GT(vp8, static_cast<size_t>(w) * h * 3 / 2) << "a VP8 decoder holds at least one picture";
        const StreamerWord sc = SC_BufferRequired(w, h, 0, 0);
        EXPECT_EQ(EC_BufferRequired(w, h, 0, 0), sc);
        // The KV picture takes four bytes a pixel, and the VP8 decoder's bytes come on top of it.
        EXPECT_GE(static_cast<size_t>(sc), static_cast<size_t>(w) * h * 4 + vp8);
        EXPECT_LE(static_cast<size_t>(sc), static_cast<size_t>(w) * h * 4 + vp8 + 256) << "only a small head beside";
    }
    // Zero and one past the largest side are tried for width and height in turn, each beside a
    // good other side.
    for (auto [w, h] : {std::pair<StreamerWord, StreamerWord>{0, 5}, {5, 0}, {-1, 5}, {4097, 1}, {1, 4097}}) {
        EXPECT_LE(SC_BufferRequired(w, h, 0, 0), 256) << w << "x" << h << ": no picture, only the head";
        EXPECT_LE(EC_BufferRequired(w, h, 0, 0), 256) << w << "x" << h;
    }
}

// ---- A movie through the public interface ---------------------------------------

TEST(Vp8Movie, PlaysThePicturesLibvpxShows) {
    SKIP_WITHOUT_VPX();
    const Clip& c = clip(true);
    // One record for each shown frame, hidden frames in the record of the
    // frame that shows next; three records a chunk.
    std::vector<kbw::Chunk> chunks;
    std::vector<size_t> record_shows;  // packet whose picture each record shows
    std::vector<const std::vector<uint8_t>*> pending;
    for (size_t p = 0; p < c.packets.size(); ++p) {
        pending.push_back(&c.packets[p].data);
        if (c.packets[p].invisible) continue;
        // Records 0, 3, 6 and so on each open a new chunk; the count is taken before this record
        // is added.
        if (record_shows.size() % 3 == 0) chunks.emplace_back();
        kbw::FrameRecord r;
        r.flags = kbw::kVideoFrameFlags;
        r.data = vp8_record(c.width, c.height, pending);
        chunks.back().frames.push_back(r);
        record_shows.push_back(p);
        pending.clear();
    }
    // The last chunk is filled up with the key frame's record, which shows
    // its picture again.
    for (auto& chunk : chunks) chunk.frames.resize(3, chunks.front().frames.front());
    while (record_shows.size() % 3) record_shows.push_back(0);
    kbw::MovieSpec spec;
    spec.x_size = c.width;
    spec.y_size = c.height;
    // Must equal the number of records put in each chunk, which is why the last chunk is filled
    // up.
    spec.frames_per_chunk = 3;
    const std::string path = kbtest::temp_path("vp8_movie.kbx");
    ASSERT_TRUE(kbw::write_movie(path, spec, chunks));

    MovieStream* movie = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&movie, nullptr, 0, path.c_str(), 1 << 20), STREAMER_OK);
    VideoHandle* video = nullptr;
    ASSERT_EQ(Streamer_InitVideo(&video, c.width, c.height, 0, 0, 0, 0, 0, 0, 0x20, 0, 0), STREAMER_OK);
    Streamer_SetPixelFormat(video, kFormatArgb8888, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video, 0, 0);
    Streamer_InitStreaming(movie, video, nullptr);

    // Twelve bytes of padding a row, which the surface check expects to find untouched.
    const intptr_t pitch = c.width * 4 + 12;
    size_t shown = 0;
    // Not every call shows a frame, so calls and frames are counted apart. The limit of 200 makes
    // a stalled movie fail instead of hanging.
    for (int call = 0; call < 200 && shown < record_shows.size(); ++call) {
        Surface s(pitch, c.height);
        const int32_t before = Movie_GetCurrentFrame(movie);
        const StreamerStatus r =
            Streamer_Stream(movie, video, nullptr, nullptr, 1, reinterpret_cast<StreamerWord>(s.data()), pitch, 0);
        // An unchanged frame number means this call showed nothing new, so its surface is not
        // checked.
        if (Movie_GetCurrentFrame(movie) == before) continue;
        SCOPED_TRACE(shown);
        expect_vp8_surface(s, c.shown.at(record_shows[shown]), kFormatArgb8888, c.width, c.height);
        ++shown;
        // Looked at only after the picture check, because the call that reports the last frame has
        // shown one too.
        if (r == STREAMER_LAST_FRAME) break;
    }
    // Fails if the loop ended early, at the call limit or at a last frame that came too soon.
    EXPECT_EQ(shown, record_shows.size());
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
}

}  // namespace
