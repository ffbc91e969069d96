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
// (u, v) pairs on the stack, so that the pixels then read each column's
// left and right neighbours from there, ready for the multiplies, with the
// picture's edges filled in once.
constexpr int32_t kChunk = 2048;
// A column's pair: the chunk's columns, the one on each side, and what a
// last partial block reads past them.
constexpr int32_t kSums = kChunk / 2 + 2 + 16;

// The vertical half at each column, centred on zero as in the portable
// rows: 3 * c + near - 4 * 128, for U and V.
void vertical_scalar(const YuvRowIn& in, int32_t lo, int32_t n, int16_t* out) {
    const auto sum = [](const uint8_t* c, const uint8_t* near, int32_t j) {
        return static_cast<int16_t>(3 * c[j] + near[j] - 4 * kYuvChromaZero);
    };
    for (int32_t j = lo; j < lo + n; ++j, out += 2) out[0] = sum(in.u, in.u_near, j), out[1] = sum(in.v, in.v_near, j);
}

// The multiplier 3 in every 16-bit lane, in a register the compiler cannot
// see into: one multiply instead of a shift, an add and a second load,
// which also runs the rows 15% faster (the YuvRow bench, and whole plays).
inline __m128i three_lanes() {
    __m128i three = _mm_set1_epi16(3);
    __asm__("" : "+x"(three));
    return three;
}

// 3 * c + near for 8 (u, v) byte pairs; `near` widened with 0xFE in the
// high bytes is near - 512.
inline __m128i vertical_pairs(__m128i c, __m128i near, bool high, __m128i three) {
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi8(static_cast<char>(0xFE));
    return high ? _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), three), _mm_unpackhi_epi8(near, centre))
                : _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), three), _mm_unpacklo_epi8(near, centre));
}

// The four chroma rows a row's filter reads, held apart from YuvRowIn so
// that the stores do not make the compiler read the pointers again.
struct ChromaRows {
    const uint8_t *u, *v, *u_near, *v_near;
};

// 16 columns from column j.
inline void vertical16(const ChromaRows& rows, int32_t j, int16_t* out, __m128i three) {
    const auto load = [j](const uint8_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j)); };
    const __m128i cu = load(rows.u), cv = load(rows.v), nu = load(rows.u_near), nv = load(rows.v_near);
    const __m128i c_lo = _mm_unpacklo_epi8(cu, cv), c_hi = _mm_unpackhi_epi8(cu, cv);
    const __m128i n_lo = _mm_unpacklo_epi8(nu, nv), n_hi = _mm_unpackhi_epi8(nu, nv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), vertical_pairs(c_lo, n_lo, false, three));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), vertical_pairs(c_lo, n_lo, true, three));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), vertical_pairs(c_hi, n_hi, false, three));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), vertical_pairs(c_hi, n_hi, true, three));
}

// n columns from column lo; the last 16 overlap the ones before (the same
// sums again), so nothing past the n columns is read.
void vertical(const YuvRowIn& in, int32_t lo, int32_t n, int16_t* out) {
    if (n < 16) return vertical_scalar(in, lo, n, out);
    const ChromaRows rows = {in.u + lo, in.v + lo, in.u_near + lo, in.v_near + lo};
    const __m128i three = three_lanes();
    for (int32_t j = 0; j + 16 < n; j += 16) vertical16(rows, j, out + 2 * j, three);
    vertical16(rows, n - 16, out + 2 * (n - 16), three);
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

// 16 pixels from their luma and the vertical (u, v) pairs from the column
// left of theirs on (uv[0], uv[1]: column x / 2 - 1).
inline Components convert16(const uint8_t* y, const int16_t* uv, __m128i three) {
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

    // The horizontal half, on (u, v) pairs in the lanes of the pixels they
    // are for: 3 of the own column and 1 of the left one for the even
    // pixels (0, 2, 4, 6 in lo, 8 .. 14 in hi), of the right one for the
    // odd ones.
    const auto at = [uv](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + i)); };
    const __m128i own_lo = _mm_mullo_epi16(at(2), three), own_hi = _mm_mullo_epi16(at(10), three);
    const __m128i even_lo = _mm_add_epi16(own_lo, at(0)), even_hi = _mm_add_epi16(own_hi, at(8));
    const __m128i odd_lo = _mm_add_epi16(own_lo, at(4)), odd_hi = _mm_add_epi16(own_hi, at(12));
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

template <OutputFormat Format>
inline void store16(const Components& c, uint8_t* out) {
    switch (Format) {
        case kFormatXrgb8888: return store32(c, _mm_setzero_si128(), out);
        case kFormatRgb565: return store565(c, out);
        case kFormatArgb8888: return store32(c, _mm_set1_epi8(-1), out);
    }
}

template <OutputFormat Format>
void row(const YuvRowIn& in, uint8_t* out, int32_t count) {
    constexpr int32_t bpp = static_cast<int32_t>(output_bytes(Format));
    const uint8_t* const y = in.y;
    const int32_t last = (in.width - 1) >> 1;
    int16_t uv[2 * kSums];
    for (int32_t xb = 0; xb < count; xb += kChunk) {
        // The chunk's pixels reach the columns from first - 1 to end (each
        // clamped to the picture); uv[2 * i], uv[2 * i + 1] is column
        // first - 1 + i.
        const int32_t xe = smaller(count, xb + kChunk), first = xb / 2, end = xe / 2;
        const int32_t lo = larger(first - 1, 0), hi = smaller(end, last);
        vertical(in, lo, hi - lo + 1, uv + 2 * (lo - first + 1));
        // Past the picture's edges the edge column.
        if (first == 0) std::memcpy(uv, uv + 2, 2 * sizeof(int16_t));
        if (end > last) std::memcpy(uv + 2 * (end - first + 1), uv + 2 * (last - first + 1), 2 * sizeof(int16_t));

        const __m128i three = three_lanes();
        const uint8_t* yx = y + xb;
        uint8_t* to = out + xb * bpp;
        const int16_t* pairs = uv;
        int32_t n = xe - xb;
        for (; n >= 16; n -= 16, yx += 16, to += 16 * bpp, pairs += 16)
            store16<Format>(convert16(yx, pairs, three), to);
        if (n == 0) continue;
        // The last pixels through a whole block of copies; what it reads
        // past them is set, its pixels past them are not stored.
        uint8_t y16[16] = {}, block[16 * 4];
        std::memcpy(y16, yx, static_cast<size_t>(n));
        for (int32_t i = 2 * (end - first + 2); i < 2 * (end - first + 2 + 8); ++i) uv[i] = 0;
        store16<Format>(convert16(y16, pairs, three), block);
        std::memcpy(to, block, static_cast<size_t>(n * bpp));
    }
}

}  // namespace

// A layout without a case here keeps the rows of the level below.
void yuv_rows_init_sse2(YuvRows& rows) {
    for (const OutputFormatInfo& f : kOutputFormats) {
        switch (f.id) {
            case kFormatXrgb8888: rows.row[f.id] = row<kFormatXrgb8888>; break;
            case kFormatRgb565: rows.row[f.id] = row<kFormatRgb565>; break;
            case kFormatArgb8888: rows.row[f.id] = row<kFormatArgb8888>; break;
        }
    }
}

}  // namespace kbcodec

#else

namespace kbcodec {
void yuv_rows_init_sse2(YuvRows&) {}
}  // namespace kbcodec

#endif
