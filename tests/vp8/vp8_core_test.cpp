// The VP8 decoder against libvpx's: short clips of synthetic motion encoded
// by libvpx with settings that exercise the bitstream's features (versions,
// token partitions, segments, hidden altref frames, odd sizes, quantizers),
// decoded by both decoders and compared plane by plane. Also what the
// decoder does with input it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/vp8/vp8_decoder.h"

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

// The first difference between a libvpx picture and ours, "" when equal.
std::string first_difference(const vpx_image_t& ref, const vp8::Planes& ours) {
    if (static_cast<int>(ref.d_w) != ours.width || static_cast<int>(ref.d_h) != ours.height) return "size";
    for (int p = 0; p < 3; ++p) {
        const int w = p ? (ours.width + 1) / 2 : ours.width;
        const int h = p ? (ours.height + 1) / 2 : ours.height;
        const uint8_t* mine = p == 0 ? ours.y : (p == 1 ? ours.u : ours.v);
        const ptrdiff_t stride = p ? ours.uv_stride : ours.y_stride;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const int a = ref.planes[p][r * ref.stride[p] + c];
                const int b = mine[r * stride + c];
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
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& pk = packets[i];
        ASSERT_EQ(vpx_codec_decode(&dec, pk.data.data(), static_cast<unsigned>(pk.data.size()), nullptr, 0), VPX_CODEC_OK);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t* ref = vpx_codec_get_frame(&dec, &it);
        vp8::FrameInfo info{};
        ASSERT_EQ(vp8::decode(ours.get(), pk.data.data(), pk.data.size(), &info), vp8::Status::kDecoded) << "packet " << i;
        ASSERT_EQ(info.shown, ref != nullptr) << "packet " << i;
        if (!ref) {
            ++hidden;
            continue;
        }
        ++shown;
        vp8::Planes planes{};
        ASSERT_TRUE(vp8::shown_picture(ours.get(), &planes));
        ASSERT_EQ(first_difference(*ref, planes), "") << "packet " << i << (info.key_frame ? " (key)" : " (inter)");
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

#endif  // KINOBEX_HAVE_VPX

}  // namespace
