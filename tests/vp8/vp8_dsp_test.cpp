// The VP8 pixel kernels against values worked out by hand from the format's
// formulas: transforms of single coefficients, predictors on a curved edge,
// filter taps on step edges, loop filters on small segments.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/vp8/vp8_dsp.h"

namespace {

using kbcodec::vp8::Dsp;
using kbcodec::vp8::dsp_portable;
using Block4 = std::array<std::array<int, 4>, 4>;

Block4 read4(const uint8_t* p, ptrdiff_t stride) {
    Block4 b{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) b[r][c] = p[r * stride + c];
    return b;
}

// ---------------------------------------------------------------------------
// Inverse transforms

// A single coefficient x = 100 at (0, 1): the column pass passes it down
// column 1, the row pass turns it into (x*c + 4) >> 3 with
// x*sqrt2*cos(pi/8) = 100 + (100*20091 >> 16) = 130 and
// x*sqrt2*sin(pi/8) = 100*35468 >> 16 = 54, so the residue of every row is
// 16, 7, -7, -16 (the negative ones floored).
TEST(Vp8Idct, HorizontalCoefficientVariesAlongRows) {
    int16_t coeffs[16] = {};
    coeffs[1] = 100;
    uint8_t pixels[4 * 8];
    std::memset(pixels, 128, sizeof pixels);
    dsp_portable().idct_add(coeffs, pixels, 8);
    const Block4 want = {{{144, 135, 121, 112}, {144, 135, 121, 112}, {144, 135, 121, 112}, {144, 135, 121, 112}}};
    EXPECT_EQ(read4(pixels, 8), want);
    for (int r = 0; r < 4; ++r)
        for (int c = 4; c < 8; ++c) EXPECT_EQ(pixels[r * 8 + c], 128) << "outside the block";
}

TEST(Vp8Idct, VerticalCoefficientVariesDownColumns) {
    int16_t coeffs[16] = {};
    coeffs[4] = 100;
    uint8_t pixels[16];
    std::memset(pixels, 128, sizeof pixels);
    dsp_portable().idct_add(coeffs, pixels, 4);
    const Block4 want = {{{144, 144, 144, 144}, {135, 135, 135, 135}, {121, 121, 121, 121}, {112, 112, 112, 112}}};
    EXPECT_EQ(read4(pixels, 4), want);
}

// A DC-only block adds (dc + 4) >> 3 everywhere, clamped to 0..255; the full
// transform must agree with the DC shortcut.
TEST(Vp8Idct, DcOnlyAddsRoundedEighthAndClamps) {
    struct Case {
        int16_t dc;
        uint8_t pred;
        int want;
    };
    const Case cases[] = {
        {83, 100, 110},   // 87 >> 3 = 10
        {-200, 100, 75},  // -196 >> 3 = -25
        {100, 250, 255},  // 13 over the top
        {-300, 20, 0},    // -37 below the bottom
        {3, 50, 50},      // 7 >> 3 = 0
        {4, 50, 51},      // 8 >> 3 = 1
    };
    for (const Case& c : cases) {
        uint8_t dc_path[16], full_path[16];
        std::memset(dc_path, c.pred, sizeof dc_path);
        std::memset(full_path, c.pred, sizeof full_path);
        int16_t coeffs[16] = {c.dc};
        dsp_portable().idct_dc_add(c.dc, dc_path, 4);
        dsp_portable().idct_add(coeffs, full_path, 4);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(dc_path[i], c.want) << "dc " << c.dc << " pixel " << i;
            EXPECT_EQ(full_path[i], c.want) << "dc " << c.dc << " pixel " << i;
        }
    }
}

// The inverse WHT of one coefficient 80 at (kr, kc) is +-((80 + 3) >> 3) or
// ((-80 + 3) >> 3), that is +-10, with the sign pattern of the 1-D basis
// vectors kr (down) and kc (across).
TEST(Vp8Iwht, SingleCoefficientsGiveHadamardBasis) {
    const int basis[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    for (int k = 0; k < 16; ++k) {
        int16_t in[16] = {};
        in[k] = 80;
        int16_t out[16];
        dsp_portable().iwht(in, out);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(out[i], 10 * basis[k / 4][i / 4] * basis[k % 4][i % 4]) << "coefficient " << k << " out " << i;
    }
}

TEST(Vp8Iwht, DcRoundsByThreeEighths) {
    const int16_t dcs[] = {4, 5, -4, -3, 1000, -1000};
    const int16_t want[] = {0, 1, -1, 0, 125, -125};  // (dc + 3) >> 3, floored
    for (size_t i = 0; i < sizeof dcs / sizeof dcs[0]; ++i) {
        int16_t in[16] = {dcs[i]};
        int16_t out[16];
        dsp_portable().iwht(in, out);
        for (int16_t v : out) EXPECT_EQ(v, want[i]) << "dc " << dcs[i];
    }
}

// ---------------------------------------------------------------------------
// Whole-block intra prediction

struct BlockEdges {
    std::vector<uint8_t> above;  // [0] is the corner
    std::vector<uint8_t> left;
};

BlockEdges flat_edges(int size, uint8_t corner, uint8_t above, uint8_t left) {
    BlockEdges e{std::vector<uint8_t>(size + 1, above), std::vector<uint8_t>(size, left)};
    e.above[0] = corner;
    return e;
}

using PredictFn = void (*)(int, uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*, int);

struct BlockPredictor {
    const char* name;
    int size;
    PredictFn Dsp::*fn;
};

const BlockPredictor kBlockPredictors[] = {{"luma16", 16, &Dsp::predict_luma16}, {"chroma8", 8, &Dsp::predict_chroma8}};

std::vector<uint8_t> predict(const BlockPredictor& p, int mode, const BlockEdges& e, int edges) {
    std::vector<uint8_t> out(p.size * 32, 0xEE);
    (dsp_portable().*p.fn)(mode, out.data(), 32, e.above.data() + 1, e.left.data(), edges);
    for (int r = 0; r < p.size; ++r)
        for (int c = p.size; c < 32; ++c) EXPECT_EQ(out[r * 32 + c], 0xEE) << p.name << " wrote outside the block";
    return out;
}

// One above pixel raised so the averages land on a half: with both edges the
// sum of 2 * size pixels rounds up, with one edge it is exact.
TEST(Vp8PredictBlock, DcAveragesOnlyTheEdgesThatExist) {
    for (const BlockPredictor& p : kBlockPredictors) {
        BlockEdges e = flat_edges(p.size, 99, 10, 20);
        e.above[1 + 3] = static_cast<uint8_t>(10 + p.size);  // above sums to 11 * size
        struct Case {
            int edges;
            int want;
        };
        // Both: (11 * size + 20 * size + size) / (2 * size) = 16 (15.5 rounded up).
        const Case cases[] = {{kbcodec::vp8::kEdgeAbove | kbcodec::vp8::kEdgeLeft, 16},
                              {kbcodec::vp8::kEdgeAbove, 11},
                              {kbcodec::vp8::kEdgeLeft, 20},
                              {0, 128}};
        for (const Case& c : cases) {
            const std::vector<uint8_t> out = predict(p, kbcodec::vp8::DC_PRED, e, c.edges);
            for (int r = 0; r < p.size; ++r)
                for (int col = 0; col < p.size; ++col)
                    ASSERT_EQ(out[r * 32 + col], c.want) << p.name << " edges " << c.edges;
        }
    }
}

TEST(Vp8PredictBlock, VerticalAndHorizontalCopyTheEdges) {
    for (const BlockPredictor& p : kBlockPredictors) {
        BlockEdges e = flat_edges(p.size, 7, 0, 0);
        for (int i = 0; i < p.size; ++i) {
            e.above[1 + i] = static_cast<uint8_t>(100 + i);
            e.left[i] = static_cast<uint8_t>(200 + i);
        }
        const std::vector<uint8_t> v = predict(p, kbcodec::vp8::V_PRED, e, 0);
        const std::vector<uint8_t> h = predict(p, kbcodec::vp8::H_PRED, e, 0);
        for (int r = 0; r < p.size; ++r)
            for (int c = 0; c < p.size; ++c) {
                ASSERT_EQ(v[r * 32 + c], 100 + c) << p.name;
                ASSERT_EQ(h[r * 32 + c], 200 + r) << p.name;
            }
    }
}

// TM: left + above - corner, clamped at both ends.
TEST(Vp8PredictBlock, TrueMotionClampsToPixelRange) {
    for (const BlockPredictor& p : kBlockPredictors) {
        BlockEdges e = flat_edges(p.size, 110, 120, 100);
        e.above[1 + 1] = 250;  // column 1: 100 + 250 - 110 = 240
        e.left[2] = 250;       // row 2: 250 + 120 - 110 = 260
        e.left[3] = 10;        // row 3: 10 + 120 - 110 = 20
        e.above[1 + 2] = 0;    // column 2: 100 - 110 < 0
        const std::vector<uint8_t> out = predict(p, kbcodec::vp8::TM_PRED, e, 0);
        EXPECT_EQ(out[0 * 32 + 0], 110) << p.name;
        EXPECT_EQ(out[0 * 32 + 1], 240) << p.name;
        EXPECT_EQ(out[0 * 32 + 2], 0) << p.name;
        EXPECT_EQ(out[2 * 32 + 0], 255) << p.name;
        EXPECT_EQ(out[2 * 32 + 1], 255) << p.name;
        EXPECT_EQ(out[2 * 32 + 2], 140) << p.name;
        EXPECT_EQ(out[3 * 32 + 2], 0) << p.name;
        EXPECT_EQ(out[3 * 32 + 0], 20) << p.name;
        EXPECT_EQ(out[(p.size - 1) * 32 + p.size - 1], 110) << p.name;
    }
}

// ---------------------------------------------------------------------------
// 4x4 sub-block prediction
//
// The edge runs from the bottom-left pixel L[3] up to the corner and along
// the row above to A[7]; pixel e of it (0..12) is (e + 3)^2: L3..L0 = 9, 16,
// 25, 36; corner 49; A0..A7 = 64 .. 225. On a square, the three-tap average
// centred on e is (e + 3)^2 + 1 and the two-tap average of e and e + 1 is
// n^2 + n + 1 with n = e + 3, so every mode's pixels can be read off by
// position; a plain copy, a shifted position or a lost rounding shows.

struct SubCase {
    int mode;
    const char* name;
    Block4 want;
};

const SubCase kSubCases[] = {
    // (366 above + 86 left + 4) >> 3
    {kbcodec::vp8::B_DC_PRED, "DC", {{{57, 57, 57, 57}, {57, 57, 57, 57}, {57, 57, 57, 57}, {57, 57, 57, 57}}}},
    {kbcodec::vp8::B_TM_PRED, "TM", {{{51, 68, 87, 108}, {40, 57, 76, 97}, {31, 48, 67, 88}, {24, 41, 60, 81}}}},
    // Smoothed row above, from the corner to A[4].
    {kbcodec::vp8::B_VE_PRED, "VE", {{{65, 82, 101, 122}, {65, 82, 101, 122}, {65, 82, 101, 122}, {65, 82, 101, 122}}}},
    // Smoothed left column from the corner; the last row averages L2, L3, L3 = 11.
    {kbcodec::vp8::B_HE_PRED, "HE", {{{37, 37, 37, 37}, {26, 26, 26, 26}, {17, 17, 17, 17}, {11, 11, 11, 11}}}},
    // The corner pixel averages A6, A7, A7 = 218.
    {kbcodec::vp8::B_LD_PRED, "LD",
     {{{82, 101, 122, 145}, {101, 122, 145, 170}, {122, 145, 170, 197}, {145, 170, 197, 218}}}},
    {kbcodec::vp8::B_RD_PRED, "RD", {{{50, 65, 82, 101}, {37, 50, 65, 82}, {26, 37, 50, 65}, {17, 26, 37, 50}}}},
    {kbcodec::vp8::B_VR_PRED, "VR", {{{57, 73, 91, 111}, {50, 65, 82, 101}, {37, 57, 73, 91}, {26, 50, 65, 82}}}},
    // The last two pixels are three-tap averages centred on A5 and A6.
    {kbcodec::vp8::B_VL_PRED, "VL",
     {{{73, 91, 111, 133}, {82, 101, 122, 145}, {91, 111, 133, 170}, {101, 122, 145, 197}}}},
    {kbcodec::vp8::B_HD_PRED, "HD", {{{43, 50, 65, 82}, {31, 37, 43, 50}, {21, 26, 31, 37}, {13, 17, 21, 26}}}},
    // Below the last diagonal L3 = 9 repeats.
    {kbcodec::vp8::B_HU_PRED, "HU", {{{31, 26, 21, 17}, {21, 17, 13, 11}, {13, 11, 9, 9}, {9, 9, 9, 9}}}},
};

class Vp8PredictSub : public ::testing::TestWithParam<SubCase> {};

TEST_P(Vp8PredictSub, CurvedEdge) {
    uint8_t above[9];  // above[0] is the corner
    uint8_t left[4];
    for (int e = 0; e < 13; ++e) {
        const uint8_t v = static_cast<uint8_t>((e + 3) * (e + 3));
        if (e < 4)
            left[3 - e] = v;
        else
            above[e - 4] = v;
    }
    uint8_t out[4 * 8];
    std::memset(out, 0xEE, sizeof out);
    dsp_portable().predict_sub4(GetParam().mode, out, 8, above + 1, left);
    EXPECT_EQ(read4(out, 8), GetParam().want);
    for (int r = 0; r < 4; ++r)
        for (int c = 4; c < 8; ++c) EXPECT_EQ(out[r * 8 + c], 0xEE) << "outside the block";
}

INSTANTIATE_TEST_SUITE_P(Modes, Vp8PredictSub, ::testing::ValuesIn(kSubCases),
                         [](const ::testing::TestParamInfo<SubCase>& info) { return std::string(info.param.name); });

TEST(Vp8PredictSubTm, Clamps) {
    const uint8_t above[9] = {200, 250, 10, 250, 10, 0, 0, 0, 0};
    const uint8_t left[4] = {250, 10, 250, 10};
    uint8_t out[16];
    dsp_portable().predict_sub4(kbcodec::vp8::B_TM_PRED, out, 4, above + 1, left);
    const Block4 want = {{{255, 60, 255, 60}, {60, 0, 60, 0}, {255, 60, 255, 60}, {60, 0, 60, 0}}};
    EXPECT_EQ(read4(out, 4), want);
}

// ---------------------------------------------------------------------------
// Inter prediction

constexpr int kRefSide = 40;
constexpr ptrdiff_t kRefStride = kRefSide;

using kbcodec::vp8::block_width_index;
using kbcodec::vp8::InterPredict;
using InterTable = InterPredict (Dsp::*)[kbcodec::vp8::kBlockWidths];

// A w x h block through one of a table's inter filters.
void predict(const Dsp& d, InterTable table, uint8_t* out, ptrdiff_t out_stride, const uint8_t* ref, int w, int h,
             int mx, int my) {
    (d.*table)[block_width_index(w)](out, out_stride, ref, kRefStride, h, mx, my);
}

struct StepCase {
    const char* name;
    InterTable fn;
    int frac;
    // The last four outputs of a block whose last pixel is the first 255 of
    // a step from 0 to 255 (the three before it stand on 0).
    std::array<int, 4> want;
};

// Six-tap on pixels -2..3 around the output: at fraction 4 (taps 3 -16 77 77
// -16 3) the pixel three before the step sees 255 * 3 -> 6, two before
// 255 * (-13) -> 0, one before 255 * 64 -> 128, the first 255 sees
// 255 * 141 -> 281, clamped. Bilinear reads the pixel and its successor.
const StepCase kStepCases[] = {
    {"sixtap_half", &Dsp::sixtap, 4, {6, 0, 128, 255}},
    {"sixtap_quarter", &Dsp::sixtap, 2, {2, 0, 58, 255}},  // 2 -11 108 36 -8 1
    {"sixtap_eighth", &Dsp::sixtap, 1, {0, 0, 22, 255}},   // 0 -6 123 12 -1 0
    {"bilinear_half", &Dsp::bilinear, 4, {0, 0, 128, 255}},
    {"bilinear_eighth", &Dsp::bilinear, 1, {0, 0, 32, 255}},          // 16 * 255
    {"bilinear_seven_eighths", &Dsp::bilinear, 7, {0, 0, 223, 255}},  // 112 * 255
};

class Vp8InterStep : public ::testing::TestWithParam<StepCase> {};

// Every size, the step along the rows (filtered with mx) and down the
// columns (filtered with my): all outputs before the last four are 0, every
// row (column) alike.
TEST_P(Vp8InterStep, StepAtBlockEnd) {
    const StepCase& sc = GetParam();
    for (int w : {16, 8, 4})
        for (int h : {16, 8, 4})
            for (bool down_columns : {false, true}) {
                // The block starts at (8, 8); its last column (row) is the step's first 255.
                const int n = down_columns ? h : w;
                const int step = 8 + n - 1;
                std::vector<uint8_t> ref(kRefSide * kRefSide);
                for (int r = 0; r < kRefSide; ++r)
                    for (int c = 0; c < kRefSide; ++c)
                        ref[r * kRefStride + c] = (down_columns ? r : c) >= step ? 255 : 0;
                uint8_t out[16 * 16];
                const int mx = down_columns ? 0 : sc.frac;
                const int my = down_columns ? sc.frac : 0;
                predict(dsp_portable(), sc.fn, out, 16, ref.data() + 8 * kRefStride + 8, w, h, mx, my);
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) {
                        const int i = down_columns ? r : c;
                        const int want = i < n - 4 ? 0 : sc.want[i - (n - 4)];
                        ASSERT_EQ(out[r * 16 + c], want) << sc.name << " " << w << "x" << h << " down columns "
                                                         << down_columns << " at " << r << "," << c;
                    }
            }
}

INSTANTIATE_TEST_SUITE_P(Filters, Vp8InterStep, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(Vp8Inter, WholePixelCopies) {
    std::vector<uint8_t> ref(kRefSide * kRefSide);
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<uint8_t>(i * 37 + 11);
    for (InterTable fn : {&Dsp::sixtap, &Dsp::bilinear}) {
        uint8_t out[16 * 16];
        const uint8_t* at = ref.data() + 5 * kRefStride + 6;
        predict(dsp_portable(), fn, out, 16, at, 16, 8, 0, 0);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c) ASSERT_EQ(out[r * 16 + c], at[r * kRefStride + c]);
    }
}

// The horizontal pass runs first and its results are clamped before the
// vertical one. A bright square (255, from row 10 and column 10) on 100: the
// horizontal half-pel pass gives 100 * (3 - 16) + 255 * 141 -> 271, clamped
// to 255, in rows 10.. of column 10, and 100 above. The vertical half-pel
// pass at row 9 then gives (100 * 64 + 255 * 64 + 64) >> 7 = 178. Vertical
// first would give 186, an unclamped intermediate 186 as well.
TEST(Vp8Inter, SixtapHorizontalPassFirstAndClamped) {
    std::vector<uint8_t> ref(kRefSide * kRefSide);
    for (int r = 0; r < kRefSide; ++r)
        for (int c = 0; c < kRefSide; ++c) ref[r * kRefStride + c] = (r >= 10 && c >= 10) ? 255 : 100;
    uint8_t out[4 * 4];
    predict(dsp_portable(), &Dsp::sixtap, out, 4, ref.data() + 8 * kRefStride + 8, 4, 4, 4, 4);
    EXPECT_EQ(out[1 * 4 + 2], 178);
}

// Bilinear rounds after each pass: 0 1 over 0 0 at the half in both
// directions is 1 after the first pass on the top row, then
// (64 * 1 + 64) >> 7 = 1, where one rounding of the exact 0.25 gives 0.
TEST(Vp8Inter, BilinearRoundsEachPass) {
    std::vector<uint8_t> ref(kRefSide * kRefSide, 0);
    ref[10 * kRefStride + 11] = 1;
    uint8_t out[4 * 4];
    predict(dsp_portable(), &Dsp::bilinear, out, 4, ref.data() + 10 * kRefStride + 10, 4, 4, 4, 4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);  // 1 0 over 0 0
    EXPECT_EQ(out[4], 0);  // 0 0 over 0 0
}

// ---------------------------------------------------------------------------
// Loop filters

enum class Filter { kMacroblock, kSubblock, kSimple };

struct SegmentCase {
    const char* name;
    Filter filter;
    std::array<uint8_t, 8> in;  // p3 p2 p1 p0 | q0 q1 q2 q3
    int edge_limit, interior_limit, hev_threshold;
    std::array<uint8_t, 8> want;
};

// Worked through the filters' integer steps by hand (signed values are
// pixel - 128):
//  flat step 100 | 110: w = -10 + 3 * 10 = 20; the macroblock filter moves
//  the pairs by (27w + 63) >> 7 = 4, (18w + 63) >> 7 = 3, (9w + 63) >> 7 = 1;
//  the sub-block filter (no outer taps) by (30 + 4) >> 3 = 4 on q0,
//  (30 + 3) >> 3 = 4 on p0, then (4 + 1) >> 1 = 2 on p1 and q1; the simple
//  filter by (20 + 4) >> 3 = 3 on q0 and (20 + 3) >> 3 = 2 on p0.
//  p0 = 104: |p1 - p0| = 4 is high variance above threshold 3, so only p0,
//  q0 move, by the outer-tap adjustment (-10 + 18 + 4) >> 3 = 1 and
//  (-10 + 18 + 3) >> 3 = 1; at threshold 4 the macroblock filter uses
//  w = 8: 2, 1, 1.
//  80 | 150: w = -70 + 210 clamps to 127, so 27, 18, 9.
const SegmentCase kSegmentCases[] = {
    {"mb_flat_step", Filter::kMacroblock, {100, 100, 100, 100, 110, 110, 110, 110}, 25, 10, 3,
     {100, 101, 103, 104, 106, 107, 109, 110}},
    {"mb_edge_limit_exceeded", Filter::kMacroblock, {100, 100, 100, 100, 110, 110, 110, 110}, 24, 10, 3,
     {100, 100, 100, 100, 110, 110, 110, 110}},
    {"mb_hev", Filter::kMacroblock, {100, 100, 100, 104, 110, 110, 110, 110}, 17, 10, 3,
     {100, 100, 100, 105, 109, 110, 110, 110}},
    {"mb_hev_at_threshold", Filter::kMacroblock, {100, 100, 100, 104, 110, 110, 110, 110}, 17, 10, 4,
     {100, 101, 101, 106, 108, 109, 109, 110}},
    {"mb_hev_after_edge", Filter::kMacroblock, {100, 100, 100, 100, 106, 110, 110, 110}, 17, 10, 3,
     {100, 100, 100, 101, 105, 110, 110, 110}},
    {"mb_w_clamped", Filter::kMacroblock, {80, 80, 80, 80, 150, 150, 150, 150}, 193, 63, 40,
     {80, 89, 98, 107, 123, 132, 141, 150}},
    {"mb_outer_before_over_interior", Filter::kMacroblock, {111, 100, 100, 100, 110, 110, 110, 110}, 25, 10, 3,
     {111, 100, 100, 100, 110, 110, 110, 110}},
    {"mb_outer_before_at_interior", Filter::kMacroblock, {110, 100, 100, 100, 110, 110, 110, 110}, 25, 10, 3,
     {110, 101, 103, 104, 106, 107, 109, 110}},
    {"mb_outer_after_over_interior", Filter::kMacroblock, {100, 100, 100, 100, 110, 110, 110, 99}, 25, 10, 3,
     {100, 100, 100, 100, 110, 110, 110, 99}},
    {"mb_middle_after_over_interior", Filter::kMacroblock, {100, 100, 100, 100, 110, 121, 121, 121}, 30, 10, 3,
     {100, 100, 100, 100, 110, 121, 121, 121}},
    {"sub_flat_step", Filter::kSubblock, {100, 100, 100, 100, 110, 110, 110, 110}, 25, 10, 3,
     {100, 100, 102, 104, 106, 108, 110, 110}},
    {"sub_hev", Filter::kSubblock, {100, 100, 100, 104, 110, 110, 110, 110}, 17, 10, 3,
     {100, 100, 100, 105, 109, 110, 110, 110}},
    {"sub_edge_limit_exceeded", Filter::kSubblock, {100, 100, 100, 100, 110, 110, 110, 110}, 24, 10, 3,
     {100, 100, 100, 100, 110, 110, 110, 110}},
    {"sub_outer_before_over_interior", Filter::kSubblock, {89, 100, 100, 100, 110, 110, 110, 110}, 25, 10, 3,
     {89, 100, 100, 100, 110, 110, 110, 110}},
    {"simple_flat_step", Filter::kSimple, {100, 100, 100, 100, 110, 110, 110, 110}, 25, 0, 0,
     {100, 100, 100, 102, 107, 110, 110, 110}},
    {"simple_limit_exceeded", Filter::kSimple, {100, 100, 100, 100, 110, 110, 110, 110}, 24, 0, 0,
     {100, 100, 100, 100, 110, 110, 110, 110}},
    // p1 - q1 = -255 clamps to -128 before 3 * 20 is added: a = -68, so q0
    // moves by -68 + 4 >> 3 = -8 and p0 by -68 + 3 >> 3 = -9 (floored).
    {"simple_outer_taps_clamped", Filter::kSimple, {0, 0, 0, 118, 138, 255, 255, 255}, 167, 0, 0,
     {0, 0, 0, 109, 146, 255, 255, 255}},
    {"mb_hev_outer_taps_clamped", Filter::kMacroblock, {0, 0, 0, 118, 138, 255, 255, 255}, 167, 255, 10,
     {0, 0, 0, 109, 146, 255, 255, 255}},
    // Low variance at the widest limits: p1 - q1 = -178 clamps to -128, so
    // w = -128 + 3 * 52 = 28 (not -22): 6, 4, 2.
    {"mb_p1_q1_clamped", Filter::kMacroblock, {37, 37, 37, 100, 152, 215, 215, 215}, 193, 63, 63,
     {37, 39, 41, 106, 146, 211, 213, 215}},
    // The simple filter ignores the interior.
    {"simple_ignores_interior", Filter::kSimple, {0, 255, 100, 100, 110, 110, 0, 255}, 25, 0, 0,
     {0, 255, 100, 102, 107, 110, 0, 255}},
};

// A plane with one edge of `count` segments through its middle, guarded all
// round so a write outside the segments shows.
class Vp8LoopFilter : public ::testing::TestWithParam<SegmentCase> {
protected:
    static constexpr int kSide = 24;
    static constexpr int kEdge = 8;  // first pixel after the edge
    static constexpr uint8_t kGuard = 0xA5;

    void run(bool vertical_edge, int count) {
        const SegmentCase& sc = GetParam();
        std::fill(std::begin(plane_), std::end(plane_), kGuard);
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 8; ++k) at(vertical_edge, i, k - 4) = sc.in[k];
        const Dsp& d = dsp_portable();
        uint8_t* p = &at(vertical_edge, 0, 0);
        switch (sc.filter) {
            case Filter::kMacroblock:
                (vertical_edge ? d.mb_edge_v : d.mb_edge_h)(p, kSide, sc.edge_limit, sc.interior_limit,
                                                            sc.hev_threshold, count);
                break;
            case Filter::kSubblock:
                (vertical_edge ? d.sub_edge_v : d.sub_edge_h)(p, kSide, sc.edge_limit, sc.interior_limit,
                                                              sc.hev_threshold, count);
                break;
            case Filter::kSimple:
                (vertical_edge ? d.simple_v : d.simple_h)(p, kSide, sc.edge_limit, count);
                break;
        }
        for (int i = 0; i < kSide; ++i)
            for (int k = -kEdge; k < kSide - kEdge; ++k) {
                const bool in_segment = i < count && k >= -4 && k < 4;
                const int want = in_segment ? sc.want[k + 4] : kGuard;
                ASSERT_EQ(at(vertical_edge, i, k), want)
                    << sc.name << (vertical_edge ? " vertical" : " horizontal") << " edge, count " << count
                    << ", segment " << i << ", offset " << k;
            }
    }

    // Pixel `offset` from the edge in segment `segment`.
    uint8_t& at(bool vertical_edge, int segment, int offset) {
        return vertical_edge ? plane_[segment * kSide + kEdge + offset] : plane_[(kEdge + offset) * kSide + segment];
    }

    uint8_t plane_[kSide * kSide];
};

TEST_P(Vp8LoopFilter, VerticalEdge16) { run(true, 16); }
TEST_P(Vp8LoopFilter, HorizontalEdge16) { run(false, 16); }
TEST_P(Vp8LoopFilter, VerticalEdge8) { run(true, 8); }
TEST_P(Vp8LoopFilter, HorizontalEdge8) { run(false, 8); }

INSTANTIATE_TEST_SUITE_P(Segments, Vp8LoopFilter, ::testing::ValuesIn(kSegmentCases),
                         [](const ::testing::TestParamInfo<SegmentCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
