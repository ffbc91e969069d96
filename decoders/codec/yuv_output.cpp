// The portable YUV row converter, and the choice of the fastest one.
#include <cstring>

#include "codec/yuv_output.h"

#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace kbcodec {

// Set in yuv_output_sse2.cpp: none when that file was built without SSE2.
// A constant, so nothing of that file runs before the processor is checked.
extern const YuvRowConverter kYuvRowSse2Kernel;

namespace {

template <int32_t Format>
void store_pixel(uint8_t* out, int32_t y, int32_t r_uv, int32_t g_uv, int32_t b_uv) {
    const Rgb8 c = {clamp_component((y + r_uv) >> kYuvShift), clamp_component((y + g_uv) >> kYuvShift),
                    clamp_component((y + b_uv) >> kYuvShift)};
    const uint32_t p = pack_output(c, Format);
    if (output_bytes(Format) == 2) {
        const uint16_t p16 = static_cast<uint16_t>(p);
        std::memcpy(out, &p16, 2);
    } else {
        std::memcpy(out, &p, 4);
    }
}

// The sums of yuv_to_rgb, with the chroma terms taken once for the two
// pixels that share a chroma sample.
template <int32_t Format>
void convert_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t count) {
    constexpr size_t bpp = output_bytes(Format);
    for (int32_t x = 0; x < count; x += 2) {
        const int32_t cu = u[x >> 1] - kYuvChromaZero, cv = v[x >> 1] - kYuvChromaZero;
        const int32_t r_uv = kYuvVR * cv + kYuvRound, g_uv = kYuvRound - kYuvUG * cu - kYuvVG * cv,
                      b_uv = kYuvUB * cu + kYuvRound;
        store_pixel<Format>(out + x * bpp, kYuvY * (y[x] - kYuvLumaBlack), r_uv, g_uv, b_uv);
        if (x + 1 < count) store_pixel<Format>(out + (x + 1) * bpp, kYuvY * (y[x + 1] - kYuvLumaBlack), r_uv, g_uv, b_uv);
    }
}

bool processor_has_sse2() {
#if defined(__x86_64__) || defined(_M_X64)
    return true;  // part of the architecture
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2);
#else
    return false;
#endif
}

}  // namespace

void yuv_row_portable(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t count,
                      int32_t format) {
    switch (format) {
        case kFormatRgb565:
            convert_row<kFormatRgb565>(y, u, v, out, count);
            break;
        case kFormatArgb8888:
            convert_row<kFormatArgb8888>(y, u, v, out, count);
            break;
        default:
            convert_row<kFormatXrgb8888>(y, u, v, out, count);
            break;
    }
}

YuvRowConverter yuv_row_sse2() { return kYuvRowSse2Kernel && processor_has_sse2() ? kYuvRowSse2Kernel : nullptr; }

// Every x86-64 processor has SSE2: the portable rows are chosen only on
// 32-bit processors without it (and are tested directly).
YuvRowConverter yuv_row_best() {
    const YuvRowConverter sse2 = yuv_row_sse2();
    return sse2 ? sse2 : yuv_row_portable;
}

}  // namespace kbcodec
