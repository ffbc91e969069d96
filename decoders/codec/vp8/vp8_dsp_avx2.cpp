// The AVX2 pixel kernels of the VP8 decoder, over the SSSE3 table's
// entries: the loop filter of a whole macroblock, luma and chroma edges in
// the two halves of one vector, and the six-tap filter of 16- and 8-wide
// blocks, two rows in one vector. This file alone is built with AVX2 on x86;
// vp8_dsp.cpp calls dsp_init_avx2 only once the processor has it. The
// results equal the portable kernels'.
//
// Nothing here may come from a header's inline functions or templates: their
// AVX2 copies could be the ones the linker keeps for other files.
#include "codec/vp8/vp8_dsp.h"

#if defined(__AVX2__)

#include <immintrin.h>

#if defined(__GNUC__)
#define KINOBEX_VP8_INLINE inline __attribute__((always_inline))
#else
#define KINOBEX_VP8_INLINE inline
#endif

namespace kbcodec {
namespace vp8 {
namespace {

// The 16- and 8-wide six-tap filters of the level below, for what this one
// leaves to them (whole-pixel copies, odd heights).
InterPredict g_sixtap_below[2] = {nullptr, nullptr};

__m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
void store8_high(uint8_t* p, __m128i v) { store8(p, _mm_unpackhi_epi64(v, v)); }
__m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Loop filters on 32 segments at once: a macroblock edge's 16 luma segments
// in the low lane and the same edge's 8 + 8 chroma segments in the high one
// (or only luma, the high lane then ignored): one vector per position
// p3 .. q3 across the edge, a byte per segment. The same arithmetic as the
// SSE2 filters, lane by lane.

struct Segments {
    __m256i p3, p2, p1, p0, q0, q1, q2, q3;
};

__m256i absdiff(__m256i a, __m256i b) { return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)); }
// All ones where x <= limit (unsigned bytes).
__m256i at_most(__m256i x, __m256i limit) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(x, limit), _mm256_setzero_si256());
}
__m256i flip(__m256i v) { return _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80))); }

// Arithmetic shifts of signed bytes, through the high byte of 16-bit lanes.
template <int kShift>
__m256i sra_epi8(__m256i x) {
    const __m256i lo = _mm256_srai_epi16(_mm256_unpacklo_epi8(x, x), 8 + kShift);
    const __m256i hi = _mm256_srai_epi16(_mm256_unpackhi_epi8(x, x), 8 + kShift);
    return _mm256_packs_epi16(lo, hi);
}

// |p0 - q0| * 2 + |p1 - q1| / 2 <= edge_limit; the sum saturates at 255,
// which is why edge limits above 254 stay with the portable filters.
KINOBEX_VP8_INLINE __m256i edge_mask(const Segments& s, __m256i edge_limit) {
    const __m256i d0 = absdiff(s.p0, s.q0);
    const __m256i d1 =
        _mm256_srli_epi16(_mm256_and_si256(absdiff(s.p1, s.q1), _mm256_set1_epi8(static_cast<char>(0xFE))), 1);
    return at_most(_mm256_adds_epu8(_mm256_adds_epu8(d0, d0), d1), edge_limit);
}

KINOBEX_VP8_INLINE __m256i normal_mask(const Segments& s, __m256i edge_limit, __m256i interior_limit) {
    __m256i m = _mm256_max_epu8(absdiff(s.p3, s.p2), absdiff(s.p2, s.p1));
    m = _mm256_max_epu8(m, _mm256_max_epu8(absdiff(s.p1, s.p0), absdiff(s.q1, s.q0)));
    m = _mm256_max_epu8(m, _mm256_max_epu8(absdiff(s.q2, s.q1), absdiff(s.q3, s.q2)));
    return _mm256_and_si256(at_most(m, interior_limit), edge_mask(s, edge_limit));
}

KINOBEX_VP8_INLINE __m256i hev_mask(const Segments& s, __m256i threshold) {
    const __m256i m = _mm256_max_epu8(absdiff(s.p1, s.p0), absdiff(s.q1, s.q0));
    return _mm256_xor_si256(at_most(m, threshold), _mm256_set1_epi8(-1));
}

// c(c(p1 - q1) + 3 * (q0 - p0)) in signed bytes. Adding the clamped
// difference three times with saturation clamps only where the single sum
// would.
KINOBEX_VP8_INLINE __m256i base_adjust(__m256i p1, __m256i p0, __m256i q0, __m256i q1, bool outer) {
    const __m256i d = _mm256_subs_epi8(q0, p0);
    __m256i a = outer ? _mm256_subs_epi8(p1, q1) : _mm256_setzero_si256();
    a = _mm256_adds_epi8(a, d);
    a = _mm256_adds_epi8(a, d);
    return _mm256_adds_epi8(a, d);
}

// The move of p0 and q0 by a (signed, masked); returns the q0 step.
KINOBEX_VP8_INLINE __m256i apply_common(__m256i a, __m256i* p0, __m256i* q0) {
    const __m256i f = sra_epi8<3>(_mm256_adds_epi8(a, _mm256_set1_epi8(4)));
    const __m256i b = sra_epi8<3>(_mm256_adds_epi8(a, _mm256_set1_epi8(3)));
    *q0 = _mm256_subs_epi8(*q0, f);
    *p0 = _mm256_adds_epi8(*p0, b);
    return f;
}

struct Limits {
    __m256i edge, interior, hev;
};

KINOBEX_VP8_INLINE void mb_filter(Segments& s, const Limits& l) {
    const __m256i mask = normal_mask(s, l.edge, l.interior);
    const __m256i hev = hev_mask(s, l.hev);
    __m256i p2 = flip(s.p2), p1 = flip(s.p1), p0 = flip(s.p0);
    __m256i q0 = flip(s.q0), q1 = flip(s.q1), q2 = flip(s.q2);
    const __m256i w = _mm256_and_si256(base_adjust(p1, p0, q0, q1, true), mask);
    // High variance: only p0 and q0 move, as in the simple filter.
    apply_common(_mm256_and_si256(w, hev), &p0, &q0);
    // Otherwise 27/128, 18/128 and 9/128 of w on the three pairs.
    // 18 w and 27 w are 9 w doubled and tripled: one widening, one multiply.
    const __m256i wl = _mm256_andnot_si256(hev, w);
    const __m256i nine = _mm256_set1_epi16(9), round = _mm256_set1_epi16(63);
    const __m256i lo9 = _mm256_mullo_epi16(_mm256_srai_epi16(_mm256_unpacklo_epi8(wl, wl), 8), nine);
    const __m256i hi9 = _mm256_mullo_epi16(_mm256_srai_epi16(_mm256_unpackhi_epi8(wl, wl), 8), nine);
    const __m256i lo18 = _mm256_add_epi16(lo9, lo9), hi18 = _mm256_add_epi16(hi9, hi9);
    auto taps = [&](__m256i lo, __m256i hi) {
        return _mm256_packs_epi16(_mm256_srai_epi16(_mm256_add_epi16(lo, round), 7),
                                  _mm256_srai_epi16(_mm256_add_epi16(hi, round), 7));
    };
    __m256i a = taps(_mm256_add_epi16(lo18, lo9), _mm256_add_epi16(hi18, hi9));
    q0 = _mm256_subs_epi8(q0, a);
    p0 = _mm256_adds_epi8(p0, a);
    a = taps(lo18, hi18);
    q1 = _mm256_subs_epi8(q1, a);
    p1 = _mm256_adds_epi8(p1, a);
    a = taps(lo9, hi9);
    q2 = _mm256_subs_epi8(q2, a);
    p2 = _mm256_adds_epi8(p2, a);
    s.p2 = flip(p2), s.p1 = flip(p1), s.p0 = flip(p0);
    s.q0 = flip(q0), s.q1 = flip(q1), s.q2 = flip(q2);
}

KINOBEX_VP8_INLINE void sub_filter(Segments& s, const Limits& l) {
    const __m256i mask = normal_mask(s, l.edge, l.interior);
    const __m256i hev = hev_mask(s, l.hev);
    __m256i p1 = flip(s.p1), p0 = flip(s.p0), q0 = flip(s.q0), q1 = flip(s.q1);
    // Outer taps only with high variance.
    const __m256i outer = _mm256_and_si256(_mm256_subs_epi8(p1, q1), hev);
    const __m256i d = _mm256_subs_epi8(q0, p0);
    __m256i a = _mm256_adds_epi8(_mm256_adds_epi8(_mm256_adds_epi8(outer, d), d), d);
    a = _mm256_and_si256(a, mask);
    const __m256i f = apply_common(a, &p0, &q0);
    // Without high variance p1 and q1 take half of q0's step, rounded up.
    const __m256i half = _mm256_andnot_si256(hev, sra_epi8<1>(_mm256_adds_epi8(f, _mm256_set1_epi8(1))));
    q1 = _mm256_subs_epi8(q1, half);
    p1 = _mm256_adds_epi8(p1, half);
    s.p1 = flip(p1), s.p0 = flip(p0), s.q0 = flip(q0), s.q1 = flip(q1);
}

KINOBEX_VP8_INLINE void simple_filter(Segments& s, const Limits& l) {
    const __m256i mask = edge_mask(s, l.edge);
    __m256i p1 = flip(s.p1), p0 = flip(s.p0), q0 = flip(s.q0), q1 = flip(s.q1);
    apply_common(_mm256_and_si256(base_adjust(p1, p0, q0, q1, true), mask), &p0, &q0);
    s.p0 = flip(p0), s.q0 = flip(q0);
}

// Limits the byte compares get exactly right (every real stream's: edge
// limits reach 193, interior 63, thresholds 3).
bool byte_limits(int edge_limit, int interior_limit, int hev_threshold) {
    return edge_limit >= 0 && edge_limit <= 254 && interior_limit >= 0 && interior_limit <= 255 && hev_threshold >= 0 &&
           hev_threshold <= 255;
}

Limits make_limits(int edge_limit, int interior_limit, int hev_threshold) {
    return {_mm256_set1_epi8(static_cast<char>(edge_limit)), _mm256_set1_epi8(static_cast<char>(interior_limit)),
            _mm256_set1_epi8(static_cast<char>(hev_threshold))};
}

// The planes an edge lies in: luma, with the chroma planes' same edge in
// the high lane when u is given.
struct EdgePlanes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    ptrdiff_t ys, uvs;
};

// A horizontal edge: position k is row k - 4 of 16 luma pixels | 8 u, 8 v.
KINOBEX_VP8_INLINE Segments load_rows(const EdgePlanes& e) {
    __m256i r[8];
    for (int k = 0; k < 8; ++k) {
        const __m256i luma = _mm256_castsi128_si256(load16(e.y + (k - 4) * e.ys));
        r[k] = e.u ? _mm256_inserti128_si256(
                         luma, _mm_unpacklo_epi64(load8(e.u + (k - 4) * e.uvs), load8(e.v + (k - 4) * e.uvs)), 1)
                   : luma;
    }
    return {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
}

// Stores positions kFirst .. kLast (the ones the filter changes).
template <int kFirst, int kLast>
KINOBEX_VP8_INLINE void store_rows(const EdgePlanes& e, const Segments& s) {
    const __m256i v[8] = {s.p3, s.p2, s.p1, s.p0, s.q0, s.q1, s.q2, s.q3};
    for (int k = kFirst; k <= kLast; ++k) {
        store16(e.y + (k - 4) * e.ys, _mm256_castsi256_si128(v[k]));
        if (e.u) {
            const __m128i c = _mm256_extracti128_si256(v[k], 1);
            store8(e.u + (k - 4) * e.uvs, c);
            store8_high(e.v + (k - 4) * e.uvs, c);
        }
    }
}

// A vertical edge: the 8 pixels p[-4 .. 3] of each row, luma rows 0-15 in
// the low lane, u rows 0-7 then v rows 0-7 in the high one, transposed so
// each position becomes one vector.
KINOBEX_VP8_INLINE Segments load_columns(const EdgePlanes& e) {
    __m256i r[16];
    for (int i = 0; i < 16; ++i) {
        const __m256i luma = _mm256_castsi128_si256(load8(e.y - 4 + i * e.ys));
        r[i] =
            e.u ? _mm256_inserti128_si256(luma, load8((i < 8 ? e.u + i * e.uvs : e.v + (i - 8) * e.uvs) - 4), 1) : luma;
    }
    __m256i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm256_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm256_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm256_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int half = 0; half < 2; ++half) {
        const __m256i* bb = b + 4 * half;
        c[4 * half + 0] = _mm256_unpacklo_epi32(bb[0], bb[2]);
        c[4 * half + 1] = _mm256_unpackhi_epi32(bb[0], bb[2]);
        c[4 * half + 2] = _mm256_unpacklo_epi32(bb[1], bb[3]);
        c[4 * half + 3] = _mm256_unpackhi_epi32(bb[1], bb[3]);
    }
    return {_mm256_unpacklo_epi64(c[0], c[4]), _mm256_unpackhi_epi64(c[0], c[4]), _mm256_unpacklo_epi64(c[1], c[5]),
            _mm256_unpackhi_epi64(c[1], c[5]), _mm256_unpacklo_epi64(c[2], c[6]), _mm256_unpackhi_epi64(c[2], c[6]),
            _mm256_unpacklo_epi64(c[3], c[7]), _mm256_unpackhi_epi64(c[3], c[7])};
}

KINOBEX_VP8_INLINE void store_columns(const EdgePlanes& e, const Segments& s) {
    const __m256i col[8] = {s.p3, s.p2, s.p1, s.p0, s.q0, s.q1, s.q2, s.q3};
    __m256i d[8], g[8], f[8];
    for (int i = 0; i < 4; ++i) {
        d[2 * i] = _mm256_unpacklo_epi8(col[2 * i], col[2 * i + 1]);
        d[2 * i + 1] = _mm256_unpackhi_epi8(col[2 * i], col[2 * i + 1]);
    }
    for (int half = 0; half < 2; ++half) {
        g[4 * half + 0] = _mm256_unpacklo_epi16(d[0 + half], d[2 + half]);
        g[4 * half + 1] = _mm256_unpackhi_epi16(d[0 + half], d[2 + half]);
        g[4 * half + 2] = _mm256_unpacklo_epi16(d[4 + half], d[6 + half]);
        g[4 * half + 3] = _mm256_unpackhi_epi16(d[4 + half], d[6 + half]);
    }
    for (int q = 0; q < 4; ++q) {  // rows 4q .. 4q + 3
        const __m256i* gg = g + 4 * (q / 2);
        const int k = q % 2;
        f[2 * q] = _mm256_unpacklo_epi32(gg[k], gg[2 + k]);      // rows 4q, 4q + 1
        f[2 * q + 1] = _mm256_unpackhi_epi32(gg[k], gg[2 + k]);  // rows 4q + 2, 4q + 3
    }
    for (int i = 0; i < 8; ++i) {  // rows 2i, 2i + 1
        const __m128i luma = _mm256_castsi256_si128(f[i]);
        store8(e.y - 4 + (2 * i) * e.ys, luma);
        store8_high(e.y - 4 + (2 * i + 1) * e.ys, luma);
        if (e.u) {
            const __m128i c = _mm256_extracti128_si256(f[i], 1);
            uint8_t* row = (i < 4 ? e.u + (2 * i) * e.uvs : e.v + (2 * i - 8) * e.uvs) - 4;
            store8(row, c);
            store8_high(row + e.uvs, c);
        }
    }
}

using SegmentFilter = void (*)(Segments&, const Limits&);

template <SegmentFilter kFilter, int kFirstChanged, int kLastChanged>
KINOBEX_VP8_INLINE void horizontal_edge(const EdgePlanes& e, const Limits& l) {
    Segments s = load_rows(e);
    kFilter(s, l);
    store_rows<kFirstChanged, kLastChanged>(e, s);
}

template <SegmentFilter kFilter>
KINOBEX_VP8_INLINE void vertical_edge(const EdgePlanes& e, const Limits& l) {
    Segments s = load_columns(e);
    kFilter(s, l);
    store_columns(e, s);
}

// Every edge of a macroblock: each chroma edge goes with the luma edge at
// the same place in the macroblock (the planes do not touch each other).
void filter_mb_avx2(uint8_t* y, uint8_t* u, uint8_t* v, ptrdiff_t ys, ptrdiff_t uvs, const FilterLimits& l, int edges) {
    if (!byte_limits(l.mb_edge, l.interior, l.hev) || !byte_limits(l.sub_edge, l.interior, l.hev))
        return dsp_portable().filter_mb(y, u, v, ys, uvs, l, edges);
    const Limits mb = make_limits(l.mb_edge, l.interior, l.hev);
    const Limits sub = {_mm256_set1_epi8(static_cast<char>(l.sub_edge)), mb.interior, mb.hev};
    if (edges & kFilterLeft) vertical_edge<mb_filter>({y, u, v, ys, uvs}, mb);
    if (edges & kFilterInner) {
        vertical_edge<sub_filter>({y + 4, u + 4, v + 4, ys, uvs}, sub);
        vertical_edge<sub_filter>({y + 8, nullptr, nullptr, ys, uvs}, sub);
        vertical_edge<sub_filter>({y + 12, nullptr, nullptr, ys, uvs}, sub);
    }
    // p2 .. q2 change across a macroblock edge, p1 .. q1 across the others.
    if (edges & kFilterTop) horizontal_edge<mb_filter, 1, 6>({y, u, v, ys, uvs}, mb);
    if (edges & kFilterInner) {
        horizontal_edge<sub_filter, 2, 5>({y + 4 * ys, u + 4 * uvs, v + 4 * uvs, ys, uvs}, sub);
        horizontal_edge<sub_filter, 2, 5>({y + 8 * ys, nullptr, nullptr, ys, uvs}, sub);
        horizontal_edge<sub_filter, 2, 5>({y + 12 * ys, nullptr, nullptr, ys, uvs}, sub);
    }
}

// ---------------------------------------------------------------------------
// The six-tap filter of 16- and 8-wide blocks, two rows to a vector: row r
// in the low lane, row r + 1 in the high one. The arithmetic is the SSSE3 form's
// (pmaddubsw over tap pairs, see vp8_dsp_ssse3.cpp), so are the results.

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

struct Taps {
    __m256i pair[3];
};

KINOBEX_VP8_INLINE Taps taps_of(int frac) {
    Taps t;
    for (int i = 0; i < 3; ++i) t.pair[i] = _mm256_set1_epi16(kTapPairs[frac].w[i]);
    return t;
}

KINOBEX_VP8_INLINE __m256i both_lanes(const ByteShuffle& s) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.v)));
}

// Rounded and shifted sums of the tap pairs: sixteen 16-bit results.
template <bool kSix>
KINOBEX_VP8_INLINE __m256i pair_sum(__m256i x0, __m256i x1, __m256i x2, const Taps& t) {
    __m256i sum = _mm256_adds_epi16(_mm256_maddubs_epi16(x0, t.pair[0]), _mm256_maddubs_epi16(x1, t.pair[1]));
    if (kSix) sum = _mm256_adds_epi16(sum, _mm256_maddubs_epi16(x2, t.pair[2]));
    return _mm256_srai_epi16(_mm256_adds_epi16(sum, _mm256_set1_epi16(64)), 7);
}

// Rows a and b of kW pixels in the low and high lanes.
template <int kW>
KINOBEX_VP8_INLINE __m256i two_rows(const uint8_t* a, const uint8_t* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(kW == 16 ? load16(a) : load8(a)),
                                   kW == 16 ? load16(b) : load8(b), 1);
}

// Rows r and r + 1 of a kW-wide block filtered along the row (r + 1 only
// where `second` says it may be read: else row r twice). Eight-wide rows
// are read as the 8 bytes from -2 and the 8 from 3, never past pixel 10.
template <bool kSix, int kW>
struct RowFilter {
    Taps t;
    __m256i lo[3], hi[3];
    explicit RowFilter(int frac) : t(taps_of(frac)) {
        const ByteShuffle* s0 = kPairShuffles[kW == 16 ? 0 : 2][kSix];
        const ByteShuffle* s1 = kPairShuffles[1][kSix];
        for (int i = 0; i < 3; ++i) {
            lo[i] = both_lanes(s0[kSix ? i : (i < 2 ? i : 1)]);
            hi[i] = both_lanes(s1[kSix ? i : (i < 2 ? i : 1)]);
        }
    }
    KINOBEX_VP8_INLINE __m256i pair(const uint8_t* row, ptrdiff_t stride, bool second) const {
        const uint8_t* next = second ? row + stride : row;
        if (kW == 8) {
            const __m256i x =
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(load8(row - 2), load8(row + 3))),
                                        _mm_unpacklo_epi64(load8(next - 2), load8(next + 3)), 1);
            const __m256i l = pair_sum<kSix>(_mm256_shuffle_epi8(x, lo[0]), _mm256_shuffle_epi8(x, lo[1]),
                                             kSix ? _mm256_shuffle_epi8(x, lo[2]) : x, t);
            return _mm256_packus_epi16(l, l);
        }
        const __m256i x = two_rows<16>(row - 2, next - 2), y = two_rows<16>(row + 3, next + 3);
        const __m256i l = pair_sum<kSix>(_mm256_shuffle_epi8(x, lo[0]), _mm256_shuffle_epi8(x, lo[1]),
                                         kSix ? _mm256_shuffle_epi8(x, lo[2]) : x, t);
        const __m256i h = pair_sum<kSix>(_mm256_shuffle_epi8(y, hi[0]), _mm256_shuffle_epi8(y, hi[1]),
                                         kSix ? _mm256_shuffle_epi8(y, hi[2]) : y, t);
        return _mm256_packus_epi16(l, h);
    }
};

// Rows r and r + 1 as they are.
template <int kW>
struct PlainPairs {
    KINOBEX_VP8_INLINE __m256i pair(const uint8_t* row, ptrdiff_t stride, bool second) const {
        return two_rows<kW>(row, second ? row + stride : row);
    }
};

template <int kW>
KINOBEX_VP8_INLINE void store_pair(uint8_t* dst, ptrdiff_t stride, __m256i v) {
    if (kW == 16) {
        store16(dst, _mm256_castsi256_si128(v));
        store16(dst + stride, _mm256_extracti128_si256(v, 1));
    } else {
        store8(dst, _mm256_castsi256_si128(v));
        store8(dst + stride, _mm256_extracti128_si256(v, 1));
    }
}

// Down the column over the pairs `in` gives of source rows -2 .. h + 2
// (six taps: rows -2 .. 3 around each output row; four taps: -1 .. 2).
// Pair k holds rows 2k - 2 and 2k - 1; a pair of rows j, j + 1 for odd j
// is the high lane of one and the low lane of the next.
template <bool kSix, int kW, class Pairs>
KINOBEX_VP8_INLINE void column_pass(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int h,
                                    const Pairs& in, int frac) {
    const Taps t = taps_of(frac);
    // The last pair's second row (h + 3) lies past the reach: never read.
    __m256i p0 = in.pair(src - 2 * src_stride, src_stride, true);
    __m256i p1 = in.pair(src, src_stride, true);
    __m256i p2 = in.pair(src + 2 * src_stride, src_stride, true);
    for (int k = 0; k < h; k += 2) {
        const __m256i p3 = in.pair(src + (k + 4) * src_stride, src_stride, k + 2 < h);
        // Rows k - 2 .. k + 3 for the low lane's output row k, one more for
        // the high lane's k + 1: as pairs (j, j + 1) for j = k - 2 .. k + 3.
        const __m256i v_m1 = _mm256_permute2x128_si256(p0, p1, 0x21);
        const __m256i v_1 = _mm256_permute2x128_si256(p1, p2, 0x21);
        __m256i lo, hi;
        if (kSix) {
            const __m256i v_3 = _mm256_permute2x128_si256(p2, p3, 0x21);
            // Taps on rows (-2, -1), (0, 2), (1, 3).
            lo = pair_sum<true>(_mm256_unpacklo_epi8(p0, v_m1), _mm256_unpacklo_epi8(p1, p2),
                                _mm256_unpacklo_epi8(v_1, v_3), t);
            hi = kW == 16 ? pair_sum<true>(_mm256_unpackhi_epi8(p0, v_m1), _mm256_unpackhi_epi8(p1, p2),
                                           _mm256_unpackhi_epi8(v_1, v_3), t)
                          : lo;
        } else {
            // Taps on rows (-1, 0), (1, 2).
            lo = pair_sum<false>(_mm256_unpacklo_epi8(v_m1, p1), _mm256_unpacklo_epi8(v_1, p2), p1, t);
            hi = kW == 16 ? pair_sum<false>(_mm256_unpackhi_epi8(v_m1, p1), _mm256_unpackhi_epi8(v_1, p2), p1, t) : lo;
        }
        store_pair<kW>(dst + k * dst_stride, dst_stride, _mm256_packus_epi16(lo, hi));
        p0 = p1;
        p1 = p2;
        p2 = p3;
    }
}

template <bool kSix, int kW>
KINOBEX_VP8_INLINE void row_pass(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h,
                                 int frac) {
    const RowFilter<kSix, kW> f(frac);
    for (int k = 0; k < h; k += 2)
        store_pair<kW>(dst + k * dst_stride, dst_stride, f.pair(ref + k * ref_stride, ref_stride, true));
}

// Whole-pixel copies and odd heights go to the level below (`below`).
template <int kW>
void predict_sixtap_avx2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* ref, ptrdiff_t ref_stride, int h, int mx,
                         int my) {
    if ((h & 1) || (mx == 0 && my == 0))
        return g_sixtap_below[kW == 16 ? 0 : 1](dst, dst_stride, ref, ref_stride, h, mx, my);
    const bool six_h = (mx & 1) == 0, six_v = (my & 1) == 0;
    if (my == 0)
        return six_h ? row_pass<true, kW>(dst, dst_stride, ref, ref_stride, h, mx)
                     : row_pass<false, kW>(dst, dst_stride, ref, ref_stride, h, mx);
    if (mx == 0) {
        const PlainPairs<kW> in;
        return six_v ? column_pass<true, kW>(dst, dst_stride, ref, ref_stride, h, in, my)
                     : column_pass<false, kW>(dst, dst_stride, ref, ref_stride, h, in, my);
    }
    if (six_h) {
        const RowFilter<true, kW> in(mx);
        six_v ? column_pass<true, kW>(dst, dst_stride, ref, ref_stride, h, in, my)
              : column_pass<false, kW>(dst, dst_stride, ref, ref_stride, h, in, my);
    } else {
        const RowFilter<false, kW> in(mx);
        six_v ? column_pass<true, kW>(dst, dst_stride, ref, ref_stride, h, in, my)
              : column_pass<false, kW>(dst, dst_stride, ref, ref_stride, h, in, my);
    }
}

}  // namespace

void dsp_init_avx2(Dsp& d) {
    d.filter_mb = filter_mb_avx2;
    g_sixtap_below[0] = d.sixtap[0];
    g_sixtap_below[1] = d.sixtap[1];
    d.sixtap[0] = predict_sixtap_avx2<16>;
    d.sixtap[1] = predict_sixtap_avx2<8>;
}

}  // namespace vp8
}  // namespace kbcodec

#else  // no AVX2 in this build

namespace kbcodec {
namespace vp8 {
void dsp_init_avx2(Dsp&) {}
}  // namespace vp8
}  // namespace kbcodec

#endif
