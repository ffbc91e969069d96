// The SSE2 YUV row converter: 16 pixels at a time with the same integer
// arithmetic as the portable one, so both give the same pixels. This file
// alone is built with SSE2 enabled; it calls no inline function shared with
// other files, so no SSE2 code can end up where the processor was not
// checked, and nothing here runs until yuv_row_sse2() has checked it.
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

struct Components {
    __m128i r, g, b;  // 16 components of 8 bits each
};

// Eight pixels: luma, chroma already spread to one sample per pixel, as
// 16-bit lanes with the offsets taken off. Gives 16-bit components, not yet
// clamped.
inline void convert8(__m128i y, __m128i u, __m128i v, __m128i& r, __m128i& g, __m128i& b) {
    const __m128i round = _mm_set1_epi32(kYuvRound);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i yv_r = coefficient_pairs(kYuvY, kYuvVR);
    const __m128i yu_g = coefficient_pairs(kYuvY, -kYuvUG);
    const __m128i v1_g = coefficient_pairs(-kYuvVG, kYuvRound);  // the rounding rides on a 1 lane
    const __m128i yu_b = coefficient_pairs(kYuvY, kYuvUB);

    const __m128i yv_lo = _mm_unpacklo_epi16(y, v), yv_hi = _mm_unpackhi_epi16(y, v);
    const __m128i yu_lo = _mm_unpacklo_epi16(y, u), yu_hi = _mm_unpackhi_epi16(y, u);
    const __m128i v1_lo = _mm_unpacklo_epi16(v, ones), v1_hi = _mm_unpackhi_epi16(v, ones);

    const __m128i r_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yv_lo, yv_r), round), kYuvShift);
    const __m128i r_hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yv_hi, yv_r), round), kYuvShift);
    const __m128i g_lo =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu_lo, yu_g), _mm_madd_epi16(v1_lo, v1_g)), kYuvShift);
    const __m128i g_hi =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu_hi, yu_g), _mm_madd_epi16(v1_hi, v1_g)), kYuvShift);
    const __m128i b_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu_lo, yu_b), round), kYuvShift);
    const __m128i b_hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu_hi, yu_b), round), kYuvShift);
    // After the shift every value lies within -300..600, so the 16-bit packs
    // do not saturate; the unsigned 8-bit pack later is the clamp to 0..255.
    r = _mm_packs_epi32(r_lo, r_hi);
    g = _mm_packs_epi32(g_lo, g_hi);
    b = _mm_packs_epi32(b_lo, b_hi);
}

inline Components convert16(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma_black = _mm_set1_epi16(kYuvLumaBlack);
    const __m128i chroma_zero = _mm_set1_epi16(kYuvChromaZero);
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    u8 = _mm_unpacklo_epi8(u8, u8);  // nearest: each sample for two pixels
    v8 = _mm_unpacklo_epi8(v8, v8);

    __m128i r[2], g[2], b[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i y16 = half ? _mm_unpackhi_epi8(y8, zero) : _mm_unpacklo_epi8(y8, zero);
        const __m128i u16 = half ? _mm_unpackhi_epi8(u8, zero) : _mm_unpacklo_epi8(u8, zero);
        const __m128i v16 = half ? _mm_unpackhi_epi8(v8, zero) : _mm_unpacklo_epi8(v8, zero);
        convert8(_mm_sub_epi16(y16, luma_black), _mm_sub_epi16(u16, chroma_zero), _mm_sub_epi16(v16, chroma_zero),
                 r[half], g[half], b[half]);
    }
    return {_mm_packus_epi16(r[0], r[1]), _mm_packus_epi16(g[0], g[1]), _mm_packus_epi16(b[0], b[1])};
}

// 32-bit pixels 0xAARRGGBB: in memory B, G, R, A.
inline void store32(const Components& c, __m128i alpha, uint8_t* out) {
    const __m128i bg_lo = _mm_unpacklo_epi8(c.b, c.g), bg_hi = _mm_unpackhi_epi8(c.b, c.g);
    const __m128i ra_lo = _mm_unpacklo_epi8(c.r, alpha), ra_hi = _mm_unpackhi_epi8(c.r, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(bg_hi, ra_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(bg_hi, ra_hi));
}

// RRRRRGGGGGGBBBBB from the top bits of each component.
inline void store565(const Components& c, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top5 = _mm_set1_epi16(0xF8), top6 = _mm_set1_epi16(0xFC);
    for (int half = 0; half < 2; ++half) {
        const __m128i r = half ? _mm_unpackhi_epi8(c.r, zero) : _mm_unpacklo_epi8(c.r, zero);
        const __m128i g = half ? _mm_unpackhi_epi8(c.g, zero) : _mm_unpacklo_epi8(c.g, zero);
        const __m128i b = half ? _mm_unpackhi_epi8(c.b, zero) : _mm_unpacklo_epi8(c.b, zero);
        const __m128i p = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, top5), 8),
                                                    _mm_slli_epi16(_mm_and_si128(g, top6), 3)),
                                       _mm_srli_epi16(b, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), p);
    }
}

void yuv_row_sse2_kernel(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t count,
                         int32_t format) {
    int32_t x = 0;
    if (format == kFormatRgb565) {
        for (; x + 16 <= count; x += 16) store565(convert16(y + x, u + x / 2, v + x / 2), out + x * 2);
        yuv_row_portable(y + x, u + x / 2, v + x / 2, out + x * 2, count - x, format);
        return;
    }
    const __m128i alpha = format == kFormatArgb8888 ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    for (; x + 16 <= count; x += 16) store32(convert16(y + x, u + x / 2, v + x / 2), alpha, out + x * 4);
    // x is even, so the rest starts on a chroma sample of its own.
    yuv_row_portable(y + x, u + x / 2, v + x / 2, out + x * 4, count - x, format);
}

}  // namespace

extern const YuvRowConverter kYuvRowSse2Kernel = yuv_row_sse2_kernel;

}  // namespace kbcodec

#else

namespace kbcodec {
extern const YuvRowConverter kYuvRowSse2Kernel = nullptr;
}  // namespace kbcodec

#endif
