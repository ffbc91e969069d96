// The AVX2 YUV rows: the SSE2 rows' arithmetic on 32 pixels at a time, each
// 128-bit lane taking 16 of them exactly as an SSE2 vector does, so the
// pixels are the portable rows' too. This file alone is built with AVX2; it
// calls no inline function shared with other files, and nothing here runs
// until yuv_output.cpp has found AVX2 and called yuv_rows_init_avx2.
#include "codec/yuv_output.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace kbcodec {
namespace {

// The rows below this level (SSE2's), for the pixels past the last 32.
YuvRows g_below;

inline __m256i coefficient_pairs(int32_t lo, int32_t hi) {
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF)));
}

constexpr int32_t kRBias = kYuvRound - kYuvY * kYuvLumaBlack - kYuvVR * kYuvChromaZero;
constexpr int32_t kGBias = kYuvRound - kYuvY * kYuvLumaBlack + (kYuvUG + kYuvVG) * kYuvChromaZero;
constexpr int32_t kBBias = kYuvRound - kYuvY * kYuvLumaBlack - kYuvUB * kYuvChromaZero;

// In each lane, as in the SSE2 rows: the even pixels' components in the low
// eight bytes, the odd ones' in the high eight.
struct Components {
    __m256i r, g, b;
};

inline __m256i component32(__m256i even_lo, __m256i odd_lo, __m256i even_hi, __m256i odd_hi, __m256i chroma_lo,
                           __m256i chroma_hi) {
    const __m256i e_lo = _mm256_srai_epi32(_mm256_add_epi32(even_lo, chroma_lo), kYuvShift);
    const __m256i o_lo = _mm256_srai_epi32(_mm256_add_epi32(odd_lo, chroma_lo), kYuvShift);
    const __m256i e_hi = _mm256_srai_epi32(_mm256_add_epi32(even_hi, chroma_hi), kYuvShift);
    const __m256i o_hi = _mm256_srai_epi32(_mm256_add_epi32(odd_hi, chroma_hi), kYuvShift);
    return _mm256_packus_epi16(_mm256_packs_epi32(e_lo, e_hi), _mm256_packs_epi32(o_lo, o_hi));
}

// Pixels 0..15 in the low lane, 16..31 in the high one; their chroma
// samples 0..7 and 8..15 at the start of each lane.
inline Components convert32(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i u8 =
        _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), 0x50);
    const __m256i v8 =
        _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), 0x50);

    const __m256i y_lo = _mm256_unpacklo_epi8(y8, zero), y_hi = _mm256_unpackhi_epi8(y8, zero);
    const __m256i luma_even = coefficient_pairs(kYuvY, 0), luma_odd = coefficient_pairs(0, kYuvY);
    const __m256i ye_lo = _mm256_madd_epi16(y_lo, luma_even), yo_lo = _mm256_madd_epi16(y_lo, luma_odd);
    const __m256i ye_hi = _mm256_madd_epi16(y_hi, luma_even), yo_hi = _mm256_madd_epi16(y_hi, luma_odd);

    const __m256i uv8 = _mm256_unpacklo_epi8(u8, v8);
    const __m256i uv_lo = _mm256_unpacklo_epi8(uv8, zero), uv_hi = _mm256_unpackhi_epi8(uv8, zero);
    const __m256i r_uv = coefficient_pairs(0, kYuvVR), g_uv = coefficient_pairs(-kYuvUG, -kYuvVG),
                  b_uv = coefficient_pairs(kYuvUB, 0);
    const __m256i r_bias = _mm256_set1_epi32(kRBias), g_bias = _mm256_set1_epi32(kGBias),
                  b_bias = _mm256_set1_epi32(kBBias);
    const __m256i rc_lo = _mm256_add_epi32(_mm256_madd_epi16(uv_lo, r_uv), r_bias);
    const __m256i rc_hi = _mm256_add_epi32(_mm256_madd_epi16(uv_hi, r_uv), r_bias);
    const __m256i gc_lo = _mm256_add_epi32(_mm256_madd_epi16(uv_lo, g_uv), g_bias);
    const __m256i gc_hi = _mm256_add_epi32(_mm256_madd_epi16(uv_hi, g_uv), g_bias);
    const __m256i bc_lo = _mm256_add_epi32(_mm256_madd_epi16(uv_lo, b_uv), b_bias);
    const __m256i bc_hi = _mm256_add_epi32(_mm256_madd_epi16(uv_hi, b_uv), b_bias);

    return {component32(ye_lo, yo_lo, ye_hi, yo_hi, rc_lo, rc_hi),
            component32(ye_lo, yo_lo, ye_hi, yo_hi, gc_lo, gc_hi),
            component32(ye_lo, yo_lo, ye_hi, yo_hi, bc_lo, bc_hi)};
}

// Four vectors of pixels [a | b] with a from the low lane's pixels, b from
// the high lane's, stored in pixel order.
inline void store_lanes(uint8_t* out, __m256i p0, __m256i p1, __m256i p2, __m256i p3) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
}

inline void store32(const Components& c, __m256i alpha, uint8_t* out) {
    const __m256i bg_even = _mm256_unpacklo_epi8(c.b, c.g), bg_odd = _mm256_unpackhi_epi8(c.b, c.g);
    const __m256i ra_even = _mm256_unpacklo_epi8(c.r, alpha), ra_odd = _mm256_unpackhi_epi8(c.r, alpha);
    const __m256i even_lo = _mm256_unpacklo_epi16(bg_even, ra_even), even_hi = _mm256_unpackhi_epi16(bg_even, ra_even);
    const __m256i odd_lo = _mm256_unpacklo_epi16(bg_odd, ra_odd), odd_hi = _mm256_unpackhi_epi16(bg_odd, ra_odd);
    // Per lane: pixels 0-3, 4-7, 8-11, 12-15.
    store_lanes(out, _mm256_unpacklo_epi32(even_lo, odd_lo), _mm256_unpackhi_epi32(even_lo, odd_lo),
                _mm256_unpacklo_epi32(even_hi, odd_hi), _mm256_unpackhi_epi32(even_hi, odd_hi));
}

inline void store565(const Components& c, uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top5 = _mm256_set1_epi16(0xF8), top6 = _mm256_set1_epi16(0xFC);
    __m256i p[2];
    for (int odd = 0; odd < 2; ++odd) {
        const __m256i r = odd ? _mm256_unpackhi_epi8(c.r, zero) : _mm256_unpacklo_epi8(c.r, zero);
        const __m256i g = odd ? _mm256_unpackhi_epi8(c.g, zero) : _mm256_unpacklo_epi8(c.g, zero);
        const __m256i b = odd ? _mm256_unpackhi_epi8(c.b, zero) : _mm256_unpacklo_epi8(c.b, zero);
        p[odd] = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(r, top5), 8),
                                                 _mm256_slli_epi16(_mm256_and_si256(g, top6), 3)),
                                 _mm256_srli_epi16(b, 3));
    }
    // Per lane: pixels 0-7 and 8-15.
    const __m256i first = _mm256_unpacklo_epi16(p[0], p[1]), second = _mm256_unpackhi_epi16(p[0], p[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(first, second, 0x31));
}

void rest_of_row(const YuvRowIn& in, uint8_t* out, int32_t x, int32_t count, int32_t format) {
    const YuvRowIn rest = {in.y + x, in.u + x / 2, in.v + x / 2, in.u_near + x / 2, in.v_near + x / 2};
    g_below.row[format](rest, out + x * (format == kFormatRgb565 ? 2 : 4), count - x);
}

void row565(const YuvRowIn& in, uint8_t* out, int32_t count) {
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) store565(convert32(in.y + x, in.u + x / 2, in.v + x / 2), out + x * 2);
    if (x < count) rest_of_row(in, out, x, count, kFormatRgb565);
}

template <int32_t Format>
void row32(const YuvRowIn& in, uint8_t* out, int32_t count) {
    const __m256i alpha = Format == kFormatArgb8888 ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) store32(convert32(in.y + x, in.u + x / 2, in.v + x / 2), alpha, out + x * 4);
    if (x < count) rest_of_row(in, out, x, count, Format);
}

}  // namespace

void yuv_rows_init_avx2(YuvRows& rows) {
    g_below = rows;
    rows.row[kFormatXrgb8888] = row32<kFormatXrgb8888>;
    rows.row[kFormatRgb565] = row565;
    rows.row[kFormatArgb8888] = row32<kFormatArgb8888>;
}

}  // namespace kbcodec

#else

namespace kbcodec {
void yuv_rows_init_avx2(YuvRows&) {}
}  // namespace kbcodec

#endif
