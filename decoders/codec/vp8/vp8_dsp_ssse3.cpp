// The SSSE3 pixel kernels of the VP8 decoder, over the SSE2 table's
// entries: the six-tap filter of 16- and 8-wide blocks. This file alone is
// built with SSSE3 on x86; vp8_dsp.cpp calls dsp_init_ssse3 only once the
// processor has it. The results equal the portable kernels'.
//
// Nothing here may come from a header's inline functions or templates: their
// SSSE3 copies could be the ones the linker keeps for other files.
#include "codec/vp8/vp8_dsp.h"

#if defined(__SSSE3__)

#include <tmmintrin.h>

#if defined(__GNUC__)
#define KINOBEX_VP8_INLINE inline __attribute__((always_inline))
#else
#define KINOBEX_VP8_INLINE inline
#endif

namespace kbcodec {
namespace vp8 {
namespace {

__m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
__m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <int kSize>
void store_row(uint8_t* p, __m128i v) {
    if (kSize == 16)
        store16(p, v);
    else
        store8(p, v);
}

// The six-tap filters by the size of each tap; taps 1 and 4 are never
// positive, the others never negative.
constexpr short kSixtapMagnitudes[8][6] = {
    {0, 0, 128, 0, 0, 0},   {0, 6, 123, 12, 1, 0}, {2, 11, 108, 36, 8, 1}, {0, 9, 93, 50, 6, 0},
    {3, 16, 77, 77, 16, 3}, {0, 6, 50, 93, 9, 0},  {1, 8, 36, 108, 11, 2}, {0, 1, 12, 123, 6, 0},
};

// pmaddubsw multiplies pixel pairs by signed tap pairs and adds each pair.
// The pairs are chosen so that no pair's sum can saturate: the big centre
// taps go with a negative or a small one (no pair exceeds 255 * 123). The
// whole sum can pass 32767; the pairs are added with saturation, the one
// that cannot be negative last, so a sum saturates only where its true
// value is past 32767, which clamps to 255 all the same.
struct SixtapPairs {
    __m128i pair[3];  // six taps: (-2, -1), (0, 2), (1, 3); four taps: (-1, 0), (1, 2)
    bool six;
};

// The pairs as the 16-bit words pmaddubsw takes (low byte: the first tap).
constexpr short tap_pair(int a, int b) { return static_cast<short>(((b & 0xff) << 8) | (a & 0xff)); }

struct TapPairWords {
    short w[3];
};

constexpr TapPairWords tap_pairs(int frac) {
    const short* m = kSixtapMagnitudes[frac];
    if ((frac & 1) == 0) return {{tap_pair(m[0], -m[1]), tap_pair(m[2], -m[4]), tap_pair(m[3], m[5])}};
    return {{tap_pair(-m[1], m[2]), tap_pair(m[3], -m[4]), 0}};
}

// Fraction 0 has no pass (its centre tap of 128 would not fit a byte).
constexpr TapPairWords kTapPairs[8] = {{{0, 0, 0}},  tap_pairs(1), tap_pairs(2), tap_pairs(3),
                                       tap_pairs(4), tap_pairs(5), tap_pairs(6), tap_pairs(7)};

KINOBEX_VP8_INLINE SixtapPairs sixtap_pairs(int frac) {
    SixtapPairs p;
    p.six = (frac & 1) == 0;
    for (int i = 0; i < 3; ++i) p.pair[i] = _mm_set1_epi16(kTapPairs[frac].w[i]);
    return p;
}

// Byte shuffles that pair the pixels each output takes, for output j of 8
// and pixel offsets k1, k2 from it. Layout 0: the 16 bytes from offset -2;
// 1: from offset 3 (outputs 8..15 of a 16-wide row); 2: 8 bytes from -2
// then 8 from 3 (an 8-wide row read without going past its pixels).
struct ByteShuffle {
    alignas(16) int8_t v[16];
};

constexpr ByteShuffle pair_shuffle(int k1, int k2, int layout) {
    ByteShuffle s{};
    for (int j = 0; j < 8; ++j) {
        const int k[2] = {k1, k2};
        for (int e = 0; e < 2; ++e) {
            const int pos = j + k[e];
            int index = pos + 2;
            if (layout == 1) index = pos + 5;
            if (layout == 2 && pos > 5) index = pos + 5;
            s.v[2 * j + e] = static_cast<int8_t>(index);
        }
    }
    return s;
}

// [layout][six][pair]
constexpr ByteShuffle kPairShuffles[3][2][3] = {
    {{pair_shuffle(-1, 0, 0), pair_shuffle(1, 2, 0), {}},
     {pair_shuffle(-2, -1, 0), pair_shuffle(0, 2, 0), pair_shuffle(1, 3, 0)}},
    {{pair_shuffle(-1, 0, 1), pair_shuffle(1, 2, 1), {}},
     {pair_shuffle(-2, -1, 1), pair_shuffle(0, 2, 1), pair_shuffle(1, 3, 1)}},
    {{pair_shuffle(-1, 0, 2), pair_shuffle(1, 2, 2), {}},
     {pair_shuffle(-2, -1, 2), pair_shuffle(0, 2, 2), pair_shuffle(1, 3, 2)}},
};

__m128i load_shuffle(const ByteShuffle& s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.v)); }

// The sum of the pairs, rounded and shifted: eight 16-bit outputs before
// the clamp to bytes.
template <bool kSix>
__m128i pair_sum(__m128i x0, __m128i x1, __m128i x2, const SixtapPairs& f) {
    __m128i sum = _mm_adds_epi16(_mm_maddubs_epi16(x0, f.pair[0]), _mm_maddubs_epi16(x1, f.pair[1]));
    if (kSix) sum = _mm_adds_epi16(sum, _mm_maddubs_epi16(x2, f.pair[2]));
    return _mm_srai_epi16(_mm_adds_epi16(sum, _mm_set1_epi16(64)), 7);
}

// Source rows as they are: 16 or 8 pixels (in the low bytes).
template <int kW>
struct PlainRows {
    const uint8_t* src;
    ptrdiff_t stride;
    __m128i row(int r) const { return kW == 16 ? load16(src + r * stride) : load8(src + r * stride); }
};

// Source rows filtered along the row: 16 outputs from the bytes at -2 and
// at 3 (never reading past pixel 18), or 8 from the 8 bytes at -2 and at 3.
template <bool kSix, int kW>
struct FilteredRows {
    const uint8_t* src;
    ptrdiff_t stride;
    SixtapPairs f;
    __m128i a0, a1, a2, b0, b1, b2;

    FilteredRows(const uint8_t* s, ptrdiff_t st, int frac) : src(s), stride(st), f(sixtap_pairs(frac)) {
        const ByteShuffle* s0 = kPairShuffles[kW == 16 ? 0 : 2][kSix];
        const ByteShuffle* s1 = kPairShuffles[1][kSix];
        a0 = load_shuffle(s0[0]), a1 = load_shuffle(s0[1]), a2 = load_shuffle(s0[kSix ? 2 : 1]);
        b0 = load_shuffle(s1[0]), b1 = load_shuffle(s1[1]), b2 = load_shuffle(s1[kSix ? 2 : 1]);
    }
    __m128i row(int r) const {
        const uint8_t* s = src + r * stride;
        if (kW == 16) {
            const __m128i x = load16(s - 2), y = load16(s + 3);
            const __m128i lo =
                pair_sum<kSix>(_mm_shuffle_epi8(x, a0), _mm_shuffle_epi8(x, a1), kSix ? _mm_shuffle_epi8(x, a2) : x, f);
            const __m128i hi =
                pair_sum<kSix>(_mm_shuffle_epi8(y, b0), _mm_shuffle_epi8(y, b1), kSix ? _mm_shuffle_epi8(y, b2) : y, f);
            return _mm_packus_epi16(lo, hi);
        }
        const __m128i x = _mm_unpacklo_epi64(load8(s - 2), load8(s + 3));
        const __m128i v =
            pair_sum<kSix>(_mm_shuffle_epi8(x, a0), _mm_shuffle_epi8(x, a1), kSix ? _mm_shuffle_epi8(x, a2) : x, f);
        return _mm_packus_epi16(v, v);
    }
};

template <bool kSix, int kW>
void sixtap_h_ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int rows, int frac) {
    const FilteredRows<kSix, kW> in(src, src_stride, frac);
    for (int r = 0; r < rows; ++r) store_row<kW>(dst + r * dst_stride, in.row(r));
}

// Down the column, rows -2 .. 3 around each output row (-1 .. 2 with four
// taps), each source row taken once; the rows come from `in`.
template <bool kSix, int kW, class Rows>
void sixtap_v_ssse3(uint8_t* dst, ptrdiff_t dst_stride, const Rows& in, int rows, int frac) {
    const SixtapPairs f = sixtap_pairs(frac);
    constexpr int lo = kSix ? 0 : 1, hi = kSix ? 6 : 5;
    __m128i r[6];
    for (int i = lo; i < hi - 1; ++i) r[i] = in.row(i - 2);
    for (int k = 0; k < rows; ++k) {
        r[hi - 1] = in.row(k + hi - 3);
        uint8_t* d = dst + k * dst_stride;
        // Six taps pair rows (-2, -1), (0, 2), (1, 3); four taps (-1, 0), (1, 2).
        const int i0 = kSix ? 0 : 1, i1 = kSix ? 1 : 2, i2 = kSix ? 2 : 3, i3 = 4;
        const __m128i v = pair_sum<kSix>(_mm_unpacklo_epi8(r[i0], r[i1]), _mm_unpacklo_epi8(r[i2], r[i3]),
                                         _mm_unpacklo_epi8(r[3], r[kSix ? 5 : 3]), f);
        if (kW == 16) {
            const __m128i w = pair_sum<kSix>(_mm_unpackhi_epi8(r[i0], r[i1]), _mm_unpackhi_epi8(r[i2], r[i3]),
                                             _mm_unpackhi_epi8(r[3], r[kSix ? 5 : 3]), f);
            store16(d, _mm_packus_epi16(v, w));
        } else {
            store8(d, _mm_packus_epi16(v, v));
        }
        for (int i = lo; i < hi - 1; ++i) r[i] = r[i + 1];
    }
}

template <int kW>
void predict_sixtap_ssse3_w(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h, int mx,
                            int my) {
    const bool six_h = (mx & 1) == 0, six_v = (my & 1) == 0;
    if (my == 0) {
        return six_h ? sixtap_h_ssse3<true, kW>(dst, dst_stride, ref, ref_stride, h, mx)
                     : sixtap_h_ssse3<false, kW>(dst, dst_stride, ref, ref_stride, h, mx);
    }
    if (mx == 0) {
        const PlainRows<kW> in{ref, ref_stride};
        return six_v ? sixtap_v_ssse3<true, kW>(dst, dst_stride, in, h, my)
                     : sixtap_v_ssse3<false, kW>(dst, dst_stride, in, h, my);
    }
    // Both: each row is filtered along the row once, as the vertical
    // filter first needs it, and clamped to bytes as the two-pass form is.
    if (six_h) {
        const FilteredRows<true, kW> in(ref, ref_stride, mx);
        six_v ? sixtap_v_ssse3<true, kW>(dst, dst_stride, in, h, my)
              : sixtap_v_ssse3<false, kW>(dst, dst_stride, in, h, my);
    } else {
        const FilteredRows<false, kW> in(ref, ref_stride, mx);
        six_v ? sixtap_v_ssse3<true, kW>(dst, dst_stride, in, h, my)
              : sixtap_v_ssse3<false, kW>(dst, dst_stride, in, h, my);
    }
}

template <int kW>
void predict_sixtap_ssse3(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h, int mx,
                          int my) {
    if (mx == 0 && my == 0) {
        for (int r = 0; r < h; ++r)
            store_row<kW>(dst + r * dst_stride, kW == 16 ? load16(ref + r * ref_stride) : load8(ref + r * ref_stride));
        return;
    }
    predict_sixtap_ssse3_w<kW>(dst, dst_stride, ref, ref_stride, h, mx, my);
}

}  // namespace

void dsp_init_ssse3(Dsp& d) {
    d.sixtap[0] = predict_sixtap_ssse3<16>;
    d.sixtap[1] = predict_sixtap_ssse3<8>;
}

}  // namespace vp8
}  // namespace kbcodec

#else  // no SSSE3 in this build

namespace kbcodec {
namespace vp8 {
void dsp_init_ssse3(Dsp&) {}
}  // namespace vp8
}  // namespace kbcodec

#endif
