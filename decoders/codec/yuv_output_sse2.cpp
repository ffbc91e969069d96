// The SSE2 YUV rows: 16 pixels at a time with the same integer arithmetic
// as the portable ones, so both give the same pixels. This file alone is
// built with SSE2 enabled; it calls no inline function shared with other
// files, so no SSE2 code can end up where the processor was not checked,
// and nothing here runs until yuv_output.cpp has found SSE2 and called
// yuv_rows_init_sse2.
#include "codec/yuv_output.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kbcodec {
namespace {

// Two 16-bit coefficients in every 32-bit lane, for _mm_madd_epi16 over
// interleaved (a, b) pairs: a * lo + b * hi.
inline __m128i coefficient_pairs(int32_t lo, int32_t hi) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF)));
}

// The offsets of Y, U and V and the rounding, folded into one constant per
// component so the products can take the raw 8-bit samples. The sums are
// the same integers as in yuv_to_rgb.
constexpr int32_t kRBias = kYuvRound - kYuvY * kYuvLumaBlack - kYuvVR * kYuvChromaZero;
constexpr int32_t kGBias = kYuvRound - kYuvY * kYuvLumaBlack + (kYuvUG + kYuvVG) * kYuvChromaZero;
constexpr int32_t kBBias = kYuvRound - kYuvY * kYuvLumaBlack - kYuvUB * kYuvChromaZero;

// 16 components of 8 bits each, the even pixels (0, 2, .., 14) in the low
// eight bytes and the odd ones in the high eight: an even pixel and the odd
// one after it share a chroma sample, so both halves line up with the same
// chroma terms without spreading those to every pixel.
struct Components {
    __m128i r, g, b;
};

// One component of 16 pixels: luma products for even and odd pixels of the
// two halves, plus the chroma term of each pair. After the shift every value
// lies within -300..600, so the 16-bit packs do not saturate; the unsigned
// 8-bit pack is the clamp to 0..255.
inline __m128i component16(__m128i even_lo, __m128i odd_lo, __m128i even_hi, __m128i odd_hi, __m128i chroma_lo,
                           __m128i chroma_hi) {
    const __m128i e_lo = _mm_srai_epi32(_mm_add_epi32(even_lo, chroma_lo), kYuvShift);
    const __m128i o_lo = _mm_srai_epi32(_mm_add_epi32(odd_lo, chroma_lo), kYuvShift);
    const __m128i e_hi = _mm_srai_epi32(_mm_add_epi32(even_hi, chroma_hi), kYuvShift);
    const __m128i o_hi = _mm_srai_epi32(_mm_add_epi32(odd_hi, chroma_hi), kYuvShift);
    return _mm_packus_epi16(_mm_packs_epi32(e_lo, e_hi), _mm_packs_epi32(o_lo, o_hi));
}

inline Components convert16(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));

    // Luma as 16-bit lanes: each 32-bit lane holds an (even, odd) pixel pair,
    // so one madd takes 9539 * y of the even pixels, another of the odd ones.
    const __m128i y_lo = _mm_unpacklo_epi8(y8, zero), y_hi = _mm_unpackhi_epi8(y8, zero);
    const __m128i luma_even = coefficient_pairs(kYuvY, 0), luma_odd = coefficient_pairs(0, kYuvY);
    const __m128i ye_lo = _mm_madd_epi16(y_lo, luma_even), yo_lo = _mm_madd_epi16(y_lo, luma_odd);
    const __m128i ye_hi = _mm_madd_epi16(y_hi, luma_even), yo_hi = _mm_madd_epi16(y_hi, luma_odd);

    // Chroma as (u, v) pairs, samples 0..3 and 4..7: the chroma terms once
    // per sample, in the lanes of the pixel pairs they cover.
    const __m128i uv8 = _mm_unpacklo_epi8(u8, v8);
    const __m128i uv_lo = _mm_unpacklo_epi8(uv8, zero), uv_hi = _mm_unpackhi_epi8(uv8, zero);
    const __m128i r_uv = coefficient_pairs(0, kYuvVR), g_uv = coefficient_pairs(-kYuvUG, -kYuvVG),
                  b_uv = coefficient_pairs(kYuvUB, 0);
    const __m128i r_bias = _mm_set1_epi32(kRBias), g_bias = _mm_set1_epi32(kGBias), b_bias = _mm_set1_epi32(kBBias);
    const __m128i rc_lo = _mm_add_epi32(_mm_madd_epi16(uv_lo, r_uv), r_bias);
    const __m128i rc_hi = _mm_add_epi32(_mm_madd_epi16(uv_hi, r_uv), r_bias);
    const __m128i gc_lo = _mm_add_epi32(_mm_madd_epi16(uv_lo, g_uv), g_bias);
    const __m128i gc_hi = _mm_add_epi32(_mm_madd_epi16(uv_hi, g_uv), g_bias);
    const __m128i bc_lo = _mm_add_epi32(_mm_madd_epi16(uv_lo, b_uv), b_bias);
    const __m128i bc_hi = _mm_add_epi32(_mm_madd_epi16(uv_hi, b_uv), b_bias);

    return {component16(ye_lo, yo_lo, ye_hi, yo_hi, rc_lo, rc_hi),
            component16(ye_lo, yo_lo, ye_hi, yo_hi, gc_lo, gc_hi),
            component16(ye_lo, yo_lo, ye_hi, yo_hi, bc_lo, bc_hi)};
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

// The pixels past the last whole 16 (x is even, so they start on a chroma
// sample of their own) by the portable row.
void rest_of_row(const YuvRowIn& in, uint8_t* out, int32_t x, int32_t count, int32_t format) {
    const YuvRowIn rest = {in.y + x, in.u + x / 2, in.v + x / 2, in.u_near + x / 2, in.v_near + x / 2};
    yuv_rows_portable().row[format](rest, out + x * (format == kFormatRgb565 ? 2 : 4), count - x);
}

void row565(const YuvRowIn& in, uint8_t* out, int32_t count) {
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) store565(convert16(in.y + x, in.u + x / 2, in.v + x / 2), out + x * 2);
    if (x < count) rest_of_row(in, out, x, count, kFormatRgb565);
}

template <int32_t Format>
void row32(const YuvRowIn& in, uint8_t* out, int32_t count) {
    const __m128i alpha = Format == kFormatArgb8888 ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) store32(convert16(in.y + x, in.u + x / 2, in.v + x / 2), alpha, out + x * 4);
    if (x < count) rest_of_row(in, out, x, count, Format);
}

}  // namespace

void yuv_rows_init_sse2(YuvRows& rows) {
    rows.row[kFormatXrgb8888] = row32<kFormatXrgb8888>;
    rows.row[kFormatRgb565] = row565;
    rows.row[kFormatArgb8888] = row32<kFormatArgb8888>;
}

}  // namespace kbcodec

#else

namespace kbcodec {
void yuv_rows_init_sse2(YuvRows&) {}
}  // namespace kbcodec

#endif
