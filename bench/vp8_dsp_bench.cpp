// VP8 pixel kernels at every processor level, per call on cache-resident
// data with typical arguments: Kernel/<level>/... with level 0 portable,
// 1 SSE2, 2 SSSE3, 3 AVX2 (codec/cpu.h; skipped where the processor or the
// build lacks it). A level without a kernel of its own for an entry times
// the one it inherits.
//   Sixtap/Bilinear  w x h block, fractions mx = 3, my = 5 (both passes)
//   LoopFilter       a whole 16-pixel luma edge, limits of filter level 32
//   Idct             idct_add of a block with all 16 coefficients
//   Predict16        TM_PRED of a 16x16 luma block
//   FilterMb         every edge of one macroblock (luma and chroma), level 32
//   YuvRow           one 1280-pixel row to XRGB8888, RGB565 or ARGB8888
//                    (codec/yuv_output.h), per level as the kernels
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/cpu.h"
#include "codec/vp8/vp8_dsp.h"
#include "codec/yuv_output.h"

namespace {

using kbcodec::vp8::Dsp;

// Gives null for a level that cannot run here, which each benchmark checks before it touches the
// table.
const Dsp* table(int level) { return kbcodec::vp8::dsp_at(level); }

// A random walk from 128, clamped to 0..255, so neighbouring bytes stay close as in a picture: a
// spread of 6 gives rng() % 13 - 6, steps of -6 to 6. The fixed seed gives each level the same
// data.
std::vector<uint8_t> random_plane(size_t bytes, int spread) {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(bytes);
    int level = 128;
    for (uint8_t& p : v) {
        level += static_cast<int>(rng() % (2 * spread + 1)) - spread;
        level = level < 0 ? 0 : (level > 255 ? 255 : level);
        p = static_cast<uint8_t>(level);
    }
    return v;
}

// Planes of 32 such rows take 2048 bytes, small enough to stay in the first-level cache.
constexpr ptrdiff_t kStride = 64;

template <bool kSixtap>
void Inter(benchmark::State& state) {
    const Dsp* d = table(static_cast<int>(state.range(0)));
    // The return matters: the lines below use d before the loop is reached.
    if (!d) return state.SkipWithError("the processor lacks this level");
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    const std::vector<uint8_t> ref = random_plane(kStride * 32, 6);
    std::vector<uint8_t> dst(16 * 16);
    auto fn = (kSixtap ? d->sixtap : d->bilinear)[kbcodec::vp8::block_width_index(w)];
    for (auto _ : state) {
        // The six-tap filter reads 2 pixels before and 3 after the block in both directions.
        // Starting at row 4, column 4, a 16x16 block reaches rows and columns 2 to 22, inside the
        // 64x32 plane.
        fn(dst.data(), 16, ref.data() + 4 * kStride + 4, kStride, h, 3, 5);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Items are pixels, 256 per call for 16x16, so rates of different block sizes can be compared.
    state.SetItemsProcessed(state.iterations() * w * h);
}

// Levels the processor lacks are registered too, and show up in the report as skipped.
void InterArgs(benchmark::internal::Benchmark* b) {
    for (int level = 0; level < kbcodec::kCpuLevels; ++level)
        for (int s : {16, 8, 4}) b->Args({level, s, s});
}
BENCHMARK(Inter<true>)->Name("Sixtap")->Apply(InterArgs);
BENCHMARK(Inter<false>)->Name("Bilinear")->Apply(InterArgs);

// range(1): 0 mb_edge_v, 1 mb_edge_h, 2 sub_edge_v, 3 sub_edge_h, 4 simple_v, 5 simple_h.
void LoopFilter(benchmark::State& state) {
    const Dsp* d = table(static_cast<int>(state.range(0)));
    if (!d) return state.SkipWithError("the processor lacks this level");
    const int kind = static_cast<int>(state.range(1));
    const std::vector<uint8_t> source = random_plane(kStride * 32, 3);
    std::vector<uint8_t> plane = source;
    // The edge lies 8 rows and 8 columns into the plane because the filters read 4 pixels on
    // either side of it.
    uint8_t* p = plane.data() + 8 * kStride + 8;
    constexpr int kLevel = 32, kInterior = 32, kHev = 2;
    // At level 32 the limits are (32 + 2) * 2 + 32 = 100 for macroblock edges and 32 * 2 + 32 = 96
    // for inner ones.
    constexpr int kMbEdge = (kLevel + 2) * 2 + kInterior, kSubEdge = kLevel * 2 + kInterior;
    for (auto _ : state) {
        switch (kind) {
            case 0:
                d->mb_edge_v(p, kStride, kMbEdge, kInterior, kHev, 16);
                break;
            case 1:
                d->mb_edge_h(p, kStride, kMbEdge, kInterior, kHev, 16);
                break;
            case 2:
                d->sub_edge_v(p, kStride, kSubEdge, kInterior, kHev, 16);
                break;
            case 3:
                d->sub_edge_h(p, kStride, kSubEdge, kInterior, kHev, 16);
                break;
            case 4:
                // The simple filter tests against the edge limit alone, so it takes no interior or
                // hev value.
                d->simple_v(p, kStride, kMbEdge, 16);
                break;
            default:
                d->simple_h(p, kStride, kMbEdge, 16);
                break;
        }
        benchmark::ClobberMemory();
    }
    // Items are positions along the edge, not the pixels read or changed across it.
    state.SetItemsProcessed(state.iterations() * 16);
}
// The levels are written out here, not taken from kCpuLevels, so a new level must be added by
// hand.
BENCHMARK(LoopFilter)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5}});

void Idct(benchmark::State& state) {
    const Dsp* d = table(static_cast<int>(state.range(0)));
    if (!d) return state.SkipWithError("the processor lacks this level");
    int16_t coeffs[16];
    // The values run from -100 to 85 and none is zero: i = 0 gives -100, i = 1 gives -63, i = 6
    // gives 222 % 200 - 100 = -78. A zero would make the block less than full.
    for (int i = 0; i < 16; ++i) coeffs[i] = static_cast<int16_t>((i * 37) % 200 - 100);
    std::vector<uint8_t> block = random_plane(16 * 4, 4);
    for (auto _ : state) {
        d->idct_add(coeffs, block.data(), 16);
        benchmark::ClobberMemory();
    }
}
// DenseRange includes its upper end, hence the - 1.
BENCHMARK(Idct)->DenseRange(0, kbcodec::kCpuLevels - 1);

void Predict16(benchmark::State& state) {
    const Dsp* d = table(static_cast<int>(state.range(0)));
    if (!d) return state.SkipWithError("the processor lacks this level");
    const std::vector<uint8_t> edges = random_plane(64, 8);
    std::vector<uint8_t> dst(16 * 16);
    for (auto _ : state) {
        // TM_PRED needs the corner pixel besides the two edges. The edges start at bytes 1 and 32,
        // so 16 bytes of each (1 to 16 and 32 to 47) stay apart, and byte 0 lies free before the
        // first.
        d->predict_luma16(kbcodec::vp8::TM_PRED, dst.data(), 16, edges.data() + 1, edges.data() + 32, 3);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Predict16)->DenseRange(0, kbcodec::kCpuLevels - 1);

void FilterMb(benchmark::State& state) {
    const Dsp* d = table(static_cast<int>(state.range(0)));
    if (!d) return state.SkipWithError("the processor lacks this level");
    const std::vector<uint8_t> source = random_plane(kStride * 32, 3);
    std::vector<uint8_t> y = source, u = source, v = source;
    constexpr int kLevel = 32, kInterior = 32, kHev = 2;
    const kbcodec::vp8::FilterLimits l = {(kLevel + 2) * 2 + kInterior, kLevel * 2 + kInterior, kInterior, kHev};
    // With all three flags no edge is left out. Filtering the left and top edges also changes
    // pixels outside the macroblock, which is why each plane is entered at row 8, column 8.
    const int edges = kbcodec::vp8::kFilterLeft | kbcodec::vp8::kFilterTop | kbcodec::vp8::kFilterInner;
    for (auto _ : state) {
        d->filter_mb(y.data() + 8 * kStride + 8, u.data() + 8 * kStride + 8, v.data() + 8 * kStride + 8, kStride,
                     kStride, l, edges);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FilterMb)->DenseRange(0, kbcodec::kCpuLevels - 1);

// range(1): the output layout, by its id in codec/output_format.h.
void YuvRow(benchmark::State& state) {
    const kbcodec::YuvRows* rows = kbcodec::yuv_rows_at(static_cast<int>(state.range(0)));
    if (!rows) return state.SkipWithError("the processor lacks this level");
    constexpr int kWidth = 1280;
    // Chroma has half the width, 640 samples. The generator restarts from the same seed on each
    // call, so only the different spreads, 21 and 22 against 20, make the near rows differ from
    // the own ones.
    const std::vector<uint8_t> y = random_plane(kWidth, 20), u = random_plane(kWidth / 2, 20),
                               v = random_plane(kWidth / 2, 20), u_near = random_plane(kWidth / 2, 21),
                               v_near = random_plane(kWidth / 2, 22);
    // Sized for 4 bytes per pixel, the widest layout here; RGB565 fills only half.
    std::vector<uint8_t> out(kWidth * 4);
    const kbcodec::YuvRowIn in = {y.data(), u.data(), v.data(), u_near.data(), v_near.data(), kWidth};
    const kbcodec::YuvRow row = rows->row[state.range(1)];
    for (auto _ : state) {
        row(in, out.data(), kWidth);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth);
}
// The layouts come from kOutputFormats, and each id doubles as the index into rows->row, so a new
// entry there is timed without a change here.
void YuvRowArgs(benchmark::internal::Benchmark* b) {
    for (int level = 0; level < kbcodec::kCpuLevels; ++level)
        for (const kbcodec::OutputFormatInfo& f : kbcodec::kOutputFormats) b->Args({level, f.id});
}
BENCHMARK(YuvRow)->Apply(YuvRowArgs);

}  // namespace

BENCHMARK_MAIN();
