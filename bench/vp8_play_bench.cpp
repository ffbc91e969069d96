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
// The four runs are interleaved, repeated, and the medians compared.
//
//   kinobex_vp8_play MOVIE.kbx MOVIE.ivf [REPETITIONS [ONLY]]
// ONLY (play, libvpx-swscale, decode, libvpx) runs that one alone, for
// instruction counts under perf or callgrind.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "codec/vp8/vp8_decoder.h"
#include "kinobex.h"

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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

// The host's sound: each half is asked for again as soon as it is full.
int g_next_half = 0;
bool g_half_open = false;
void KINOBEX_CALL on_half_full(SoundHandle*) { g_half_open = false; }

struct PlayFigures {
    double seconds = 0;
    int frames = 0;
};

PlayFigures play(const char* movie_path) {
    PlayFigures out;
    MovieStream* movie = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    const double start = cpu_seconds();
    if (Streamer_InitMovie(&movie, nullptr, 0, movie_path, 1 << 20) != STREAMER_OK) return out;
    const int32_t w = Movie_GetXSize(movie), h = Movie_GetYSize(movie);
    Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video, 0, 0);
    std::vector<uint32_t> surface(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::vector<uint8_t> halves[2];
    const int32_t channels = Movie_GetSoundChannels(movie);
    if (channels > 0) {
        // One chunk of 16-bit sound a half.
        const double chunk_seconds = Movie_GetFramesPerChunk(movie) / Movie_GetFrameRate(movie);
        const int32_t half = (static_cast<int32_t>(Movie_GetSoundRate(movie) * chunk_seconds) * channels * 2 + 3) & ~3;
        Streamer_InitSound(on_half_full, &sound, half, 4, 0, half / 4, channels);
        halves[0].resize(static_cast<size_t>(half));
        halves[1].resize(static_cast<size_t>(half));
        sound->channel->half_buffer[0] = halves[0].data();
        sound->channel->half_buffer[1] = halves[1].data();
    }
    g_next_half = 0;
    g_half_open = false;
    Streamer_InitStreaming(movie, video, sound);
    bool video_done = false, sound_done = sound == nullptr;
    for (int calls = 0; (!video_done || !sound_done) && calls < 1000000; ++calls) {
        if (!sound_done && !g_half_open) {
            g_half_open = true;
            Streamer_SetSoundDecodeMode(sound, g_next_half);
            g_next_half ^= 1;
        }
        const StreamerStatus r =
            Streamer_Stream(movie, video, sound, nullptr, 1, reinterpret_cast<StreamerWord>(surface.data()), w * 4, 0);
        if (r == STREAMER_LAST_FRAME) video_done = true;
        if (r == STREAMER_SOUND_ENDED) sound_done = true;
    }
    out.frames = Movie_GetCurrentFrame(movie);
    Streamer_ShutDownSound(sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
    out.seconds = cpu_seconds() - start;
    return out;
}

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
        const PlayFigures p = play(argv[1]);
        frames = p.frames;
        t_play.push_back(p.seconds);
        t_vpx_sws.push_back(libvpx(ivf, true));
        t_ours.push_back(ours_decode(ivf));
        t_vpx.push_back(libvpx(ivf, false));
    }
    const double play_s = median(t_play), vpx_sws_s = median(t_vpx_sws), ours_s = median(t_ours), vpx_s = median(t_vpx);
    std::printf("%dx%d, %d frames played, %zu VP8 frames; median CPU of %d interleaved runs\n", ivf.width, ivf.height,
                frames, ivf.frames.size(), reps);
    std::printf("  whole play %.1f ms, libvpx + swscale %.1f ms: play / libvpx+swscale = %.3f\n", play_s * 1e3,
                vpx_sws_s * 1e3, play_s / vpx_sws_s);
    std::printf("  decode only: ours %.1f ms, libvpx %.1f ms: ours frames/s / libvpx frames/s = %.3f\n", ours_s * 1e3,
                vpx_s * 1e3, vpx_s / ours_s);
    return 0;
}
