// Damage runs: how many intact frames after one damaged frame each decoder
// refuses, ours against libvpx's (threads = 1). Each run flips one bit of
// one inter frame of a libvpx stream of the tests' synthetic footage and
// decodes the whole stream; a frame counts as refused when the decoder
// returns an error for it. The runs are grouped by where the bit lies: the
// frame tag, the first partition (the header and the modes) or the token
// partitions, since only the first two can spoil what later frames are
// read with.
//
//   kinobex_vp8_damage_runs [bit stride, default 7]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "codec/vp8/vp8_decoder.h"
#include "vp8/vpx_corpus.h"

namespace {

namespace vp8 = kbcodec::vp8;

struct Stream {
    const char* name;
    int width, height, frames, partitions, kbps;
};

const Stream kStreams[] = {
    {"176x144", 176, 144, 30, 1, 0},
    {"176x144, 4 partitions", 176, 144, 30, 4, 0},
    {"320x240, 400 kbit/s", 320, 240, 30, 1, 400},
};

enum Region { kTag, kFirstPartition, kTokens, kRegions };
const char* const kRegionNames[kRegions] = {"tag", "first partition", "token partitions"};

struct Tally {
    long runs = 0;
    long damaged_refused_ours = 0, damaged_refused_libvpx = 0;
    long later_ours = 0, later_libvpx = 0, later_frames = 0;
};

// Decodes the stream with `packets[target]` bit-flipped; adds what each
// decoder refused.
void run(const Stream& s, const std::vector<kbtest::VpxPacket>& packets, size_t target, size_t bit, Tally& t) {
    std::vector<uint8_t> memory(vp8::decoder_bytes(s.width, s.height));
    vp8::Decoder* ours = vp8::decoder_init(memory.data(), s.width, s.height);
    vpx_codec_ctx_t libvpx;
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    if (!ours || vpx_codec_dec_init(&libvpx, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
        std::fprintf(stderr, "no decoder\n");
        std::exit(1);
    }
    for (size_t k = 0; k < packets.size(); ++k) {
        std::vector<uint8_t> p = packets[k].data;
        if (k == target) p[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        vp8::FrameInfo info{};
        const bool ours_ok = vp8::decode(ours, p.data(), p.size(), &info) == vp8::Status::kDecoded;
        const bool libvpx_ok =
            vpx_codec_decode(&libvpx, p.data(), static_cast<unsigned>(p.size()), nullptr, 0) == VPX_CODEC_OK;
        vpx_codec_iter_t iter = nullptr;
        while (vpx_codec_get_frame(&libvpx, &iter)) {
        }
        if (k == target) {
            t.damaged_refused_ours += !ours_ok;
            t.damaged_refused_libvpx += !libvpx_ok;
        } else if (k > target) {
            t.later_ours += !ours_ok;
            t.later_libvpx += !libvpx_ok;
            ++t.later_frames;
        }
    }
    vpx_codec_destroy(&libvpx);
    ++t.runs;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t stride = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 7;
    std::printf("%-24s %-17s %6s %14s %14s %24s\n", "stream", "bit in", "runs", "damaged: ours", "libvpx",
                "later refused: ours / libvpx (of)");
    for (const Stream& s : kStreams) {
        kbtest::VpxSettings settings;
        settings.width = s.width;
        settings.height = s.height;
        settings.frames = s.frames;
        settings.seed = 3;
        settings.cpu_used = 1;
        settings.token_partitions = s.partitions;
        settings.bitrate_kbps = s.kbps;
        const std::vector<kbtest::VpxPacket> packets = kbtest::vpx_encode(settings);
        Tally tally[kRegions];
        // Inter frames early, in the middle and late in the stream.
        for (size_t target : {size_t{1}, packets.size() / 2, packets.size() - 3}) {
            const std::vector<uint8_t>& f = packets[target].data;
            if (packets[target].key || f.size() < 3) continue;
            const size_t first_end = kbtest::first_partition_end(f);
            for (size_t bit = target % stride; bit < f.size() * 8; bit += stride) {
                const size_t byte = bit / 8;
                const Region r = byte < 3 ? kTag : (byte < first_end ? kFirstPartition : kTokens);
                run(s, packets, target, bit, tally[r]);
            }
        }
        for (int r = 0; r < kRegions; ++r) {
            const Tally& t = tally[r];
            std::printf("%-24s %-17s %6ld %14ld %14ld %12ld / %ld (%ld)\n", s.name, kRegionNames[r], t.runs,
                        t.damaged_refused_ours, t.damaged_refused_libvpx, t.later_ours, t.later_libvpx, t.later_frames);
        }
    }
    return 0;
}
