// The coefficient tokens of one macroblock: up to 25 blocks (Y2, 16 luma,
// 4 + 4 chroma), each coded with probabilities chosen by block type,
// position band and the neighbouring blocks' state, then dequantised into
// raster order.
#include "codec/vp8/vp8_internal.h"

namespace kbcodec {
namespace vp8 {
namespace {

enum BlockType : int { kTypeYAfterY2 = 0, kTypeY2 = 1, kTypeChroma = 2, kTypeYWithDc = 3 };

// The extra bits of dct_cat3..dct_cat6, most significant first, 0-ended.
const uint8_t kCat3Probs[] = {173, 148, 140, 0};
const uint8_t kCat4Probs[] = {176, 155, 140, 135, 0};
const uint8_t kCat5Probs[] = {180, 157, 141, 134, 130, 0};
const uint8_t kCat6Probs[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
const uint8_t* const kCatProbs[4] = {kCat3Probs, kCat4Probs, kCat5Probs, kCat6Probs};
const int kCatBase[4] = {11, 19, 35, 67};

#if defined(__GNUC__)
#define KINOBEX_VP8_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KINOBEX_VP8_ALWAYS_INLINE inline
#endif

// The magnitude of a token past DCT_0 (node 1 of the tree already read as 1).
KINOBEX_VP8_ALWAYS_INLINE int read_magnitude(BoolDecoder& bd, BoolState& s, const uint8_t* p) {
    if (!bd.read(s, p[2])) return 1;
    if (!bd.read(s, p[3])) {
        if (!bd.read(s, p[4])) return 2;
        return 3 + bd.read(s, p[5]);
    }
    if (!bd.read(s, p[6])) {
        if (!bd.read(s, p[7])) return 5 + bd.read(s, 159);
        const int hi = bd.read(s, 165);
        return 7 + 2 * hi + bd.read(s, 145);
    }
    const int b1 = bd.read(s, p[8]);
    const int cat = 2 * b1 + bd.read(s, p[9 + b1]);
    int v = 0;
    for (const uint8_t* q = kCatProbs[cat]; *q; ++q) v = 2 * v + bd.read(s, *q);
    return kCatBase[cat] + v;
}

// The tokens of one block from position `first`; returns the position after
// the last (first when there is none). `bands[i]`: the probabilities of
// position i's band, context 0 (Decoder::coeff_bands). Inlined so that the
// macroblock's blocks all read with the decoder's state in registers.
KINOBEX_VP8_ALWAYS_INLINE int read_tokens(BoolDecoder& bd, BoolState& s, const uint8_t* const* bands, int ctx,
                                          int first, const int16_t* dq, int16_t* out) {
    int i = first;
    const uint8_t* p = bands[i] + ctx * kEntropyNodes;
    if (!bd.read(s, p[0])) return i;  // dct_eob
    // The DC factor for position 0, the AC one from there on.
    int factor = dq[i > 0];
    const int ac = dq[1];
    for (;;) {
        if (!bd.read(s, p[1])) {
            // DCT_0: no end of block can follow it.
            if (++i == 16) return 16;
            p = bands[i];
            factor = ac;
            continue;
        }
        const int v = read_magnitude(bd, s, p);
        const int value = bd.read_bit(s) ? -v : v;
        // Stored as 16 bits as the transforms take them; out-of-range input wraps.
        out[kZigzag[i]] = static_cast<int16_t>(value * factor);
        factor = ac;
        if (++i == 16) return 16;
        p = bands[i] + (v > 1 ? 2 : 1) * kEntropyNodes;
        if (!bd.read(s, p[0])) return i;
    }
}

}  // namespace

uint32_t read_mb_tokens(Decoder& d, BoolDecoder& bd, const MbInfo& mb, uint8_t* above_nz, uint8_t* left_nz) {
    const Dequant& dq = d.dequant[d.hdr.segmentation_enabled ? mb.segment : 0];
    int16_t* coeffs = d.coeffs;
    uint32_t coded = 0;
    int first = 0;
    BoolState s = bd.save();
    const uint8_t* const* y_probs = d.coeff_bands[kTypeYWithDc];
    if (mb.y_mode != B_PRED && mb.y_mode != kMvSplit) {
        const int eob =
            read_tokens(bd, s, d.coeff_bands[kTypeY2], above_nz[8] + left_nz[8], 0, dq.y2, coeffs + 24 * 16);
        above_nz[8] = left_nz[8] = eob > 0;
        d.eobs[24] = static_cast<uint8_t>(eob);
        if (eob > 0) coded |= 1u << 24;
        first = 1;
        y_probs = d.coeff_bands[kTypeYAfterY2];
    }
    for (int b = 0; b < 16; ++b) {
        uint8_t& a = above_nz[b & 3];
        uint8_t& l = left_nz[b >> 2];
        const int eob = read_tokens(bd, s, y_probs, a + l, first, dq.y1, coeffs + b * 16);
        a = l = eob > first;
        d.eobs[b] = static_cast<uint8_t>(eob);
        if (eob > first) coded |= 1u << b;
    }
    const uint8_t* const* uv_probs = d.coeff_bands[kTypeChroma];
    for (int b = 16; b < 24; ++b) {
        // U blocks 16..19 then V 20..23, each 2x2.
        const int k = b - 16;
        const int plane = k >> 2;
        uint8_t& a = above_nz[4 + plane * 2 + (k & 1)];
        uint8_t& l = left_nz[4 + plane * 2 + ((k >> 1) & 1)];
        const int eob = read_tokens(bd, s, uv_probs, a + l, 0, dq.uv, coeffs + b * 16);
        a = l = eob > 0;
        d.eobs[b] = static_cast<uint8_t>(eob);
        if (eob > 0) coded |= 1u << b;
    }
    bd.restore(s);
    return coded;
}

}  // namespace vp8
}  // namespace kbcodec
