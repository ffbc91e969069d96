// Per-macroblock prediction records from the first partition: segment id,
// skip flag, intra modes (with their contexts on key frames), the reference
// frame and the motion vectors, which are predicted from the neighbours.
#include <cstring>

#include "codec/vp8/vp8_internal.h"

namespace kbcodec {
namespace vp8 {
namespace {

// The whole-block luma modes' sub-block equivalents, for the contexts of
// later sub-block modes.
const uint8_t kImpliedSubblockMode[4] = {B_DC_PRED, B_VE_PRED, B_HE_PRED, B_TM_PRED};

// How far a predicted vector may reach past the picture: one macroblock.
constexpr int kMvMargin = 16 << 3;

struct MvBounds {
    int left, right, top, bottom;
};

#if defined(__GNUC__)
#define KINOBEX_VP8_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KINOBEX_VP8_ALWAYS_INLINE inline
#endif

// The first partition's decoder with its state in a local while one
// macroblock's modes are read: the helpers below are inlined into
// read_mb_modes so that the state stays in registers, where the byte
// stores into MbInfo would otherwise make every bool reload it.
struct Reader {
    BoolDecoder& bd;
    BoolState s;
    int read(int prob) { return bd.read(s, prob); }
    // A tree unrolled into its nodes' branches: a loop over the nodes would
    // give every node of every tree one branch, which predicts badly.
    template <const TreeIndex* kTree, int kNode = 0>
    KINOBEX_VP8_ALWAYS_INLINE int read_tree(const uint8_t* probs) {
        constexpr TreeIndex zero = kTree[kNode], one = kTree[kNode + 1];
        if (bd.read(s, probs[kNode >> 1])) {
            if constexpr (one > 0) {
                return read_tree<kTree, one>(probs);
            } else {
                return -one;
            }
        }
        if constexpr (zero > 0) {
            return read_tree<kTree, zero>(probs);
        } else {
            return -zero;
        }
    }
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

Mv clamp_mv(Mv m, const MvBounds& b) {
    return Mv{static_cast<int16_t>(clamp(m.row, b.top, b.bottom)), static_cast<int16_t>(clamp(m.col, b.left, b.right))};
}

KINOBEX_VP8_ALWAYS_INLINE int read_mv_component(Reader& bd, const uint8_t* p) {
    int a = 0;
    if (bd.read(p[kMvpIsShort])) {
        for (int i = 0; i < 3; ++i) a += bd.read(p[kMvpLong + i]) << i;
        for (int i = kMvLongBits - 1; i > 3; --i) a += bd.read(p[kMvpLong + i]) << i;
        // A long value is at least 8: bit 3 is only coded when a higher one is set.
        if (!(a & 0xfff0) || bd.read(p[kMvpLong + 3])) a += 8;
    } else {
        a = bd.read_tree<kSmallMvTree>(p + kMvpShort);
    }
    return (a && bd.read(p[kMvpSign])) ? -a : a;
}

KINOBEX_VP8_ALWAYS_INLINE Mv read_mv(Reader& bd, const Probs& probs, Mv base) {
    const int row = read_mv_component(bd, probs.mv[0]) * 2;
    const int col = read_mv_component(bd, probs.mv[1]) * 2;
    return Mv{static_cast<int16_t>(base.row + row), static_cast<int16_t>(base.col + col)};
}

void set_intra(MbInfo* mb) {
    mb->ref = kIntraFrame;
    mb->mv = Mv{0, 0};
    std::memset(mb->bmv, 0, sizeof(mb->bmv));
}

KINOBEX_VP8_ALWAYS_INLINE void read_key_frame_modes(Reader& bd, MbInfo* mb, const MbInfo* above, const MbInfo* left) {
    mb->y_mode = static_cast<uint8_t>(bd.read_tree<kKeyFrameYModeTree>(kKeyFrameYModeProbs));
    if (mb->y_mode == B_PRED) {
        for (int b = 0; b < 16; ++b) {
            const int a = b < 4 ? above->bmode[b + 12] : mb->bmode[b - 4];
            const int l = (b & 3) ? mb->bmode[b - 1] : left->bmode[b + 3];
            mb->bmode[b] = static_cast<uint8_t>(bd.read_tree<kSubblockModeTree>(kKeyFrameSubblockModeProbs[a][l]));
        }
    } else {
        std::memset(mb->bmode, kImpliedSubblockMode[mb->y_mode], sizeof(mb->bmode));
    }
    mb->uv_mode = static_cast<uint8_t>(bd.read_tree<kUvModeTree>(kKeyFrameUvModeProbs));
    set_intra(mb);
}

KINOBEX_VP8_ALWAYS_INLINE void read_intra_modes(Reader& bd, const Probs& probs, MbInfo* mb) {
    mb->y_mode = static_cast<uint8_t>(bd.read_tree<kYModeTree>(probs.ymode));
    if (mb->y_mode == B_PRED) {
        for (int b = 0; b < 16; ++b) mb->bmode[b] = static_cast<uint8_t>(bd.read_tree<kSubblockModeTree>(kSubblockModeProbs));
    } else {
        std::memset(mb->bmode, kImpliedSubblockMode[mb->y_mode], sizeof(mb->bmode));
    }
    mb->uv_mode = static_cast<uint8_t>(bd.read_tree<kUvModeTree>(probs.uvmode));
    set_intra(mb);
}

// The census of the above, left and above-left neighbours' vectors: up to
// three distinct ones (index 1..3) with their weights, index 0 the weight of
// zero vectors; cnt[3] ends up as the SPLITMV weight.
struct NearMvs {
    Mv mv[4];
    int cnt[4];
};

void find_near_mvs(const FrameHeader& h, int ref, const MbInfo* above, const MbInfo* left, const MbInfo* above_left,
                   NearMvs& n) {
    std::memset(&n, 0, sizeof(n));
    int i = 0;
    const MbInfo* neighbours[3] = {above, left, above_left};
    const int weights[3] = {2, 2, 1};
    for (int k = 0; k < 3; ++k) {
        const MbInfo* m = neighbours[k];
        if (m->ref == kIntraFrame) continue;
        if (is_zero(m->mv)) {
            n.cnt[0] += weights[k];
            continue;
        }
        Mv v = m->mv;
        if (h.sign_bias[m->ref] != h.sign_bias[ref]) {
            v.row = static_cast<int16_t>(-v.row);
            v.col = static_cast<int16_t>(-v.col);
        }
        if (i == 0 || v != n.mv[i]) n.mv[++i] = v;
        n.cnt[i] += weights[k];
    }
    // Three distinct vectors: the above-left one may still equal the nearest.
    if (n.cnt[3] && n.mv[3] == n.mv[1]) n.cnt[1] += 1;
    n.cnt[3] = (above->y_mode == kMvSplit) * 2 + (left->y_mode == kMvSplit) * 2 + (above_left->y_mode == kMvSplit);
    if (n.cnt[2] > n.cnt[1]) {
        const int c = n.cnt[1];
        n.cnt[1] = n.cnt[2];
        n.cnt[2] = c;
        const Mv v = n.mv[1];
        n.mv[1] = n.mv[2];
        n.mv[2] = v;
    }
    if (n.cnt[1] >= n.cnt[0]) n.mv[0] = n.mv[1];
}

int sub_mv_context(Mv l, Mv a) {
    const bool lez = is_zero(l);
    const bool aez = is_zero(a);
    const bool lea = l == a;
    if (lea && lez) return 4;
    if (lea) return 3;
    if (aez) return 2;
    if (lez) return 1;
    return 0;
}

KINOBEX_VP8_ALWAYS_INLINE void read_split_mvs(Reader& bd, const Probs& probs, MbInfo* mb, const MbInfo* above, const MbInfo* left, Mv best) {
    const int s = bd.read_tree<kMvPartitionTree>(kMvPartitionProbs);
    mb->partitioning = static_cast<uint8_t>(s);
    const uint8_t* map = kMvPartitionMap[s];
    for (int j = 0; j < kMvPartitionCount[s]; ++j) {
        int k = 0;
        while (map[k] != j) ++k;  // the partition's first block
        const Mv l = (k & 3) ? mb->bmv[k - 1] : left->bmv[k + 3];
        const Mv a = k >= 4 ? mb->bmv[k - 4] : above->bmv[k + 12];
        Mv v;
        switch (bd.read_tree<kSubMvRefTree>(kSubMvRefProbs[sub_mv_context(l, a)])) {
            case kSubMvLeft:
                v = l;
                break;
            case kSubMvAbove:
                v = a;
                break;
            case kSubMvZero:
                v = Mv{0, 0};
                break;
            default:
                v = read_mv(bd, probs, best);
                break;
        }
        for (int b = k; b < 16; ++b) {
            if (map[b] == j) mb->bmv[b] = v;
        }
    }
    mb->mv = mb->bmv[15];
}

KINOBEX_VP8_ALWAYS_INLINE void read_inter_modes(Reader& bd, Decoder& d, int mb_row, int mb_col, MbInfo* mb,
                                                const MbInfo* above, const MbInfo* left, const MbInfo* above_left) {
    const FrameHeader& h = d.hdr;
    mb->ref = static_cast<uint8_t>(bd.read(h.prob_last) ? (bd.read(h.prob_gf) ? kAltRefFrame : kGoldenFrame) : kLastFrame);
    mb->uv_mode = DC_PRED;
    NearMvs n;
    find_near_mvs(h, mb->ref, above, left, above_left, n);
    uint8_t p[4];
    for (int i = 0; i < 4; ++i) p[i] = kModeContexts[n.cnt[i]][i];
    const MvBounds bounds{-(mb_col * 16 << 3) - kMvMargin, ((d.mb_cols - 1 - mb_col) * 16 << 3) + kMvMargin,
                          -(mb_row * 16 << 3) - kMvMargin, ((d.mb_rows - 1 - mb_row) * 16 << 3) + kMvMargin};
    mb->y_mode = static_cast<uint8_t>(bd.read_tree<kMvRefTree>(p));
    Mv mv;
    switch (mb->y_mode) {
        case kMvNearest:
            mv = clamp_mv(n.mv[1], bounds);
            break;
        case kMvNear:
            mv = clamp_mv(n.mv[2], bounds);
            break;
        case kMvZero:
            mv = Mv{0, 0};
            break;
        case kMvNew:
            // The sum is not clamped again: prediction extends the reference.
            mv = read_mv(bd, d.probs, clamp_mv(n.mv[0], bounds));
            break;
        default:
            read_split_mvs(bd, d.probs, mb, above, left, clamp_mv(n.mv[0], bounds));
            return;
    }
    // Filled from the local: reading mb->mv back right after its two halves
    // were stored would stall.
    mb->mv = mv;
    for (int b = 0; b < 16; ++b) mb->bmv[b] = mv;
}

}  // namespace

void read_mb_modes(Decoder& d, int mb_row, int mb_col, MbInfo* mb, const MbInfo* above, const MbInfo* left,
                   const MbInfo* above_left, const uint8_t* old_map, uint8_t* new_map) {
    Reader bd{d.first, d.first.save()};
    const FrameHeader& h = d.hdr;
    const int index = mb_row * d.mb_cols + mb_col;
    // Without an update the ids carry over, except that key frames reset them.
    uint8_t segment = 0;
    if (h.update_mb_segmentation_map) {
        segment = static_cast<uint8_t>(bd.read_tree<kSegmentIdTree>(h.segment_probs));
    } else if (!h.key_frame) {
        segment = old_map[index];
    }
    new_map[index] = segment;
    mb->segment = segment;
    mb->skip = h.mb_no_coeff_skip ? static_cast<uint8_t>(bd.read(h.prob_skip_false)) : 0;
    mb->partitioning = kSplit16;
    if (h.key_frame) {
        read_key_frame_modes(bd, mb, above, left);
    } else if (bd.read(h.prob_intra)) {
        read_inter_modes(bd, d, mb_row, mb_col, mb, above, left, above_left);
    } else {
        read_intra_modes(bd, d.probs, mb);
    }
    d.first.restore(bd.s);
}

}  // namespace vp8
}  // namespace kbcodec
