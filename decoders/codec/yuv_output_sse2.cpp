// The SSE2 YUV rows: 16 pixels at a time with the same integer arithmetic
// as the portable ones, so both give the same pixels. This file alone is
// built with SSE2 enabled; it calls no inline function shared with other
// files, so no SSE2 code can end up where the processor was not checked,
// and nothing here runs until yuv_output.cpp has found SSE2 and called
// yuv_rows_init_sse2.
#include <cstring>

#include "codec/yuv_output.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kbcodec {
namespace {

int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

// A row is filtered in chunks of this many pixels: first the vertical half
// of the filter for every chroma column the chunk reaches, into 16-bit
// sums on the stack, so that the pixels then read each column's left and
// right neighbours from there, with the picture's edges filled in once.
constexpr int32_t kChunk = 2048;
// A column's sums: the chunk's columns, the one on each side, and what a
// last partial block reads past them.
constexpr int32_t kSums = kChunk / 2 + 2 + 16;

// The vertical half at each column, centred on zero as in the portable
// rows: 3 * c + near - 4 * 128.
void vertical_scalar(const uint8_t* c, const uint8_t* near, int32_t n, int16_t* out) {
    for (int32_t j = 0; j < n; ++j) out[j] = static_cast<int16_t>(3 * c[j] + near[j] - 4 * kYuvChromaZero);
}

inline void vertical16(const uint8_t* c, const uint8_t* near, int16_t* out) {
    const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi16(3), centre = _mm_set1_epi16(4 * kYuvChromaZero);
    const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i n8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near));
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c8, zero), three),
                                     _mm_sub_epi16(_mm_unpacklo_epi8(n8, zero), centre));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c8, zero), three),
                                     _mm_sub_epi16(_mm_unpackhi_epi8(n8, zero), centre));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
}

// n columns; the last 16 overlap the ones before (the same sums again), so
// nothing past the n columns is read.
void vertical(const uint8_t* c, const uint8_t* near, int32_t n, int16_t* out) {
    if (n < 16) return vertical_scalar(c, near, n, out);
    for (int32_t j = 0; j + 16 < n; j += 16) vertical16(c + j, near + j, out + j);
    vertical16(c + n - 16, near + n - 16, out + n - 16);
}

// Two 16-bit coefficients in every 32-bit lane, for _mm_madd_epi16 over
// interleaved (a, b) pairs: a * lo + b * hi.
inline __m128i coefficient_pairs(int32_t lo, int32_t hi) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF)));
}

// The luma offset and the rounding, added to the luma products once for
// all three components.
constexpr int32_t kLumaBias = kYuvRound - kYuvY * (kYuvLumaBlack << kYuvFilterBits);

// 16 components of 8 bits each, the even pixels (0, 2, .., 14) in the low
// eight bytes and the odd ones in the high eight, so that the luma and the
// chroma of the even pixels and those of the odd ones each take one madd.
struct Components {
    __m128i r, g, b;
};

// One component of 16 pixels: the luma products plus the chroma term of
// each pixel. After the shift every value lies within -300..600, so the
// 16-bit packs do not saturate; the unsigned 8-bit pack is the clamp to
// 0..255.
inline __m128i component16(const __m128i luma[4], __m128i even_lo, __m128i odd_lo, __m128i even_hi, __m128i odd_hi) {
    const __m128i e_lo = _mm_srai_epi32(_mm_add_epi32(luma[0], even_lo), kYuvShift);
    const __m128i o_lo = _mm_srai_epi32(_mm_add_epi32(luma[1], odd_lo), kYuvShift);
    const __m128i e_hi = _mm_srai_epi32(_mm_add_epi32(luma[2], even_hi), kYuvShift);
    const __m128i o_hi = _mm_srai_epi32(_mm_add_epi32(luma[3], odd_hi), kYuvShift);
    return _mm_packus_epi16(_mm_packs_epi32(e_lo, e_hi), _mm_packs_epi32(o_lo, o_hi));
}

// 16 pixels from their luma and the vertical sums of U and V from the
// column left of theirs on (su[0], sv[0]: column x / 2 - 1).
inline Components convert16(const uint8_t* y, const int16_t* su, const int16_t* sv) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));

    // Luma in 1/16 steps as 16-bit lanes: each 32-bit lane holds an (even,
    // odd) pixel pair, so one madd takes 9539 * y of the even pixels,
    // another of the odd ones.
    const __m128i y_lo = _mm_slli_epi16(_mm_unpacklo_epi8(y8, zero), kYuvFilterBits);
    const __m128i y_hi = _mm_slli_epi16(_mm_unpackhi_epi8(y8, zero), kYuvFilterBits);
    const __m128i luma_even = coefficient_pairs(kYuvY, 0), luma_odd = coefficient_pairs(0, kYuvY);
    const __m128i bias = _mm_set1_epi32(kLumaBias);
    const __m128i luma[4] = {
        _mm_add_epi32(_mm_madd_epi16(y_lo, luma_even), bias), _mm_add_epi32(_mm_madd_epi16(y_lo, luma_odd), bias),
        _mm_add_epi32(_mm_madd_epi16(y_hi, luma_even), bias), _mm_add_epi32(_mm_madd_epi16(y_hi, luma_odd), bias)};

    // The horizontal half: 3 of the own column and 1 of the left one for
    // the even pixels, of the right one for the odd ones.
    const __m128i three = _mm_set1_epi16(3);
    const __m128i u3 = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(su + 1)), three);
    const __m128i v3 = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sv + 1)), three);
    const __m128i u_even = _mm_add_epi16(u3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(su)));
    const __m128i v_even = _mm_add_epi16(v3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sv)));
    const __m128i u_odd = _mm_add_epi16(u3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(su + 2)));
    const __m128i v_odd = _mm_add_epi16(v3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sv + 2)));

    // As (u, v) pairs in the lanes of the pixels they are for.
    const __m128i even_lo = _mm_unpacklo_epi16(u_even, v_even), even_hi = _mm_unpackhi_epi16(u_even, v_even);
    const __m128i odd_lo = _mm_unpacklo_epi16(u_odd, v_odd), odd_hi = _mm_unpackhi_epi16(u_odd, v_odd);
    const __m128i r_uv = coefficient_pairs(0, kYuvVR), g_uv = coefficient_pairs(-kYuvUG, -kYuvVG),
                  b_uv = coefficient_pairs(kYuvUB, 0);
    return {component16(luma, _mm_madd_epi16(even_lo, r_uv), _mm_madd_epi16(odd_lo, r_uv),
                        _mm_madd_epi16(even_hi, r_uv), _mm_madd_epi16(odd_hi, r_uv)),
            component16(luma, _mm_madd_epi16(even_lo, g_uv), _mm_madd_epi16(odd_lo, g_uv),
                        _mm_madd_epi16(even_hi, g_uv), _mm_madd_epi16(odd_hi, g_uv)),
            component16(luma, _mm_madd_epi16(even_lo, b_uv), _mm_madd_epi16(odd_lo, b_uv),
                        _mm_madd_epi16(even_hi, b_uv), _mm_madd_epi16(odd_hi, b_uv))};
}

// 32-bit pixels 0xAARRGGBB: in memory B, G, R, A. The last step puts the
// even and odd pixels back in order.
inline void store32(const Components& c, __m128i alpha, uint8_t* out) {
    const __m128i bg_even = _mm_unpacklo_epi8(c.b, c.g), bg_odd = _mm_unpackhi_epi8(c.b, c.g);
    const __m128i ra_even = _mm_unpacklo_epi8(c.r, alpha), ra_odd = _mm_unpackhi_epi8(c.r, alpha);
    const __m128i even_lo = _mm_unpacklo_epi16(bg_even, ra_even), even_hi = _mm_unpackhi_epi16(bg_even, ra_even);
    const __m128i odd_lo = _mm_unpacklo_epi16(bg_odd, ra_odd), odd_hi = _mm_unpackhi_epi16(bg_odd, ra_odd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(even_lo, odd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi32(even_lo, odd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi32(even_hi, odd_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi32(even_hi, odd_hi));
}

// RRRRRGGGGGGBBBBB from the top bits of each component, for the even and
// the odd pixels, then put back in order.
inline void store565(const Components& c, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top5 = _mm_set1_epi16(0xF8), top6 = _mm_set1_epi16(0xFC);
    __m128i p[2];
    for (int odd = 0; odd < 2; ++odd) {
        const __m128i r = odd ? _mm_unpackhi_epi8(c.r, zero) : _mm_unpacklo_epi8(c.r, zero);
        const __m128i g = odd ? _mm_unpackhi_epi8(c.g, zero) : _mm_unpacklo_epi8(c.g, zero);
        const __m128i b = odd ? _mm_unpackhi_epi8(c.b, zero) : _mm_unpacklo_epi8(c.b, zero);
        p[odd] = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, top5), 8),
                                           _mm_slli_epi16(_mm_and_si128(g, top6), 3)),
                              _mm_srli_epi16(b, 3));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(p[0], p[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(p[0], p[1]));
}

template <int32_t Format>
inline void store16(const Components& c, uint8_t* out) {
    if (Format == kFormatRgb565)
        store565(c, out);
    else
        store32(c, Format == kFormatArgb8888 ? _mm_set1_epi8(-1) : _mm_setzero_si128(), out);
}

template <int32_t Format>
void row(const YuvRowIn& in, uint8_t* out, int32_t count) {
    constexpr int32_t bpp = Format == kFormatRgb565 ? 2 : 4;
    const int32_t last = (in.width - 1) >> 1;
    int16_t su[kSums], sv[kSums];
    for (int32_t xb = 0; xb < count; xb += kChunk) {
        // The chunk's pixels reach the columns from first - 1 to end (each
        // clamped to the picture); sums[i] is column first - 1 + i.
        const int32_t xe = smaller(count, xb + kChunk), first = xb / 2, end = xe / 2;
        const int32_t lo = larger(first - 1, 0), hi = smaller(end, last);
        vertical(in.u + lo, in.u_near + lo, hi - lo + 1, su + lo - first + 1);
        vertical(in.v + lo, in.v_near + lo, hi - lo + 1, sv + lo - first + 1);
        if (first == 0) su[0] = su[1], sv[0] = sv[1];
        if (end > last) su[end - first + 1] = su[last - first + 1], sv[end - first + 1] = sv[last - first + 1];

        int32_t x = xb;
        for (; x + 16 <= xe; x += 16)
            store16<Format>(convert16(in.y + x, su + (x - xb) / 2, sv + (x - xb) / 2), out + x * bpp);
        if (x == xe) continue;
        // The last pixels through a whole block of copies; what it reads
        // past them is set, its pixels past them are not stored.
        const int32_t n = xe - x;
        uint8_t y[16] = {}, block[16 * 4];
        std::memcpy(y, in.y + x, static_cast<size_t>(n));
        for (int32_t i = end - first + 2; i < end - first + 2 + 8; ++i) su[i] = sv[i] = 0;
        store16<Format>(convert16(y, su + (x - xb) / 2, sv + (x - xb) / 2), block);
        std::memcpy(out + x * bpp, block, static_cast<size_t>(n * bpp));
    }
}

}  // namespace

void yuv_rows_init_sse2(YuvRows& rows) {
    rows.row[kFormatXrgb8888] = row<kFormatXrgb8888>;
    rows.row[kFormatRgb565] = row<kFormatRgb565>;
    rows.row[kFormatArgb8888] = row<kFormatArgb8888>;
}

}  // namespace kbcodec

#else

namespace kbcodec {
void yuv_rows_init_sse2(YuvRows&) {}
}  // namespace kbcodec

#endif
