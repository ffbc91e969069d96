// Whole plays of a real movie through the library against libvpx with
// libswscale, one thread each, in CPU time of the playing thread:
//   play    the movie played through the library as a host plays it: a
//           1 MiB stream buffer, every frame decoded by the standard
//           stand-in decoder onto an XRGB8888 surface, the sound decoded
//           into the host's halves
//   libvpx  the movie's VP8 frames (from kbx_to_ivf.py, read into memory
//           beforehand) decoded by libvpx, each shown picture converted by
//           libswscale (SWS_BILINEAR, YUV420P to BGR0) onto a surface
//   decode  our VP8 decoder alone on the same frames, against libvpx alone
// The four runs are interleaved, repeated, and the medians compared. With
// KINOBEX_CPU_LEVEL set (0 portable, 1 SSE2, 2 SSSE3), libvpx and libswscale
// are held to the same level (VPX_SIMD_CAPS_MASK, av_force_cpu_flags), so
// every level compares like with like.
//
//   kinobex_vp8_play MOVIE.kbx MOVIE.ivf [REPETITIONS [ONLY]]
// ONLY (play, libvpx-swscale, decode, libvpx) runs that one alone, for
// instruction counts under perf or callgrind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include "codec/vp8/vp8_decoder.h"
#include "kinobex.h"
#include "vp8_play_host.h"

namespace {

double cpu_seconds() { return kbench::thread_cpu_seconds(); }

struct Ivf {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

bool read_ivf(const char* path, Ivf& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t head[32];
    if (std::fread(head, 1, 32, f) != 32 || std::memcmp(head, "DKIF", 4) != 0) {
        std::fclose(f);
        return false;
    }
    out.width = head[12] | head[13] << 8;
    out.height = head[14] | head[15] << 8;
    uint8_t fh[12];
    while (std::fread(fh, 1, 12, f) == 12) {
        const size_t n = fh[0] | fh[1] << 8 | fh[2] << 16 | static_cast<size_t>(fh[3]) << 24;
        std::vector<uint8_t> data(n);
        if (std::fread(data.data(), 1, n, f) != n) break;
        out.frames.push_back(std::move(data));
    }
    std::fclose(f);
    return !out.frames.empty();
}

kbench::PlayFigures play(const char* movie_path) { return kbench::play_movie_through_library(movie_path); }

double libvpx(const Ivf& ivf, bool convert) {
    std::vector<uint32_t> surface(static_cast<size_t>(ivf.width) * static_cast<size_t>(ivf.height));
    const double start = cpu_seconds();
    vpx_codec_ctx_t dec;
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) return -1;
    SwsContext* sws = sws_getContext(ivf.width, ivf.height, AV_PIX_FMT_YUV420P, ivf.width, ivf.height, AV_PIX_FMT_BGR0,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    for (const std::vector<uint8_t>& f : ivf.frames) {
        vpx_codec_decode(&dec, f.data(), static_cast<unsigned>(f.size()), nullptr, 0);
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_image_t* img = vpx_codec_get_frame(&dec, &iter)) {
            if (!convert) continue;
            const uint8_t* src[3] = {img->planes[0], img->planes[1], img->planes[2]};
            const int src_stride[3] = {img->stride[0], img->stride[1], img->stride[2]};
            uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(surface.data())};
            const int dst_stride[1] = {ivf.width * 4};
            sws_scale(sws, src, src_stride, 0, ivf.height, dst, dst_stride);
        }
    }
    sws_freeContext(sws);
    vpx_codec_destroy(&dec);
    return cpu_seconds() - start;
}

double ours_decode(const Ivf& ivf) {
    namespace vp8 = kbcodec::vp8;
    std::vector<uint8_t> memory(vp8::decoder_bytes(ivf.width, ivf.height));
    const double start = cpu_seconds();
    vp8::Decoder* d = vp8::decoder_init(memory.data(), ivf.width, ivf.height);
    for (const std::vector<uint8_t>& f : ivf.frames) {
        vp8::FrameInfo info{};
        if (vp8::decode(d, f.data(), f.size(), &info) != vp8::Status::kDecoded) return -1;
    }
    return cpu_seconds() - start;
}

// Holds libvpx and libswscale to the level KINOBEX_CPU_LEVEL names, as the
// decoder library holds itself; returns that level's name, or none.
const char* cap_references() {
    const char* env = std::getenv("KINOBEX_CPU_LEVEL");
    if (!env || *env < '0' || *env > '2') return nullptr;
    const int level = *env - '0';
    static const char* const kVpxMasks[3] = {"0", "0x07", "0x1f"};  // MMX SSE SSE2, + SSE3 SSSE3
    setenv("VPX_SIMD_CAPS_MASK", kVpxMasks[level], 1);
    const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV;
    const int flags[3] = {0, sse2, sse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3};
    av_force_cpu_flags(flags[level] & av_get_cpu_flags());
    static const char* const kNames[3] = {"portable", "sse2", "ssse3"};
    return kNames[level];
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MOVIE.kbx MOVIE.ivf [REPETITIONS]\n", argv[0]);
        return 2;
    }
    const int reps = argc > 3 ? std::atoi(argv[3]) : 7;
    const char* level = cap_references();
    Ivf ivf;
    if (!read_ivf(argv[2], ivf)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    if (argc > 4) {
        const std::string only = argv[4];
        for (int r = 0; r < reps; ++r) {
            if (only == "play") play(argv[1]);
            if (only == "libvpx-swscale") libvpx(ivf, true);
            if (only == "decode") ours_decode(ivf);
            if (only == "libvpx") libvpx(ivf, false);
        }
        return 0;
    }
    std::vector<double> t_play, t_vpx_sws, t_ours, t_vpx;
    int frames = 0;
    for (int r = 0; r < reps; ++r) {
        const kbench::PlayFigures p = play(argv[1]);
        frames = p.frames;
        t_play.push_back(p.seconds);
        t_vpx_sws.push_back(libvpx(ivf, true));
        t_ours.push_back(ours_decode(ivf));
        t_vpx.push_back(libvpx(ivf, false));
    }
    const double play_s = median(t_play), vpx_sws_s = median(t_vpx_sws), ours_s = median(t_ours), vpx_s = median(t_vpx);
    std::printf("%dx%d, %d frames played, %zu VP8 frames; median CPU of %d interleaved runs; level: %s\n", ivf.width,
                ivf.height, frames, ivf.frames.size(), reps, level ? level : "the processor's");
    std::printf("  whole play %.1f ms, libvpx + swscale %.1f ms: play / libvpx+swscale = %.3f\n", play_s * 1e3,
                vpx_sws_s * 1e3, play_s / vpx_sws_s);
    std::printf("  decode only: ours %.1f ms, libvpx %.1f ms: ours frames/s / libvpx frames/s = %.3f\n", ours_s * 1e3,
                vpx_s * 1e3, vpx_s / ours_s);
    return 0;
}
