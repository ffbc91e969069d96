// The loop filter: each macroblock's level from the frame level, its
// segment and its reference/mode deltas; the limits that level and the
// sharpness give; and the order of edges (left, inner vertical, top, inner
// horizontal) over a row of macroblocks.
#include "codec/vp8/vp8_internal.h"

namespace kbcodec {
namespace vp8 {
namespace {

// Computes deblocking strengths and applies them to the current frame in place. setup_loop_filter
// runs once the header is read and tabulates a level per segment, reference and mode class in
// d.lf_levels. set_mb_filter then looks up a macroblock's level and inner-edge flag from its
// modes, and filter_mb_row turns that level into limits and calls the Dsp edge filters. Since
// later edges read pixels that earlier ones changed, the order of edges and macroblocks is part of
// the result.
constexpr int kMaxLevel = 63;

int clamp_level(int v) { return v < 0 ? 0 : (v > kMaxLevel ? kMaxLevel : v); }

// Which mode delta applies: 0 B_PRED, 1 ZEROMV, 2 the other whole-MB
// vectors, 3 SPLITMV; the other intra modes take none (-1).
int mode_class(int y_mode) {
    switch (y_mode) {
        case B_PRED:
            return 0;
        case kMvZero:
            return 1;
        case kMvNearest:
        case kMvNear:
        case kMvNew:
            return 2;
        case kMvSplit:
            return 3;
        default:
            return -1;
    }
}

}  // namespace

FilterLimits loop_filter_limits(bool key_frame, int sharpness, int level) {
    int interior = level;
    if (sharpness) {
        interior >>= sharpness > 4 ? 2 : 1;
        if (interior > 9 - sharpness) interior = 9 - sharpness;
    }
    if (!interior) interior = 1;
    int hev = 0;
    if (key_frame) {
        hev = level >= 40 ? 2 : (level >= 15 ? 1 : 0);
    } else {
        hev = level >= 40 ? 3 : (level >= 20 ? 2 : (level >= 15 ? 1 : 0));
    }
    return FilterLimits{(level + 2) * 2 + interior, level * 2 + interior, interior, hev};
}

void setup_loop_filter(Decoder& d) {
    const FrameHeader& h = d.hdr;
    const Persistent& w = d.work;
    for (int s = 0; s < 4; ++s) {
        int level = h.loop_filter_level;
        if (h.segmentation_enabled) {
            level = clamp_level(w.segment_abs ? w.segment_lf[s] : level + w.segment_lf[s]);
        }
        for (int ref = 0; ref < 4; ++ref) {
            for (int m = 0; m < 4; ++m) {
                int l = level;
                if (h.loop_filter_adj_enable) {
                    l += w.ref_lf_delta[ref];
                    // Intra macroblocks other than B_PRED take no mode delta.
                    if (ref != kIntraFrame || m == 0) l += w.mode_lf_delta[m];
                }
                d.lf_levels[s][ref][m] = static_cast<uint8_t>(clamp_level(l));
            }
        }
    }
    // The limits of every level the frame may use, worked out once.
    for (int level = 0; level <= kMaxLevel; ++level)
        d.lf_limits[level] = loop_filter_limits(h.key_frame, h.sharpness_level, level);
}

// Needs mb.ref, mb.y_mode and mb.segment to be filled in already, as read_mb_modes does.
void set_mb_filter(const Decoder& d, MbInfo& mb, bool coded) {
    const int cls = mode_class(mb.y_mode);
    const int s = d.hdr.segmentation_enabled ? mb.segment : 0;
    // The whole-block intra modes use the class-less entry: no mode delta.
    mb.lf_level = d.lf_levels[s][mb.ref][cls < 0 ? 1 : cls];
    // A macroblock predicted whole and without coefficients has no sub-block seams, so its inner
    // edges are left alone.
    mb.lf_inner = coded || mb.y_mode == B_PRED || mb.y_mode == kMvSplit;
}

void filter_mb_row(const Decoder& d, int mb_row, const MbInfo* row) {
    const Dsp& dsp = *d.dsp;
    const ptrdiff_t ys = d.y_stride, uvs = d.uv_stride;
    uint8_t* y = d.cur.y + mb_row * 16 * ys;
    uint8_t* u = d.cur.u + mb_row * 8 * uvs;
    uint8_t* v = d.cur.v + mb_row * 8 * uvs;
    const int top = mb_row > 0 ? kFilterTop : 0;
    for (int c = 0; c < d.mb_cols; ++c) {
        const MbInfo& mb = row[c];
        if (mb.lf_level == 0) continue;
        const int edges = top | (c > 0 ? kFilterLeft : 0) | (mb.lf_inner ? kFilterInner : 0);
        const FilterLimits& l = d.lf_limits[mb.lf_level];
        if (d.hdr.filter_simple) {
            dsp.filter_mb_simple(y + c * 16, ys, l, edges);
        } else {
            dsp.filter_mb(y + c * 16, u + c * 8, v + c * 8, ys, uvs, l, edges);
        }
    }
}

}  // namespace vp8
}  // namespace kbcodec
