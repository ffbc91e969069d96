// The AVX2 YUV rows: the SSE2 rows' arithmetic on 32 pixels at a time, each
// 128-bit lane taking 16 of them exactly as an SSE2 vector does, so the
// pixels are the portable rows' too. This file alone is built with AVX2; it
// calls no inline function shared with other files, and nothing here runs
// until yuv_output.cpp has found AVX2 and called yuv_rows_init_avx2.
#include <cstring>

#include "codec/yuv_output.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace kbcodec {
namespace {

int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

// As in the SSE2 rows: the vertical half of the filter for a chunk's
// columns first, then the pixels from those sums; here one array for U and
// one for V, so that 16 sums from a lane's left column load straight into
// the lane.
constexpr int32_t kChunk = 2048;
constexpr int32_t kSums = kChunk / 2 + 2 + 24;

void vertical_scalar(const uint8_t* c, const uint8_t* near, int32_t n, int16_t* out) {
    for (int32_t j = 0; j < n; ++j) out[j] = static_cast<int16_t>(3 * c[j] + near[j] - 4 * kYuvChromaZero);
}

// 32 columns: each sample beside the other row's, multiplied by (3, 1) and
// summed in one step. The quarters of each row are placed so that the
// unpacked pairs come out in column order.
inline void vertical32(const uint8_t* c, const uint8_t* near, int16_t* out) {
    const __m256i c8 = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), 0xD8);
    const __m256i n8 = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(near)), 0xD8);
    const __m256i weights = _mm256_set1_epi16(0x0103), centre = _mm256_set1_epi16(4 * kYuvChromaZero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c8, n8), weights), centre));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                        _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c8, n8), weights), centre));
}

// n columns; the last 32 overlap the ones before (the same sums again), so
// nothing past the n columns is read.
void vertical(const uint8_t* c, const uint8_t* near, int32_t n, int16_t* out) {
    if (n < 32) return vertical_scalar(c, near, n, out);
    for (int32_t j = 0; j + 32 < n; j += 32) vertical32(c + j, near + j, out + j);
    vertical32(c + n - 32, near + n - 32, out + n - 32);
}

inline __m256i coefficient_pairs(int32_t lo, int32_t hi) {
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF)));
}

constexpr int32_t kLumaBias = kYuvRound - kYuvY * (kYuvLumaBlack << kYuvFilterBits);

// In each lane, as in the SSE2 rows: the even pixels' components in the low
// eight bytes, the odd ones' in the high eight.
struct Components {
    __m256i r, g, b;
};

inline __m256i component32(const __m256i luma[4], __m256i even_lo, __m256i odd_lo, __m256i even_hi, __m256i odd_hi) {
    const __m256i e_lo = _mm256_srai_epi32(_mm256_add_epi32(luma[0], even_lo), kYuvShift);
    const __m256i o_lo = _mm256_srai_epi32(_mm256_add_epi32(luma[1], odd_lo), kYuvShift);
    const __m256i e_hi = _mm256_srai_epi32(_mm256_add_epi32(luma[2], even_hi), kYuvShift);
    const __m256i o_hi = _mm256_srai_epi32(_mm256_add_epi32(luma[3], odd_hi), kYuvShift);
    return _mm256_packus_epi16(_mm256_packs_epi32(e_lo, e_hi), _mm256_packs_epi32(o_lo, o_hi));
}

// Pixels 0..15 in the low lane, 16..31 in the high one. The sums from the
// column left of theirs on: 16 of them start at each lane's left column.
// The multiplier 3 in every 16-bit lane, in a register the compiler cannot
// see into: one multiply instead of a shift, an add and a second load,
// which also runs the rows 15% faster (the YuvRow bench, and whole plays).
inline __m256i three_lanes() {
    __m256i three = _mm256_set1_epi16(3);
    __asm__("" : "+x"(three));
    return three;
}

inline Components convert32(const uint8_t* y, const int16_t* su, const int16_t* sv, __m256i three) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));

    const __m256i y_lo = _mm256_slli_epi16(_mm256_unpacklo_epi8(y8, zero), kYuvFilterBits);
    const __m256i y_hi = _mm256_slli_epi16(_mm256_unpackhi_epi8(y8, zero), kYuvFilterBits);
    const __m256i luma_even = coefficient_pairs(kYuvY, 0), luma_odd = coefficient_pairs(0, kYuvY);
    const __m256i bias = _mm256_set1_epi32(kLumaBias);
    const __m256i luma[4] = {_mm256_add_epi32(_mm256_madd_epi16(y_lo, luma_even), bias),
                             _mm256_add_epi32(_mm256_madd_epi16(y_lo, luma_odd), bias),
                             _mm256_add_epi32(_mm256_madd_epi16(y_hi, luma_even), bias),
                             _mm256_add_epi32(_mm256_madd_epi16(y_hi, luma_odd), bias)};

    const __m256i u3 = _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(su + 1)), three);
    const __m256i v3 = _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sv + 1)), three);
    const __m256i u_even = _mm256_add_epi16(u3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(su)));
    const __m256i v_even = _mm256_add_epi16(v3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sv)));
    const __m256i u_odd = _mm256_add_epi16(u3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(su + 2)));
    const __m256i v_odd = _mm256_add_epi16(v3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sv + 2)));

    const __m256i even_lo = _mm256_unpacklo_epi16(u_even, v_even), even_hi = _mm256_unpackhi_epi16(u_even, v_even);
    const __m256i odd_lo = _mm256_unpacklo_epi16(u_odd, v_odd), odd_hi = _mm256_unpackhi_epi16(u_odd, v_odd);
    const __m256i r_uv = coefficient_pairs(0, kYuvVR), g_uv = coefficient_pairs(-kYuvUG, -kYuvVG),
                  b_uv = coefficient_pairs(kYuvUB, 0);
    return {component32(luma, _mm256_madd_epi16(even_lo, r_uv), _mm256_madd_epi16(odd_lo, r_uv),
                        _mm256_madd_epi16(even_hi, r_uv), _mm256_madd_epi16(odd_hi, r_uv)),
            component32(luma, _mm256_madd_epi16(even_lo, g_uv), _mm256_madd_epi16(odd_lo, g_uv),
                        _mm256_madd_epi16(even_hi, g_uv), _mm256_madd_epi16(odd_hi, g_uv)),
            component32(luma, _mm256_madd_epi16(even_lo, b_uv), _mm256_madd_epi16(odd_lo, b_uv),
                        _mm256_madd_epi16(even_hi, b_uv), _mm256_madd_epi16(odd_hi, b_uv))};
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

template <OutputFormat Format>
inline void store_block(const Components& c, uint8_t* out) {
    switch (Format) {
        case kFormatXrgb8888: return store32(c, _mm256_setzero_si256(), out);
        case kFormatRgb565: return store565(c, out);
        case kFormatArgb8888: return store32(c, _mm256_set1_epi8(-1), out);
    }
}

// As the SSE2 row, 32 pixels a block.
template <OutputFormat Format>
void row(const YuvRowIn& in, uint8_t* out, int32_t count) {
    constexpr int32_t bpp = static_cast<int32_t>(output_bytes(Format));
    const uint8_t* const y = in.y;
    const int32_t last = (in.width - 1) >> 1;
    int16_t su[kSums], sv[kSums];
    for (int32_t xb = 0; xb < count; xb += kChunk) {
        const int32_t xe = smaller(count, xb + kChunk), first = xb / 2, end = xe / 2;
        const int32_t lo = larger(first - 1, 0), hi = smaller(end, last);
        vertical(in.u + lo, in.u_near + lo, hi - lo + 1, su + lo - first + 1);
        vertical(in.v + lo, in.v_near + lo, hi - lo + 1, sv + lo - first + 1);
        if (first == 0) su[0] = su[1], sv[0] = sv[1];
        if (end > last) su[end - first + 1] = su[last - first + 1], sv[end - first + 1] = sv[last - first + 1];

        const __m256i three = three_lanes();
        const uint8_t* yx = y + xb;
        uint8_t* to = out + xb * bpp;
        const int16_t *u = su, *v = sv;
        int32_t n = xe - xb;
        for (; n >= 32; n -= 32, yx += 32, to += 32 * bpp, u += 16, v += 16)
            store_block<Format>(convert32(yx, u, v, three), to);
        if (n == 0) continue;
        uint8_t y32[32] = {}, block[32 * 4];
        std::memcpy(y32, yx, static_cast<size_t>(n));
        for (int32_t i = end - first + 2; i < end - first + 2 + 16; ++i) su[i] = sv[i] = 0;
        store_block<Format>(convert32(y32, u, v, three), block);
        std::memcpy(to, block, static_cast<size_t>(n * bpp));
    }
}

}  // namespace

// A layout without a case here keeps the rows of the level below.
void yuv_rows_init_avx2(YuvRows& rows) {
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
void yuv_rows_init_avx2(YuvRows&) {}
}  // namespace kbcodec

#endif
