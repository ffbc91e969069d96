// Bit-exactness of our VP8 decoder against libvpx's, over a corpus libvpx
// encodes from synthetic footage, and what the decoder does with frames it
// cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/cpu.h"
#include "codec/vp8/vp8_decoder.h"
#include "vp8/vp8_corpus_cases.h"
#include "vp8/vpx_corpus.h"

#ifdef KINOBEX_HAVE_VPX

namespace kbcodec {
namespace vp8 {
// Clips encoded by libvpx are decoded by both decoders, and the visible planes are compared pixel
// by pixel. A small separate header parser first shows that each stream holds the feature its row
// asks for, so a matching picture proves something about that feature. Streams are encoded once
// and cached by name, then replayed through a fresh decoder for each kernel table. The damage and
// recovery tests replay a stream up to a chosen packet, feed a broken version of it or drop it,
// and then check the status and the pictures that follow. All of it is compiled only when libvpx
// is available.
void PrintTo(Status s, std::ostream* os) {
    // Indexed by the status's numeric value, so the order must follow the enum's. A value outside
    // 0 to 4 is printed as a number instead of reading past the table.
    static const char* const kNames[] = {"kDecoded", "kNoKeyFrame", "kWrongSize", "kCorrupt", "kUnsupported"};
    const int i = static_cast<int>(s);
    if (i >= 0 && i < 5) {
        *os << kNames[i];
    } else {
        *os << "status " << i;
    }
}
}  // namespace vp8
}  // namespace kbcodec

namespace {

using kbtest::I420Frame;
using kbtest::VpxEndUsage;
using kbtest::VpxPacket;
using kbtest::VpxSettings;
using kbtest::VpxShown;
namespace vp8 = kbcodec::vp8;

// ---------------------------------------------------------------------------
// A reader for the start of the first partition, so every corpus case can
// show that libvpx really wrote the feature the case is there for.

class BoolReader {
public:
    BoolReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {
        // The window starts as the first two bytes, high byte first. Two statements are needed
        // because the order of two next() calls inside one expression is not fixed.
        value_ = static_cast<uint32_t>(next() << 8);
        value_ |= next();
    }
    // Splits the range in proportion to `prob` and takes the lower part for 0, the upper for 1.
    // With range 255 and prob 128, split is 1 + (254 * 128 >> 8) = 128: a window below 128 << 8
    // gives 0 and leaves range 128, any other gives 1 and leaves range 127, which is then doubled
    // to 254.
    int bit(int prob) {
        const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(prob)) >> 8);
        int b = 0;
        // The window holds one byte more than the range covers, so the split is shifted up by
        // eight before it is compared or subtracted.
        if (value_ >= split << 8) {
            b = 1;
            range_ -= split;
            value_ -= split << 8;
        } else {
            range_ = split;
        }
        // Doubles the range until it is at least 128 again, moving the window along with it. After
        // eight shifts the window's low byte is empty and the next data byte goes there, whichever
        // calls those shifts were spread over.
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bit_count_ == 8) {
                bit_count_ = 0;
                value_ |= next();
            }
        }
        return b;
    }
    // Reads bits at even probability, highest first: the bits 1, 0, 1 give 5. Asking for zero bits
    // returns 0 and consumes nothing.
    int literal(int bits) {
        int v = 0;
        while (bits--) v = v << 1 | bit(128);
        return v;
    }
    // A flag, then if set a magnitude and a sign; 0 when the flag is clear.
    int optional_signed(int bits) {
        if (!literal(1)) return 0;
        // The magnitude has a statement of its own because the sign follows it in the stream and
        // must be read second.
        const int v = literal(bits);
        return literal(1) ? -v : v;
    }

private:
    // Past the end it supplies zeros, so a short frame is never read out of bounds; the remaining
    // header fields are then just what zeros decode to.
    uint32_t next() { return p_ < end_ ? *p_++ : 0; }
    const uint8_t* p_;
    const uint8_t* end_;
    uint32_t value_ = 0;
    uint32_t range_ = 255;
    int bit_count_ = 0;
};

// The defaults stand for whatever parse_header does not reach. For a key frame that includes the
// reference updates, so `refresh_golden_frame` stays false there and features() counts only inter
// frames as golden or alt-ref refreshes.
struct FrameHeader {
    bool key_frame = false;
    int version = 0;
    bool show_frame = false;
    size_t first_part_size = 0;
    size_t first_part_offset = 0;
    bool segmentation_enabled = false;
    bool segment_map_update = false;
    int filter_type = 0;
    int loop_filter_level = 0;
    int sharpness_level = 0;
    int partitions = 1;
    int y_ac_qi = 0;
    bool refresh_golden_frame = false;
    bool refresh_alternate_frame = false;
    int copy_buffer_to_golden = 0;
    int copy_buffer_to_alternate = 0;
    bool sign_bias_golden = false;
    bool sign_bias_alternate = false;
    bool refresh_entropy_probs = true;
    bool refresh_last = true;
};

// Each field is located only by having read all those before it, so no read may be dropped or
// reordered, even where its value is unused. Under three bytes gives all defaults; a frame shorter
// than its fixed header gives only what the tag holds.
FrameHeader parse_header(const std::vector<uint8_t>& f) {
    FrameHeader h;
    if (f.size() < 3) return h;
    // The tag is 24 bits, low byte first: an inverted key flag, three version bits, the show flag
    // and 19 bits of size. The bytes 0x50 0x02 0x00 make 0x250: a key frame, version 0, shown,
    // with a first partition of 18 bytes.
    const uint32_t tag = f[0] | f[1] << 8 | f[2] << 16;
    h.key_frame = !(tag & 1);
    h.version = tag >> 1 & 7;
    h.show_frame = tag >> 4 & 1;
    h.first_part_size = tag >> 5;
    // A key frame has a three-byte start code and four bytes of picture size after the tag; an
    // inter frame's first partition follows the tag directly.
    h.first_part_offset = h.key_frame ? 10 : 3;
    if (f.size() < h.first_part_offset) return h;
    BoolReader r(f.data() + h.first_part_offset, f.size() - h.first_part_offset);
    if (h.key_frame) r.literal(2);  // color_space, clamping_type
    h.segmentation_enabled = r.literal(1);
    if (h.segmentation_enabled) {
        h.segment_map_update = r.literal(1);
        if (r.literal(1)) {  // update_segment_feature_data
            r.literal(1);
            // Four quantizer values, then four filter levels, each with its own presence flag.
            // They are discarded, but reading them keeps the reader in step.
            for (int i = 0; i < 4; ++i) r.optional_signed(7);
            for (int i = 0; i < 4; ++i) r.optional_signed(6);
        }
        if (h.segment_map_update)
            for (int i = 0; i < 3; ++i)
                if (r.literal(1)) r.literal(8);
    }
    h.filter_type = r.literal(1);
    h.loop_filter_level = r.literal(6);
    h.sharpness_level = r.literal(3);
    // The second flag is in the stream only when the first is set, which the short circuit of &&
    // respects. Eight optional deltas follow when both are set.
    if (r.literal(1) && r.literal(1))  // loop_filter_adj_enable, mode_ref_lf_delta_update
        for (int i = 0; i < 8; ++i) r.optional_signed(6);
    // The field is a base-two logarithm, so its two bits give 1, 2, 4 or 8 partitions.
    h.partitions = 1 << r.literal(2);
    h.y_ac_qi = r.literal(7);
    for (int i = 0; i < 5; ++i) r.optional_signed(4);
    // Key frames carry no reference update fields, so reading on would take unrelated bits for
    // them.
    if (h.key_frame) {
        h.refresh_entropy_probs = r.literal(1);
        return h;
    }
    h.refresh_golden_frame = r.literal(1);
    h.refresh_alternate_frame = r.literal(1);
    // A copy field is written only for a buffer that is not refreshed, so each read depends on the
    // flag read above.
    if (!h.refresh_golden_frame) h.copy_buffer_to_golden = r.literal(2);
    if (!h.refresh_alternate_frame) h.copy_buffer_to_alternate = r.literal(2);
    h.sign_bias_golden = r.literal(1);
    h.sign_bias_alternate = r.literal(1);
    h.refresh_entropy_probs = r.literal(1);
    h.refresh_last = r.literal(1);
    return h;
}

// ---------------------------------------------------------------------------
// Our decoder in a vector of exactly decoder_bytes, or that many bytes at an
// odd address in memory full of junk.

class OurDecoder {
public:
    OurDecoder(int width, int height, const vp8::Dsp* dsp, bool odd_address = false) {
        const size_t bytes = vp8::decoder_bytes(width, height);
        // The buffer has no slack beyond the one byte that makes the address odd. The 0xA5 fill
        // shows up a decoder_init that relies on zeroed memory.
        memory_.assign(bytes + (odd_address ? 1 : 0), odd_address ? 0xA5 : 0);
        decoder_ = vp8::decoder_init(memory_.data() + (odd_address ? 1 : 0), width, height, dsp);
    }
    vp8::Decoder* get() const { return decoder_; }
    vp8::Status decode(const std::vector<uint8_t>& data, vp8::FrameInfo* info) {
        // A copy of exactly the frame's size, so a read past its end is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(data.size(), 1)]);
        // An empty vector's data() may be null, which memcpy must not be given. An empty frame
        // still reaches the decoder with a valid pointer and size 0.
        if (!data.empty()) std::memcpy(copy.get(), data.data(), data.size());
        return vp8::decode(decoder_, copy.get(), data.size(), info);
    }

private:
    // Holds the memory `decoder_` was laid out in, so it must not be resized or replaced while the
    // decoder is in use.
    std::vector<uint8_t> memory_;
    vp8::Decoder* decoder_ = nullptr;
};

// Empty when our shown picture is `want`, else where they first differ.
std::string first_mismatch(const vp8::Decoder* d, const I420Frame& want) {
    vp8::Planes got{};
    if (!vp8::shown_picture(d, &got)) return "no shown picture";
    if (got.width != want.width || got.height != want.height) {
        std::ostringstream s;
        s << "size " << got.width << "x" << got.height << ", libvpx " << want.width << "x" << want.height;
        return s.str();
    }
    struct Plane {
        const char* name;
        const uint8_t* ours;
        ptrdiff_t stride;
        const std::vector<uint8_t>* theirs;
        int w, h;
    };
    const Plane planes[3] = {{"Y", got.y, got.y_stride, &want.y, want.width, want.height},
                             {"U", got.u, got.uv_stride, &want.u, want.chroma_width(), want.chroma_height()},
                             {"V", got.v, got.uv_stride, &want.v, want.chroma_width(), want.chroma_height()}};
    for (const Plane& p : planes)
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const int ours = p.ours[y * p.stride + x];
                // libvpx's planes are packed, so their row step is the plane's width, while ours
                // has its own stride. In a plane 88 wide, (3, 2) is entry 2 * 88 + 3 = 179.
                const int theirs = (*p.theirs)[static_cast<size_t>(y) * p.w + x];
                if (ours != theirs) {
                    std::ostringstream s;
                    s << "plane " << p.name << " at (" << x << ", " << y << "): ours " << ours << ", libvpx " << theirs;
                    return s.str();
                }
            }
    return "";
}

// `shown` is shorter than `packets` when some are hidden. Each entry's `packet` is an index into
// `packets`, and the entries must be in rising packet order for first_shown_from and the
// comparison loop to work.
struct Corpus {
    std::vector<VpxPacket> packets;
    std::vector<VpxShown> shown;  // libvpx's output, in order
};

// Each stream is encoded once per run, however many tests read it; `name`
// is the one stream a settings row gives.
const Corpus& corpus(const std::string& name, const VpxSettings& s) {
    static std::map<std::string, Corpus> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        Corpus c;
        c.packets = kbtest::vpx_encode(s);
        c.shown = kbtest::vpx_decode_all(c.packets);
        // Adding to a std::map moves none of its elements, so references returned earlier stay
        // valid as more streams are cached.
        it = cache.emplace(name, std::move(c)).first;
    }
    return it->second;
}

// The first of libvpx's shown frames that packet `from` or a later one showed.
size_t first_shown_from(const Corpus& c, size_t from) {
    // Returns the number of shown frames when nothing is shown from there on. If packets 0, 1 and
    // 3 show a picture and `from` is 2, the result is 2, the entry of packet 3.
    size_t n = 0;
    while (n < c.shown.size() && c.shown[n].packet < from) ++n;
    return n;
}

// Decodes the packets from `from` on and compares each shown picture with
// libvpx's. The packets libvpx shows nothing for must say shown false and
// keep the previous picture.
void expect_matches_libvpx(const Corpus& c, OurDecoder& ours, size_t from = 0) {
    ASSERT_NE(ours.get(), nullptr);
    size_t next = first_shown_from(c, from);
    for (size_t k = from; k < c.packets.size(); ++k) {
        vp8::FrameInfo info{};
        ASSERT_EQ(ours.decode(c.packets[k].data, &info), vp8::Status::kDecoded) << "packet " << k;
        // `next` is the first libvpx picture not yet compared, so packet k shows something exactly
        // when that entry names k.
        const bool libvpx_shows = next < c.shown.size() && c.shown[next].packet == k;
        EXPECT_EQ(info.key_frame, c.packets[k].key) << "packet " << k;
        ASSERT_EQ(info.shown, libvpx_shows) << "packet " << k;
        if (!libvpx_shows) {
            // A hidden frame leaves the picture on show as it was.
            if (next > 0) {
                ASSERT_EQ(first_mismatch(ours.get(), c.shown[next - 1].frame), "") << "after hidden packet " << k;
            }
            continue;
        }
        const std::string diff = first_mismatch(ours.get(), c.shown[next].frame);
        ASSERT_EQ(diff, "") << "frame " << next << " (packet " << k << ")";
        ++next;
    }
    // Every libvpx picture has to be used up by the end.
    EXPECT_EQ(next, c.shown.size());
}

// The pixel kernels the decoder can run on: its own choice, and the table
// of every processor level this machine has.
struct Kernels {
    // A null `dsp` leaves the choice of kernels to the decoder; `odd_address` is handed to
    // OurDecoder.
    const char* name;
    const vp8::Dsp* dsp;
    bool odd_address;
};
std::vector<Kernels> all_kernels() {
    std::vector<Kernels> k = {{"best", nullptr, false}};
    // The loop stops at the level this machine has, so no kernel runs that its processor lacks.
    // The test on `level` comes before the memcmp, so no table below the portable one is asked
    // for.
    for (int level = kbcodec::kCpuPortable; level <= kbcodec::cpu_detected_level(); ++level) {
        const vp8::Dsp* table = vp8::dsp_at(level);
        // A level without kernels of its own runs the one below's.
        if (level > kbcodec::kCpuPortable && std::memcmp(table, vp8::dsp_at(level - 1), sizeof *table) == 0) continue;
        k.push_back({kbcodec::cpu_level_name(level), table, level == kbcodec::kCpuPortable});
    }
    return k;
}

// ---------------------------------------------------------------------------
// The corpus: one row per encoder feature, size and quantizer.

using namespace kbtest::corpus_features;
// Entry i names the feature bit 1 << i, so the order must follow the bit values.
const char* const kFeatureNames[] = {"hidden frame", "segment map update", "carried segment map", "golden refresh",
                                     "alt-ref refresh", "golden copied to alt-ref", "sign bias", "entropy dropped",
                                     "last kept", "simple loop filter", "sharpness at a low filter level"};

// Gives the feature bits that one frame shows. Bits the row did not ask for do no harm, since the
// test looks only for missing ones.
unsigned features(const FrameHeader& h, const VpxSettings& s) {
    unsigned f = 0;
    if (!h.show_frame) f |= kHidden;
    if (h.segmentation_enabled) f |= h.segment_map_update ? kSegmentMap : kMapCarried;
    if (h.refresh_golden_frame) f |= kGoldenRefresh;
    if (h.refresh_alternate_frame) f |= kAltRefRefresh;
    if (h.copy_buffer_to_alternate == 2) f |= kGoldenToAltRef;
    if (h.sign_bias_golden || h.sign_bias_alternate) f |= kSignBias;
    if (!h.refresh_entropy_probs) f |= kEntropyDropped;
    if (!h.refresh_last) f |= kLastKept;
    if (h.filter_type == 1 && h.loop_filter_level > 0) f |= kSimpleFilter;
    // Sharpness changes the interior limit only while that stays small.
    if (h.sharpness_level == s.sharpness && h.loop_filter_level > 0 && h.loop_filter_level < 16) f |= kSharpness;
    return f;
}

using Case = kbtest::CorpusCase;
VpxSettings sized(int width, int height, int frames) { return kbtest::corpus_sized(width, height, frames); }
std::vector<Case> cases() { return kbtest::conformance_cases(); }

class Vp8Conformance : public ::testing::TestWithParam<Case> {};

// A row only tests what libvpx really wrote into its stream.
TEST_P(Vp8Conformance, CorpusHasTheFeature) {
    const Case& c = GetParam();
    const Corpus& corp = corpus(c.name, c.settings);
    // Hidden frames are extra packets, so the count of shown pictures, not of packets, must equal
    // the number of source frames.
    ASSERT_EQ(static_cast<int>(corp.shown.size()), c.settings.frames);
    unsigned seen = 0;
    for (size_t k = 0; k < corp.packets.size(); ++k) {
        SCOPED_TRACE("packet " + std::to_string(k));
        const FrameHeader h = parse_header(corp.packets[k].data);
        EXPECT_EQ(h.version, c.settings.profile);
        EXPECT_EQ(h.partitions, c.settings.token_partitions);
        // A negative `wants_qi` means the row fixes no quantizer.
        if (c.wants_qi >= 0) {
            EXPECT_EQ(h.y_ac_qi, c.wants_qi);
        }
        if (c.settings.key_frames_only) {
            EXPECT_TRUE(h.key_frame);
        }
        // The bits are gathered over the whole stream, so one packet with the feature is enough.
        seen |= features(h, c.settings);
    }
    for (unsigned i = 0; i < sizeof kFeatureNames / sizeof kFeatureNames[0]; ++i) {
        // Fails only for a bit that is wanted and was not seen: with bit 3 wanted and absent from
        // `seen`, the message is "no golden refresh".
        EXPECT_TRUE(seen & (1u << i) || !(c.wants & (1u << i))) << "no " << kFeatureNames[i];
    }
}

TEST_P(Vp8Conformance, MatchesLibvpx) {
    const Corpus& c = corpus(GetParam().name, GetParam().settings);
    for (const Kernels& k : all_kernels()) {
        SCOPED_TRACE(k.name);
        // A new decoder for each kernel table, so no state from one run can hide an error in the
        // next.
        OurDecoder ours(GetParam().settings.width, GetParam().settings.height, k.dsp, k.odd_address);
        expect_matches_libvpx(c, ours);
    }
}

// The name serves both as the test's suffix and as the cache key, so it must be unique and made of
// characters gtest allows.
INSTANTIATE_TEST_SUITE_P(Corpus, Vp8Conformance, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Frames the decoder cannot use: each returns its status and changes
// nothing, so decoding the intact frame next gives libvpx's output again.

VpxSettings damage_settings() {
    VpxSettings s = sized(176, 144, 30);
    // With 30 frames and a key frame at least every 10, there is a second key frame to damage or
    // recover at. Four partitions put three sizes of three bytes after the first partition, and
    // the rows that cut 2 or 4 bytes into them need that table.
    s.kf_max_dist = 10;
    s.token_partitions = 4;
    return s;
}

using Bytes = std::vector<uint8_t>;

// `size` must not exceed the frame's own, or the end iterator would lie outside it.
Bytes cut(const Bytes& f, size_t size) { return Bytes(f.begin(), f.begin() + static_cast<ptrdiff_t>(size)); }
size_t first_part_end(const Bytes& f) {
    const FrameHeader h = parse_header(f);
    return h.first_part_offset + h.first_part_size;
}
// Writes low byte first, as the tag and the partition sizes are stored; the frame must reach at
// least to `at` + 2.
void put24(Bytes& f, size_t at, uint32_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
    f[at + 2] = static_cast<uint8_t>(v >> 16);
}
Bytes with_version(Bytes f, int version) {
    // Replaces bits 1 to 3 of the tag and keeps the key flag, show flag and size bits. A first
    // byte of 0x10 with version 5 becomes 0x1A.
    f[0] = static_cast<uint8_t>((f[0] & ~0x0E) | version << 1);
    return f;
}

enum class Target { kInter, kKey };

struct Damage {
    const char* name;
    Target target;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work from
    // the intact frame alone.
    Bytes (*make)(const Bytes& intact);
    vp8::Status want;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const Damage kDamage[] = {
    {"InterEmpty", Target::kInter, [](const Bytes&) { return Bytes(); }, vp8::Status::kCorrupt},
    {"InterTwoBytes", Target::kInter, [](const Bytes& f) { return cut(f, 2); }, vp8::Status::kCorrupt},
    {"InterTagOnly", Target::kInter, [](const Bytes& f) { return cut(f, 3); }, vp8::Status::kCorrupt},
    {"InterFirstPartitionHalf", Target::kInter,
     [](const Bytes& f) { return cut(f, 3 + parse_header(f).first_part_size / 2); }, vp8::Status::kCorrupt},
    {"InterFirstPartitionShortByOne", Target::kInter, [](const Bytes& f) { return cut(f, first_part_end(f) - 1); },
     vp8::Status::kCorrupt},
    {"InterPartitionSizesCut", Target::kInter, [](const Bytes& f) { return cut(f, first_part_end(f) + 4); },
     vp8::Status::kCorrupt},
    {"InterPartitionSizeBeyondEnd", Target::kInter,
     [](const Bytes& f) {
         Bytes b = f;
         // The partition sizes begin where the first partition ends, so this makes the first token
         // partition claim 16777215 bytes.
         put24(b, first_part_end(f), 0xFFFFFF);
         return b;
     },
     vp8::Status::kCorrupt},
    {"InterFirstPartitionSizeBeyondEnd", Target::kInter,
     [](const Bytes& f) {
         Bytes b = f;
         // Keeps the five low bits, which hold the key flag, version and show flag, and sets all
         // 19 size bits, claiming 524287 bytes.
         put24(b, 0, (b[0] & 0x1Fu) | 0x7FFFFu << 5);
         return b;
     },
     vp8::Status::kCorrupt},
    {"InterVersion4", Target::kInter, [](const Bytes& f) { return with_version(f, 4); }, vp8::Status::kUnsupported},
    {"InterVersion7", Target::kInter, [](const Bytes& f) { return with_version(f, 7); }, vp8::Status::kUnsupported},
    {"KeyEmpty", Target::kKey, [](const Bytes&) { return Bytes(); }, vp8::Status::kCorrupt},
    {"KeyCutInStartCode", Target::kKey, [](const Bytes& f) { return cut(f, 5); }, vp8::Status::kCorrupt},
    {"KeyCutInSize", Target::kKey, [](const Bytes& f) { return cut(f, 8); }, vp8::Status::kCorrupt},
    {"KeyHeaderOnly", Target::kKey, [](const Bytes& f) { return cut(f, 10); }, vp8::Status::kCorrupt},
    {"KeyFirstPartitionHalf", Target::kKey,
     [](const Bytes& f) { return cut(f, 10 + parse_header(f).first_part_size / 2); }, vp8::Status::kCorrupt},
    {"KeyPartitionSizesCut", Target::kKey, [](const Bytes& f) { return cut(f, first_part_end(f) + 2); },
     vp8::Status::kCorrupt},
    {"KeyBadStartCode", Target::kKey,
     [](const Bytes& f) {
         Bytes b = f;
         // Byte 4 is the middle one of the start code, bytes 3 to 5.
         b[4] ^= 0x10;
         return b;
     },
     vp8::Status::kUnsupported},
    {"KeyVersion5", Target::kKey, [](const Bytes& f) { return with_version(f, 5); }, vp8::Status::kUnsupported},
    {"KeyWiderPicture", Target::kKey,
     [](const Bytes& f) {
         Bytes b = f;
         // The low byte of the width: 176 becomes 192 without overflowing, one macroblock more.
         b[6] = static_cast<uint8_t>(b[6] + 16);
         return b;
     },
     vp8::Status::kWrongSize},
    {"KeyShorterPicture", Target::kKey,
     [](const Bytes& f) {
         Bytes b = f;
         // The height goes from 144 to 143, which still needs nine macroblock rows. The row
         // therefore demands that the exact picture size is compared, not just the macroblock
         // count.
         b[8] = static_cast<uint8_t>(b[8] - 1);
         return b;
     },
     vp8::Status::kWrongSize},
};

// The packet a damage row breaks: the second key frame, or an inter frame
// a few frames after the first.
size_t target_packet(const Corpus& c, Target t) {
    // `keys` is counted only for a key target, as the earlier conditions short-circuit. The packet
    // count is returned when nothing fits, so callers must check the result before using it as an
    // index.
    size_t keys = 0;
    for (size_t k = 0; k < c.packets.size(); ++k) {
        if (t == Target::kInter && k >= 4 && !c.packets[k].key) return k;
        if (t == Target::kKey && c.packets[k].key && ++keys == 2) return k;
    }
    return c.packets.size();
}

class Vp8Damage : public ::testing::TestWithParam<Damage> {};

TEST_P(Vp8Damage, ChangesNothing) {
    const VpxSettings s = damage_settings();
    const Corpus& c = corpus("damage", s);
    const size_t target = target_packet(c, GetParam().target);
    ASSERT_LT(target, c.packets.size());
    // Ensures a picture was shown before the target, so that subtracting 1 from first_shown_from's
    // result below cannot wrap around.
    ASSERT_GT(target, c.shown.front().packet);
    OurDecoder ours(s.width, s.height, nullptr);
    ASSERT_NE(ours.get(), nullptr);
    vp8::FrameInfo info{};
    for (size_t k = 0; k < target; ++k) ASSERT_EQ(ours.decode(c.packets[k].data, &info), vp8::Status::kDecoded);

    // After the refusal the picture on show must still be the one from before, and decoding must
    // go on from the intact target through to the end of the stream. That second check finds
    // damage to references or probabilities that the shown picture would not reveal.
    EXPECT_EQ(ours.decode(GetParam().make(c.packets[target].data), &info), GetParam().want);
    const VpxShown& before = c.shown[first_shown_from(c, target) - 1];
    EXPECT_EQ(first_mismatch(ours.get(), before.frame), "") << "the picture packet " << before.packet << " showed";
    expect_matches_libvpx(c, ours, target);
}

INSTANTIATE_TEST_SUITE_P(Frames, Vp8Damage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A stream that loses an inter frame decodes wrongly, but only until the next
// key frame: from there it is libvpx's again.
TEST(Vp8Recovery, CutInterFrameRecoversAtNextKeyFrame) {
    const VpxSettings s = damage_settings();
    const Corpus& c = corpus("damage", s);
    const size_t lost = target_packet(c, Target::kInter);
    const size_t next_key = target_packet(c, Target::kKey);
    ASSERT_LT(lost, next_key);
    ASSERT_LT(next_key, c.packets.size());
    OurDecoder ours(s.width, s.height, nullptr);
    ASSERT_NE(ours.get(), nullptr);
    vp8::FrameInfo info{};
    for (size_t k = 0; k < lost; ++k) ASSERT_EQ(ours.decode(c.packets[k].data, &info), vp8::Status::kDecoded);
    const Bytes& intact = c.packets[lost].data;
    EXPECT_EQ(ours.decode(cut(intact, first_part_end(intact) - 1), &info), vp8::Status::kCorrupt);
    // Neither status nor picture is checked here, since these frames predict from references that
    // lack the lost frame.
    for (size_t k = lost + 1; k < next_key; ++k) ours.decode(c.packets[k].data, &info);
    expect_matches_libvpx(c, ours, next_key);
}

// One bit flipped in the token partitions of an inter frame: libvpx decodes
// that frame on, we refuse it, and neither refuses a later frame, since the
// refused frame's header and modes are kept (vp8_decoder.cpp,
// keep_lasting_state). Where the damaged frame updates no reference, the
// later pictures are libvpx's again at once.
TEST(Vp8Recovery, ADamagedFrameCostsOneFrame) {
    VpxSettings s = sized(176, 144, 24);
    s.droppable_every = 3;
    // Two partitions leave a single three-byte size after the first one, which is the 3 added
    // below to reach the token data; another count would need another offset.
    s.token_partitions = 2;
    const Corpus& c = corpus("recovery", s);
    int runs = 0, refused_damaged = 0, unreferenced = 0;
    // Starts after the opening key frame and stops short of the last packet, so there is always a
    // later frame to decode.
    for (size_t target = 1; target + 1 < c.packets.size(); ++target) {
        const Bytes& intact = c.packets[target].data;
        const FrameHeader h = parse_header(intact);
        if (h.key_frame) continue;
        const bool updates_no_reference = !h.refresh_last && !h.refresh_golden_frame && !h.refresh_alternate_frame &&
                                          !h.copy_buffer_to_golden && !h.copy_buffer_to_alternate;
        // The token partitions' bytes, past their sizes.
        const size_t from = first_part_end(intact) + 3;
        // Samples every ninth byte from a start that varies with the target. As 9 is one more than
        // 8, the flipped bit moves on by one each time: byte 100 has bit 4 flipped, byte 109 bit
        // 5.
        for (size_t byte = from + target % 5; byte < intact.size(); byte += 9) {
            Bytes damaged = intact;
            damaged[byte] ^= static_cast<uint8_t>(1u << (byte % 8));
            OurDecoder ours(s.width, s.height, nullptr);
            ASSERT_NE(ours.get(), nullptr);
            vp8::FrameInfo info{};
            // Each flip replays the stream from packet 0 in its own decoder, so the effects of
            // different flips never add up.
            for (size_t k = 0; k < target; ++k) ASSERT_EQ(ours.decode(c.packets[k].data, &info), vp8::Status::kDecoded);
            const bool refused = ours.decode(damaged, &info) != vp8::Status::kDecoded;
            ++runs;
            refused_damaged += refused;
            size_t next = first_shown_from(c, target + 1);
            for (size_t k = target + 1; k < c.packets.size(); ++k) {
                ASSERT_EQ(ours.decode(c.packets[k].data, &info), vp8::Status::kDecoded)
                    << "packet " << k << " after packet " << target << " flipped at byte " << byte;
                if (!info.shown) continue;
                if (refused && updates_no_reference) {
                    ASSERT_EQ(first_mismatch(ours.get(), c.shown[next].frame), "")
                        << "packet " << k << " after packet " << target << " flipped at byte " << byte;
                }
                // Advances for every picture shown, compared or not, to stay in step with libvpx's
                // list.
                ++next;
            }
            unreferenced += refused && updates_no_reference;
        }
    }
    // These minimums keep the test from passing emptily: over half of the flips must be refused,
    // and more than 10 runs must have gone through the picture comparison.
    EXPECT_GT(refused_damaged, runs / 2);
    EXPECT_GT(unreferenced, 10);
}

// Before its first key frame the decoder has nothing to predict from.
TEST(Vp8Recovery, NothingBeforeTheFirstKeyFrame) {
    const VpxSettings s = damage_settings();
    const Corpus& c = corpus("damage", s);
    ASSERT_GT(c.packets.size(), 2u);
    ASSERT_FALSE(c.packets[1].key);
    OurDecoder ours(s.width, s.height, nullptr);
    ASSERT_NE(ours.get(), nullptr);
    vp8::FrameInfo info{};
    vp8::Planes planes{};
    EXPECT_EQ(ours.decode(c.packets[1].data, &info), vp8::Status::kNoKeyFrame);
    EXPECT_FALSE(vp8::shown_picture(ours.get(), &planes));
    // A key frame cut to its ten header bytes is refused and must not count as a first key frame,
    // so the inter frame after it still gets kNoKeyFrame.
    EXPECT_EQ(ours.decode(cut(c.packets[0].data, 10), &info), vp8::Status::kCorrupt);
    EXPECT_EQ(ours.decode(c.packets[1].data, &info), vp8::Status::kNoKeyFrame);
    EXPECT_FALSE(vp8::shown_picture(ours.get(), &planes));
    // After the three refusals the same decoder must take the whole stream from packet 0 as if it
    // were new.
    expect_matches_libvpx(c, ours);
}

}  // namespace

#endif  // KINOBEX_HAVE_VPX
