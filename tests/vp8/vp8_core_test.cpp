// The VP8 decoder against libvpx's: short clips of synthetic motion encoded
// by libvpx with settings that exercise the bitstream's features (versions,
// token partitions, segments, hidden altref frames, odd sizes, quantizers),
// decoded by both decoders and compared plane by plane. Also what the
// decoder does with input it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/vp8/vp8_decoder.h"
#include "codec/vp8/vp8_internal.h"
#include "codec/vp8/vp8_tables.h"
#include "vp8/vp8_bool_encoder.h"
#include "vp8/vpx_corpus.h"

#ifdef KINOBEX_HAVE_VPX
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#endif

namespace {

namespace vp8 = kbcodec::vp8;

// A decoder in deliberately misaligned, dirty memory.
class TestDecoder {
public:
    TestDecoder(int w, int h) : memory_(vp8::decoder_bytes(w, h) + 3, 0xa5) {
        decoder_ = vp8::decoder_init(memory_.data() + 3, w, h);
    }
    vp8::Decoder* get() const { return decoder_; }
    void* memory() { return memory_.data() + 3; }

private:
    std::vector<uint8_t> memory_;
    vp8::Decoder* decoder_;
};

// Deterministic pixels: a smooth gradient, a checker texture and a bright
// square, each moving its own way, plus a little noise.
struct Scene {
    int w, h;
    uint32_t seed = 12345;
    uint32_t next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    }
    void fill(int t, std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.resize(static_cast<size_t>(w * h));
        u.resize(static_cast<size_t>(cw * ch));
        v.resize(static_cast<size_t>(cw * ch));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const int gx = c + 3 * t, gy = r + t;
                int p = (gx * 2 + gy) & 255;
                if (((gx / 6) ^ (gy / 5)) & 1) p = (p + 60) & 255;
                const int sx = (t * 5) % (w + 16) - 8, sy = (t * 3) % (h + 16) - 8;
                if (c >= sx && c < sx + w / 4 + 4 && r >= sy && r < sy + h / 4 + 4) p = 235 - (r - sy) * 2;
                y[static_cast<size_t>(r * w + c)] = static_cast<uint8_t>(p ^ (next() & 7));
            }
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                u[static_cast<size_t>(r * cw + c)] = static_cast<uint8_t>(128 + ((c + t) & 31) - 16);
                v[static_cast<size_t>(r * cw + c)] = static_cast<uint8_t>(100 + ((r * 3 + c - t) & 63));
            }
    }
};

#ifdef KINOBEX_HAVE_VPX

struct EncodeCase {
    const char* name;
    int w, h;
    int profile;          // the bitstream version
    int token_partitions; // log2
    int frames;
    int bitrate;          // kbit/s
    int min_q, max_q;
    int kf_interval;
    bool alt_ref;         // hidden altref frames, golden sign bias
    int sharpness;
    int cpu_used;
    bool error_resilient;
    bool segments;        // a region-of-interest map: segment quantizers and filter levels
    bool ref_flags;       // per-frame golden/altref refreshes, references and entropy updates
};

std::ostream& operator<<(std::ostream& os, const EncodeCase& c) { return os << c.name; }

struct Packet {
    std::vector<uint8_t> data;
};

// Per-frame encoder flags that walk through the reference updates: golden
// and altref refreshes, frames that keep the last frame or the
// probabilities, frames predicted from golden or altref only.
vpx_enc_frame_flags_t reference_flags(int t) {
    switch (t % 7) {
        case 1:
            return VP8_EFLAG_FORCE_GF;
        case 2:
            return VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ENTROPY;
        case 3:
            return VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_REF_GF;
        case 4:
            return VP8_EFLAG_NO_REF_LAST;
        case 5:
            return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_ENTROPY;
        case 6:
            return VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_FORCE_ARF;
        default:
            return 0;
    }
}

// One encoding pass; the altref cases need two, the first collecting the
// statistics (into `stats`) that let the second place hidden altref frames.
std::vector<Packet> encode_pass(const EncodeCase& ec, vpx_enc_pass pass, std::vector<uint8_t>& stats) {
    vpx_codec_enc_cfg_t cfg;
    EXPECT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0), VPX_CODEC_OK);
    cfg.g_w = static_cast<unsigned>(ec.w);
    cfg.g_h = static_cast<unsigned>(ec.h);
    cfg.g_profile = static_cast<unsigned>(ec.profile);
    cfg.g_timebase = {1, 30};
    cfg.rc_target_bitrate = static_cast<unsigned>(ec.bitrate);
    cfg.rc_min_quantizer = static_cast<unsigned>(ec.min_q);
    cfg.rc_max_quantizer = static_cast<unsigned>(ec.max_q);
    cfg.kf_max_dist = static_cast<unsigned>(ec.kf_interval);
    cfg.kf_min_dist = 0;
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = ec.alt_ref ? 12 : 0;
    cfg.g_error_resilient = ec.error_resilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    cfg.g_pass = pass;
    if (pass == VPX_RC_LAST_PASS) cfg.rc_twopass_stats_in = {stats.data(), stats.size()};
    vpx_codec_ctx_t enc;
    std::vector<Packet> out;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        ADD_FAILURE() << "encoder init";
        return out;
    }
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, ec.cpu_used);
    vpx_codec_control(&enc, VP8E_SET_SHARPNESS, ec.sharpness);
    vpx_codec_control(&enc, VP8E_SET_TOKEN_PARTITIONS, ec.token_partitions);
    vpx_codec_control(&enc, VP8E_SET_ENABLEAUTOALTREF, ec.alt_ref ? 1 : 0);
    if (ec.alt_ref) {
        vpx_codec_control(&enc, VP8E_SET_ARNR_MAXFRAMES, 5);
        vpx_codec_control(&enc, VP8E_SET_ARNR_STRENGTH, 3);
    }
    const int mb_cols = (ec.w + 15) / 16, mb_rows = (ec.h + 15) / 16;
    std::vector<uint8_t> roi(static_cast<size_t>(mb_cols * mb_rows));
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(ec.w), static_cast<unsigned>(ec.h), 1);
    Scene scene{ec.w, ec.h};
    std::vector<uint8_t> y, u, v;
    for (int t = 0; t <= ec.frames; ++t) {
        const bool flush = t == ec.frames;
        if (!flush) {
            scene.fill(t, y, u, v);
            const int cw = (ec.w + 1) / 2, ch = (ec.h + 1) / 2;
            for (int r = 0; r < ec.h; ++r) std::memcpy(img.planes[0] + r * img.stride[0], &y[static_cast<size_t>(r * ec.w)], static_cast<size_t>(ec.w));
            for (int r = 0; r < ch; ++r) {
                std::memcpy(img.planes[1] + r * img.stride[1], &u[static_cast<size_t>(r * cw)], static_cast<size_t>(cw));
                std::memcpy(img.planes[2] + r * img.stride[2], &v[static_cast<size_t>(r * cw)], static_cast<size_t>(cw));
            }
            if (ec.segments && t % 4 == 0) {
                // Move the segments around, so maps update and carry over.
                for (int i = 0; i < mb_cols * mb_rows; ++i) roi[static_cast<size_t>(i)] = static_cast<uint8_t>((i + t / 4) % 4);
                vpx_roi_map_t map{};
                map.roi_map = roi.data();
                map.rows = static_cast<unsigned>(mb_rows);
                map.cols = static_cast<unsigned>(mb_cols);
                const int dq[4] = {0, -12, 10, 25};
                const int dlf[4] = {0, 8, -10, 20};
                for (int s = 0; s < 4; ++s) {
                    map.delta_q[s] = dq[s];
                    map.delta_lf[s] = dlf[s];
                }
                EXPECT_EQ(vpx_codec_control(&enc, VP8E_SET_ROI_MAP, &map), VPX_CODEC_OK);
            }
        }
        const vpx_enc_frame_flags_t flags = ec.ref_flags && t > 0 && !flush ? reference_flags(t) : 0;
        EXPECT_EQ(vpx_codec_encode(&enc, flush ? nullptr : &img, t, 1, flags, VPX_DL_GOOD_QUALITY), VPX_CODEC_OK);
        for (;;) {
            vpx_codec_iter_t it = nullptr;
            bool any = false;
            while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc, &it)) {
                if (pkt->kind == VPX_CODEC_STATS_PKT) {
                    const uint8_t* st = static_cast<const uint8_t*>(pkt->data.twopass_stats.buf);
                    stats.insert(stats.end(), st, st + pkt->data.twopass_stats.sz);
                    any = true;
                    continue;
                }
                if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
                const uint8_t* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
                out.push_back(Packet{std::vector<uint8_t>(b, b + pkt->data.frame.sz)});
                any = true;
            }
            // Draining: keep asking until the encoder has nothing left.
            if (!flush || !any) break;  // NOLINT
            EXPECT_EQ(vpx_codec_encode(&enc, nullptr, t, 1, 0, VPX_DL_GOOD_QUALITY), VPX_CODEC_OK);
        }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    return out;
}

std::vector<Packet> encode(const EncodeCase& ec) {
    std::vector<uint8_t> stats;
    if (!ec.alt_ref) return encode_pass(ec, VPX_RC_ONE_PASS, stats);
    encode_pass(ec, VPX_RC_FIRST_PASS, stats);
    return encode_pass(ec, VPX_RC_LAST_PASS, stats);
}

// A picture's visible planes, packed.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> planes[3];
    const uint8_t* at(int p, int r, int c) const {
        return &planes[p][static_cast<size_t>(r * (p ? (w + 1) / 2 : w) + c)];
    }
};

Picture copy_of(const uint8_t* const src[3], const ptrdiff_t stride[3], int w, int h) {
    Picture pic;
    pic.w = w;
    pic.h = h;
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (int r = 0; r < ph; ++r) pic.planes[p].insert(pic.planes[p].end(), src[p] + r * stride[p], src[p] + r * stride[p] + pw);
    }
    return pic;
}

Picture copy_of(const vpx_image_t& img) {
    const uint8_t* const src[3] = {img.planes[0], img.planes[1], img.planes[2]};
    const ptrdiff_t stride[3] = {img.stride[0], img.stride[1], img.stride[2]};
    return copy_of(src, stride, static_cast<int>(img.d_w), static_cast<int>(img.d_h));
}

Picture shown_copy(const vp8::Decoder* d) {
    vp8::Planes pl{};
    if (!vp8::shown_picture(d, &pl)) return Picture{};
    const uint8_t* const src[3] = {pl.y, pl.u, pl.v};
    const ptrdiff_t stride[3] = {pl.y_stride, pl.uv_stride, pl.uv_stride};
    return copy_of(src, stride, pl.width, pl.height);
}

// The first difference between two pictures, "" when equal.
std::string first_difference(const Picture& ref, const Picture& ours) {
    if (ref.w != ours.w || ref.h != ours.h) return "size";
    for (int p = 0; p < 3; ++p) {
        const int w = p ? (ours.w + 1) / 2 : ours.w;
        const int h = p ? (ours.h + 1) / 2 : ours.h;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const int a = *ref.at(p, r, c);
                const int b = *ours.at(p, r, c);
                if (a != b) {
                    return "plane " + std::to_string(p) + " at (" + std::to_string(c) + ", " + std::to_string(r) +
                           "): libvpx " + std::to_string(a) + ", ours " + std::to_string(b);
                }
            }
    }
    return "";
}

class Vp8AgainstLibvpx : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Vp8AgainstLibvpx, EveryShownFrameMatches) {
    const EncodeCase& ec = GetParam();
    const std::vector<Packet> packets = encode(ec);
    ASSERT_GE(packets.size(), static_cast<size_t>(ec.frames));
    vpx_codec_ctx_t dec;
    ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    TestDecoder ours(ec.w, ec.h);
    ASSERT_NE(ours.get(), nullptr);
    int shown = 0, hidden = 0;
    Picture last_shown;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& pk = packets[i];
        ASSERT_EQ(vpx_codec_decode(&dec, pk.data.data(), static_cast<unsigned>(pk.data.size()), nullptr, 0), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t* ref = vpx_codec_get_frame(&dec, &it);
        vp8::FrameInfo info{};
        ASSERT_EQ(vp8::decode(ours.get(), pk.data.data(), pk.data.size(), &info), vp8::Status::kDecoded) << "packet " << i;
        ASSERT_EQ(info.shown, ref != nullptr) << "packet " << i;
        if (!ref) {
            // A hidden frame leaves the shown picture alone.
            ++hidden;
            ASSERT_EQ(first_difference(last_shown, shown_copy(ours.get())), "") << "hidden packet " << i;
            continue;
        }
        ++shown;
        last_shown = copy_of(*ref);
        ASSERT_EQ(first_difference(last_shown, shown_copy(ours.get())), "")
            << "packet " << i << (info.key_frame ? " (key)" : " (inter)");
    }
    EXPECT_EQ(shown, ec.frames);
    if (ec.alt_ref) {
        EXPECT_GT(hidden, 0) << "the case meant to have hidden altref frames has none";
    }
    vpx_codec_destroy(&dec);
}

// name, w, h, profile, partitions, frames, kbit/s, min q, max q, kf interval, altref, sharpness, cpu, resilient,
// segments, reference flags
const EncodeCase kEncodeCases[] = {
    {"Cif", 176, 144, 0, 0, 12, 300, 4, 56, 999, false, 0, 4, false, false, false},
    {"HighQuality", 176, 144, 0, 0, 8, 4000, 0, 8, 999, false, 0, 2, false, false, false},
    {"LowQuality", 176, 144, 0, 0, 10, 40, 40, 63, 999, false, 0, 4, false, false, false},
    {"OddSize", 99, 61, 0, 0, 10, 200, 4, 56, 999, false, 0, 4, false, false, false},
    {"Tiny", 7, 5, 0, 0, 6, 50, 4, 56, 999, false, 0, 4, false, false, false},
    {"FourPartitions", 160, 96, 0, 2, 8, 300, 4, 56, 999, false, 3, 4, false, false, false},
    {"EightPartitions", 128, 160, 0, 3, 8, 300, 4, 56, 999, false, 7, 4, false, false, false},
    {"SimpleFilter", 176, 144, 1, 0, 10, 200, 4, 56, 999, false, 0, 4, false, false, false},
    {"BilinearNoFilter", 176, 144, 2, 1, 10, 200, 4, 56, 999, false, 0, 4, false, false, false},
    {"FullPixel", 176, 144, 3, 0, 10, 200, 4, 56, 999, false, 0, 4, false, false, false},
    {"AltRef", 176, 144, 0, 0, 24, 300, 4, 56, 999, true, 0, 1, false, false, false},
    {"KeyFrames", 96, 80, 0, 1, 12, 300, 4, 56, 4, false, 2, 4, false, false, false},
    {"Resilient", 176, 144, 0, 0, 10, 300, 4, 56, 999, false, 0, 4, true, false, false},
    {"Segments", 176, 144, 0, 1, 14, 400, 4, 56, 999, false, 4, 4, false, true, false},
    {"SegmentsAltRef", 144, 112, 0, 0, 20, 300, 4, 56, 8, true, 5, 2, false, true, false},
    {"ReferenceFlags", 176, 144, 0, 0, 22, 300, 4, 56, 999, false, 0, 4, false, false, true},
    {"ReferenceFlagsSegments", 112, 96, 0, 1, 22, 300, 4, 56, 999, false, 1, 4, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Clips, Vp8AgainstLibvpx, ::testing::ValuesIn(kEncodeCases),
                         [](const ::testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

// A clip for the refusal tests: a key frame every 6 frames, two partitions,
// segments and reference flags, so a failed frame has much state to spoil.
const EncodeCase kDamageCase = {"Damage", 80, 64, 0, 1, 14, 300, 4, 56, 6, false, 2, 4, false, true, true};

struct ReferenceClip {
    std::vector<Packet> packets;
    std::vector<Picture> pictures;  // libvpx's shown picture after each packet
};

ReferenceClip reference_clip(const EncodeCase& ec) {
    ReferenceClip clip;
    clip.packets = encode(ec);
    vpx_codec_ctx_t dec;
    EXPECT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    for (const Packet& pk : clip.packets) {
        EXPECT_EQ(vpx_codec_decode(&dec, pk.data.data(), static_cast<unsigned>(pk.data.size()), nullptr, 0), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t* img = vpx_codec_get_frame(&dec, &it);
        clip.pictures.push_back(img ? copy_of(*img) : clip.pictures.back());
    }
    vpx_codec_destroy(&dec);
    return clip;
}

// Damaged versions of a frame: cut inside the tag, the key frame header,
// the first partition, the partition sizes and the last partition, or
// with a part of its data overwritten.
std::vector<std::vector<uint8_t>> damaged(const std::vector<uint8_t>& frame, uint32_t seed) {
    std::vector<std::vector<uint8_t>> out;
    const size_t cuts[] = {0, 2, 5, 9, 12, frame.size() / 4, frame.size() / 2, frame.size() * 3 / 4};
    for (size_t cut : cuts) {
        if (cut < frame.size()) out.emplace_back(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut));
    }
    for (int k = 0; k < 6; ++k) {
        std::vector<uint8_t> f = frame;
        for (size_t i = 3 + static_cast<size_t>(k) * f.size() / 7; i < f.size() && i < 3 + (static_cast<size_t>(k) + 1) * f.size() / 7; ++i) {
            seed = seed * 1664525u + 1013904223u;
            f[i] = static_cast<uint8_t>(seed >> 24);
        }
        out.push_back(f);
    }
    return out;
}

// The pictures a decoder holds: the shown one and the three references.
struct HeldPictures {
    Picture shown;
    Picture refs[3];  // last, golden, altref
};

Picture buffer_copy(const vp8::Decoder* d, int index) {
    if (index < 0) return Picture{};
    const vp8::FrameBuffer& f = d->frames[index];
    const uint8_t* const src[3] = {f.y, f.u, f.v};
    const ptrdiff_t stride[3] = {d->y_stride, d->uv_stride, d->uv_stride};
    return copy_of(src, stride, d->width, d->height);
}

HeldPictures held(const vp8::Decoder* d) {
    return {
        shown_copy(d),
        {buffer_copy(d, d->committed.last), buffer_copy(d, d->committed.golden), buffer_copy(d, d->committed.altref)}};
}

std::string first_difference(const HeldPictures& a, const HeldPictures& b) {
    static const char* const kNames[4] = {"shown picture: ", "last: ", "golden: ", "altref: "};
    const Picture* pa[4] = {&a.shown, &a.refs[0], &a.refs[1], &a.refs[2]};
    const Picture* pb[4] = {&b.shown, &b.refs[0], &b.refs[1], &b.refs[2]};
    for (int k = 0; k < 4; ++k) {
        const std::string d = first_difference(*pa[k], *pb[k]);
        if (!d.empty()) return kNames[k] + d;
    }
    return "";
}

// Any frame that fails leaves the shown picture and the references as they
// were. One cut short keeps no more of its header than the intact frame
// gives again, so decoding the intact frame next and the rest of the clip
// still gives libvpx's pictures. One damaged only past its first partition
// spoils nothing later frames are read with: every later frame decodes.
TEST(Vp8Refusal, AFailedFrameKeepsThePicturesItHeld) {
    const ReferenceClip clip = reference_clip(kDamageCase);
    ASSERT_FALSE(clip.packets.empty());
    int refused = 0, refused_past_the_header = 0;
    for (size_t bad = 1; bad < clip.packets.size(); ++bad) {
        const std::vector<uint8_t>& intact = clip.packets[bad].data;
        for (const std::vector<uint8_t>& frame : damaged(intact, static_cast<uint32_t>(bad))) {
            TestDecoder ours(kDamageCase.w, kDamageCase.h);
            vp8::FrameInfo info{};
            for (size_t i = 0; i < bad; ++i) {
                ASSERT_EQ(vp8::decode(ours.get(), clip.packets[i].data.data(), clip.packets[i].data.size(), &info), vp8::Status::kDecoded);
            }
            const HeldPictures before = held(ours.get());
            const vp8::Status s = vp8::decode(ours.get(), frame.data(), frame.size(), &info);
            if (s == vp8::Status::kDecoded) continue;  // damage the decoder cannot see
            ++refused;
            ASSERT_EQ(first_difference(before, held(ours.get())), "")
                << "packet " << bad << " of " << frame.size() << " bytes";
            const bool cut = frame.size() < intact.size();
            size_t first_changed = 0;
            while (first_changed < frame.size() && frame[first_changed] == intact[first_changed]) ++first_changed;
            if (!cut && first_changed < kbtest::first_partition_end(intact))
                continue;  // the header may be anything now
            refused_past_the_header += !cut;
            for (size_t i = cut ? bad : bad + 1; i < clip.packets.size(); ++i) {
                ASSERT_EQ(vp8::decode(ours.get(), clip.packets[i].data.data(), clip.packets[i].data.size(), &info),
                          vp8::Status::kDecoded)
                    << "packet " << i << " after a refused packet " << bad;
                if (cut) {
                    ASSERT_EQ(first_difference(clip.pictures[i], shown_copy(ours.get())), "")
                        << "packet " << i << " after a refused packet " << bad << " of " << frame.size() << " bytes";
                }
            }
        }
    }
    EXPECT_GT(refused, static_cast<int>(clip.packets.size()));
    EXPECT_GT(refused_past_the_header, 0);
}

// A frame refused in its token partitions keeps what the intact frame's
// header and modes leave for the next frame, as libvpx, which decodes such
// a frame on, keeps them: the probabilities, segment features, loop-filter
// deltas and segment map are the intact frame's; the references and the
// shown picture are those from before it.
TEST(Vp8Refusal, ARefusedFrameKeepsItsHeaderAndModes) {
    const ReferenceClip clip = reference_clip(kDamageCase);
    ASSERT_FALSE(clip.packets.empty());
    int refused = 0;
    for (size_t bad = 1; bad < clip.packets.size(); ++bad) {
        const std::vector<uint8_t>& intact = clip.packets[bad].data;
        TestDecoder whole(kDamageCase.w, kDamageCase.h);
        vp8::FrameInfo info{};
        for (size_t i = 0; i < bad; ++i)
            vp8::decode(whole.get(), clip.packets[i].data.data(), clip.packets[i].data.size(), &info);
        const vp8::Persistent before = whole.get()->committed;
        ASSERT_EQ(vp8::decode(whole.get(), intact.data(), intact.size(), &info), vp8::Status::kDecoded);
        const vp8::Persistent& want = whole.get()->committed;
        // Cut inside the last partition: the first one is whole.
        for (size_t cut : {intact.size() * 2 / 3, intact.size() * 5 / 6}) {
            if (cut <= kbtest::first_partition_end(intact) + 3 * 7) continue;  // the partition sizes may lie past it
            const std::vector<uint8_t> frame(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(cut));
            TestDecoder ours(kDamageCase.w, kDamageCase.h);
            for (size_t i = 0; i < bad; ++i)
                vp8::decode(ours.get(), clip.packets[i].data.data(), clip.packets[i].data.size(), &info);
            if (vp8::decode(ours.get(), frame.data(), frame.size(), &info) == vp8::Status::kDecoded) continue;
            ++refused;
            SCOPED_TRACE("packet " + std::to_string(bad) + " cut to " + std::to_string(cut));
            const vp8::Decoder& d = *ours.get();
            const vp8::Persistent& got = d.committed;
            EXPECT_EQ(std::memcmp(&got.probs, &want.probs, sizeof got.probs), 0);
            EXPECT_EQ(got.segment_abs, want.segment_abs);
            EXPECT_EQ(std::memcmp(got.segment_quant, want.segment_quant, sizeof got.segment_quant), 0);
            EXPECT_EQ(std::memcmp(got.segment_lf, want.segment_lf, sizeof got.segment_lf), 0);
            EXPECT_EQ(std::memcmp(got.ref_lf_delta, want.ref_lf_delta, sizeof got.ref_lf_delta), 0);
            EXPECT_EQ(std::memcmp(got.mode_lf_delta, want.mode_lf_delta, sizeof got.mode_lf_delta), 0);
            const size_t mbs = static_cast<size_t>(d.mb_cols) * static_cast<size_t>(d.mb_rows);
            EXPECT_EQ(std::memcmp(d.segment_map[got.map], whole.get()->segment_map[want.map], mbs), 0);
            EXPECT_EQ(got.last, before.last);
            EXPECT_EQ(got.golden, before.golden);
            EXPECT_EQ(got.altref, before.altref);
            EXPECT_EQ(got.shown, before.shown);
        }
    }
    EXPECT_GT(refused, static_cast<int>(clip.packets.size()) / 2);
}

// A frame cut inside its headers, or by a third or more, is refused.
TEST(Vp8Refusal, DeepTruncationIsRefused) {
    const ReferenceClip clip = reference_clip(kDamageCase);
    TestDecoder ours(kDamageCase.w, kDamageCase.h);
    vp8::FrameInfo info{};
    for (size_t i = 0; i < clip.packets.size(); ++i) {
        const std::vector<uint8_t>& f = clip.packets[i].data;
        for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{9}, f.size() / 3, f.size() / 2, f.size() - f.size() / 3}) {
            EXPECT_NE(vp8::decode(ours.get(), f.data(), cut, &info), vp8::Status::kDecoded) << "packet " << i << " cut to " << cut;
        }
        ASSERT_EQ(vp8::decode(ours.get(), f.data(), f.size(), &info), vp8::Status::kDecoded);
    }
}

struct StatusCase {
    const char* name;
    int decoder_w, decoder_h;  // the clip is kDamageCase's size
    bool start_with_inter;
    int version;         // written into the key frame's tag, -1: as encoded
    bool bad_start_code;
    vp8::Status expected;
};

std::ostream& operator<<(std::ostream& os, const StatusCase& c) { return os << c.name; }

class Vp8Status : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Vp8Status, FirstFrameIsRefused) {
    const StatusCase& sc = GetParam();
    const std::vector<Packet> packets = encode(kDamageCase);
    ASSERT_GE(packets.size(), 2u);
    std::vector<uint8_t> frame = packets[sc.start_with_inter ? 1 : 0].data;
    if (sc.version >= 0) frame[0] = static_cast<uint8_t>((frame[0] & ~0x0e) | (sc.version << 1));
    if (sc.bad_start_code) frame[4] ^= 0x40;
    TestDecoder ours(sc.decoder_w, sc.decoder_h);
    vp8::FrameInfo info{};
    EXPECT_EQ(vp8::decode(ours.get(), frame.data(), frame.size(), &info), sc.expected);
    vp8::Planes planes{};
    EXPECT_FALSE(vp8::shown_picture(ours.get(), &planes));
    // The decoder still takes the clip's real key frame afterwards.
    EXPECT_EQ(vp8::decode(ours.get(), packets[0].data.data(), packets[0].data.size(), &info),
              sc.decoder_w == kDamageCase.w && sc.decoder_h == kDamageCase.h ? vp8::Status::kDecoded : vp8::Status::kWrongSize);
}

const StatusCase kStatusCases[] = {
    {"InterFrameFirst", 80, 64, true, -1, false, vp8::Status::kNoKeyFrame},
    {"WiderDecoder", 96, 64, false, -1, false, vp8::Status::kWrongSize},
    {"ShorterDecoder", 80, 48, false, -1, false, vp8::Status::kWrongSize},
    {"Version4", 80, 64, false, 4, false, vp8::Status::kUnsupported},
    {"Version7", 80, 64, false, 7, false, vp8::Status::kUnsupported},
    {"BadStartCode", 80, 64, false, -1, true, vp8::Status::kUnsupported},
};

INSTANTIATE_TEST_SUITE_P(Cases, Vp8Status, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

// One motion vector component, |v| >= 8 quarter pixels (the long form).
void put_long_mv_component(kbtest::BoolEncoder& e, int v, const uint8_t* p) {
    const int a = v < 0 ? -v : v;
    e.put(p[vp8::kMvpIsShort], 1);
    for (int i = 0; i < 3; ++i) e.put(p[vp8::kMvpLong + i], (a >> i) & 1);
    for (int i = vp8::kMvLongBits - 1; i > 3; --i) e.put(p[vp8::kMvpLong + i], (a >> i) & 1);
    if (a & 0xfff0) e.put(p[vp8::kMvpLong + 3], (a >> 3) & 1);
    e.put(p[vp8::kMvpSign], v < 0);
}

// A hand-made inter frame of a single macroblock: no loop filter, no
// coefficients, its reference updates as given.
struct HandFrame {
    int ref = 1;       // 1 last, 2 golden, 3 altref
    bool newmv = true;  // else ZEROMV
    int row = 0, col = 0;  // NEWMV's vector in quarter pixels, each 0 or |v| >= 8
    bool refresh_golden = false, refresh_alternate = false;
    int copy_to_golden = 0, copy_to_alternate = 0;
    bool sign_bias_golden = false, sign_bias_alternate = false;
    bool refresh_last = true;
    bool show = true;
    bool split = false;  // SPLITMV with sixteen zero vectors (in place of newmv)
    // Loop filter and segments.
    int filter_level = 0, sharpness = 0;
    bool simple_filter = false;
    bool segments = false, segment_abs = false;
    int segment_lf[4] = {0, 0, 0, 0};
    int segment_id = 0;
    bool lf_deltas = false;
    int ref_delta[4] = {0, 0, 0, 0}, mode_delta[4] = {0, 0, 0, 0};
};

void put_signed6(kbtest::BoolEncoder& e, int v) {
    e.put_literal(static_cast<uint32_t>(v < 0 ? -v : v), 6);
    e.put_literal(v < 0, 1);
}

std::vector<uint8_t> hand_frame(const HandFrame& f) {
    kbtest::BoolEncoder e;
    e.put_literal(f.segments, 1);  // segmentation_enabled
    if (f.segments) {
        e.put_literal(1, 1);  // update_mb_segmentation_map
        e.put_literal(1, 1);  // update_segment_feature_data
        e.put_literal(f.segment_abs, 1);
        for (int i = 0; i < 4; ++i) e.put_literal(0, 1);  // no quantizer values
        for (int i = 0; i < 4; ++i) {
            e.put_literal(1, 1);
            put_signed6(e, f.segment_lf[i]);
        }
        for (int i = 0; i < 3; ++i) {
            e.put_literal(1, 1);
            e.put_literal(128, 8);  // segment_prob
        }
    }
    e.put_literal(f.simple_filter, 1);
    e.put_literal(static_cast<uint32_t>(f.filter_level), 6);
    e.put_literal(static_cast<uint32_t>(f.sharpness), 3);
    e.put_literal(f.lf_deltas, 1);  // loop_filter_adj_enable
    if (f.lf_deltas) {
        e.put_literal(1, 1);  // mode_ref_lf_delta_update
        for (int i = 0; i < 4; ++i) {
            e.put_literal(1, 1);
            put_signed6(e, f.ref_delta[i]);
        }
        for (int i = 0; i < 4; ++i) {
            e.put_literal(1, 1);
            put_signed6(e, f.mode_delta[i]);
        }
    }
    e.put_literal(0, 2);   // log2_nbr_of_dct_partitions
    e.put_literal(10, 7);  // y_ac_qi
    for (int i = 0; i < 5; ++i) e.put_literal(0, 1);  // no quantizer deltas
    e.put_literal(f.refresh_golden, 1);
    e.put_literal(f.refresh_alternate, 1);
    if (!f.refresh_golden) e.put_literal(static_cast<uint32_t>(f.copy_to_golden), 2);
    if (!f.refresh_alternate) e.put_literal(static_cast<uint32_t>(f.copy_to_alternate), 2);
    e.put_literal(f.sign_bias_golden, 1);
    e.put_literal(f.sign_bias_alternate, 1);
    e.put_literal(0, 1);  // refresh_entropy_probs
    e.put_literal(f.refresh_last, 1);
    for (int i = 0; i < vp8::kBlockTypes; ++i)
        for (int j = 0; j < vp8::kCoeffBands; ++j)
            for (int k = 0; k < vp8::kPrevCoeffContexts; ++k)
                for (int l = 0; l < vp8::kEntropyNodes; ++l) e.put(vp8::kCoeffUpdateProbs[i][j][k][l], 0);
    e.put_literal(1, 1);    // mb_no_coeff_skip
    e.put_literal(128, 8);  // prob_skip_false
    e.put_literal(128, 8);  // prob_intra
    e.put_literal(128, 8);  // prob_last
    e.put_literal(128, 8);  // prob_gf
    e.put_literal(0, 2);    // no intra mode probability updates
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < vp8::kMvProbs; ++j) e.put(vp8::kMvUpdateProbs[i][j], 0);
    // The macroblock: skipped, inter, its reference; with no neighbours the
    // mode probabilities are the first row of the mode contexts.
    if (f.segments) {
        e.put(128, f.segment_id >> 1);
        e.put(128, f.segment_id & 1);
    }
    e.put(128, 1);
    e.put(128, 1);
    e.put(128, f.ref != 1);
    if (f.ref != 1) e.put(128, f.ref == 3);
    const uint8_t* p = vp8::kModeContexts[0];
    e.put(p[0], f.newmv || f.split);
    if (f.split) {
        e.put(p[1], 1);
        e.put(p[2], 1);
        e.put(p[3], 1);
        e.put(vp8::kMvPartitionProbs[0], 0);  // sixteen vectors
        // Each copies its zero left neighbour: the context where both are zero.
        for (int b = 0; b < 16; ++b) e.put(vp8::kSubMvRefProbs[4][0], 0);
    } else if (f.newmv) {
        e.put(p[1], 1);
        e.put(p[2], 1);
        e.put(p[3], 0);
        for (int c = 0; c < 2; ++c) {
            const int v = c ? f.col : f.row;
            if (v == 0) {
                // The short form's tree, all zero bits: 0.
                e.put(vp8::kDefaultMvProbs[c][vp8::kMvpIsShort], 0);
                e.put(vp8::kDefaultMvProbs[c][vp8::kMvpShort], 0);
                e.put(vp8::kDefaultMvProbs[c][vp8::kMvpShort + 1], 0);
                e.put(vp8::kDefaultMvProbs[c][vp8::kMvpShort + 2], 0);
            } else {
                put_long_mv_component(e, v, vp8::kDefaultMvProbs[c]);
            }
        }
    }
    const std::vector<uint8_t> first = e.finish();
    const uint32_t tag = static_cast<uint32_t>(first.size()) << 5 | static_cast<uint32_t>(f.show) << 4 | 1u;  // inter, version 0
    std::vector<uint8_t> frame(3 + first.size());
    for (int i = 0; i < 3; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(tag >> (8 * i));
    std::copy(first.begin(), first.end(), frame.begin() + 3);
    return frame;
}

std::vector<uint8_t> one_mb_inter_frame(int row, int col) {
    HandFrame f;
    f.row = row;
    f.col = col;
    return hand_frame(f);
}

// The reference buffers through refreshes, copies (both at once, in either
// direction) and hidden frames: each frame moves or shows one of them, and
// every picture must be libvpx's.
TEST(Vp8References, RefreshesAndCopiesFollowLibvpx) {
    const EncodeCase key = {"Key", 16, 16, 0, 0, 1, 300, 4, 20, 999, false, 0, 4, false, false, false};
    const std::vector<Packet> packets = encode(key);
    ASSERT_FALSE(packets.empty());
    auto shifted = [](int ref, int row, int col) {
        HandFrame f;
        f.ref = ref;
        f.row = row;
        f.col = col;
        return f;
    };
    auto shown_from = [](int ref) {
        HandFrame f;
        f.ref = ref;
        f.newmv = false;
        f.refresh_last = false;
        return f;
    };
    std::vector<HandFrame> frames;
    HandFrame f = shifted(1, 0, 12);  // golden and last: the key frame 3 pixels over
    f.refresh_golden = true;
    frames.push_back(f);
    frames.push_back(shifted(1, 12, 0));  // last moves on; golden, altref stay
    f = shown_from(1);  // both copies at once: altref from golden, golden from altref
    f.copy_to_golden = 2;
    f.copy_to_alternate = 2;
    frames.push_back(f);
    frames.push_back(shown_from(2));
    frames.push_back(shown_from(3));
    f = shifted(2, -8, -16);  // golden from last; altref from the frame itself, hidden
    f.copy_to_golden = 1;
    f.refresh_alternate = true;
    f.refresh_last = false;
    f.show = false;
    f.sign_bias_alternate = true;
    frames.push_back(f);
    frames.push_back(shown_from(3));
    frames.push_back(shown_from(2));
    f = shown_from(3);  // altref from last, golden from the altref just replaced
    f.copy_to_alternate = 1;
    f.copy_to_golden = 2;
    frames.push_back(f);
    frames.push_back(shown_from(2));
    frames.push_back(shown_from(3));
    f = shifted(1, 0, -12);  // golden from last while last is refreshed
    f.copy_to_golden = 1;
    f.sign_bias_golden = true;
    frames.push_back(f);
    frames.push_back(shown_from(2));

    vpx_codec_ctx_t dec;
    ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    TestDecoder ours(16, 16);
    Picture last_shown;
    for (size_t i = 0; i <= frames.size(); ++i) {
        const std::vector<uint8_t> data = i == 0 ? packets[0].data : hand_frame(frames[i - 1]);
        vp8::FrameInfo info{};
        ASSERT_EQ(vp8::decode(ours.get(), data.data(), data.size(), &info), vp8::Status::kDecoded) << "frame " << i;
        ASSERT_EQ(vpx_codec_decode(&dec, data.data(), static_cast<unsigned>(data.size()), nullptr, 0), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t* img = vpx_codec_get_frame(&dec, &it);
        ASSERT_EQ(info.shown, img != nullptr) << "frame " << i;
        if (img) last_shown = copy_of(*img);
        ASSERT_EQ(first_difference(last_shown, shown_copy(ours.get())), "") << "frame " << i;
    }
    vpx_codec_destroy(&dec);
}

struct FilterCase {
    const char* name;
    HandFrame frame;
};

std::ostream& operator<<(std::ostream& os, const FilterCase& c) { return os << c.name; }

HandFrame split_frame(int level, int sharpness, bool simple) {
    HandFrame f;
    f.split = true;
    f.filter_level = level;
    f.sharpness = sharpness;
    f.simple_filter = simple;
    return f;
}

FilterCase filter_case(const char* name, HandFrame f) { return FilterCase{name, f}; }

std::vector<FilterCase> filter_cases() {
    std::vector<FilterCase> v;
    v.push_back(filter_case("Normal", split_frame(20, 0, false)));
    v.push_back(filter_case("StrongSharp", split_frame(45, 5, false)));
    v.push_back(filter_case("Sharpest", split_frame(63, 7, false)));
    v.push_back(filter_case("Simple", split_frame(30, 2, true)));
    HandFrame f = split_frame(10, 0, false);
    f.segments = true;
    f.segment_abs = true;
    f.segment_lf[2] = 50;
    f.segment_id = 2;
    v.push_back(filter_case("SegmentAbsolute", f));
    f = split_frame(30, 3, false);
    f.segments = true;
    f.segment_lf[1] = 12;
    f.segment_id = 1;
    v.push_back(filter_case("SegmentDelta", f));
    f = split_frame(0, 0, false);
    f.segments = true;
    f.segment_abs = true;
    f.segment_lf[3] = 40;
    f.segment_id = 3;
    v.push_back(filter_case("FrameLevelZeroWins", f));
    f = split_frame(20, 1, false);
    f.lf_deltas = true;
    f.ref_delta[1] = 10;
    f.mode_delta[3] = 8;
    v.push_back(filter_case("RefAndModeDeltas", f));
    f = split_frame(20, 0, false);
    f.ref = 2;
    f.lf_deltas = true;
    f.ref_delta[2] = -4;
    f.mode_delta[3] = -30;
    v.push_back(filter_case("DeltasDownToZero", f));
    f = split_frame(25, 4, true);
    f.ref = 3;
    f.segments = true;
    f.segment_lf[0] = 9;
    f.lf_deltas = true;
    f.ref_delta[3] = 6;
    f.mode_delta[3] = -3;
    v.push_back(filter_case("SimpleWithEverything", f));
    return v;
}

class Vp8LoopFilterLevels : public ::testing::TestWithParam<FilterCase> {};

// The inner edges of a SPLITMV macroblock, filtered with the level its
// segment, reference and mode give and the frame's sharpness and filter
// type, as libvpx filters them.
TEST_P(Vp8LoopFilterLevels, FilterAsLibvpx) {
    // Coarse quantizers leave small steps at the block edges for the filter.
    const EncodeCase key = {"Key", 16, 16, 0, 0, 1, 100, 56, 63, 999, false, 0, 4, false, false, false};
    const std::vector<Packet> packets = encode(key);
    ASSERT_FALSE(packets.empty());
    const std::vector<uint8_t> inter = hand_frame(GetParam().frame);
    vpx_codec_ctx_t dec;
    ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    TestDecoder ours(16, 16);
    vp8::FrameInfo info{};
    Picture key_picture;
    for (const std::vector<uint8_t>* f : {&packets[0].data, &inter}) {
        ASSERT_EQ(vp8::decode(ours.get(), f->data(), f->size(), &info), vp8::Status::kDecoded);
        ASSERT_EQ(vpx_codec_decode(&dec, f->data(), static_cast<unsigned>(f->size()), nullptr, 0), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t* img = vpx_codec_get_frame(&dec, &it);
        ASSERT_NE(img, nullptr);
        if (f == &inter) {
            EXPECT_EQ(first_difference(copy_of(*img), shown_copy(ours.get())), "");
        } else {
            key_picture = copy_of(*img);
        }
    }
    vpx_codec_destroy(&dec);
    // The filter did or did not change the copied key frame, as its level says.
    const bool filtered = first_difference(key_picture, shown_copy(ours.get())) != "";
    const bool expect_filtered = std::string(GetParam().name) != "FrameLevelZeroWins" &&
                                 std::string(GetParam().name) != "DeltasDownToZero";
    EXPECT_EQ(filtered, expect_filtered);
}

INSTANTIATE_TEST_SUITE_P(Cases, Vp8LoopFilterLevels, ::testing::ValuesIn(filter_cases()),
                         [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

struct FarVectorCase {
    const char* name;
    int row, col;        // quarter pixels
    int corner_r, corner_c;  // 0 or 1: the reference corner every pixel repeats
};

std::ostream& operator<<(std::ostream& os, const FarVectorCase& c) { return os << c.name; }

class Vp8FarVector : public ::testing::TestWithParam<FarVectorCase> {};

// A vector hundreds of pixels outside the picture predicts from the edge
// pixels repeated outward: every pixel is the corner it points past, the
// same as libvpx gives.
TEST_P(Vp8FarVector, PredictsFromTheRepeatedEdge) {
    const FarVectorCase& fc = GetParam();
    const EncodeCase key = {"Key", 16, 16, 0, 0, 1, 300, 4, 20, 999, false, 0, 4, false, false, false};
    const std::vector<Packet> packets = encode(key);
    ASSERT_FALSE(packets.empty());
    const std::vector<uint8_t> inter = one_mb_inter_frame(fc.row, fc.col);
    vpx_codec_ctx_t dec;
    ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    TestDecoder ours(16, 16);
    vp8::FrameInfo info{};
    Picture ref_key, ref_inter;
    for (const std::vector<uint8_t>* f : {&packets[0].data, &inter}) {
        ASSERT_EQ(vp8::decode(ours.get(), f->data(), f->size(), &info), vp8::Status::kDecoded);
        ASSERT_EQ(vpx_codec_decode(&dec, f->data(), static_cast<unsigned>(f->size()), nullptr, 0), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t* img = vpx_codec_get_frame(&dec, &it);
        ASSERT_NE(img, nullptr);
        (f == &inter ? ref_inter : ref_key) = copy_of(*img);
    }
    vpx_codec_destroy(&dec);
    const Picture got = shown_copy(ours.get());
    for (int p = 0; p < 3; ++p) {
        const int side = p ? 8 : 16;
        const int corner = *ref_key.at(p, fc.corner_r * (side - 1), fc.corner_c * (side - 1));
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) ASSERT_EQ(*got.at(p, r, c), corner) << "plane " << p << " at " << c << ", " << r;
    }
    EXPECT_EQ(first_difference(ref_inter, got), "");
}

const FarVectorCase kFarVectorCases[] = {
    {"UpRight", -1000, 1000, 0, 1},
    {"DownLeft", 1000, -1000, 1, 0},
    {"DownRightBetweenPixels", 1001, 1003, 1, 1},
    {"UpLeftBetweenPixels", -1002, -1001, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Vp8FarVector, ::testing::ValuesIn(kFarVectorCases),
                         [](const ::testing::TestParamInfo<FarVectorCase>& i) { return std::string(i.param.name); });

#endif  // KINOBEX_HAVE_VPX

// The memory a decoder needs, and finding it again.
TEST(Vp8Memory, SizesOutsideTheRangeHaveNoDecoder) {
    EXPECT_EQ(vp8::decoder_bytes(0, 16), 0u);
    EXPECT_EQ(vp8::decoder_bytes(16, 0), 0u);
    EXPECT_EQ(vp8::decoder_bytes(vp8::kMaxSide + 1, 16), 0u);
    EXPECT_EQ(vp8::decoder_bytes(-5, 16), 0u);
    std::vector<uint8_t> memory(1024);
    EXPECT_EQ(vp8::decoder_init(memory.data(), 0, 16), nullptr);
    // Five bordered frames of a whole-macroblock picture at least.
    EXPECT_GE(vp8::decoder_bytes(17, 17), static_cast<size_t>(5 * (32 * 32 + 2 * 16 * 16)));
    EXPECT_GT(vp8::decoder_bytes(17, 17), vp8::decoder_bytes(16, 16));
    EXPECT_EQ(vp8::decoder_bytes(1, 1), vp8::decoder_bytes(16, 16));
}

TEST(Vp8Memory, DecoderAtFindsOnlyItsOwnMemory) {
    TestDecoder a(48, 32);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(vp8::decoder_at(a.memory()), a.get());
    std::vector<uint8_t> other(vp8::decoder_bytes(48, 32), 0);
    EXPECT_EQ(vp8::decoder_at(other.data()), nullptr);
    // The same bytes seen from another address are not a decoder there.
    std::vector<uint8_t> moved(static_cast<uint8_t*>(a.memory()), static_cast<uint8_t*>(a.memory()) + vp8::decoder_bytes(48, 32));
    EXPECT_EQ(vp8::decoder_at(moved.data()), nullptr);
    vp8::Planes planes{};
    EXPECT_FALSE(vp8::shown_picture(a.get(), &planes));
}

// No memory, no decoder, no data: refused without touching anything.
TEST(Vp8Memory, NoMemoryOrNoDataIsRefused) {
    EXPECT_EQ(vp8::decoder_bytes(16, vp8::kMaxSide + 1), 0u) << "the height has the same limit";
    EXPECT_EQ(vp8::decoder_bytes(16, -1), 0u);
    EXPECT_EQ(vp8::decoder_init(nullptr, 16, 16), nullptr);
    EXPECT_EQ(vp8::decoder_at(nullptr), nullptr);
    const uint8_t byte = 0;
    vp8::FrameInfo info{true, true};
    EXPECT_EQ(vp8::decode(nullptr, &byte, 1, &info), vp8::Status::kCorrupt);
    TestDecoder d(16, 16);
    ASSERT_NE(d.get(), nullptr);
    EXPECT_EQ(vp8::decode(d.get(), nullptr, 10, &info), vp8::Status::kCorrupt);
    EXPECT_EQ(vp8::decode(d.get(), nullptr, 0, &info), vp8::Status::kCorrupt);
    EXPECT_TRUE(info.key_frame && info.shown) << "a refused frame reports nothing";
    vp8::Planes planes{};
    EXPECT_FALSE(vp8::shown_picture(nullptr, &planes));
    EXPECT_FALSE(vp8::shown_picture(d.get(), nullptr));
    EXPECT_FALSE(vp8::shown_picture(d.get(), &planes));
}

// A hand-made key frame of 2 x 2 macroblocks with mb_no_coeff_skip 0: no
// macroblock carries a skip flag, so every block reads its tokens (each an
// immediate end of block). The modes DC, V, H and TM over the frame's edges
// give 128, 127 (the row above the frame), 129 (the column left of it) and
// 129 + 127 - 128; the chroma is all DC, 128.
std::vector<uint8_t> hand_key_frame_without_skip_flags() {
    kbtest::BoolEncoder e;
    e.put_literal(0, 1);  // color_space
    e.put_literal(0, 1);  // clamping_type
    e.put_literal(0, 1);  // segmentation_enabled
    e.put_literal(0, 1);  // filter_type
    e.put_literal(0, 6);  // loop_filter_level
    e.put_literal(0, 3);  // sharpness_level
    e.put_literal(0, 1);  // loop_filter_adj_enable
    e.put_literal(0, 2);  // log2_nbr_of_dct_partitions
    e.put_literal(20, 7);  // y_ac_qi
    for (int i = 0; i < 5; ++i) e.put_literal(0, 1);  // no quantizer deltas
    e.put_literal(0, 1);  // refresh_entropy_probs
    for (int i = 0; i < vp8::kBlockTypes; ++i)
        for (int j = 0; j < vp8::kCoeffBands; ++j)
            for (int k = 0; k < vp8::kPrevCoeffContexts; ++k)
                for (int l = 0; l < vp8::kEntropyNodes; ++l) e.put(vp8::kCoeffUpdateProbs[i][j][k][l], 0);
    e.put_literal(0, 1);  // mb_no_coeff_skip: no prob_skip_false, no skip flags
    // kf_ymode_tree with kf_ymode_prob {145, 156, 163, 128}: DC "100", V "101",
    // H "110", TM "111"; the chroma's DC is "0" with kf_uv_mode_prob[0] 142.
    const int modes[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& m : modes) {
        e.put(145, 1);
        e.put(156, m[0]);
        e.put(m[0] ? 128 : 163, m[1]);
        e.put(142, 0);
    }
    const std::vector<uint8_t> first = e.finish();
    // Tokens: Y2 (type 1, band 0), 16 Y after it (type 0, band 1), 8 chroma
    // (type 2, band 0), each an end of block in context 0.
    kbtest::BoolEncoder t;
    for (int mb = 0; mb < 4; ++mb) {
        t.put(vp8::kDefaultCoeffProbs[1][0][0][0], 0);
        for (int b = 0; b < 16; ++b) t.put(vp8::kDefaultCoeffProbs[0][1][0][0], 0);
        for (int b = 0; b < 8; ++b) t.put(vp8::kDefaultCoeffProbs[2][0][0][0], 0);
    }
    const std::vector<uint8_t> tokens = t.finish();
    const uint32_t tag = static_cast<uint32_t>(first.size()) << 5 | 1u << 4;  // key frame, version 0, shown
    std::vector<uint8_t> frame = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), 0x9d, 0x01, 0x2a, 32, 0, 32, 0};
    frame.insert(frame.end(), first.begin(), first.end());
    frame.insert(frame.end(), tokens.begin(), tokens.end());
    return frame;
}

TEST(Vp8HandKeyFrame, WithoutSkipFlagsEveryBlockReadsItsTokens) {
    const std::vector<uint8_t> frame = hand_key_frame_without_skip_flags();
    TestDecoder ours(32, 32);
    ASSERT_EQ(vp8::decode(ours.get(), frame.data(), frame.size(), nullptr), vp8::Status::kDecoded)
        << "no FrameInfo is needed";
    vp8::Planes pl{};
    ASSERT_TRUE(vp8::shown_picture(ours.get(), &pl));
    ASSERT_EQ(pl.width, 32);
    ASSERT_EQ(pl.height, 32);
    int wrong = 0;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) {
            const int want = r < 16 ? (c < 16 ? 128 : 127) : (c < 16 ? 129 : 128);
            wrong += pl.y[r * pl.y_stride + c] != want;
        }
    for (const uint8_t* chroma : {pl.u, pl.v})
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) wrong += chroma[r * pl.uv_stride + c] != 128;
    EXPECT_EQ(wrong, 0);
#ifdef KINOBEX_HAVE_VPX
    vpx_codec_ctx_t dec;
    ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    ASSERT_EQ(vpx_codec_decode(&dec, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&dec, &it);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(first_difference(copy_of(*img), shown_copy(ours.get())), "");
    vpx_codec_destroy(&dec);
#endif
}

// A decoder's bytes copied to memory of the same alignment are read as a
// decoder of the right kind at the right place, but not as one laid out in
// that memory: decoder_at refuses them.
TEST(Vp8Memory, ACopiedDecoderIsNotADecoderAtItsCopy) {
    TestDecoder a(48, 32);
    ASSERT_NE(a.get(), nullptr);
    const size_t bytes = vp8::decoder_bytes(48, 32);
    constexpr uintptr_t kPage = 4096;  // a multiple of any alignment the decoder keeps
    std::vector<uint8_t> room(bytes + kPage);
    const uintptr_t base = reinterpret_cast<uintptr_t>(room.data());
    const uintptr_t want = reinterpret_cast<uintptr_t>(a.memory()) % kPage;
    uint8_t* copy = room.data() + (want + kPage - base % kPage) % kPage;
    std::memcpy(copy, a.memory(), bytes);
    EXPECT_EQ(vp8::decoder_at(copy), nullptr);
    EXPECT_EQ(vp8::decoder_at(a.memory()), a.get()) << "the original is still found";
}

}  // namespace
