// VP8 test corpus: synthetic footage, encoded and decoded by libvpx.
//
// synth_frame() draws natural-looking I420 pictures of any size: a textured
// background that pans and zooms, gradients, sensor noise and a few small
// objects that move fast and now and then change their texture, so an
// encoder meets split motion vectors and intra blocks inside inter frames.
// Everything follows from (width, height, index, seed) alone.
//
// vpx_encode() feeds such footage to libvpx's VP8 encoder and returns every
// compressed frame in decode order; vpx_decode_all() runs libvpx's decoder
// over packets and returns the frames it shows. Both throw
// std::runtime_error with libvpx's message when libvpx fails, and always
// when the tests were built without libvpx (kHaveVpx false).
#ifndef KINOBEX_TESTS_VP8_VPX_CORPUS_H
#define KINOBEX_TESTS_VP8_VPX_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kbtest {

#ifdef KINOBEX_HAVE_VPX
constexpr bool kHaveVpx = true;
#else
constexpr bool kHaveVpx = false;
#endif

// An 8-bit 4:2:0 picture, planes packed without padding: y is width x height,
// u and v are (width + 1) / 2 x (height + 1) / 2.
struct I420Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;

    int chroma_width() const { return (width + 1) / 2; }
    int chroma_height() const { return (height + 1) / 2; }
};

// Picture `index` of the footage `seed` names.
I420Frame synth_frame(int width, int height, int index, uint32_t seed);

enum class VpxEndUsage { kVbr, kCbr, kCq, kQ };

// The encoder settings a corpus case can vary. Quantizers are in libvpx's
// 0..63 scale (63 is the bitstream's 127).
struct VpxSettings {
    int width = 64;
    int height = 64;
    int frames = 10;
    uint32_t seed = 1;  // which footage
    int fps = 30;

    int profile = 0;  // 0..3: version; 1..3 bilinear / full-pixel filters, simple loop filter
    VpxEndUsage end_usage = VpxEndUsage::kVbr;
    int bitrate_kbps = 0;  // 0: about 0.1 bit per pixel
    int min_q = 4;
    int max_q = 56;
    int cq_level = 20;  // kCq and kQ

    bool key_frames_only = false;  // every frame a key frame
    int kf_min_dist = 0;
    int kf_max_dist = 999;  // long inter runs unless lowered

    // libvpx places hidden alt-ref frames only when it encodes in two passes
    // with a lag, so auto_alt_ref implies two_pass.
    bool auto_alt_ref = false;
    int lag_in_frames = 0;
    bool two_pass = false;
    int golden_every = 0;      // > 0: force a golden refresh every n frames
    bool vary_references = false;  // cycle which references inter frames may use
    int droppable_every = 0;       // > 0: every n-th frame updates no reference (its probabilities last)

    bool error_resilient = false;
    int token_partitions = 1;  // 1, 2, 4 or 8
    int sharpness = 0;         // 0..7
    int noise_sensitivity = 0;  // 0..6: the encoder's temporal denoiser
    int static_threshold = 0;   // > 0: the encoder skips still blocks

    // Four segments with their own quantizer and loop filter deltas, mapped
    // on the first frame and remapped halfway, so the map also carries over.
    bool roi_segments = false;
    bool realtime = false;  // realtime deadline (cyclic refresh: segmentation)
    int screen_content = 0;  // 0..2, realtime only
    int cpu_used = 4;        // -16..16; higher is faster and coarser (split vectors need < 4)
};

struct VpxPacket {
    std::vector<uint8_t> data;
    bool key = false;
    bool invisible = false;  // show_frame 0 (an alt-ref frame)
    int64_t pts = 0;
};

// A frame libvpx showed, and the packet whose decoding showed it.
struct VpxShown {
    size_t packet = 0;
    I420Frame frame;
};

std::vector<VpxPacket> vpx_encode(const VpxSettings& settings);
std::vector<VpxShown> vpx_decode_all(const std::vector<VpxPacket>& packets);

// Where a frame's first partition ends, from its 3-byte tag (and the 7
// bytes a key frame adds): past it lie only the token partitions and their
// sizes.
inline size_t first_partition_end(const std::vector<uint8_t>& f) {
    if (f.size() < 3) return f.size();
    const bool key = !(f[0] & 1);
    return (key ? 10 : 3) + ((f[0] | f[1] << 8 | f[2] << 16) >> 5);
}

}  // namespace kbtest

#endif
