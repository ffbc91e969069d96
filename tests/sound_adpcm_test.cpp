// The ADPCM decoders: hand-computed code sequences, clamps, carried state,
// the independence of the three states and the output byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sound/adpcm.h"
#include "support/sound_fixture.h"

namespace {

using kbtest::AdpcmStateGuard;

std::vector<int16_t> samples_of(const std::vector<uint8_t>& out) {
    std::vector<int16_t> s(out.size() / 2);
    for (size_t k = 0; k < s.size(); ++k) s[k] = int16_t(out[2 * k] | out[2 * k + 1] << 8);
    return s;
}

std::vector<int16_t> decode(bool stereo, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size() * 4);
    if (stereo)
        adpcm_decode_stereo(in.data(), out.data(), int32_t(in.size()));
    else
        adpcm_decode_mono(in.data(), out.data(), int32_t(in.size()));
    return samples_of(out);
}

struct DecodeCase {
    const char* name;
    bool stereo;
    AdpcmState start[2];  // mono: start[0]; stereo: first, second channel
    std::vector<uint8_t> in;
    std::vector<int16_t> out;
    AdpcmState end[2];
};

// Worked by hand: step from the index before the code, diff = (4, 2, 1 step
// for bits 2, 1, 0) >> 2, sign applied after the truncation, clamps.
const DecodeCase kDecodeCases[] = {
    // 7: step 7, 49 >> 2 = 12, index 8; 0: step 16, diff 0, index 7.
    {"mono_70", false, {{0, 0}, {0, 0}}, {0x70}, {12, 12}, {{12, 7}, {0, 0}}},
    // steps 7, 16, 34, 73: diffs 12, 28, 59, 127.
    {"mono_7777", false, {{0, 0}, {0, 0}}, {0x77, 0x77}, {12, 40, 99, 226}, {{226, 32}, {0, 0}}},
    // From (12, 7): 7 with step 14 gives 24 (index 15); 0 with step 31 gives 0 (index 14).
    {"mono_70_again", false, {{12, 7}, {0, 0}}, {0x70}, {36, 36}, {{36, 14}, {0, 0}}},
    // 9: 7 >> 2 = 1, then negated; A: 14 >> 2 = 3, negated. Index stays 0.
    {"mono_sign_after_truncation", false, {{0, 0}, {0, 0}}, {0x9A}, {-1, -4}, {{-4, 0}, {0, 0}}},
    // 4: 28 >> 2 = 7, index 2; 5: step 9, 45 >> 2 = 11, index 6.
    {"mono_45", false, {{0, 0}, {0, 0}}, {0x45}, {7, 18}, {{18, 6}, {0, 0}}},
    // 2: 14 >> 2 = 3, index 0; 6: 42 >> 2 = 10, index 6.
    {"mono_26", false, {{0, 0}, {0, 0}}, {0x26}, {3, 13}, {{13, 6}, {0, 0}}},
    // From (100, 10): C: step 19, 76 >> 2 = 19, minus, index 12; 3: step 23, 69 >> 2 = 17, index 11.
    {"mono_C3", false, {{100, 10}, {0, 0}}, {0xC3}, {81, 98}, {{98, 11}, {0, 0}}},
    // 7 at index 88: 229369 >> 2 = 57342, clamped; index stays 88, then 87.
    {"mono_clamp_high", false, {{32760, 88}, {0, 0}}, {0x70}, {32767, 32767}, {{32767, 87}, {0, 0}}},
    // F: minus 57342, clamped; 8: sign with magnitude 0 leaves it.
    {"mono_clamp_low", false, {{-32000, 88}, {0, 0}}, {0xF8}, {-32768, -32768}, {{-32768, 87}, {0, 0}}},
    // First channel 7 -> 12; second channel F -> -12.
    {"stereo_7F", true, {{0, 0}, {0, 0}}, {0x7F}, {12, -12}, {{12, 8}, {-12, 8}}},
    // Second channel code 0: index 0 - 1 clamps to 0.
    {"stereo_70", true, {{0, 0}, {0, 0}}, {0x70}, {12, 0}, {{12, 8}, {0, 0}}},
    // Second frame: first channel step 16 -> 40; second channel code 0 -> -12, index 7.
    {"stereo_7F_70", true, {{0, 0}, {0, 0}}, {0x7F, 0x70}, {12, -12, 40, -12}, {{40, 16}, {-12, 7}}},
};

class AdpcmDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AdpcmDecodeTable, SamplesAndFinalState) {
    AdpcmStateGuard guard;
    const DecodeCase& c = GetParam();
    AdpcmState* first = c.stereo ? adpcm_stereo_state(0) : adpcm_mono_state();
    *first = c.start[0];
    if (c.stereo) *adpcm_stereo_state(1) = c.start[1];
    EXPECT_EQ(decode(c.stereo, c.in), c.out);
    EXPECT_EQ(first->predictor, c.end[0].predictor);
    EXPECT_EQ(first->index, c.end[0].index);
    if (c.stereo) {
        EXPECT_EQ(adpcm_stereo_state(1)->predictor, c.end[1].predictor);
        EXPECT_EQ(adpcm_stereo_state(1)->index, c.end[1].index);
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, AdpcmDecodeTable, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(SoundAdpcm, OutputIsLittleEndian) {
    AdpcmStateGuard guard;
    const uint8_t in[2] = {0x77, 0x77};
    uint8_t out[8] = {};
    adpcm_decode_mono(in, out, 2);
    // 12, 40, 99, 226
    const uint8_t expected[8] = {0x0C, 0x00, 0x28, 0x00, 0x63, 0x00, 0xE2, 0x00};
    EXPECT_TRUE(std::equal(out, out + 8, expected));
    *adpcm_stereo_state(0) = AdpcmState{0, 0};
    *adpcm_stereo_state(1) = AdpcmState{0, 0};
    const uint8_t st = 0x7F;
    adpcm_decode_stereo(&st, out, 1);  // 12, -12
    const uint8_t st_expected[4] = {0x0C, 0x00, 0xF4, 0xFF};
    EXPECT_TRUE(std::equal(out, out + 4, st_expected));
}

TEST(SoundAdpcm, SaturatesAndStaysAtTheLimits) {
    AdpcmStateGuard guard;
    const std::vector<int16_t> up = decode(false, std::vector<uint8_t>(40, 0x77));
    EXPECT_EQ(up.back(), 32767);
    EXPECT_EQ(adpcm_mono_state()->index, 88);
    // Once it reaches the top it never comes down on positive codes.
    const auto top = std::find(up.begin(), up.end(), int16_t(32767));
    ASSERT_NE(top, up.end());
    EXPECT_TRUE(std::all_of(top, up.end(), [](int16_t s) { return s == 32767; }));

    *adpcm_mono_state() = AdpcmState{0, 0};
    const std::vector<int16_t> down = decode(false, std::vector<uint8_t>(40, 0xFF));
    EXPECT_EQ(down.back(), -32768);
    EXPECT_EQ(adpcm_mono_state()->index, 88);
}

TEST(SoundAdpcm, ZeroCountWritesNothing) {
    AdpcmStateGuard guard;
    uint8_t out[4] = {1, 2, 3, 4};
    const uint8_t in = 0x77;
    adpcm_decode_mono(&in, out, 0);
    adpcm_decode_stereo(&in, out, 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(adpcm_mono_state()->predictor, 0);
    EXPECT_EQ(adpcm_stereo_state(0)->predictor, 0);
}

// Split calls continue from the state the previous call left: any split of a
// run gives the same samples as one call.
TEST(SoundAdpcm, StateCarriesAcrossCalls) {
    std::mt19937 rng(7);
    std::vector<uint8_t> in(64);
    for (auto& b : in) b = uint8_t(rng());
    for (bool stereo : {false, true}) {
        std::vector<int16_t> whole;
        {
            AdpcmStateGuard guard;
            whole = decode(stereo, in);
        }
        for (size_t split : {size_t(1), size_t(13), size_t(63)}) {
            AdpcmStateGuard guard;
            std::vector<int16_t> parts = decode(stereo, std::vector<uint8_t>(in.begin(), in.begin() + long(split)));
            const std::vector<int16_t> rest = decode(stereo, std::vector<uint8_t>(in.begin() + long(split), in.end()));
            parts.insert(parts.end(), rest.begin(), rest.end());
            EXPECT_EQ(parts, whole) << "stereo " << stereo << " split " << split;
        }
    }
}

TEST(SoundAdpcm, MonoAndStereoStatesAreIndependent) {
    AdpcmStateGuard guard;
    *adpcm_stereo_state(0) = AdpcmState{1234, 20};
    *adpcm_stereo_state(1) = AdpcmState{-999, 30};
    decode(false, {0x77, 0x12, 0xF0});
    EXPECT_EQ(adpcm_stereo_state(0)->predictor, 1234);
    EXPECT_EQ(adpcm_stereo_state(0)->index, 20);
    EXPECT_EQ(adpcm_stereo_state(1)->predictor, -999);
    EXPECT_EQ(adpcm_stereo_state(1)->index, 30);

    *adpcm_mono_state() = AdpcmState{555, 40};
    decode(true, {0x77, 0x12, 0xF0});
    EXPECT_EQ(adpcm_mono_state()->predictor, 555);
    EXPECT_EQ(adpcm_mono_state()->index, 40);
}

// The high nibble goes to the first channel, the low one to the second: a
// byte whose low nibble varies leaves the first channel's samples alone.
TEST(SoundAdpcm, StereoNibblesGoToTheirOwnChannel) {
    std::vector<int16_t> a, b;
    {
        AdpcmStateGuard guard;
        a = decode(true, {0x70, 0x70, 0x70});
    }
    {
        AdpcmStateGuard guard;
        b = decode(true, {0x7F, 0x73, 0x7A});
    }
    for (size_t k = 0; k < a.size(); k += 2) EXPECT_EQ(a[k], b[k]) << k;
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(b[1], -12);
}

// A direct per-code model of the arithmetic, checked against the decoder for
// every index, every pair of codes and predictors near the limits.
int32_t model_code(AdpcmState& s, int n) {
    const int32_t step = kAdpcmStepTable[s.index];
    int32_t i = s.index + kAdpcmIndexTable[n];
    i = i < 0 ? 0 : i > 88 ? 88 : i;
    int32_t diff = 0;
    if (n & 4) diff += 4 * step;
    if (n & 2) diff += 2 * step;
    if (n & 1) diff += step;
    diff >>= 2;
    int32_t p = (n & 8) ? s.predictor - diff : s.predictor + diff;
    p = p > 32767 ? 32767 : p < -32768 ? -32768 : p;
    s.predictor = int16_t(p);
    s.index = uint8_t(i);
    return p;
}

TEST(SoundAdpcm, MatchesPerCodeArithmeticEverywhere) {
    AdpcmStateGuard guard;
    EXPECT_EQ(kAdpcmStepTable[0], 7);
    EXPECT_EQ(kAdpcmStepTable[88], 32767);
    const int16_t predictors[] = {-32768, -20000, -1, 0, 1, 20000, 32767};
    int mismatches = 0;
    for (int index = 0; index <= 88; ++index) {
        for (int16_t p : predictors) {
            for (int byte = 0; byte < 256; ++byte) {
                AdpcmState want{p, uint8_t(index)};
                const int32_t s0 = model_code(want, byte >> 4);
                const int32_t s1 = model_code(want, byte & 15);
                *adpcm_mono_state() = AdpcmState{p, uint8_t(index)};
                const uint8_t in = uint8_t(byte);
                uint8_t out[4];
                adpcm_decode_mono(&in, out, 1);
                const int16_t got0 = int16_t(out[0] | out[1] << 8), got1 = int16_t(out[2] | out[3] << 8);
                const AdpcmState& got = *adpcm_mono_state();
                if (got0 != s0 || got1 != s1 || got.predictor != want.predictor || got.index != want.index)
                    ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
