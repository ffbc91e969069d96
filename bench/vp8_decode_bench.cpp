// VP8 decode throughput, one thread, in shown frames per second:
//   Vp8/<size>/Ours     our decoder (kbcodec::vp8)
//   Vp8/<size>/Libvpx   libvpx's VP8 decoder, threads = 1
//   Vp8/<size>/Avcodec  libavcodec's own "vp8" decoder, thread_count = 1
//   Vp8/<size>/OursSwscale  our decoder with libswscale's conversion
// Each pass decodes the whole stream from its key frame and converts every
// shown picture to XRGB8888 (0x00RRGGBB words), the work a player does per
// frame. Ours converts with the decoder library's own row converter where
// the build has it (codec/yuv_output.h), else with libswscale like the
// other two; OursSwscale, there only when both exist, isolates the decoder.
//
// The footage (320x240, 640x480, 1920x1080; 60 frames at 30 fps) is the
// tests' synthetic corpus, encoded once per run by libvpx at a bitrate a
// stream of that size would have.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "codec/vp8/vp8_decoder.h"
#include "vp8/vpx_corpus.h"

#if __has_include("codec/yuv_output.h")
#include "codec/yuv_output.h"
// Set only where the header exists. It settles three things together: which converter OursXrgb
// names, whether the OursSwscale runs are registered, and what the report's ours_conversion line
// says.
#define KINOBEX_BENCH_OWN_CONVERSION 1
#endif

namespace {

// The two constants feed both the encoder settings and the bitrate printed by prepare(), so 60
// frames at 30 fps must stay a true 2 seconds of footage.
constexpr int kFrames = 60;
constexpr int kFps = 30;

// One size's stream, shared by every benchmark of that size. packets and padded run in parallel:
// padded[k] holds the bytes of packets[k] followed by zeros, and the true length is known only
// from packets[k].
struct Footage {
    int width, height, kbps;
    std::vector<kbtest::VpxPacket> packets;
    std::vector<std::vector<uint8_t>> padded;  // the packets with libavcodec's input padding
    // Packets not marked invisible. An invisible packet still has to be decoded, since later
    // frames may refer to it, but it gives no picture and so does not count as a frame.
    int shown = 0;
};

// Benchmarks are registered with pointers to these elements, so the array has to keep its place
// until the last run is over.
Footage g_footage[] = {{320, 240, 400, {}, {}, 0}, {640, 480, 1200, {}, {}, 0}, {1920, 1080, 4500, {}, {}, 0}};

// Encodes the footage the first time a benchmark of its size runs, outside
// the timed loop, so a filtered run encodes only what it decodes.
void prepare(Footage& f) {
    // The library may call a benchmark function several times while it settles on an iteration
    // count, and all decoders of a size share the footage. Without this return, shown and padded
    // would be added to on each call and no longer match packets.
    if (!f.packets.empty()) return;
    kbtest::VpxSettings s;
    s.width = f.width;
    s.height = f.height;
    s.frames = kFrames;
    s.fps = kFps;
    s.bitrate_kbps = f.kbps;
    s.min_q = 2;
    s.max_q = 56;
    s.cpu_used = 2;
    const auto start = std::chrono::steady_clock::now();
    f.packets = kbtest::vpx_encode(s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t bytes = 0;
    for (const kbtest::VpxPacket& p : f.packets) {
        bytes += p.data.size();
        f.shown += p.invisible ? 0 : 1;
        // libavcodec's bit readers may read past the end of a packet, so it requires this many
        // extra bytes, and zeros keep such reads from seeing stray data.
        std::vector<uint8_t> padded(p.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), p.data.data(), p.data.size());
        f.padded.push_back(std::move(padded));
    }
    // The rate is bytes * 8 * fps / frames / 1000: 100000 bytes over 60 frames at 30 fps give 400
    // kbit/s.
    std::fprintf(stderr, "vp8 bench: %dx%d, %zu packets, %.0f kbit/s, encoded in %.1f s\n", f.width, f.height,
                 f.packets.size(), bytes * 8.0 * kFps / kFrames / 1000.0, seconds);
}

// One XRGB8888 surface and libswscale's conversion into it.
class SwscaleXrgb {
public:
    // BGR0 lies in memory as B, G, R, 0, which a little-endian processor reads as the word
    // 0x00RRGGBB. Source and target sizes are equal, so only the chroma planes are scaled up. A
    // failed sws_getContext leaves null, which ok() reports.
    SwscaleXrgb(int width, int height)
        : width_(width),
          height_(height),
          pixels_(static_cast<size_t>(width) * height),
          sws_(sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR0, SWS_BILINEAR,
                              nullptr, nullptr, nullptr)) {}
    ~SwscaleXrgb() { sws_freeContext(sws_); }
    // The destructor frees sws_, so a copy would free the same context twice.
    SwscaleXrgb(const SwscaleXrgb&) = delete;
    SwscaleXrgb& operator=(const SwscaleXrgb&) = delete;
    bool ok() const { return sws_ != nullptr; }
    void convert(const uint8_t* y, const uint8_t* u, const uint8_t* v, ptrdiff_t y_stride, ptrdiff_t uv_stride) {
        const uint8_t* src[3] = {y, u, v};
        const int src_stride[3] = {static_cast<int>(y_stride), static_cast<int>(uv_stride),
                                   static_cast<int>(uv_stride)};
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(pixels_.data())};
        const int dst_stride[1] = {width_ * 4};
        sws_scale(sws_, src, src_stride, 0, height_, dst, dst_stride);
        // Nothing reads the surface afterwards. This makes the compiler treat the pixels as used,
        // so the conversion stays in the timing.
        benchmark::DoNotOptimize(pixels_.data());
    }

private:
    int width_, height_;
    std::vector<uint32_t> pixels_;
    SwsContext* sws_;
};

#ifdef KINOBEX_BENCH_OWN_CONVERSION
// The same surface filled by the decoder library's row converter.
class OwnXrgb {
public:
    // The row function is looked up once here, so the timed loop pays only for the call through
    // the pointer. A null entry makes ok() false.
    OwnXrgb(int width, int height)
        : width_(width),
          height_(height),
          pixels_(static_cast<size_t>(width) * height),
          row_(kbcodec::yuv_rows_best().row[kbcodec::kFormatXrgb8888]) {}
    bool ok() const { return row_ != nullptr; }
    void convert(const uint8_t* y, const uint8_t* u, const uint8_t* v, ptrdiff_t y_stride, ptrdiff_t uv_stride) {
        uint8_t* out = reinterpret_cast<uint8_t*>(pixels_.data());
        // Two luma rows share a chroma row, so 240 rows have chroma rows 0 to 119, and an odd
        // height of 5 has rows 0 to 2.
        const int last_chroma_row = (height_ - 1) / 2;
        // Each luma row gets its own chroma row and the next nearest one: an even row looks up, an
        // odd row down. Row 4 takes 2 and 1, row 5 takes 2 and 3. At the borders the near row is
        // clamped to the own one: row 0 takes 0 twice, and row 239 of 240 takes 119 twice.
        for (int r = 0; r < height_; ++r) {
            // The other chroma row nearest, as the decoder library takes it.
            const int own = r / 2, near = r & 1 ? std::min(own + 1, last_chroma_row) : std::max(own - 1, 0);
            row_(kbcodec::YuvRowIn{y + r * y_stride, u + own * uv_stride, v + own * uv_stride, u + near * uv_stride,
                                   v + near * uv_stride, width_},
                 out + static_cast<size_t>(r) * width_ * 4, width_);
        }
        benchmark::DoNotOptimize(pixels_.data());
    }

private:
    int width_, height_;
    std::vector<uint32_t> pixels_;
    kbcodec::YuvRow row_;
};
using OursXrgb = OwnXrgb;
#else
using OursXrgb = SwscaleXrgb;
#endif

// Call it after the loop, when iterations() is final. One iteration is a whole pass over the
// stream, so the items per second come out as shown frames per second.
void count_frames(benchmark::State& state, const Footage& f) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * f.shown);
    state.counters["frames"] = f.shown;
}

// The decoding is the same for each Xrgb, so two instances differ only by their conversion. The
// decoder works in the caller's memory, which must outlive d, and nothing has to be closed at the
// end.
template <typename Xrgb>
void BM_Ours(benchmark::State& state, Footage* f) {
    namespace vp8 = kbcodec::vp8;
    prepare(*f);
    std::vector<uint8_t> memory(vp8::decoder_bytes(f->width, f->height));
    vp8::Decoder* d = vp8::decoder_init(memory.data(), f->width, f->height);
    Xrgb out(f->width, f->height);
    // An error set before the loop makes it run zero times, so a null decoder is never passed to
    // decode().
    if (!d || !out.ok()) state.SkipWithError("no decoder");
    // The decoder is kept from pass to pass. That works because the stream opens with a key frame,
    // which needs no earlier picture.
    for (auto _ : state) {
        bool failed = false;
        for (const kbtest::VpxPacket& p : f->packets) {
            vp8::FrameInfo info{};
            if (vp8::decode(d, p.data.data(), p.data.size(), &info) != vp8::Status::kDecoded) {
                failed = true;
                break;
            }
            vp8::Planes pic{};
            if (info.shown && vp8::shown_picture(d, &pic)) out.convert(pic.y, pic.u, pic.v, pic.y_stride, pic.uv_stride);
        }
        // SkipWithError does not end a range-based loop that is already running, so the loop must
        // be left by hand.
        if (failed) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    count_frames(state, *f);
}

void BM_Libvpx(benchmark::State& state, Footage* f) {
    prepare(*f);
    vpx_codec_ctx_t dec;
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    const bool opened = vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), &cfg, 0) == VPX_CODEC_OK;
    SwscaleXrgb out(f->width, f->height);
    if (!opened || !out.ok()) state.SkipWithError("no libvpx decoder");
    for (auto _ : state) {
        bool failed = false;
        for (const kbtest::VpxPacket& p : f->packets) {
            // VPX_CODEC_OK is zero, so any other result counts as a failure.
            if (vpx_codec_decode(&dec, p.data.data(), static_cast<unsigned>(p.data.size()), nullptr, 0)) {
                failed = true;
                break;
            }
            // The iterator has to start from null for each packet. The image belongs to the
            // decoder and is valid only until the next decode call, so it is converted on the
            // spot.
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_image_t* img = vpx_codec_get_frame(&dec, &iter))
                out.convert(img->planes[0], img->planes[1], img->planes[2], img->stride[0], img->stride[1]);
        }
        if (failed) {
            state.SkipWithError("libvpx decode failed");
            break;
        }
    }
    if (opened) vpx_codec_destroy(&dec);
    count_frames(state, *f);
}

void BM_Avcodec(benchmark::State& state, Footage* f) {
    prepare(*f);
    const AVCodec* codec = avcodec_find_decoder_by_name("vp8");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwscaleXrgb out(f->width, f->height);
    bool opened = ctx && pkt && frame && out.ok();
    if (opened) {
        // The thread count takes effect when the codec is opened, so it must be set before
        // avcodec_open2.
        ctx->thread_count = 1;
        opened = avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    if (!opened) state.SkipWithError("no libavcodec vp8 decoder");
    for (auto _ : state) {
        bool failed = false;
        for (size_t k = 0; k < f->packets.size() && !failed; ++k) {
            // The packet only borrows the padded buffer: it has no reference-counted owner, so
            // freeing the packet leaves the footage alone. The size passed excludes the padding.
            pkt->data = f->padded[k].data();
            pkt->size = static_cast<int>(f->packets[k].data.size());
            failed = avcodec_send_packet(ctx, pkt) < 0;
            // A nonzero result normally means that the decoder wants the next packet, so it ends
            // this inner loop without counting as a failure.
            while (!failed && avcodec_receive_frame(ctx, frame) == 0) {
                out.convert(frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]);
                av_frame_unref(frame);
            }
        }
        if (failed) {
            state.SkipWithError("libavcodec decode failed");
            break;
        }
    }
    // These three calls accept null pointers, so the same cleanup serves when an allocation or the
    // opening failed.
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    count_frames(state, *f);
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes its own flags out of argv, so whatever is left is a mistyped argument and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef KINOBEX_BENCH_OWN_CONVERSION
    benchmark::AddCustomContext("ours_conversion", "decoder library");
#else
    benchmark::AddCustomContext("ours_conversion", "libswscale");
#endif
    // The loop must go by reference, as &f is kept until the benchmarks run. Nothing is encoded
    // here; that waits for prepare().
    for (Footage& f : g_footage) {
        const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
        benchmark::RegisterBenchmark(("Vp8/" + size + "/Ours").c_str(), BM_Ours<OursXrgb>, &f)
            ->Unit(benchmark::kMillisecond);
#ifdef KINOBEX_BENCH_OWN_CONVERSION
        benchmark::RegisterBenchmark(("Vp8/" + size + "/OursSwscale").c_str(), BM_Ours<SwscaleXrgb>, &f)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark(("Vp8/" + size + "/Libvpx").c_str(), BM_Libvpx, &f)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Vp8/" + size + "/Avcodec").c_str(), BM_Avcodec, &f)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
