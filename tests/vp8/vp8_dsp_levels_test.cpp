// The kernels of every processor level this machine has give the portable
// kernels' output, pixel for pixel, on random inputs for every mode,
// fraction, block size and filter limit. The inputs sit in buffers exactly
// as large as the pixels a kernel may read, so the sanitizer build also
// catches a read or write past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/cpu.h"
#include "codec/vp8/vp8_dsp.h"

namespace {

using kbcodec::vp8::Dsp;

// A seeded source of test inputs. Each draw advances the one engine, so adding, removing or moving
// a draw changes every input after it in the same run.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Both ends are included, and lo must not exceed hi.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    uint8_t pixel() { return static_cast<uint8_t>(range(0, 255)); }
    // Pixels around a level with some spread, so filters and clamps act.
    void fill(std::vector<uint8_t>& v) {
        const int kind = range(0, 3);
        // About half the time the spread is 0 to 8, which gives nearly flat pixels; otherwise it
        // is 255, which pushes many values into the clamp at 0 or 255. One fill in four ignores
        // both and draws each pixel evenly.
        const int level = range(0, 255), spread = range(0, 1) ? range(0, 8) : 255;
        for (uint8_t& p : v) p = kind == 0 ? pixel() : clamp(level + range(-spread, spread));
    }
    // Saturates where a plain cast would wrap: 260 becomes 255, not 4, and -3 becomes 0, not 253.
    static uint8_t clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

private:
    std::mt19937 engine_;
};

// One kernel family: runs it from both tables on the same random inputs and
// reports the first input where they differ.
struct KernelCase {
    const char* name;
    // The first table is the reference and the second the one under test. The function returns
    // void because the ASSERT macros return from it, which ends the family at its first mismatch.
    void (*run)(const Dsp& a, const Dsp& b, Random& rnd);
};

void idct_add(const Dsp& a, const Dsp& b, Random& rnd) {
    for (int iter = 0; iter < 20000; ++iter) {
        int16_t coeffs[16];
        // Small values as real blocks have, and the whole 16-bit range where
        // the intermediates wrap.
        const int limit = iter % 3 == 0 ? 32767 : (iter % 3 == 1 ? 2048 : 64);
        // The comparison adds one to the lower bound for the widest limit alone, so that range is
        // -32768 to 32767 while the others stay symmetric, such as -64 to 64.
        for (int16_t& c : coeffs) c = static_cast<int16_t>(rnd.range(-limit - (limit == 32767), limit));
        // Every fifth block keeps its DC coefficient alone. Five and three share no factor, so
        // these blocks meet all three limits: iteration 0 has 32767, 5 has 64 and 10 has 2048.
        if (iter % 5 == 0)
            for (int i = 1; i < 16; ++i) coeffs[i] = 0;
        // Sixteen bytes at stride 4 are exactly one 4x4 block. Both tables start from equal
        // copies, because the kernel adds to the pixels already there.
        std::vector<uint8_t> pa(16);
        rnd.fill(pa);
        std::vector<uint8_t> pb(pa);
        a.idct_add(coeffs, pa.data(), 4);
        b.idct_add(coeffs, pb.data(), 4);
        ASSERT_EQ(pa, pb) << "iteration " << iter;
    }
}

void idct_dc_add(const Dsp& a, const Dsp& b, Random& rnd) {
    // The counter is an int, since an int16_t could not pass 32767 to end the loop. The last value
    // tried is 32766. A step of 7 shares no factor with 8, so the values reach every remainder of
    // the transform's division by 8.
    for (int dc = -32768; dc <= 32767; dc += 7) {
        std::vector<uint8_t> pa(16);
        rnd.fill(pa);
        std::vector<uint8_t> pb(pa);
        a.idct_dc_add(static_cast<int16_t>(dc), pa.data(), 4);
        b.idct_dc_add(static_cast<int16_t>(dc), pb.data(), 4);
        ASSERT_EQ(pa, pb) << "dc " << dc;
    }
}

void iwht(const Dsp& a, const Dsp& b, Random& rnd) {
    for (int iter = 0; iter < 5000; ++iter) {
        int16_t in[16], oa[16], ob[16];
        // Odd iterations use nearly the whole 16-bit range and even ones a moderate one, so both
        // large and ordinary sums are compared.
        const int limit = iter % 2 ? 32767 : 4096;
        for (int16_t& c : in) c = static_cast<int16_t>(rnd.range(-limit, limit));
        a.iwht(in, oa);
        b.iwht(in, ob);
        // Compares all 32 bytes of the two outputs, so a coefficient that a kernel leaves
        // unwritten is likely to show as a difference.
        ASSERT_EQ(0, std::memcmp(oa, ob, sizeof oa)) << "iteration " << iter;
    }
}

template <int kSize, void (*Dsp::*kFn)(int, uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*, int)>
void predict_block(const Dsp& a, const Dsp& b, Random& rnd) {
    // Three spare columns follow each row. They hold random pixels and are compared with the rest,
    // so a kernel that writes past the block's width fails even though it stays inside the buffer.
    constexpr int kStride = kSize + 3;
    for (int mode = kbcodec::vp8::DC_PRED; mode <= kbcodec::vp8::TM_PRED; ++mode)
        for (int edges = 0; edges < 4; ++edges)
            for (int iter = 0; iter < 200; ++iter) {
                // The row above has one extra pixel in front: the kernel gets above + 1, so index
                // -1 is the corner that TM_PRED uses. For the 16-pixel block that makes 17 bytes.
                std::vector<uint8_t> above(kSize + 1), left(kSize), da(kSize * kStride);
                rnd.fill(above);
                rnd.fill(left);
                rnd.fill(da);
                std::vector<uint8_t> db(da);
                (a.*kFn)(mode, da.data(), kStride, above.data() + 1, left.data(), edges);
                (b.*kFn)(mode, db.data(), kStride, above.data() + 1, left.data(), edges);
                ASSERT_EQ(da, db) << "mode " << mode << " edges " << edges << " iteration " << iter;
            }
}

void predict_sub4(const Dsp& a, const Dsp& b, Random& rnd) {
    for (int mode = 0; mode < kbcodec::vp8::kSubblockModes; ++mode)
        for (int iter = 0; iter < 500; ++iter) {
            // Nine pixels above are the corner, the four over the block and the four above and to
            // the right, which some subblock modes read. The destination has two spare columns per
            // row to reveal stray writes.
            std::vector<uint8_t> above(9), left(4), da(4 * 6);
            rnd.fill(above);
            rnd.fill(left);
            rnd.fill(da);
            std::vector<uint8_t> db(da);
            a.predict_sub4(mode, da.data(), 6, above.data() + 1, left.data());
            b.predict_sub4(mode, db.data(), 6, above.data() + 1, left.data());
            ASSERT_EQ(da, db) << "mode " << mode << " iteration " << iter;
        }
}

// The reference holds exactly the rows and columns the filter may read:
// `before` ahead of the block and `after` past it in each direction.
template <kbcodec::vp8::InterPredict (Dsp::*kFn)[kbcodec::vp8::kBlockWidths], int kBefore, int kAfter>
void predict_inter(const Dsp& a, const Dsp& b, Random& rnd) {
    for (int w : {16, 8, 4})
        for (int h : {16, 8, 4, 1})
            for (int mx = 0; mx < 8; ++mx)
                for (int my = 0; my < 8; ++my)
                    for (int iter = 0; iter < 12; ++iter) {
                        // For a 16x16 block with 2 before and 3 after, the reference is 21 by 21
                        // pixels.
                        const int ref_stride = w + kBefore + kAfter;
                        std::vector<uint8_t> ref(static_cast<size_t>(ref_stride) * (h + kBefore + kAfter));
                        rnd.fill(ref);
                        // Skips the leading rows and columns to reach the block itself: 2 * 21 + 2
                        // = 44 in the 16-wide six-tap case, and 0 for bilinear, which has nothing
                        // ahead of the block.
                        const uint8_t* at = ref.data() + kBefore * ref_stride + kBefore;
                        const int dst_stride = w + 5;
                        std::vector<uint8_t> da(static_cast<size_t>(dst_stride) * h);
                        rnd.fill(da);
                        std::vector<uint8_t> db(da);
                        // The tables keep one kernel per block width, so the width picks the entry
                        // while height and fractions are passed as arguments.
                        const int k = kbcodec::vp8::block_width_index(w);
                        (a.*kFn)[k](da.data(), dst_stride, at, ref_stride, h, mx, my);
                        (b.*kFn)[k](db.data(), dst_stride, at, ref_stride, h, mx, my);
                        ASSERT_EQ(da, db) << w << "x" << h << " mx " << mx << " my " << my << " iteration " << iter;
                    }
}

// The limits the decoder derives from every filter level and sharpness
// (with each hev threshold), random ones in the byte range, and some beyond.
struct FilterLimits {
    // Two edge limits, one for macroblock edges and one for the subblock edges inside, with the
    // interior limit and hev threshold they share.
    int mb_edge, sub_edge, interior, hev;
};

// Gives 64 * 8 * 4 = 2048 derived sets, then 500 random ones, then 9 * 5 * 4 = 180 extreme ones:
// 2728 in all. The random part draws from rnd, so this call also moves on the pixels that follow.
std::vector<FilterLimits> all_limits(Random& rnd) {
    std::vector<FilterLimits> out;
    for (int level = 0; level < 64; ++level)
        for (int sharpness = 0; sharpness < 8; ++sharpness) {
            // Level 40 with sharpness 5 gives 40 >> 2 = 10, cut to 9 - 5 = 4. The macroblock limit
            // is then 42 * 2 + 4 = 88 and the subblock limit 40 * 2 + 4 = 84.
            int interior = level;
            if (sharpness) {
                interior >>= sharpness > 4 ? 2 : 1;
                if (interior > 9 - sharpness) interior = 9 - sharpness;
            }
            // Reached by level 0, and by level 1 once a sharpness shifts it to zero.
            if (!interior) interior = 1;
            for (int hev = 0; hev <= 3; ++hev)
                out.push_back({(level + 2) * 2 + interior, level * 2 + interior, interior, hev});
        }
    // The derived edge limits end at 65 * 2 + 63 = 193, so these go on above them.
    for (int i = 0; i < 500; ++i)
        out.push_back({rnd.range(0, 254), rnd.range(0, 254), rnd.range(0, 255), rnd.range(0, 255)});
    // No stream gives these, but the kernels take any int.
    for (int edge : {-1, 100, 254, 255, 256, 300, 382, 383, 1000})
        for (int interior : {-1, 0, 255, 256, 300})
            for (int hev : {-1, 0, 255, 256}) out.push_back({edge, edge, interior, hev});
    return out;
}

// Segments that straddle the edge with a step of random height and noise
// of random size, so every branch of the filters is taken.
void fill_segments(Random& rnd, uint8_t* first, ptrdiff_t along, ptrdiff_t across, int count) {
    // Each segment is eight pixels across the edge, from -4 to 3, with the step added from 0 on.
    // The two strides let one routine serve both directions: `along` moves to the next segment and
    // `across` over the edge, so the caller swaps them to turn the edge.
    for (int i = 0; i < count; ++i) {
        // One step in four may span the full range, which tends to exceed the limits and leave the
        // filter idle; the rest stay within 60, where the limits decide.
        const int level = rnd.range(0, 255), step = rnd.range(0, 3) == 0 ? rnd.range(-255, 255) : rnd.range(-60, 60);
        const int noise = rnd.range(0, 3) == 0 ? rnd.range(0, 40) : rnd.range(0, 4);
        for (int k = -4; k < 4; ++k)
            first[i * along + k * across] = Random::clamp(level + (k >= 0 ? step : 0) + rnd.range(-noise, noise));
    }
}

// Chosen at compile time, so each kind becomes a plain function that fits the kernel table.
enum class LoopKind { kMacroblock, kSubblock, kSimple };

template <LoopKind kKind>
void loop_filter(const Dsp& a, const Dsp& b, Random& rnd) {
    const std::vector<FilterLimits> limits = all_limits(rnd);
    for (int count : {16, 8})
        for (bool vertical_edge : {true, false})
            for (const FilterLimits& l : limits)
                for (int iter = 0; iter < 2; ++iter) {
                    // A vertical edge: count rows of p[-4..3]; a horizontal
                    // one: rows -4..3 of count pixels. Nothing more.
                    const ptrdiff_t stride = vertical_edge ? 8 : count;
                    // Eight pixels across for each of the count positions, whichever way the edge
                    // runs. The edge pointer then sits 4 columns or 4 rows in, leaving four pixels
                    // on each side.
                    std::vector<uint8_t> pa(8 * static_cast<size_t>(count));
                    uint8_t* edge_a = pa.data() + (vertical_edge ? 4 : 4 * stride);
                    fill_segments(rnd, edge_a, vertical_edge ? stride : 1, vertical_edge ? 1 : stride, count);
                    std::vector<uint8_t> pb(pa);
                    // The same offset into the copy, so both kernels filter the same edge.
                    uint8_t* edge_b = pb.data() + (edge_a - pa.data());
                    const int edge = kKind == LoopKind::kMacroblock ? l.mb_edge : l.sub_edge;
                    if (kKind == LoopKind::kMacroblock) {
                        (vertical_edge ? a.mb_edge_v : a.mb_edge_h)(edge_a, stride, edge, l.interior, l.hev, count);
                        (vertical_edge ? b.mb_edge_v : b.mb_edge_h)(edge_b, stride, edge, l.interior, l.hev, count);
                    } else if (kKind == LoopKind::kSubblock) {
                        (vertical_edge ? a.sub_edge_v : a.sub_edge_h)(edge_a, stride, edge, l.interior, l.hev, count);
                        (vertical_edge ? b.sub_edge_v : b.sub_edge_h)(edge_b, stride, edge, l.interior, l.hev, count);
                    } else {
                        (vertical_edge ? a.simple_v : a.simple_h)(edge_a, stride, l.mb_edge, count);
                        (vertical_edge ? b.simple_v : b.simple_h)(edge_b, stride, l.mb_edge, count);
                    }
                    ASSERT_EQ(pa, pb) << (vertical_edge ? "vertical" : "horizontal") << " edge, count " << count
                                      << ", limits " << edge << " " << l.interior << " " << l.hev;
                }
}

// The chroma pair kernels: both tables agree, and each plane comes out as
// the one-plane kernel with count 8 leaves it.
template <LoopKind kKind>
void loop_filter_uv(const Dsp& a, const Dsp& b, Random& rnd) {
    using PairFn = void (*)(uint8_t*, uint8_t*, ptrdiff_t, int, int, int);
    using OneFn = void (*)(uint8_t*, ptrdiff_t, int, int, int, int);
    const std::vector<FilterLimits> limits = all_limits(rnd);
    constexpr ptrdiff_t kStride = 8;  // 8 x 8 pixels around either kind of edge
    for (bool vertical_edge : {true, false})
        for (const FilterLimits& l : limits)
            for (int iter = 0; iter < 2; ++iter) {
                const bool mb = kKind == LoopKind::kMacroblock;
                const PairFn pair_a = mb ? (vertical_edge ? a.mb_edge_uv_v : a.mb_edge_uv_h)
                                         : (vertical_edge ? a.sub_edge_uv_v : a.sub_edge_uv_h);
                const PairFn pair_b = mb ? (vertical_edge ? b.mb_edge_uv_v : b.mb_edge_uv_h)
                                         : (vertical_edge ? b.sub_edge_uv_v : b.sub_edge_uv_h);
                // Taken from the first table, so the pair kernels are held to the portable
                // one-plane result.
                const OneFn one =
                    mb ? (vertical_edge ? a.mb_edge_v : a.mb_edge_h) : (vertical_edge ? a.sub_edge_v : a.sub_edge_h);
                const ptrdiff_t offset = vertical_edge ? 4 : 4 * kStride;
                // The planes are filled separately, so a kernel that swaps them or filters one
                // twice gives a difference.
                std::vector<uint8_t> u(64), v(64);
                fill_segments(rnd, u.data() + offset, vertical_edge ? kStride : 1, vertical_edge ? 1 : kStride, 8);
                fill_segments(rnd, v.data() + offset, vertical_edge ? kStride : 1, vertical_edge ? 1 : kStride, 8);
                // Three copies of each plane, because the kernels work in place and each must
                // start from unfiltered pixels.
                std::vector<uint8_t> ua(u), va(v), ub(u), vb(v), u1(u), v1(v);
                const int edge = mb ? l.mb_edge : l.sub_edge;
                pair_a(ua.data() + offset, va.data() + offset, kStride, edge, l.interior, l.hev);
                pair_b(ub.data() + offset, vb.data() + offset, kStride, edge, l.interior, l.hev);
                one(u1.data() + offset, kStride, edge, l.interior, l.hev, 8);
                one(v1.data() + offset, kStride, edge, l.interior, l.hev, 8);
                // A lambda, so the text is built only when an assertion fails; these loops pass
                // far too often to format it each time.
                const auto where = [&] {
                    return std::string(vertical_edge ? "vertical" : "horizontal") + " edge, limits " +
                           std::to_string(edge) + " " + std::to_string(l.interior) + " " + std::to_string(l.hev);
                };
                ASSERT_EQ(ua, ub) << "u, " << where();
                ASSERT_EQ(va, vb) << "v, " << where();
                ASSERT_EQ(ua, u1) << "u against one plane, " << where();
                ASSERT_EQ(va, v1) << "v against one plane, " << where();
            }
}

// A whole macroblock's edges, every combination of them, on a plane that
// holds the macroblock and the 4 columns and rows before it and nothing
// more: the pixels straddle the edges in steps, so each filter acts.
template <bool kSimple>
void filter_mb(const Dsp& a, const Dsp& b, Random& rnd) {
    const std::vector<FilterLimits> limits = all_limits(rnd);
    constexpr int kYSide = 20, kUvSide = 12;  // 4 + 16, 4 + 8
    for (int edges = 0; edges < 8; ++edges)
        for (size_t k = 0; k < limits.size(); k += 3) {
            // Every third set keeps the run short. The derived sets cycle through four hev values,
            // and since 3 and 4 share no factor, all four still come up: 0, 3, 2, 1.
            const FilterLimits& l = limits[k];
            std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(kYSide * kYSide),
                                              std::vector<uint8_t>(kUvSide * kUvSide),
                                              std::vector<uint8_t>(kUvSide * kUvSide)};
            for (int p = 0; p < 3; ++p) {
                const int side = p ? kUvSide : kYSide;
                // The plane is a checkerboard of 4x4 cells. Cells with an odd sum of cell row and
                // column get an extra swing of up to 30 per pixel, so the texture changes at the
                // lines where macroblock and subblock edges lie.
                const int level = rnd.range(0, 255), noise = rnd.range(0, 3) == 0 ? 40 : 3;
                for (int r = 0; r < side; ++r)
                    for (int c = 0; c < side; ++c)
                        planes[p][static_cast<size_t>(r * side + c)] = Random::clamp(
                            level + ((r / 4 + c / 4) % 2) * rnd.range(-30, 30) + rnd.range(-noise, noise));
            }
            std::vector<uint8_t> pb[3] = {planes[0], planes[1], planes[2]};
            // The local limits type has the same name as the decoder's, hence the full
            // qualification. The values are passed by position, so the order must match the
            // decoder's fields.
            const kbcodec::vp8::FilterLimits fl = {l.mb_edge, l.sub_edge, l.interior, l.hev};
            // The macroblock's first pixel, past 4 rows and 4 columns: 4 * 20 + 4 = 84 in luma and
            // 4 * 12 + 4 = 52 in chroma.
            uint8_t* ya = planes[0].data() + 4 * kYSide + 4;
            uint8_t* yb = pb[0].data() + 4 * kYSide + 4;
            if (kSimple) {
                // The simple filter takes the luma plane alone, so in this mode the chroma copies
                // are expected to stay as they were filled.
                a.filter_mb_simple(ya, kYSide, fl, edges);
                b.filter_mb_simple(yb, kYSide, fl, edges);
            } else {
                a.filter_mb(ya, planes[1].data() + 4 * kUvSide + 4, planes[2].data() + 4 * kUvSide + 4, kYSide, kUvSide,
                            fl, edges);
                b.filter_mb(yb, pb[1].data() + 4 * kUvSide + 4, pb[2].data() + 4 * kUvSide + 4, kYSide, kUvSide, fl,
                            edges);
            }
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(planes[p], pb[p]) << "plane " << p << ", edges " << edges << ", limits " << l.mb_edge << " "
                                            << l.sub_edge << " " << l.interior << " " << l.hev;
        }
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores. The two numbers for the inter predictors are the pixels read before and after the
// block: 2 and 3 for six taps, 0 and 1 for bilinear.
const KernelCase kKernels[] = {
    {"idct_add", idct_add},
    {"idct_dc_add", idct_dc_add},
    {"iwht", iwht},
    {"predict_luma16", predict_block<16, &Dsp::predict_luma16>},
    {"predict_chroma8", predict_block<8, &Dsp::predict_chroma8>},
    {"predict_sub4", predict_sub4},
    {"predict_sixtap", predict_inter<&Dsp::sixtap, 2, 3>},
    {"predict_bilinear", predict_inter<&Dsp::bilinear, 0, 1>},
    {"mb_edge", loop_filter<LoopKind::kMacroblock>},
    {"sub_edge", loop_filter<LoopKind::kSubblock>},
    {"simple", loop_filter<LoopKind::kSimple>},
    {"mb_edge_uv", loop_filter_uv<LoopKind::kMacroblock>},
    {"sub_edge_uv", loop_filter_uv<LoopKind::kSubblock>},
    {"filter_mb", filter_mb<false>},
    {"filter_mb_simple", filter_mb<true>},
};

// Every kernel family at every level above the portable one.
struct LevelCase {
    KernelCase kernel;
    int level;
};

// Lists levels whether or not this machine has them, so the set of test names is the same
// everywhere and the missing ones report as skipped.
std::vector<LevelCase> level_cases() {
    std::vector<LevelCase> out;
    for (int level = kbcodec::kCpuPortable + 1; level < kbcodec::kCpuLevels; ++level)
        for (const KernelCase& k : kKernels) out.push_back({k, level});
    return out;
}

// Its parameterized tests are registered under the prefix Kernels/, which keeps them in a
// different suite from the plain test of the same name below.
class Vp8DspLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Vp8DspLevels, MatchesPortable) {
    const Dsp* table = kbcodec::vp8::dsp_at(GetParam().level);
    if (!table) GTEST_SKIP() << "this processor (or build) has no " << kbcodec::cpu_level_name(GetParam().level);
    // A level without kernels of its own carries the same function pointers as the one below, and
    // running it would repeat that level's tests. The level below always exists, since the cases
    // start above the portable one.
    if (std::memcmp(table, kbcodec::vp8::dsp_at(GetParam().level - 1), sizeof(Dsp)) == 0)
        GTEST_SKIP() << kbcodec::cpu_level_name(GetParam().level) << " has no VP8 kernels of its own";
    // The seed depends on the name's length and not on the level: "iwht" gives 0x5eed0004 at each
    // level. A failure therefore repeats on the next run, and the levels see equal inputs.
    Random rnd(0x5eed0000u + static_cast<uint32_t>(std::strlen(GetParam().kernel.name)));
    GetParam().kernel.run(kbcodec::vp8::dsp_portable(), *table, rnd);
}

// Test names join level and kernel, which keeps them distinct where the kernel name alone would
// repeat at each level.
INSTANTIATE_TEST_SUITE_P(Kernels, Vp8DspLevels, ::testing::ValuesIn(level_cases()),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             return std::string(kbcodec::cpu_level_name(info.param.level)) + "_" +
                                    info.param.kernel.name;
                         });

// The decoder takes the table of the level in force: the processor's, or
// the cap below it; nothing above what the processor has is ever built.
TEST(Vp8DspLevels, BestFollowsTheCap) {
    // Read before any cap is set and used as the fixed reference for the rest of the test.
    const int detected = kbcodec::cpu_detected_level();
    ASSERT_NE(kbcodec::vp8::dsp_at(detected), nullptr);
    // When the machine has the highest level this asks for one past the end, so dsp_at must answer
    // null there too.
    EXPECT_EQ(kbcodec::vp8::dsp_at(detected + 1), nullptr);
    EXPECT_EQ(kbcodec::vp8::dsp_at(kbcodec::kCpuPortable), &kbcodec::vp8::dsp_portable());
    for (int cap = kbcodec::kCpuPortable; cap < kbcodec::kCpuLevels; ++cap) {
        kbcodec::cpu_set_cap(cap);
        // The level in force is the lower of the two: a cap above the detected level changes
        // nothing.
        EXPECT_EQ(kbcodec::cpu_level(), cap < detected ? cap : detected);
        // Compares addresses, so the best table has to be the very one dsp_at returns and not an
        // equal copy.
        EXPECT_EQ(&kbcodec::vp8::dsp_best(), kbcodec::vp8::dsp_at(kbcodec::cpu_level())) << "cap " << cap;
    }
    // The cap outlives this test, so it goes back to the top for whatever runs next in the
    // process. The loop uses EXPECT, not ASSERT, so a failed check there still reaches this line.
    kbcodec::cpu_set_cap(kbcodec::kCpuLevels - 1);
    EXPECT_EQ(kbcodec::cpu_level(), detected);
}

}  // namespace
