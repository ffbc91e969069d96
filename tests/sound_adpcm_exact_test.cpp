// The ADPCM decoders against a straightforward per-code implementation over
// millions of random bytes: every output byte and the carried state must be
// the same, whatever the call sizes and the starting states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "sound/adpcm.h"
#include "support/adpcm_reference.h"
#include "support/sound_fixture.h"

namespace {

using kbtest::AdpcmStateGuard;

using Reference = kbtest::AdpcmReference;

void put16(std::vector<uint8_t>& out, int32_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

// Random bytes with bursts that drive the predictor into both clamps and
// the index to 88, and bursts of small codes that bring the index down to 0.
std::vector<uint8_t> test_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> in(n);
    for (size_t i = 0; i < n;) {
        const uint32_t kind = rng() % 8;
        const size_t run = std::min<size_t>(n - i, 1 + rng() % 200);
        for (size_t k = 0; k < run; ++k, ++i) {
            switch (kind) {
                case 0: in[i] = 0x77; break;                      // up, larger steps
                case 1: in[i] = 0xFF; break;                      // down, larger steps
                case 2: in[i] = uint8_t(rng() & 0x33); break;     // small magnitudes: index falls
                default: in[i] = uint8_t(rng()); break;
            }
        }
    }
    return in;
}

struct ExactCase {
    const char* name;
    bool stereo;
    uint32_t seed;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class AdpcmExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(AdpcmExact, EveryByteAndStateMatchTheReference) {
    const ExactCase& c = GetParam();
    AdpcmStateGuard guard;
    const size_t kBytes = size_t(3) << 20;
    const std::vector<uint8_t> in = test_bytes(kBytes, c.seed);
    std::mt19937 rng(c.seed ^ 0x5EEDu);

    // Start away from zero: the decoders must take over any carried state.
    Reference ref[2];
    ref[0].predictor = -12345;
    ref[0].index = 40;
    ref[1].predictor = 31000;
    ref[1].index = 88;
    if (c.stereo) {
        *adpcm_stereo_state(0) = AdpcmState{int16_t(ref[0].predictor), uint8_t(ref[0].index)};
        *adpcm_stereo_state(1) = AdpcmState{int16_t(ref[1].predictor), uint8_t(ref[1].index)};
    } else {
        *adpcm_mono_state() = AdpcmState{int16_t(ref[0].predictor), uint8_t(ref[0].index)};
    }

    std::vector<uint8_t> want;
    want.reserve(kBytes * 4);
    for (uint8_t b : in) {
        put16(want, ref[0].code(b >> 4));
        put16(want, ref[c.stereo ? 1 : 0].code(b & 15));
    }

    // Calls of every size from 1 byte to a few KB, as the sound feed makes them.
    std::vector<uint8_t> got(kBytes * 4 + 16, 0xCD);
    size_t calls = 0;
    for (size_t at = 0; at < kBytes; ++calls) {
        const size_t n = std::min<size_t>(kBytes - at, (calls % 3 == 0) ? 1 + rng() % 7 : 1 + rng() % 4096);
        if (c.stereo)
            adpcm_decode_stereo(in.data() + at, got.data() + 4 * at, int32_t(n));
        else
            adpcm_decode_mono(in.data() + at, got.data() + 4 * at, int32_t(n));
        at += n;
    }

    size_t first_difference = want.size();
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            first_difference = i;
            break;
        }
    }
    EXPECT_EQ(first_difference, want.size()) << "first differing output byte (of " << want.size() << ")";
    // Nothing is written past the 4 * count bytes.
    for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0xCD) << "byte " << i;

    if (c.stereo) {
        EXPECT_EQ(adpcm_stereo_state(0)->predictor, ref[0].predictor);
        EXPECT_EQ(adpcm_stereo_state(0)->index, ref[0].index);
        EXPECT_EQ(adpcm_stereo_state(1)->predictor, ref[1].predictor);
        EXPECT_EQ(adpcm_stereo_state(1)->index, ref[1].index);
    } else {
        EXPECT_EQ(adpcm_mono_state()->predictor, ref[0].predictor);
        EXPECT_EQ(adpcm_mono_state()->index, ref[0].index);
    }
}

const ExactCase kExactCases[] = {
    {"mono_a", false, 1},
    {"mono_b", false, 2},
    {"stereo_a", true, 3},
    {"stereo_b", true, 4},
};

INSTANTIATE_TEST_SUITE_P(Sound, AdpcmExact, ::testing::ValuesIn(kExactCases),
                         [](const ::testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

// Each of the 89 x 16 (index, code) pairs, from predictors at and near both
// limits, as the first code of a call and as the second code of a byte.
TEST(AdpcmExactPairs, EveryIndexAndCodeFromEveryLimit) {
    AdpcmStateGuard guard;
    const int32_t predictors[] = {-32768, -32767, -30000, -1, 0, 1, 30000, 32766, 32767};
    int mismatches = 0;
    for (int index = 0; index <= 88; ++index) {
        for (int32_t p : predictors) {
            for (int byte = 0; byte < 256; ++byte) {
                Reference ref;
                ref.predictor = p;
                ref.index = index;
                const int32_t s0 = ref.code(byte >> 4);
                const int32_t s1 = ref.code(byte & 15);
                *adpcm_mono_state() = AdpcmState{int16_t(p), uint8_t(index)};
                const uint8_t in = uint8_t(byte);
                uint8_t out[4];
                adpcm_decode_mono(&in, out, 1);
                if (int16_t(out[0] | out[1] << 8) != s0 || int16_t(out[2] | out[3] << 8) != s1 ||
                    adpcm_mono_state()->predictor != ref.predictor || adpcm_mono_state()->index != ref.index)
                    ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
