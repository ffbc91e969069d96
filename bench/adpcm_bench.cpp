// ADPCM decode throughput of a long stored sound (5 minutes at 22050 Hz), in
// samples per second:
//   Library/*     adpcm_decode_mono / _stereo, one call per 4096-byte step
//   DecodeStep/*  decode_sound_step on a SoundChannel, as the sound feed
//                 calls it (441 bytes: one 25 fps frame of mono sound; 4096)
//   Avcodec       libavcodec's adpcm_ima_wav on an IMA ADPCM WAV block
//                 stream of the same length (a throughput reference only:
//                 the two bitstreams differ in detail)
//   Memcpy        copying the same output bytes from stored PCM, what a raw
//                 sound channel does
// The library's output goes into two 16 KB halves in turn, as a host's
// would; libavcodec's stays in its own pooled frames. Both are cache-resident.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kinobex.h"
#include "sound/adpcm.h"
#include "sound/sound_feed.h"

#ifdef KINOBEX_BENCH_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#endif

namespace {

constexpr int32_t kRate = 22050;
constexpr int32_t kSeconds = 300;
constexpr int32_t kHalfBytes = 16384;
constexpr int32_t kStepBytes = kHalfBytes / 4;  // input bytes that fill one half

// Input bytes of the stored sound: two codes per byte, one sample each.
int32_t stored_bytes(int channels) { return kRate * kSeconds * channels / 2; }

const std::vector<uint8_t>& stored_sound(int channels) {
    static std::vector<uint8_t> sound[2];
    std::vector<uint8_t>& s = sound[channels > 1 ? 1 : 0];
    if (s.empty()) {
        std::mt19937 rng(uint32_t(channels) * 7919u);
        s.resize(size_t(stored_bytes(channels)));
        for (uint8_t& b : s) b = uint8_t(rng());
    }
    return s;
}

struct Halves {
    alignas(64) uint8_t bytes[2][kHalfBytes];
};
Halves g_halves;

void count_samples(benchmark::State& state, int64_t samples_per_pass) {
    state.SetItemsProcessed(int64_t(state.iterations()) * samples_per_pass);
    state.counters["samples"] = double(samples_per_pass);
}

// ---- The library --------------------------------------------------------------

template <bool kStereo>
void BM_Library(benchmark::State& state) {
    const std::vector<uint8_t>& in = stored_sound(kStereo ? 2 : 1);
    const int32_t total = int32_t(in.size());
    for (auto _ : state) {
        int half = 0;
        for (int32_t at = 0; at < total; at += kStepBytes, half ^= 1) {
            const int32_t n = total - at < kStepBytes ? total - at : kStepBytes;
            if (kStereo)
                adpcm_decode_stereo(in.data() + at, g_halves.bytes[half], n);
            else
                adpcm_decode_mono(in.data() + at, g_halves.bytes[half], n);
        }
        benchmark::ClobberMemory();
    }
    count_samples(state, int64_t(total) * 2);
}

// The sound feed's decode step: the channel's words say what to decode.
template <bool kStereo>
void BM_DecodeStep(benchmark::State& state) {
    const std::vector<uint8_t>& in = stored_sound(kStereo ? 2 : 1);
    const int32_t total = int32_t(in.size());
    const int32_t step = int32_t(state.range(0));
    SoundChannel channel{};
    channel.channels = kStereo ? 2 : 1;
    channel.out_per_in = 4;
    channel.half_size = kHalfBytes;
    channel.half_buffer[0] = g_halves.bytes[0];
    channel.half_buffer[1] = g_halves.bytes[1];
    SoundHandle handle{&channel, 0};
    for (auto _ : state) {
        int half = 0;
        int32_t half_left = kHalfBytes;
        channel.out_ptr = channel.half_buffer[0];
        for (int32_t at = 0; at < total;) {
            int32_t n = total - at < step ? total - at : step;
            if (n * 4 > half_left) n = half_left / 4;
            channel.decode_bytes = n;
            channel.in_ptr = in.data() + at;
            decode_sound_step(&handle);
            at += n;
            channel.out_ptr += n * 4;
            half_left -= n * 4;
            if (half_left == 0) {
                half ^= 1;
                channel.out_ptr = channel.half_buffer[half];
                half_left = kHalfBytes;
            }
        }
        benchmark::ClobberMemory();
    }
    count_samples(state, int64_t(total) * 2);
}

// ---- A plain copy of the output bytes ----------------------------------------

template <bool kStereo>
void BM_Memcpy(benchmark::State& state) {
    static std::vector<uint8_t> pcm;
    const int64_t out_bytes = int64_t(stored_bytes(kStereo ? 2 : 1)) * 4;
    if (int64_t(pcm.size()) != out_bytes) pcm.assign(size_t(out_bytes), 0x35);
    for (auto _ : state) {
        int half = 0;
        for (int64_t at = 0; at < out_bytes; at += kHalfBytes, half ^= 1) {
            const int64_t n = out_bytes - at < kHalfBytes ? out_bytes - at : kHalfBytes;
            std::memcpy(g_halves.bytes[half], pcm.data() + at, size_t(n));
        }
        benchmark::ClobberMemory();
    }
    count_samples(state, out_bytes / 2);
}

// ---- libavcodec's IMA ADPCM WAV decoder --------------------------------------

#ifdef KINOBEX_BENCH_AVCODEC
constexpr int kBlockPerChannel = 2048;  // block_align / channels

// A valid IMA ADPCM WAV block stream of about the same number of samples:
// each block a 4-byte header per channel (predictor, index 0..88, 0), then
// the codes in groups of 4 bytes per channel.
struct AvcodecStream {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    std::vector<AVPacket*> packets;
    int64_t samples = 0;  // all channels

    explicit AvcodecStream(int channels) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV);
        if (!codec) return;
        ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = kRate;
        av_channel_layout_default(&ctx->ch_layout, channels);
        ctx->block_align = kBlockPerChannel * channels;
        ctx->bits_per_coded_sample = 4;
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            avcodec_free_context(&ctx);
            return;
        }
        frame = av_frame_alloc();
        const int64_t per_block = 1 + (kBlockPerChannel - 4) * 2;  // samples per channel
        const int64_t want = int64_t(kRate) * kSeconds;
        std::mt19937 rng(uint32_t(channels) * 104729u);
        for (int64_t have = 0; have < want; have += per_block) {
            AVPacket* p = av_packet_alloc();
            av_new_packet(p, ctx->block_align);
            for (int c = 0; c < channels; ++c) {
                uint8_t* h = p->data + 4 * c;
                const uint16_t predictor = uint16_t(rng());
                h[0] = uint8_t(predictor);
                h[1] = uint8_t(predictor >> 8);
                h[2] = uint8_t(rng() % 89);
                h[3] = 0;
            }
            for (int i = 4 * channels; i < ctx->block_align; ++i) p->data[i] = uint8_t(rng());
            packets.push_back(p);
        }
    }
    ~AvcodecStream() {
        for (AVPacket*& p : packets) av_packet_free(&p);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }

    // Decodes every block; returns the samples produced (all channels).
    int64_t decode_all() {
        int64_t out = 0;
        for (AVPacket* p : packets) {
            if (avcodec_send_packet(ctx, p) < 0) return -1;
            while (avcodec_receive_frame(ctx, frame) == 0) {
                out += int64_t(frame->nb_samples) * frame->ch_layout.nb_channels;
                // The samples stay in the decoder's own (pooled) frame buffer: no
                // copy is charged to the reference.
                benchmark::DoNotOptimize(frame->extended_data[0][0]);
            }
        }
        return out;
    }
};

template <int kChannels>
void BM_Avcodec(benchmark::State& state) {
    static AvcodecStream stream(kChannels);
    if (!stream.ctx) {
        state.SkipWithError("libavcodec has no usable adpcm_ima_wav decoder");
        return;
    }
    int64_t samples = 0;
    for (auto _ : state) {
        samples = stream.decode_all();
        if (samples < 0) {
            state.SkipWithError("libavcodec refused a packet");
            return;
        }
        benchmark::ClobberMemory();
    }
    count_samples(state, samples);
}
#endif

}  // namespace

BENCHMARK_TEMPLATE(BM_Library, false)->Name("Adpcm/Mono/Library")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DecodeStep, false)->Name("Adpcm/Mono/DecodeStep")->Arg(441)->Arg(kStepBytes)->Unit(benchmark::kMillisecond);
#ifdef KINOBEX_BENCH_AVCODEC
BENCHMARK_TEMPLATE(BM_Avcodec, 1)->Name("Adpcm/Mono/Avcodec")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_Memcpy, false)->Name("Adpcm/Mono/Memcpy")->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_Library, true)->Name("Adpcm/Stereo/Library")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DecodeStep, true)->Name("Adpcm/Stereo/DecodeStep")->Arg(441)->Arg(kStepBytes)->Unit(benchmark::kMillisecond);
#ifdef KINOBEX_BENCH_AVCODEC
BENCHMARK_TEMPLATE(BM_Avcodec, 2)->Name("Adpcm/Stereo/Avcodec")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_Memcpy, true)->Name("Adpcm/Stereo/Memcpy")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
