// The decoder library's YUV rows on their own, beside libswscale:
//
//   kinobex_yuv_rows ours LEVEL FORMAT WIDTH HEIGHT FRAMES
//   kinobex_yuv_rows swscale|swscale-full LEVEL FORMAT WIDTH HEIGHT FRAMES
//       convert FRAMES pictures of WIDTH x HEIGHT to one layout (FORMAT:
//       its id in codec/output_format.h) at a processor level (0 portable,
//       1 SSE2, 2 SSSE3, 3 AVX2), by our rows or by libswscale
//       (SWS_BILINEAR, YUV420P to BGR0 / RGB565 / BGRA; swscale-full adds
//       SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, its filtered chroma), for
//       instruction counts under callgrind: bench/yuv_row_instructions.sh
//       takes the difference of two frame counts, so only the conversion
//       is counted.
//   kinobex_yuv_rows rgb WIDTH HEIGHT < I420 > RGB24
//       converts raw 4:2:0 pictures to RGB by our rows at the level in
//       force, the rows chosen as the decoder library chooses them, for
//       the conversion's PSNR (bench/conversion_psnr.sh).
//   kinobex_yuv_rows layouts
//       prints each layout's id and name, one a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include "codec/cpu.h"
#include "codec/yuv_output.h"

namespace kbench {
namespace {

// The pictures converted are read once, so no conversion is left out.
volatile uint8_t sink;

struct Picture {
    int width, height;
    std::vector<uint8_t> y, u, v;
    int chroma_width() const { return (width + 1) / 2; }
    int chroma_height() const { return (height + 1) / 2; }
};

// One picture through the rows, each row with its own chroma row and the
// other one nearest, as the decoder library's surface writer pairs them.
void convert(const Picture& p, const kbcodec::YuvRow row, uint8_t* out, size_t pitch) {
    const int last_chroma_row = p.chroma_height() - 1;
    for (int r = 0; r < p.height; ++r) {
        const int own = r / 2;
        const int near = r & 1 ? (own < last_chroma_row ? own + 1 : own) : (own > 0 ? own - 1 : own);
        const size_t o = static_cast<size_t>(own) * p.chroma_width(), n = static_cast<size_t>(near) * p.chroma_width();
        kbcodec::YuvRowIn in;
        in.y = &p.y[static_cast<size_t>(r) * p.width];
        in.u = &p.u[o];
        in.v = &p.v[o];
        in.u_near = &p.u[n];
        in.v_near = &p.v[n];
        in.width = p.width;
        row(in, out + r * pitch, p.width);
    }
}

Picture random_picture(int width, int height) {
    Picture p{width, height, {}, {}, {}};
    std::mt19937 rng(26);
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.resize(static_cast<size_t>(p.chroma_width()) * p.chroma_height());
    p.v.resize(p.u.size());
    for (auto* plane : {&p.y, &p.u, &p.v})
        for (uint8_t& s : *plane) s = static_cast<uint8_t>(16 + rng() % 225);
    return p;
}

int ours(int level, int format, int width, int height, int frames) {
    const kbcodec::YuvRows* rows = kbcodec::yuv_rows_at(level);
    if (!rows) {
        std::fprintf(stderr, "the processor lacks level %d\n", level);
        return 1;
    }
    const Picture p = random_picture(width, height);
    const size_t pitch = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> out(pitch * height);
    for (int f = 0; f < frames; ++f) convert(p, rows->row[format], out.data(), pitch);
    sink = out[out.size() / 2];
    return 0;
}

// libswscale held to a level as bench/vp8_play_bench.cpp holds it.
void cap_swscale(int level) {
    const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV;
    const int flags[3] = {0, sse2, sse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3};
    if (level < 3) av_force_cpu_flags(flags[level] & av_get_cpu_flags());
}

// libswscale's name for each of our layouts, in host (little-endian) byte order.
AVPixelFormat swscale_layout(kbcodec::OutputFormat format) {
    switch (format) {
        case kbcodec::kFormatXrgb8888: return AV_PIX_FMT_BGR0;
        case kbcodec::kFormatRgb565: return AV_PIX_FMT_RGB565;
        case kbcodec::kFormatArgb8888: return AV_PIX_FMT_BGRA;
    }
    return AV_PIX_FMT_NONE;
}

int swscale(int level, int format, int width, int height, int frames, bool full) {
    cap_swscale(level);
    const int flags = SWS_BILINEAR | (full ? SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND : 0);
    SwsContext* sws =
        sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                       swscale_layout(static_cast<kbcodec::OutputFormat>(format)), flags, nullptr, nullptr, nullptr);
    if (!sws) return 1;
    const Picture p = random_picture(width, height);
    const int pitch = width * 4;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * height);
    const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int src_stride[3] = {p.width, p.chroma_width(), p.chroma_width()};
    uint8_t* dst[1] = {out.data()};
    const int dst_stride[1] = {pitch};
    for (int f = 0; f < frames; ++f) sws_scale(sws, src, src_stride, 0, height, dst, dst_stride);
    sws_freeContext(sws);
    sink = out[out.size() / 2];
    return 0;
}

int rgb(int width, int height) {
    Picture p{width, height, {}, {}, {}};
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.resize(static_cast<size_t>(p.chroma_width()) * p.chroma_height());
    p.v.resize(p.u.size());
    const kbcodec::YuvRow row = kbcodec::yuv_rows_best().row[kbcodec::kFormatXrgb8888];
    const size_t pitch = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> xrgb(pitch * height), rgb24(static_cast<size_t>(width) * height * 3);
    while (std::fread(p.y.data(), 1, p.y.size(), stdin) == p.y.size() &&
           std::fread(p.u.data(), 1, p.u.size(), stdin) == p.u.size() &&
           std::fread(p.v.data(), 1, p.v.size(), stdin) == p.v.size()) {
        convert(p, row, xrgb.data(), pitch);
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
            rgb24[i * 3] = xrgb[i * 4 + 2];
            rgb24[i * 3 + 1] = xrgb[i * 4 + 1];
            rgb24[i * 3 + 2] = xrgb[i * 4];
        }
        if (std::fwrite(rgb24.data(), 1, rgb24.size(), stdout) != rgb24.size()) return 1;
    }
    return 0;
}

}  // namespace
}  // namespace kbench

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto arg = [&](int i) { return std::atoi(argv[i]); };
    if ((mode == "ours" || mode == "swscale" || mode == "swscale-full") && argc == 7) {
        const int level = arg(2), format = arg(3), width = arg(4), height = arg(5), frames = arg(6);
        if (format < 0 || !kbcodec::output_format(static_cast<uint32_t>(format)) || width < 1 || height < 1) return 2;
        return mode == "ours" ? kbench::ours(level, format, width, height, frames)
                              : kbench::swscale(level, format, width, height, frames, mode == "swscale-full");
    }
    if (mode == "rgb" && argc == 4 && arg(2) > 0 && arg(3) > 0) return kbench::rgb(arg(2), arg(3));
    if (mode == "layouts" && argc == 2) {
        for (const kbcodec::OutputFormatInfo& f : kbcodec::kOutputFormats) std::printf("%d %s\n", f.id, f.name);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s ours|swscale|swscale-full LEVEL FORMAT WIDTH HEIGHT FRAMES\n"
                 "       %s rgb WIDTH HEIGHT < I420 > RGB24\n"
                 "       %s layouts\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
