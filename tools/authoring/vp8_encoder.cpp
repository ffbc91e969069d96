/*
 * Codes I420 pictures as VP8 through libvpx and wraps each result as the data part of a frame
 * record. The constructor checks the settings, fills libvpx's configuration, starts the codec and
 * then applies the controls that need a running one. Each encode() call hands over one picture,
 * collects the packets it yields and puts a header with the total length in front. Pictures must
 * come in display order, since the codec's state and the pts_ counter carry over from call to
 * call. Errors from libvpx surface as Vp8Error through check().
 */
#include "tools/authoring/vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <string>

#include "decoders/codec/frame_format.h"

namespace kbw {

// libvpx's own key frames are for cuts; the regular ones are forced.
constexpr unsigned kAutoKeyFrameMaxDistance = 100000;

// Defined here so that the header needs no libvpx types. open records that initialisation
// succeeded, because only then is there a codec to destroy.
struct Vp8Encoder::Context {
    vpx_codec_ctx_t codec{};
    bool open = false;
    ~Context() {
        if (open) vpx_codec_destroy(&codec);
    }
};

namespace {

// Keeps the low 16 bits, low byte first; the constructor's limit on the picture sides keeps them
// within that.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8 & 0xFF));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i) & 0xFF));
}

// codec may be null while no codec is running; the message then has libvpx's general text without
// the detail in brackets.
void check(vpx_codec_ctx_t* codec, vpx_codec_err_t err, const char* what) {
    if (err == VPX_CODEC_OK) return;
    std::string text = std::string("VP8 encoder: ") + what + ": " + vpx_codec_err_to_string(err);
    if (codec) {
        if (const char* detail = vpx_codec_error_detail(codec)) text += std::string(" (") + detail + ")";
    }
    throw Vp8Error(text);
}

}  // namespace

Vp8Encoder::Vp8Encoder(const Vp8Settings& s) : settings_(s), context_(new Context) {
    if (s.width < 1 || s.height < 1 || s.width > kbcodec::kMaxPictureSide || s.height > kbcodec::kMaxPictureSide)
        throw Vp8Error("VP8 encoder: picture size out of range");
    if (s.fps_num < 1 || s.fps_den < 1) throw Vp8Error("VP8 encoder: frame rate out of range");
    vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t cfg;
    check(nullptr, vpx_codec_enc_config_default(iface, &cfg, 0), "no default configuration");
    cfg.g_w = unsigned(s.width);
    cfg.g_h = unsigned(s.height);
    // The time base is the inverse of the frame rate, so one tick is one picture: 30000/1001
    // frames a second gives ticks of 1001/30000 s. encode() relies on this when it passes a
    // duration of 1 and counts pts_ up by 1.
    cfg.g_timebase.num = s.fps_den;
    cfg.g_timebase.den = s.fps_num;
    cfg.g_threads = unsigned(s.threads > 0 ? s.threads : 1);
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;        // no look-ahead: one record per picture
    cfg.g_error_resilient = 0;
    cfg.rc_dropframe_thresh = 0;    // every picture needs its record
    cfg.rc_resize_allowed = 0;
    // VPX_CQ also needs its level, which is a control and can be set only after the codec has
    // started, at the end of this constructor.
    cfg.rc_end_usage = s.mode == Vp8RateMode::kConstantQuality ? VPX_CQ : VPX_CBR;
    cfg.rc_target_bitrate = unsigned(s.bitrate_kbps > 0 ? s.bitrate_kbps : 1);
    cfg.rc_min_quantizer = unsigned(s.min_q);
    cfg.rc_max_quantizer = unsigned(s.max_q);
    cfg.rc_undershoot_pct = unsigned(s.undershoot_pct);
    cfg.rc_overshoot_pct = unsigned(s.overshoot_pct);
    cfg.rc_buf_sz = unsigned(s.buffer_ms);
    cfg.rc_buf_initial_sz = unsigned(s.buffer_initial_ms);
    cfg.rc_buf_optimal_sz = unsigned(s.buffer_optimal_ms);
    // Without auto_key_frames, key frames only where the caller asks. With it,
    // libvpx places its own at cuts; the caller still forces the regular ones.
    cfg.kf_mode = s.auto_key_frames ? VPX_KF_AUTO : VPX_KF_DISABLED;
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = s.auto_key_frames ? kAutoKeyFrameMaxDistance : 0;
    check(nullptr, vpx_codec_enc_init(&context_->codec, iface, &cfg, 0), "cannot start");
    // Set before the controls: if one of them throws, the destructor of the already built context_
    // still releases the codec.
    context_->open = true;
    vpx_codec_ctx_t* c = &context_->codec;
    check(c, vpx_codec_control(c, VP8E_SET_CPUUSED, s.cpu_used), "cpu-used");
    // Alternate reference frames are coded but not shown; without them a picture yields just its
    // own frame.
    check(c, vpx_codec_control(c, VP8E_SET_ENABLEAUTOALTREF, 0), "auto-alt-ref");
    check(c, vpx_codec_control(c, VP8E_SET_TOKEN_PARTITIONS, s.token_partitions), "token partitions");
    check(c, vpx_codec_control(c, VP8E_SET_MAX_INTRA_BITRATE_PCT, unsigned(s.max_intra_pct)), "max intra bitrate");
    check(c, vpx_codec_control(c, VP8E_SET_STATIC_THRESHOLD, 0), "static threshold");
    check(c, vpx_codec_control(c, VP8E_SET_NOISE_SENSITIVITY, 0), "noise sensitivity");
    check(c, vpx_codec_control(c, VP8E_SET_SHARPNESS, 0), "sharpness");
    if (s.mode == Vp8RateMode::kConstantQuality)
        check(c, vpx_codec_control(c, VP8E_SET_CQ_LEVEL, s.cq_level), "cq-level");
}

// Defaulted here and not in the header, because unique_ptr can delete a Context only where the
// type is complete.
Vp8Encoder::~Vp8Encoder() = default;

// The planes must cover the width and height given to the constructor; the view carries no size of
// its own to compare.
std::vector<uint8_t> Vp8Encoder::encode(const I420View& picture, bool key) {
    vpx_image_t img;
    // Wraps the caller's planes; libvpx reads them during the call only.
    if (!vpx_img_wrap(&img, VPX_IMG_FMT_I420, unsigned(settings_.width), unsigned(settings_.height), 1,
                      const_cast<uint8_t*>(picture.planes[0])))
        throw Vp8Error("VP8 encoder: cannot wrap the picture");
    // The wrap assumes three planes in one block behind the first pointer. The caller's may lie
    // apart and have padded rows, so its pointers and strides replace the computed ones.
    for (int p = 0; p < 3; ++p) {
        img.planes[p] = const_cast<uint8_t*>(picture.planes[p]);
        img.stride[p] = picture.strides[p];
    }
    vpx_codec_ctx_t* c = &context_->codec;
    check(c, vpx_codec_encode(c, &img, pts_, 1, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY), "cannot code a picture");
    // Reached only when the picture was accepted, so a refused one uses up no time stamp.
    ++pts_;

    std::vector<uint8_t> out = {kbcodec::kMarker0, kbcodec::kMarker1, kbcodec::kVp8Frames, 0};
    put_u16(out, uint32_t(settings_.width));
    put_u16(out, uint32_t(settings_.height));
    // Eight bytes are written so far. The resize adds zeroed room for the payload length, which is
    // known only once the packets are in.
    out.resize(kbcodec::kFrameHeaderBytes);
    // Without look-ahead each picture yields its frame at once; should libvpx
    // add a hidden frame, it goes first in the same record, as it is decoded first.
    vpx_codec_iter_t iter = nullptr;
    int frames = 0;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(c, &iter)) {
        // The iterator can also return packets that are not coded frames, such as statistics.
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        put_u32(out, uint32_t(pkt->data.frame.sz));
        const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
        // The packet's memory belongs to the codec and lasts only until its next call, hence the
        // copy.
        out.insert(out.end(), data, data + pkt->data.frame.sz);
        ++frames;
    }
    if (frames == 0) throw Vp8Error("VP8 encoder: no frame for a picture");
    // Counts the length fields as well as the frames: a single frame of 500 bytes makes 504,
    // stored as F8 01 00 00 from byte 8.
    const uint32_t payload = uint32_t(out.size() - kbcodec::kFrameHeaderBytes);
    for (int i = 0; i < 4; ++i) out[8 + size_t(i)] = uint8_t(payload >> (8 * i));
    return out;
}

bool vp8_record_is_key_frame(const std::vector<uint8_t>& record_data) {
    constexpr size_t first_frame = kbcodec::kFrameHeaderBytes + kbcodec::kVp8LengthBytes;
    // Needs at least one byte beyond the header and the first length, so short or empty data
    // answers false. The input is the record's data, without the flags and size that
    // frame_record_bytes adds.
    return record_data.size() > first_frame &&
           vp8_is_key_frame(record_data.data() + first_frame, record_data.size() - first_frame);
}

}  // namespace kbw
