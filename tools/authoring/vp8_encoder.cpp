/*
 * Turns I420 pictures into VP8 frame records by driving libvpx and repacking what it gives out.
 * The constructor maps the settings onto libvpx's configuration. After that, add() and flush()
 * each make one encode call and drain its packets through collect_any(). Statistics pile up in
 * stats_, while coded frames gather in pending_ until a visible one closes the record and moves it
 * to ready_, where take() finds it. Pictures must all go in through add() before the first flush()
 * or finish(). The two functions at the end read finished records back.
 */
#include "tools/authoring/vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <string>

#include "decoders/codec/frame_format.h"

namespace kbw {

// libvpx's own key frames are for cuts; the regular ones are forced.
constexpr unsigned kAutoKeyFrameMaxDistance = 100000;

// The destructor runs vpx_codec_destroy only once `open` is set, so a constructor that throws
// before libvpx has started leaves nothing to destroy. `cfg` stays here because set_min_q()
// changes one field and hands the whole configuration back.
struct Vp8Encoder::Context {
    vpx_codec_ctx_t codec{};
    vpx_codec_enc_cfg_t cfg{};
    std::vector<uint8_t> first_pass;  // libvpx reads the statistics from here while it codes
    bool open = false;
    ~Context() {
        if (open) vpx_codec_destroy(&codec);
    }
};

namespace {

// Writes the low byte first whatever the host's byte order: 640 (0x0280) becomes 0x80, 0x02. Bits
// above the sixteenth are dropped, which the constructor's limit on picture sides keeps from
// mattering.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8 & 0xFF));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i) & 0xFF));
}

// `codec` is null while there is no started encoder to ask for details; the message then holds the
// error code's text alone.
void check(vpx_codec_ctx_t* codec, vpx_codec_err_t err, const char* what) {
    if (err == VPX_CODEC_OK) return;
    std::string text = std::string("VP8 encoder: ") + what + ": " + vpx_codec_err_to_string(err);
    if (codec) {
        if (const char* detail = vpx_codec_error_detail(codec)) text += std::string(" (") + detail + ")";
    }
    throw Vp8Error(text);
}

}  // namespace

Vp8Encoder::Vp8Encoder(const Vp8Settings& s, const std::vector<uint8_t>* first_pass)
    : settings_(s), context_(new Context), min_q_(s.min_q), max_intra_pct_(s.max_intra_pct) {
    if (s.width < 1 || s.height < 1 || s.width > kbcodec::kMaxPictureSide || s.height > kbcodec::kMaxPictureSide)
        throw Vp8Error("VP8 encoder: picture size out of range");
    if (s.fps_num < 1 || s.fps_den < 1) throw Vp8Error("VP8 encoder: frame rate out of range");
    if (s.pass == Vp8Pass::kLast && (!first_pass || first_pass->empty()))
        throw Vp8Error("VP8 encoder: the last pass needs the first pass's statistics");
    vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t& cfg = context_->cfg;
    check(nullptr, vpx_codec_enc_config_default(iface, &cfg, 0), "no default configuration");
    cfg.g_w = unsigned(s.width);
    cfg.g_h = unsigned(s.height);
    // The time base is the inverse of the frame rate, so a picture lasts exactly one tick and pts_
    // can simply count pictures: 25/1 frames a second gives ticks of 1/25 s.
    cfg.g_timebase.num = s.fps_den;
    cfg.g_timebase.den = s.fps_num;
    cfg.g_threads = unsigned(s.threads > 0 ? s.threads : 1);
    cfg.g_pass = s.pass == Vp8Pass::kFirst  ? VPX_RC_FIRST_PASS
                 : s.pass == Vp8Pass::kLast ? VPX_RC_LAST_PASS
                                            : VPX_RC_ONE_PASS;
    // Clamped rather than refused: -3 becomes 0 and 40 becomes 25.
    cfg.g_lag_in_frames = unsigned(std::min(std::max(s.lag_in_frames, 0), 25));
    cfg.g_error_resilient = 0;
    cfg.rc_dropframe_thresh = 0;    // every picture needs its record
    cfg.rc_resize_allowed = 0;
    cfg.rc_end_usage = s.mode == Vp8RateMode::kConstantQuality ? VPX_CQ
                       : s.mode == Vp8RateMode::kVariable      ? VPX_VBR
                                                               : VPX_CBR;
    cfg.rc_target_bitrate = unsigned(s.bitrate_kbps > 0 ? s.bitrate_kbps : 1);
    cfg.rc_min_quantizer = unsigned(s.min_q);
    cfg.rc_max_quantizer = unsigned(s.max_q);
    cfg.rc_undershoot_pct = unsigned(s.undershoot_pct);
    cfg.rc_overshoot_pct = unsigned(s.overshoot_pct);
    cfg.rc_buf_sz = unsigned(s.buffer_ms);
    cfg.rc_buf_initial_sz = unsigned(s.buffer_initial_ms);
    cfg.rc_buf_optimal_sz = unsigned(s.buffer_optimal_ms);
    if (s.pass == Vp8Pass::kLast) {
        // A copy of the statistics, because libvpx is given a pointer to them; the caller's vector
        // may go once the constructor returns.
        context_->first_pass = *first_pass;
        cfg.rc_twopass_stats_in.buf = context_->first_pass.data();
        cfg.rc_twopass_stats_in.sz = context_->first_pass.size();
    }
    // Without auto_key_frames, key frames only where the caller asks. With it,
    // libvpx places its own at cuts; the caller still forces the regular ones.
    cfg.kf_mode = s.auto_key_frames ? VPX_KF_AUTO : VPX_KF_DISABLED;
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = !s.auto_key_frames             ? 0
                      : s.key_frame_max_distance > 0 ? unsigned(s.key_frame_max_distance)
                                                     : kAutoKeyFrameMaxDistance;
    check(nullptr, vpx_codec_enc_init(&context_->codec, iface, &cfg, 0), "cannot start");
    // Set before the control calls below: if one of them throws, context_ is already a complete
    // member and its destructor still closes the codec.
    context_->open = true;
    vpx_codec_ctx_t* c = &context_->codec;
    check(c, vpx_codec_control(c, VP8E_SET_CPUUSED, s.cpu_used), "cpu-used");
    // Tests the clamped look-ahead, so a request for alt-ref frames without look-ahead is quietly
    // turned off.
    const bool alt_ref = s.alt_ref && cfg.g_lag_in_frames > 0;
    check(c, vpx_codec_control(c, VP8E_SET_ENABLEAUTOALTREF, alt_ref ? 1 : 0), "auto-alt-ref");
    check(c, vpx_codec_control(c, VP8E_SET_TOKEN_PARTITIONS, s.token_partitions), "token partitions");
    check(c, vpx_codec_control(c, VP8E_SET_MAX_INTRA_BITRATE_PCT, unsigned(s.max_intra_pct)), "max intra bitrate");
    check(c, vpx_codec_control(c, VP8E_SET_STATIC_THRESHOLD, 0), "static threshold");
    check(c, vpx_codec_control(c, VP8E_SET_NOISE_SENSITIVITY, 0), "noise sensitivity");
    check(c, vpx_codec_control(c, VP8E_SET_SHARPNESS, 0), "sharpness");
    if (s.mode == Vp8RateMode::kConstantQuality)
        check(c, vpx_codec_control(c, VP8E_SET_CQ_LEVEL, s.cq_level), "cq-level");
}

Vp8Encoder::~Vp8Encoder() = default;

void Vp8Encoder::set_min_q(int q) {
    // The least quantizer may not pass the ceiling: with max_q at 40, a request for 50 becomes 40.
    // An unchanged value returns below without reconfiguring libvpx, so a caller may call this
    // before every picture.
    q = std::min(std::max(q, 0), settings_.max_q);
    if (q == min_q_) return;
    min_q_ = q;
    context_->cfg.rc_min_quantizer = unsigned(q);
    vpx_codec_ctx_t* c = &context_->codec;
    check(c, vpx_codec_enc_config_set(c, &context_->cfg), "cannot change the least quantizer");
}

void Vp8Encoder::set_max_intra_pct(int pct) {
    if (pct == max_intra_pct_) return;
    max_intra_pct_ = pct;
    vpx_codec_ctx_t* c = &context_->codec;
    check(c, vpx_codec_control(c, VP8E_SET_MAX_INTRA_BITRATE_PCT, unsigned(pct)), "max intra bitrate");
}

void Vp8Encoder::add(const I420View& picture, bool key) {
    vpx_image_t img;
    // Wraps the caller's planes; libvpx copies them into its look-ahead or reads them during the call.
    if (!vpx_img_wrap(&img, VPX_IMG_FMT_I420, unsigned(settings_.width), unsigned(settings_.height), 1,
                      const_cast<uint8_t*>(picture.planes[0])))
        throw Vp8Error("VP8 encoder: cannot wrap the picture");
    // vpx_img_wrap assumes the three planes follow one another from the pointer it gets; replacing
    // its pointers and strides lets the caller's planes lie anywhere.
    for (int p = 0; p < 3; ++p) {
        img.planes[p] = const_cast<uint8_t*>(picture.planes[p]);
        img.stride[p] = picture.strides[p];
    }
    vpx_codec_ctx_t* c = &context_->codec;
    check(c, vpx_codec_encode(c, &img, pts_, 1, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY), "cannot code a picture");
    // Advanced after the call has succeeded, so timestamps rise by one for each picture accepted.
    ++pts_;
    collect_any();
}

void Vp8Encoder::finish() {
    while (flush()) {
    }
}

bool Vp8Encoder::flush() {
    vpx_codec_ctx_t* c = &context_->codec;
    // With look-ahead, each flush call codes one more of the held pictures (or an alt-ref frame).
    check(c, vpx_codec_encode(c, nullptr, pts_, 1, 0, VPX_DL_GOOD_QUALITY), "cannot finish");
    // Any packet counts as progress, a hidden frame included, so true does not promise that take()
    // has a new record.
    if (collect_any()) return true;
    if (pending_frames_ > 0) throw Vp8Error("VP8 encoder: a hidden frame without a frame after it");
    return false;
}

// Needs an encoder that answers each picture at once: with a look-ahead of 10 the first call would
// find nothing ready and throw.
std::vector<uint8_t> Vp8Encoder::encode(const I420View& picture, bool key) {
    add(picture, key);
    std::vector<uint8_t> out;
    if (!take(&out)) throw Vp8Error("VP8 encoder: no frame for a picture");
    return out;
}

// Records leave oldest first. On false, `record` is left untouched.
bool Vp8Encoder::take(std::vector<uint8_t>* record) {
    if (ready_.empty()) return false;
    *record = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

bool Vp8Encoder::collect_any() {
    vpx_codec_ctx_t* c = &context_->codec;
    vpx_codec_iter_t iter = nullptr;
    bool got = false;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(c, &iter)) {
        got = true;
        if (pkt->kind == VPX_CODEC_STATS_PKT) {
            const uint8_t* data = static_cast<const uint8_t*>(pkt->data.twopass_stats.buf);
            stats_.insert(stats_.end(), data, data + pkt->data.twopass_stats.sz);
            continue;
        }
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        // An empty pending_ means a new record starts. The markers, kind, zero byte and two sides
        // fill 8 bytes; the resize adds the last 4 of the header as zeros, to be filled in when
        // the record closes.
        if (pending_.empty()) {
            pending_ = {kbcodec::kMarker0, kbcodec::kMarker1, kbcodec::kVp8Frames, 0};
            put_u16(pending_, uint32_t(settings_.width));
            put_u16(pending_, uint32_t(settings_.height));
            pending_.resize(kbcodec::kFrameHeaderBytes);
        }
        put_u32(pending_, uint32_t(pkt->data.frame.sz));
        const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
        pending_.insert(pending_.end(), data, data + pkt->data.frame.sz);
        ++pending_frames_;
        // A hidden frame goes first in the record of the frame that shows next.
        if (pkt->data.frame.flags & VPX_FRAME_IS_INVISIBLE) continue;
        // The payload counts the length words too: a single frame of 1000 bytes gives 1004.
        const uint32_t payload = uint32_t(pending_.size() - kbcodec::kFrameHeaderBytes);
        for (int i = 0; i < 4; ++i) pending_[8 + size_t(i)] = uint8_t(payload >> (8 * i));
        ready_.push_back(std::move(pending_));
        // A moved-from vector has no promised content; clearing it makes the empty test above
        // start a fresh header for the next packet.
        pending_.clear();
        pending_frames_ = 0;
    }
    return got;
}

// Looks at the first frame in the record, even if that one is hidden. The strict comparison makes
// sure the frame has at least one byte to test.
bool vp8_record_is_key_frame(const std::vector<uint8_t>& record_data) {
    constexpr size_t first_frame = kbcodec::kFrameHeaderBytes + kbcodec::kVp8LengthBytes;
    return record_data.size() > first_frame &&
           vp8_is_key_frame(record_data.data() + first_frame, record_data.size() - first_frame);
}

int vp8_record_frames(const std::vector<uint8_t>& record_data) {
    int frames = 0;
    // Each step skips a length word and the frame behind it. Frames of 100 and 50 bytes after the
    // 12-byte header take `at` from 12 to 116 to 170, the record's end, and give 2.
    for (size_t at = kbcodec::kFrameHeaderBytes; at + kbcodec::kVp8LengthBytes <= record_data.size(); ++frames)
        at += kbcodec::kVp8LengthBytes + kbcodec::read_u32_le(record_data.data() + at);
    return frames;
}

}  // namespace kbw
