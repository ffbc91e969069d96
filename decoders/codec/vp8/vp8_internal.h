// The decoder's state and the interfaces between its stages: the frame
// header (vp8_header.cpp), per-macroblock modes (vp8_modes.cpp),
// coefficients (vp8_tokens.cpp), reconstruction (vp8_reconstruct.cpp), the
// loop filter (vp8_loop_filter.cpp) and the frame bookkeeping that ties them
// together (vp8_decoder.cpp).
//
// Everything lives in the memory decoder_init was given. State that outlives
// a frame (probabilities, segmentation and loop-filter deltas, the segment
// map, the reference buffers) is kept twice: `committed`, what the last
// frame left, and `work`, what the frame being decoded changes. A frame that
// decodes copies `work` back whole; one refused after its header copies
// back all but the references (keep_lasting_state); one refused in its
// header copies back nothing.
#ifndef KINOBEX_DECODERS_CODEC_VP8_VP8_INTERNAL_H
#define KINOBEX_DECODERS_CODEC_VP8_VP8_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "codec/vp8/vp8_bool_decoder.h"
#include "codec/vp8/vp8_decoder.h"
#include "codec/vp8/vp8_dsp.h"
#include "codec/vp8/vp8_tables.h"

namespace kbcodec {
namespace vp8 {

constexpr int kFrameBuffers = 5;
constexpr int kMaxPartitions = 8;
constexpr int kBorder = 32;  // luma pixels around each reference plane
constexpr int kUvBorder = kBorder / 2;

enum RefFrame : int { kIntraFrame = 0, kLastFrame = 1, kGoldenFrame = 2, kAltRefFrame = 3 };

// A motion vector in eighths of a luma pixel (the format's quarter pixels,
// doubled), so that luma and chroma share the filters' eighth-pixel steps.
struct Mv {
    int16_t row;
    int16_t col;
};
inline bool operator==(Mv a, Mv b) { return a.row == b.row && a.col == b.col; }
inline bool operator!=(Mv a, Mv b) { return !(a == b); }
inline bool is_zero(Mv a) { return a.row == 0 && a.col == 0; }

struct Probs {
    uint8_t coeff[kBlockTypes][kCoeffBands][kPrevCoeffContexts][kEntropyNodes];
    uint8_t ymode[4];
    uint8_t uvmode[3];
    uint8_t mv[2][kMvProbs];
};

// What one frame hands to the next.
struct Persistent {
    Probs probs;
    bool segment_abs;  // segment_feature_mode: values replace, not adjust
    int8_t segment_quant[4];
    int8_t segment_lf[4];
    int8_t ref_lf_delta[4];   // intra, last, golden, altref
    int8_t mode_lf_delta[4];  // B_PRED, ZEROMV, other whole-MB MVs, SPLITMV
    int8_t last, golden, altref, shown;  // frame buffer indices, -1: none
    uint8_t map;                         // which segment map holds the ids
};

struct FrameHeader {
    bool key_frame;
    int version;
    bool show_frame;
    uint32_t first_part_size;

    bool segmentation_enabled;
    bool update_mb_segmentation_map;
    uint8_t segment_probs[3];

    bool filter_simple;  // filter_type
    int loop_filter_level;
    int sharpness_level;
    bool loop_filter_adj_enable;

    int partitions;

    int q_index;
    int ydc_delta, y2dc_delta, y2ac_delta, uvdc_delta, uvac_delta;

    bool refresh_golden_frame;
    bool refresh_alternate_frame;
    int copy_buffer_to_golden;
    int copy_buffer_to_alternate;
    bool sign_bias[4];  // by RefFrame
    bool refresh_entropy_probs;
    bool refresh_last;

    bool mb_no_coeff_skip;
    uint8_t prob_skip_false;
    uint8_t prob_intra;
    uint8_t prob_last;
    uint8_t prob_gf;
};

// Dequantisation factors of one segment.
struct Dequant {
    int16_t y1[2];  // DC, AC
    int16_t y2[2];
    int16_t uv[2];
};

// One macroblock as its neighbours and the loop filter see it.
struct MbInfo {
    uint8_t y_mode;  // BlockMode or InterMode
    uint8_t uv_mode;
    uint8_t ref;     // RefFrame
    uint8_t segment;
    uint8_t skip;          // mb_skip_coeff as read
    uint8_t partitioning;  // MvPartition of a SPLITMV macroblock
    uint8_t lf_level;      // the loop filter level in effect, 0: none
    uint8_t lf_inner;      // filter the edges between its sub-blocks
    Mv mv;                 // the macroblock's vector (the last block's in SPLITMV)
    Mv bmv[16];            // every luma block's vector
    uint8_t bmode[16];     // sub-block intra modes (derived for whole-block modes)
};

// The planes of one frame buffer, at their top-left visible pixel.
struct FrameBuffer {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

struct Decoder {
    uint32_t magic;
    const void* memory;  // the address decoder_init was given
    int32_t width, height;
    int32_t mb_cols, mb_rows;
    const Dsp* dsp;

    ptrdiff_t y_stride, uv_stride;
    FrameBuffer frames[kFrameBuffers];
    uint8_t* segment_map[2];
    MbInfo* mb_info[2];     // two rows of mb_cols + 1, entry 0 the left border
    uint8_t* above_nz;      // 9 coefficient contexts per macroblock column
    int16_t* coeffs;        // 25 blocks of 16, zero between macroblocks
    uint8_t eobs[25];       // each block's end of tokens
    uint8_t* emulated;      // scratch for prediction beyond the reference

    Persistent committed;
    Persistent work;

    // The frame being decoded.
    FrameHeader hdr;
    bool header_whole;  // its header was read to the end, whatever followed
    Probs probs;
    // For each block type and coefficient position (16: past the last),
    // its band's probabilities in `probs` at context 0.
    const uint8_t* coeff_bands[kBlockTypes][17];
    Dequant dequant[4];
    uint8_t lf_levels[4][4][4];  // segment, RefFrame, mode class
    FilterLimits lf_limits[64];  // by filter level
    BoolDecoder first;
    BoolDecoder parts[kMaxPartitions];
    FrameBuffer cur;
    FrameBuffer refs[4];  // by RefFrame
};

// vp8_header.cpp: the frame tag, the header in the first partition and the
// token partitions. Fills d.hdr, d.probs and d.work, and sets
// d.header_whole once the header fields are read (the token partitions'
// sizes may still be refused after that).
Status read_frame_header(Decoder& d, const uint8_t* data, size_t size);

// vp8_modes.cpp: a macroblock's prediction record from the first partition.
// `above`, `left` are its neighbours (border entries at the picture's edges).
void read_mb_modes(Decoder& d, int mb_row, int mb_col, MbInfo* mb, const MbInfo* above, const MbInfo* left,
                   const MbInfo* above_left, const uint8_t* old_map, uint8_t* new_map);

// vp8_tokens.cpp: the coefficients of one macroblock, dequantised into
// d.coeffs; returns a mask of blocks with coefficients (bit i: block i in
// 0..15 luma, 16..23 chroma, 24 Y2), 0 when it has none.
uint32_t read_mb_tokens(Decoder& d, BoolDecoder& bd, const MbInfo& mb, uint8_t* above_nz, uint8_t* left_nz);

// vp8_reconstruct.cpp: prediction plus residue of one macroblock into d.cur.
void prepare_intra_edges(Decoder& d);
void reconstruct_mb(Decoder& d, int mb_row, int mb_col, const MbInfo& mb, uint32_t coded);
void finish_mb_row(Decoder& d, int mb_row);
void extend_borders(const Decoder& d, const FrameBuffer& f);

// vp8_loop_filter.cpp
void setup_loop_filter(Decoder& d);
// The limits a filter level gives with the frame's sharpness.
FilterLimits loop_filter_limits(bool key_frame, int sharpness, int level);
// The filter level and inner-edge flag of a decoded macroblock; `coded`:
// it has coefficients.
void set_mb_filter(const Decoder& d, MbInfo& mb, bool coded);
void filter_mb_row(const Decoder& d, int mb_row, const MbInfo* row);

}  // namespace vp8
}  // namespace kbcodec

#endif
