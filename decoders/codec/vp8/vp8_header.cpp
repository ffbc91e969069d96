// The frame header: the uncompressed tag (and a key frame's start code and
// size), then the fields at the start of the first partition, and the sizes
// of the token partitions that follow it.
#include <cstring>

#include "codec/vp8/vp8_internal.h"

namespace kbcodec {
namespace vp8 {
namespace {

// Turns the first bytes of a frame into the state that the later decoding stages read: d.hdr,
// d.work, d.probs, the dequantisation factors and a started bit reader for each partition.
// read_frame_header calls the helpers in bitstream order; they share one BoolDecoder, so a read
// that is moved, added or dropped shifts every field after it. Values that outlast the frame are
// changed in d.work, a fresh copy of d.committed, while per-frame fields go to d.hdr. The
// dequantisation factors come last, since they combine the quantiser fields with the segment
// values.
constexpr uint8_t kStartCode[3] = {0x9d, 0x01, 0x2a};
constexpr size_t kTagBytes = 3;
constexpr size_t kKeyFrameExtraBytes = 7;
constexpr size_t kPartitionSizeBytes = 3;

// Keeps an index inside the quantiser tables, since segment values and deltas can push it past
// either end.
int clamp_q(int q) { return q < 0 ? 0 : (q > kQuantIndices - 1 ? kQuantIndices - 1 : q); }

void read_segmentation(BoolDecoder& bd, FrameHeader& h, Persistent& w) {
    h.segmentation_enabled = bd.read_bit();
    h.update_mb_segmentation_map = false;
    if (!h.segmentation_enabled) return;
    h.update_mb_segmentation_map = bd.read_bit();
    const bool update_segment_feature_data = bd.read_bit();
    // One flag covers all eight values: when it is set they are all overwritten, and when it is
    // clear w keeps those of earlier frames.
    if (update_segment_feature_data) {
        w.segment_abs = bd.read_bit();
        for (int i = 0; i < 4; ++i) w.segment_quant[i] = static_cast<int8_t>(bd.read_optional_signed(7));
        for (int i = 0; i < 4; ++i) w.segment_lf[i] = static_cast<int8_t>(bd.read_optional_signed(6));
    }
    if (h.update_mb_segmentation_map) {
        // These probabilities do not carry over: with a map update, one that is not sent becomes
        // 255, whatever the previous frame used.
        for (int i = 0; i < 3; ++i) h.segment_probs[i] = bd.read_bit() ? static_cast<uint8_t>(bd.read_literal(8)) : 255;
    }
}

void read_lf_adjustments(BoolDecoder& bd, FrameHeader& h, Persistent& w) {
    h.loop_filter_adj_enable = bd.read_bit();
    if (!h.loop_filter_adj_enable) return;
    const bool mode_ref_lf_delta_update = bd.read_bit();
    if (!mode_ref_lf_delta_update) return;
    for (int i = 0; i < 4; ++i) {
        // Each delta has its own flag, and one without an update keeps its value in w, so the
        // deltas accumulate over frames until a key frame zeroes them.
        if (bd.read_bit()) w.ref_lf_delta[i] = static_cast<int8_t>(bd.read_signed(6));
    }
    for (int i = 0; i < 4; ++i) {
        if (bd.read_bit()) w.mode_lf_delta[i] = static_cast<int8_t>(bd.read_signed(6));
    }
}

void read_quant_indices(BoolDecoder& bd, FrameHeader& h) {
    h.q_index = static_cast<int>(bd.read_literal(7));
    h.ydc_delta = bd.read_optional_signed(4);
    h.y2dc_delta = bd.read_optional_signed(4);
    h.y2ac_delta = bd.read_optional_signed(4);
    h.uvdc_delta = bd.read_optional_signed(4);
    h.uvac_delta = bd.read_optional_signed(4);
}

// A key frame carries just the refresh_entropy_probs bit here; the rest is implied, with every
// reference replaced.
void read_reference_updates(BoolDecoder& bd, FrameHeader& h) {
    if (h.key_frame) {
        h.refresh_golden_frame = h.refresh_alternate_frame = true;
        h.copy_buffer_to_golden = h.copy_buffer_to_alternate = 0;
        h.sign_bias[kGoldenFrame] = h.sign_bias[kAltRefFrame] = false;
        h.refresh_entropy_probs = bd.read_bit();
        h.refresh_last = true;
        return;
    }
    h.refresh_golden_frame = bd.read_bit();
    h.refresh_alternate_frame = bd.read_bit();
    // The two copy bits are in the stream only when the buffer is not refreshed, so reading them
    // unconditionally would misalign what follows.
    h.copy_buffer_to_golden = h.refresh_golden_frame ? 0 : static_cast<int>(bd.read_literal(2));
    h.copy_buffer_to_alternate = h.refresh_alternate_frame ? 0 : static_cast<int>(bd.read_literal(2));
    h.sign_bias[kIntraFrame] = h.sign_bias[kLastFrame] = false;
    h.sign_bias[kGoldenFrame] = bd.read_bit();
    h.sign_bias[kAltRefFrame] = bd.read_bit();
    h.refresh_entropy_probs = bd.read_bit();
    h.refresh_last = bd.read_bit();
}

void read_coeff_updates(BoolDecoder& bd, Probs& p) {
    for (int i = 0; i < kBlockTypes; ++i)
        for (int j = 0; j < kCoeffBands; ++j)
            for (int k = 0; k < kPrevCoeffContexts; ++k)
                for (int l = 0; l < kEntropyNodes; ++l) {
                    // The update flag is itself coded with a fixed probability per entry; an entry
                    // without an update keeps the value already in p.
                    if (bd.read(kCoeffUpdateProbs[i][j][k][l])) p.coeff[i][j][k][l] = static_cast<uint8_t>(bd.read_literal(8));
                }
}

void read_mode_prob_updates(BoolDecoder& bd, FrameHeader& h, Probs& p) {
    // These three go to h and are sent with each inter frame, whereas the mode and vector
    // probabilities below go to p and may last.
    h.prob_intra = static_cast<uint8_t>(bd.read_literal(8));
    h.prob_last = static_cast<uint8_t>(bd.read_literal(8));
    h.prob_gf = static_cast<uint8_t>(bd.read_literal(8));
    if (bd.read_bit()) {
        for (int i = 0; i < 4; ++i) p.ymode[i] = static_cast<uint8_t>(bd.read_literal(8));
    }
    if (bd.read_bit()) {
        for (int i = 0; i < 3; ++i) p.uvmode[i] = static_cast<uint8_t>(bd.read_literal(8));
    }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < kMvProbs; ++j) {
            if (bd.read(kMvUpdateProbs[i][j])) {
                const int x = static_cast<int>(bd.read_literal(7));
                // Seven bits are sent for an eight-bit probability: 5 becomes 10 and 127 becomes
                // 254, while 0 becomes 1 so that the probability is never zero.
                p.mv[i][j] = static_cast<uint8_t>(x ? x << 1 : 1);
            }
        }
}

void set_default_probs(Probs& p) {
    std::memcpy(p.coeff, kDefaultCoeffProbs, sizeof(p.coeff));
    std::memcpy(p.ymode, kDefaultYModeProbs, sizeof(p.ymode));
    std::memcpy(p.uvmode, kDefaultUvModeProbs, sizeof(p.uvmode));
    std::memcpy(p.mv, kDefaultMvProbs, sizeof(p.mv));
}

// Key frames start from the defaults: probabilities, segment features and
// loop-filter deltas.
void reset_for_key_frame(Persistent& w) {
    // The buffer indices and the segment map selector in w are left alone, as they are not part of
    // this reset.
    set_default_probs(w.probs);
    w.segment_abs = false;
    std::memset(w.segment_quant, 0, sizeof(w.segment_quant));
    std::memset(w.segment_lf, 0, sizeof(w.segment_lf));
    std::memset(w.ref_lf_delta, 0, sizeof(w.ref_lf_delta));
    std::memset(w.mode_lf_delta, 0, sizeof(w.mode_lf_delta));
}

void setup_dequant(Decoder& d) {
    const FrameHeader& h = d.hdr;
    // All four entries are filled even without segmentation, in which case they are equal.
    for (int s = 0; s < 4; ++s) {
        int q = h.q_index;
        // With q_index 100 and a segment value of 20, absolute mode gives 20 and the other mode
        // gives 120.
        if (h.segmentation_enabled) q = d.work.segment_abs ? d.work.segment_quant[s] : q + d.work.segment_quant[s];
        // Clamped before the deltas below are added, so they start from a valid index; each sum is
        // then clamped again.
        q = clamp_q(q);
        Dequant& dq = d.dequant[s];
        dq.y1[0] = kDcQuant[clamp_q(q + h.ydc_delta)];
        dq.y1[1] = kAcQuant[q];
        dq.y2[0] = static_cast<int16_t>(kDcQuant[clamp_q(q + h.y2dc_delta)] * 2);
        // Integer scaling by 1.55 with a floor of 8: a table value of 20 gives 31, while 4 gives 6
        // and is raised to 8.
        int y2ac = kAcQuant[clamp_q(q + h.y2ac_delta)] * 155 / 100;
        dq.y2[1] = static_cast<int16_t>(y2ac < 8 ? 8 : y2ac);
        const int uvdc = kDcQuant[clamp_q(q + h.uvdc_delta)];
        dq.uv[0] = static_cast<int16_t>(uvdc > 132 ? 132 : uvdc);
        dq.uv[1] = kAcQuant[clamp_q(q + h.uvac_delta)];
    }
}

uint32_t read_le24(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

}  // namespace

Status read_frame_header(Decoder& d, const uint8_t* data, size_t size) {
    FrameHeader& h = d.hdr;
    // Fields that this frame's path does not read, such as the inter-frame probabilities on a key
    // frame, stay zero.
    std::memset(&h, 0, sizeof(h));
    d.header_whole = false;
    if (size < kTagBytes) return Status::kCorrupt;
    // Bit 0 clear marks a key frame, bits 1 to 3 are the version, bit 4 is show_frame and the top
    // 19 bits are the size. Bytes 0x10 0x02 0x00 give 528: a shown key frame of version 0 with a
    // first partition of 16 bytes.
    const uint32_t tag = read_le24(data);
    h.key_frame = !(tag & 1);
    h.version = static_cast<int>((tag >> 1) & 7);
    h.show_frame = (tag >> 4) & 1;
    h.first_part_size = tag >> 5;
    if (h.version > 3) return Status::kUnsupported;

    size_t pos = kTagBytes;
    if (h.key_frame) {
        if (size < kTagBytes + kKeyFrameExtraBytes) return Status::kCorrupt;
        if (std::memcmp(data + kTagBytes, kStartCode, sizeof(kStartCode)) != 0) return Status::kUnsupported;
        // The upscaling bits above the sizes only concern display.
        const int width = static_cast<int>((data[6] | (data[7] << 8)) & 0x3fff);
        const int height = static_cast<int>((data[8] | (data[9] << 8)) & 0x3fff);
        if (width != d.width || height != d.height) return Status::kWrongSize;
        pos += kKeyFrameExtraBytes;
    } else if (d.committed.last < 0) {
        return Status::kNoKeyFrame;
    }
    // pos is at most size after the checks above, so the unsigned subtraction cannot wrap.
    if (h.first_part_size > size - pos) return Status::kCorrupt;

    // Starting from the committed state drops anything a refused frame left in d.work.
    d.work = d.committed;
    Persistent& w = d.work;
    if (h.key_frame) reset_for_key_frame(w);

    // The first partition may be read on into the bytes after it, as
    // libvpx reads it: a damaged frame then decodes the same in both.
    BoolDecoder& bd = d.first;
    bd.init(data + pos, size - pos);
    if (h.key_frame) {
        bd.read_bit();  // color_space: only one is defined
        bd.read_bit();  // clamping_type: the kernels always clamp
    }
    read_segmentation(bd, h, w);
    h.filter_simple = bd.read_bit();
    h.loop_filter_level = static_cast<int>(bd.read_literal(6));
    h.sharpness_level = static_cast<int>(bd.read_literal(3));
    read_lf_adjustments(bd, h, w);
    // Two bits give 1, 2, 4 or 8 partitions, which fits the kMaxPartitions readers in d.parts.
    h.partitions = 1 << bd.read_literal(2);
    read_quant_indices(bd, h);
    read_reference_updates(bd, h);
    // Copy flag 3 names no buffer.
    if (h.copy_buffer_to_golden == 3 || h.copy_buffer_to_alternate == 3) return Status::kCorrupt;

    // Without refresh_entropy_probs this frame's updates last one frame: the
    // next starts again from the probabilities this one started with.
    d.probs = w.probs;
    read_coeff_updates(bd, d.probs);
    h.mb_no_coeff_skip = bd.read_bit();
    h.prob_skip_false = h.mb_no_coeff_skip ? static_cast<uint8_t>(bd.read_literal(8)) : 0;
    if (!h.key_frame) read_mode_prob_updates(bd, h, d.probs);
    // On a key frame w.probs already holds the defaults, so without this flag the next frame
    // starts from those defaults.
    if (h.refresh_entropy_probs) w.probs = d.probs;
    // One check covers all the reads above, and it must come before header_whole is set.
    if (bd.overrun()) return Status::kCorrupt;
    // From here on a refused frame keeps what the header changed (see
    // keep_lasting_state in vp8_decoder.cpp).
    d.header_whole = true;

    // The token partitions follow the first one, after their sizes.
    pos += h.first_part_size;
    // The last partition has no size entry and takes the bytes that remain: four partitions have 9
    // bytes of sizes.
    const size_t sizes_bytes = kPartitionSizeBytes * static_cast<size_t>(h.partitions - 1);
    if (size - pos < sizes_bytes) return Status::kCorrupt;
    const uint8_t* sizes = data + pos;
    pos += sizes_bytes;
    for (int i = 0; i < h.partitions; ++i) {
        size_t part = size - pos;
        if (i + 1 < h.partitions) {
            const size_t given = read_le24(sizes + kPartitionSizeBytes * static_cast<size_t>(i));
            // Checked against what is left after the earlier partitions, so pos never passes size.
            if (given > part) return Status::kCorrupt;
            part = given;
        }
        d.parts[i].init(data + pos, part);
        pos += part;
    }
    setup_dequant(d);
    return Status::kDecoded;
}

}  // namespace vp8
}  // namespace kbcodec
