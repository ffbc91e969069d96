/*
 * Draws repeatable synthetic I420 footage and runs it through libvpx's VP8 encoder and decoder. A
 * picture starts as a scene computed from size, index and seed; each plane then samples that scene
 * pixel by pixel, so no state passes from one picture to the next. Encoding turns the settings
 * into a configuration, opens a codec, sets its controls, and alternates between handing in a
 * picture and draining packets, with a flush at the end. When two passes are needed, the whole run
 * happens twice and the first run's statistics feed the second. Decoding sends the packets in
 * order through one decoder. Only the picture drawing works without libvpx.
 */
#include "vp8/vpx_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef KINOBEX_HAVE_VPX
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#endif

namespace kbtest {
namespace {

// The footage changes scene (a new background) this often.
constexpr int kSceneLength = 45;
// A moving object takes on a new texture this often: blocks no reference
// predicts well, so the encoder codes some of them intra.
constexpr int kObjectRetexture = 7;
// Sizes the array in Scene. It must stay at 2 or more, because scene_at() takes the seed modulo
// kMaxObjects - 1.
constexpr int kMaxObjects = 5;

// Mixes three values into 32 well-spread bits. The arithmetic is unsigned, so overflow wraps and
// the same inputs give the same result on every platform.
uint32_t hash3(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Keeps the top 24 bits, which a float holds exactly, and divides by 2^24. The result is at least
// 0 and stays below 1: the largest is 16777215 / 16777216.
float lattice(int x, int y, uint32_t seed) {
    return static_cast<float>(hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) >> 8) *
           (1.0f / 16777216.0f);
}

// Smooth value noise in 0..1 with features about one unit apart.
float value_noise(float x, float y, uint32_t seed) {
    // floor() rather than a plain cast, since panning and zooming can make coordinates negative:
    // -0.25 must fall in cell -1 at 0.75, not in cell 0 at -0.25.
    const float fx = std::floor(x), fy = std::floor(y);
    const int xi = static_cast<int>(fx), yi = static_cast<int>(fy);
    const float tx = x - fx, ty = y - fy;
    // The smoothstep weights have zero slope at both ends of a cell, so neighbouring cells join
    // without a visible crease.
    const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    const float top = lattice(xi, yi, seed) + (lattice(xi + 1, yi, seed) - lattice(xi, yi, seed)) * sx;
    const float bottom = lattice(xi, yi + 1, seed) + (lattice(xi + 1, yi + 1, seed) - lattice(xi, yi + 1, seed)) * sx;
    return top + (bottom - top) * sy;
}

uint8_t clamp_byte(float v) { return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v + 0.5f))); }

// Position along a side of `room` pixels, bouncing off both ends.
float bounce(float travelled, float room) {
    // An object as large as the picture or larger has no room to move and stays at 0. This also
    // keeps fmod() from a zero period.
    if (room <= 0) return 0;
    const float period = 2 * room;
    // A there-and-back trip is one period. With room 100, 130 folds back to 70. fmod() keeps the
    // sign of its argument, so -30 is first raised to 170 and then folds to 30.
    float t = std::fmod(travelled, period);
    if (t < 0) t += period;
    return t <= room ? t : period - t;
}

struct Object {
    float x, y;  // top-left, in luma pixels
    float size;
    uint32_t texture;
};

// One picture's layout, shared by its three planes so that luma and chroma agree on where
// everything is.
struct Scene {
    // Picture (x, y) shows the background at ((x - cx) / zoom + cx + pan_x, ...).
    float pan_x, pan_y, zoom, cx, cy;
    uint32_t background;
    int objects;
    // Only the first `objects` entries are filled. A later one covers an earlier one where they
    // overlap.
    Object object[kMaxObjects];
};

// Works out every position directly from `index` instead of stepping from the previous picture, so
// pictures can be drawn in any order, and a second encoder pass sees the same ones.
Scene scene_at(int width, int height, int index, uint32_t seed) {
    Scene s{};
    const float t = static_cast<float>(index);
    const float phase = static_cast<float>(seed % 97);
    // A steady pan with a sway, and a slow zoom in and out.
    s.pan_x = t * (1.5f + static_cast<float>(seed % 5)) + 6.0f * std::sin(t * 0.21f + phase);
    s.pan_y = t * 0.75f + 3.0f * std::cos(t * 0.13f + phase);
    // Stays between 0.8 and 1.2, so background() can divide by it.
    s.zoom = 1.0f + 0.2f * std::sin(t * 0.07f + phase);
    s.cx = width * 0.5f;
    s.cy = height * 0.5f;
    // The integer division holds the background for a whole scene: pictures 0 to 44 share one, and
    // picture 45 starts the next.
    s.background = hash3(seed, static_cast<uint32_t>(index / kSceneLength), 1);
    // Gives 2 to kMaxObjects objects, so the array is never overrun; seed 1 gives 3.
    s.objects = 2 + static_cast<int>(seed % (kMaxObjects - 1));
    const float side = static_cast<float>(std::min(width, height));
    for (int k = 0; k < s.objects; ++k) {
        const uint32_t h = hash3(seed, static_cast<uint32_t>(k), 2);
        Object& o = s.object[k];
        // The side is 8 to 23 percent of the picture's shorter side, about 5 to 15 pixels in a
        // 64x64 picture, and at least 2 in tiny ones.
        o.size = std::max(2.0f, side * (0.08f + static_cast<float>(h % 16) * 0.01f));
        // Some objects crawl, some cross the picture in a few frames.
        const float vx = static_cast<float>(static_cast<int>(h >> 8 & 63) - 31) * (k % 2 ? 0.8f : 0.15f);
        const float vy = static_cast<float>(static_cast<int>(h >> 16 & 63) - 31) * (k % 2 ? 0.5f : 0.1f);
        // The start may lie far outside the picture, up to 1023; bounce() folds it back in, so the
        // whole object stays visible when it fits.
        o.x = bounce(static_cast<float>(h >> 4 & 1023) + vx * t, width - o.size);
        o.y = bounce(static_cast<float>(h >> 14 & 1023) + vy * t, height - o.size);
        // The + 3 keeps the last hash argument clear of 1 and 2, which the background and the
        // motion use, so textures don't follow from either.
        o.texture = hash3(seed, static_cast<uint32_t>(k), static_cast<uint32_t>(index / kObjectRetexture) + 3);
    }
    return s;
}

// Luma and chroma share one shape; `channel` 0 is luma, 1 and 2 chroma, and
// (x, y) are luma-scale coordinates.
float background(const Scene& s, float x, float y, int channel) {
    // Maps a picture position back into the background: undo the zoom around the centre, then add
    // the pan. The noise is defined everywhere, so the pan can go on without reaching an edge.
    const float u = (x - s.cx) / s.zoom + s.cx + s.pan_x;
    const float v = (y - s.cy) / s.zoom + s.cy + s.pan_y;
    // Spaces the channels' seeds widely, so the small offsets added below for each noise layer
    // don't make one channel reuse another's pattern.
    const uint32_t seed = s.background + static_cast<uint32_t>(channel) * 7919u;
    const float broad = value_noise(u / 48.0f, v / 48.0f, seed) - 0.5f;
    const float medium = value_noise(u / 11.0f, v / 11.0f, seed + 1) - 0.5f;
    if (channel) return 128.0f + 70.0f * broad + 20.0f * medium;
    const float fine = value_noise(u / 3.0f, v / 3.0f, seed + 2) - 0.5f;
    const float gradient = 50.0f * std::sin(u * 0.004f + v * 0.003f + static_cast<float>(s.background % 7));
    // Hard-edged shapes, for the loop filter's edges.
    const float shape = value_noise(u / 70.0f, v / 70.0f, seed + 3) > 0.62f ? 45.0f : 0.0f;
    return 128.0f + gradient + shape + 90.0f * broad + 45.0f * medium + 18.0f * fine;
}

// (x, y) place the sample in the scene at luma scale, while noise_x and noise_y are the plane's
// own pixel numbers, so each chroma pixel gets noise of its own.
float sample(const Scene& s, float x, float y, int channel, int index, int noise_x, int noise_y) {
    float value = background(s, x, y, channel);
    for (int k = 0; k < s.objects; ++k) {
        const Object& o = s.object[k];
        // The box is half-open: the left and top edges belong to the object, the right and bottom
        // ones don't.
        if (x < o.x || y < o.y || x >= o.x + o.size || y >= o.y + o.size) continue;
        // Coordinates relative to the object make its texture travel with it, which is what gives
        // motion search something to find.
        const float n = value_noise((x - o.x) / 4.0f, (y - o.y) / 4.0f, o.texture + static_cast<uint32_t>(channel));
        value = channel ? 128.0f + 100.0f * (n - 0.5f) : 255.0f * n;
    }
    // Sensor noise, new in every frame.
    const uint32_t h = hash3(static_cast<uint32_t>(noise_x), static_cast<uint32_t>(noise_y),
                             static_cast<uint32_t>(index * 3 + channel));
    // The low three bits give an offset from -3 to 4.
    return value + static_cast<float>(static_cast<int>(h & 7) - 3);
}

void draw_plane(const Scene& s, std::vector<uint8_t>& plane, int width, int height, int scale, int channel,
                int index) {
    plane.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Samples at the centre of the luma pixels that one plane pixel covers. At scale 2,
            // pixel 0 reads at 0.5 and pixel 1 at 2.5; at scale 1 the offset is zero.
            const float lx = static_cast<float>(x * scale) + 0.5f * (scale - 1);
            const float ly = static_cast<float>(y * scale) + 0.5f * (scale - 1);
            plane[static_cast<size_t>(y) * width + x] = clamp_byte(sample(s, lx, ly, channel, index, x, y));
        }
}

}  // namespace

I420Frame synth_frame(int width, int height, int index, uint32_t seed) {
    I420Frame f;
    f.width = width;
    f.height = height;
    // The scene is built once from the luma size. The chroma planes pass scale 2 to reach the same
    // coordinates.
    const Scene s = scene_at(width, height, index, seed);
    draw_plane(s, f.y, width, height, 1, 0, index);
    draw_plane(s, f.u, f.chroma_width(), f.chroma_height(), 2, 1, index);
    draw_plane(s, f.v, f.chroma_width(), f.chroma_height(), 2, 2, index);
    return f;
}

#ifdef KINOBEX_HAVE_VPX
namespace {

// Throws libvpx's account of the failure, releasing the codec once it has one.
[[noreturn]] void fail(vpx_codec_ctx_t* codec, const char* what, bool initialised = true) {
    std::string message = std::string("libvpx: ") + what + ": " + vpx_codec_error(codec);
    if (const char* detail = vpx_codec_error_detail(codec)) message += std::string(" (") + detail + ")";
    // The two init calls pass false, as a codec that failed to open has nothing to release.
    if (initialised) vpx_codec_destroy(codec);
    throw std::runtime_error(message);
}

vpx_codec_enc_cfg_t encoder_config(const VpxSettings& s) {
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        throw std::runtime_error("libvpx: no default VP8 encoder configuration");
    cfg.g_w = static_cast<unsigned>(s.width);
    cfg.g_h = static_cast<unsigned>(s.height);
    cfg.g_profile = static_cast<unsigned>(s.profile);
    cfg.g_threads = 1;
    // One tick is one frame, so encode_pass() can use the picture's index as its timestamp and 1
    // as its duration.
    cfg.g_timebase = vpx_rational{1, s.fps};
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = static_cast<unsigned>(s.lag_in_frames);
    cfg.g_error_resilient = s.error_resilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    // With frame dropping and resizing off, rate control can neither leave out pictures nor change
    // their size.
    cfg.rc_dropframe_thresh = 0;
    cfg.rc_resize_allowed = 0;
    // Indexed by VpxEndUsage, so the order must match that enum's.
    static const vpx_rc_mode kModes[] = {VPX_VBR, VPX_CBR, VPX_CQ, VPX_Q};
    cfg.rc_end_usage = kModes[static_cast<int>(s.end_usage)];
    // In kilobits per second. 64x64 at 30 fps comes to about 12, which the floor below raises to
    // 50; a bitrate set by the caller is not raised.
    const double bits = 0.1 * s.width * s.height * s.fps / 1000.0;
    cfg.rc_target_bitrate = static_cast<unsigned>(s.bitrate_kbps > 0 ? s.bitrate_kbps : std::max(50.0, bits));
    cfg.rc_min_quantizer = static_cast<unsigned>(s.min_q);
    cfg.rc_max_quantizer = static_cast<unsigned>(s.max_q);
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = static_cast<unsigned>(s.key_frames_only ? 0 : s.kf_min_dist);
    cfg.kf_max_dist = static_cast<unsigned>(s.key_frames_only ? 0 : s.kf_max_dist);
    return cfg;
}

void set_controls(vpx_codec_ctx_t* enc, const VpxSettings& s) {
    // The control takes the logarithm of the count: 1, 2, 4 and 8 become 0, 1, 2 and 3. A count in
    // between rounds up, and anything above 8 stops at 3.
    int log2_partitions = 0;
    while ((1 << log2_partitions) < s.token_partitions && log2_partitions < 3) ++log2_partitions;
    // The chain stops at the first control refused, so the error reported belongs to that one. The
    // casts give each control the argument type libvpx expects.
    bool ok = vpx_codec_control(enc, VP8E_SET_CPUUSED, s.cpu_used) == VPX_CODEC_OK &&
              vpx_codec_control(enc, VP8E_SET_ENABLEAUTOALTREF, s.auto_alt_ref ? 1u : 0u) == VPX_CODEC_OK &&
              vpx_codec_control(enc, VP8E_SET_NOISE_SENSITIVITY, static_cast<unsigned>(s.noise_sensitivity)) ==
                  VPX_CODEC_OK &&
              vpx_codec_control(enc, VP8E_SET_SHARPNESS, static_cast<unsigned>(s.sharpness)) == VPX_CODEC_OK &&
              vpx_codec_control(enc, VP8E_SET_STATIC_THRESHOLD, static_cast<unsigned>(s.static_threshold)) ==
                  VPX_CODEC_OK &&
              vpx_codec_control(enc, VP8E_SET_TOKEN_PARTITIONS, log2_partitions) == VPX_CODEC_OK;
    if (ok && (s.end_usage == VpxEndUsage::kCq || s.end_usage == VpxEndUsage::kQ))
        ok = vpx_codec_control(enc, VP8E_SET_CQ_LEVEL, static_cast<unsigned>(s.cq_level)) == VPX_CODEC_OK;
    if (ok && s.screen_content)
        ok = vpx_codec_control(enc, VP8E_SET_SCREEN_CONTENT_MODE, static_cast<unsigned>(s.screen_content)) ==
             VPX_CODEC_OK;
    // fail() destroys the codec and throws. encode_pass() allocates its image only after this
    // function, so there is nothing else to release.
    if (!ok) fail(enc, "setting an encoder control");
}

// Per-frame reference choices: frames that may predict only from golden or
// only from alt-ref, refreshes of each, and a frame that keeps neither its
// picture as last nor its probabilities.
vpx_enc_frame_flags_t frame_flags(const VpxSettings& s, int index) {
    if (s.key_frames_only) return VPX_EFLAG_FORCE_KF;
    vpx_enc_frame_flags_t flags = 0;
    // Index 0 is left alone here and below: the first frame is a key frame, which uses no
    // references and refreshes them all.
    if (index > 0 && s.golden_every > 0 && index % s.golden_every == 0) flags |= VP8_EFLAG_FORCE_GF;
    if (index > 0 && s.droppable_every > 0 && index % s.droppable_every == 0)
        flags |= VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
    if (index > 0 && s.vary_references) {
        // The cycle pairs refreshes with later use: index 3 renews alt-ref and 8 predicts only
        // from it, while 5 renews golden and 7 predicts only from that. Multiples of 6 get no
        // flags here.
        switch (index % 6) {
        case 1: flags |= VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_ARF; break;
        case 2: flags |= VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_GF; break;
        case 3: flags |= VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_UPD_GF; break;
        case 4: flags |= VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ENTROPY; break;
        case 5: flags |= VP8_EFLAG_FORCE_GF; break;
        default: break;
        }
    }
    return flags;
}

// Segment ids in diagonal bands that shift with `phase`.
void set_roi_map(vpx_codec_ctx_t* enc, const VpxSettings& s, int phase) {
    // One map entry per 16x16 macroblock, with partial ones counted: a width of 65 needs 5
    // columns.
    const unsigned rows = static_cast<unsigned>((s.height + 15) / 16), cols = static_cast<unsigned>((s.width + 15) / 16);
    std::vector<unsigned char> map(static_cast<size_t>(rows) * cols);
    // With phase 0 the top row reads 0 0 1 1 2 2 3 3; each row down, or a phase of 1, moves the
    // sequence on by one segment.
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c) map[r * cols + c] = static_cast<unsigned char>((r + c / 2 + phase) % 4);
    vpx_roi_map_t roi{};
    roi.enabled = 1;
    roi.roi_map = map.data();
    roi.rows = rows;
    roi.cols = cols;
    // Segment 0 keeps the frame's own values. The others cover both signs: 1 is coarser with a
    // weaker loop filter, 2 finer with a stronger one, and 3 raises both.
    const int delta_q[4] = {0, 12, -8, 25}, delta_lf[4] = {0, -6, 10, 20};
    for (int i = 0; i < 4; ++i) {
        roi.delta_q[i] = delta_q[i];
        roi.delta_lf[i] = delta_lf[i];
    }
    if (vpx_codec_control(enc, VP8E_SET_ROI_MAP, &roi) != VPX_CODEC_OK) fail(enc, "setting the segment map");
}

void fill_image(vpx_image_t* img, const I420Frame& f) {
    const std::vector<uint8_t>* planes[3] = {&f.y, &f.u, &f.v};
    for (int p = 0; p < 3; ++p) {
        const int w = p ? f.chroma_width() : f.width;
        const int h = p ? f.chroma_height() : f.height;
        // Copies row by row because the image's stride can be wider than the picture, while
        // I420Frame is packed. The image must have been allocated at the frame's size.
        for (int row = 0; row < h; ++row)
            std::memcpy(img->planes[p] + static_cast<ptrdiff_t>(row) * img->stride[p],
                        planes[p]->data() + static_cast<size_t>(row) * w, static_cast<size_t>(w));
    }
}

// Moves every packet the encoder has ready into `stats` (first-pass
// statistics) or `out` (frames); true if there was one.
bool drain(vpx_codec_ctx_t* enc, std::vector<uint8_t>& stats, std::vector<VpxPacket>& out) {
    bool any = false;
    // Starts at null for each drain; libvpx advances it until no packet is left.
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(enc, &iter)) {
        any = true;
        if (pkt->kind == VPX_CODEC_STATS_PKT) {
            const uint8_t* data = static_cast<const uint8_t*>(pkt->data.twopass_stats.buf);
            // Appended in the order they arrive, because the last pass reads the statistics as one
            // continuous buffer.
            stats.insert(stats.end(), data, data + pkt->data.twopass_stats.sz);
        }
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
        VpxPacket p;
        // Copied, since the packet's memory belongs to the encoder and lasts only until the next
        // call that encodes.
        p.data.assign(data, data + pkt->data.frame.sz);
        p.key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
        p.invisible = (pkt->data.frame.flags & VPX_FRAME_IS_INVISIBLE) != 0;
        p.pts = pkt->data.frame.pts;
        out.push_back(std::move(p));
    }
    return any;
}

I420Frame copy_image(const vpx_image_t* img) {
    I420Frame f;
    // d_w and d_h are the displayed size; the decoder's buffer may be larger, which is also why
    // rows are copied by stride.
    f.width = static_cast<int>(img->d_w);
    f.height = static_cast<int>(img->d_h);
    std::vector<uint8_t>* planes[3] = {&f.y, &f.u, &f.v};
    for (int p = 0; p < 3; ++p) {
        const int w = p ? f.chroma_width() : f.width;
        const int h = p ? f.chroma_height() : f.height;
        planes[p]->resize(static_cast<size_t>(w) * h);
        for (int row = 0; row < h; ++row)
            std::memcpy(planes[p]->data() + static_cast<size_t>(row) * w,
                        img->planes[p] + static_cast<ptrdiff_t>(row) * img->stride[p], static_cast<size_t>(w));
    }
    return f;
}

// One encoder run over the whole footage. A first pass only gathers the
// statistics the last pass reads; other runs give the frames.
void encode_pass(vpx_codec_enc_cfg_t cfg, const VpxSettings& s, std::vector<uint8_t>& stats,
                 std::vector<VpxPacket>& packets) {
    vpx_codec_ctx_t enc;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) fail(&enc, "encoder init", false);
    set_controls(&enc, s);
    vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, cfg.g_w, cfg.g_h, 16);
    if (!img) {
        vpx_codec_destroy(&enc);
        throw std::runtime_error("libvpx: no image");
    }
    const unsigned long deadline = s.realtime ? VPX_DL_REALTIME : VPX_DL_GOOD_QUALITY;
    // Runs one step past the last picture; that extra step is the flush.
    for (int i = 0; i <= s.frames; ++i) {
        // After the last picture, no input: frames held back by the lag come out.
        const bool flushing = i == s.frames;
        if (!flushing) fill_image(img, synth_frame(s.width, s.height, i, s.seed));
        // With 10 frames the map is set before pictures 0 and 5, the second time shifted by one
        // segment. It has to come before the encode call it should affect.
        if (s.roi_segments && (i == 0 || i == s.frames / 2)) set_roi_map(&enc, s, i ? 1 : 0);
        bool more = true;
        // A picture is encoded exactly once, but the flush repeats until a drain finds nothing, as
        // one empty call need not release everything held back.
        while (more) {
            if (vpx_codec_encode(&enc, flushing ? nullptr : img, flushing ? -1 : i, 1,
                                 flushing ? 0 : frame_flags(s, i), deadline) != VPX_CODEC_OK) {
                vpx_img_free(img);
                fail(&enc, "encode");
            }
            // drain() stands first so that it runs for pictures too; behind `flushing` it would be
            // skipped and their packets missed.
            more = drain(&enc, stats, packets) && flushing;
        }
    }
    vpx_img_free(img);
    vpx_codec_destroy(&enc);
}

}  // namespace

std::vector<VpxPacket> vpx_encode(const VpxSettings& s) {
    vpx_codec_enc_cfg_t cfg = encoder_config(s);
    std::vector<uint8_t> stats;
    std::vector<VpxPacket> packets;
    if (s.two_pass || s.auto_alt_ref) {
        cfg.g_pass = VPX_RC_FIRST_PASS;
        // Yields statistics rather than frames, so `packets` is still empty when the last pass
        // starts.
        encode_pass(cfg, s, stats, packets);
        cfg.g_pass = VPX_RC_LAST_PASS;
        // Only points at the statistics, so `stats` must stay alive and unchanged until the last
        // pass ends.
        cfg.rc_twopass_stats_in = vpx_fixed_buf_t{stats.data(), stats.size()};
    }
    // A separate vector, so that the last pass cannot append to, and so move, the buffer it is
    // reading from.
    std::vector<uint8_t> no_stats;
    encode_pass(cfg, s, no_stats, packets);
    return packets;
}

std::vector<VpxShown> vpx_decode_all(const std::vector<VpxPacket>& packets) {
    vpx_codec_ctx_t dec;
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) fail(&dec, "decoder init", false);
    std::vector<VpxShown> shown;
    // One decoder takes all packets in order, because inter frames need the references and
    // probabilities left by earlier ones.
    for (size_t k = 0; k < packets.size(); ++k) {
        const VpxPacket& p = packets[k];
        if (vpx_codec_decode(&dec, p.data.data(), static_cast<unsigned>(p.data.size()), nullptr, 0) != VPX_CODEC_OK)
            fail(&dec, ("decode of packet " + std::to_string(k)).c_str());
        // A packet may show nothing: if packet 1 of three is invisible, the results carry packet
        // numbers 0 and 2. Each image is copied, as its memory belongs to the decoder.
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_image_t* img = vpx_codec_get_frame(&dec, &iter)) shown.push_back(VpxShown{k, copy_image(img)});
    }
    vpx_codec_destroy(&dec);
    return shown;
}

#else

// These keep callers linking without libvpx; kHaveVpx lets a test find out before it calls them.
std::vector<VpxPacket> vpx_encode(const VpxSettings&) { throw std::runtime_error("built without libvpx"); }
std::vector<VpxShown> vpx_decode_all(const std::vector<VpxPacket>&) { throw std::runtime_error("built without libvpx"); }

#endif

}  // namespace kbtest
