// The authoring ADPCM encoder against the library's decoders: round trips
// with a minimum quality, the state it tracks, padding and channel order.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "authoring/adpcm_encoder.h"
#include "sound/adpcm.h"
#include "support/sound_fixture.h"

namespace {

using kbtest::AdpcmStateGuard;
using kbw::AdpcmCodecState;
using kbw::AdpcmEncoder;

constexpr int kRate = 22050;

// 20 Hz to 10 kHz, exponential, at -6 dBFS.
std::vector<int16_t> sweep(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    double phase = 0;
    for (int k = 0; k < n; ++k) {
        const double f = 20.0 * std::pow(10000.0 / 20.0, double(k) / n);
        phase += 2 * M_PI * f / kRate;
        v[size_t(k)] = int16_t(std::lround(0.5 * 32767 * std::sin(phase)));
    }
    return v;
}

std::vector<int16_t> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (auto& s : v) s = int16_t(std::lround(0.5 * 32767 * d(rng)));
    return v;
}

std::vector<int16_t> interleave(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<int16_t> v;
    for (size_t k = 0; k < a.size(); ++k) {
        v.push_back(a[k]);
        v.push_back(b[k]);
    }
    return v;
}

std::vector<int16_t> channel_of(const std::vector<int16_t>& v, size_t ch) {
    std::vector<int16_t> out;
    for (size_t k = ch; k < v.size(); k += 2) out.push_back(v[k]);
    return out;
}

// The library's decoder, continuing from whatever its states hold.
std::vector<int16_t> library_decode(bool stereo, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size() * 4);
    if (stereo)
        adpcm_decode_stereo(in.data(), out.data(), int32_t(in.size()));
    else
        adpcm_decode_mono(in.data(), out.data(), int32_t(in.size()));
    std::vector<int16_t> s(in.size() * 2);
    for (size_t k = 0; k < s.size(); ++k) s[k] = int16_t(out[2 * k] | out[2 * k + 1] << 8);
    return s;
}

struct RoundTripCase {
    const char* name;
    bool stereo;
    int signal;  // 0 sweep, 1 noise; stereo: the first channel (the second is the other one)
    double min_snr_db;
};

const RoundTripCase kRoundTrips[] = {
    {"mono_sweep", false, 0, 23.0},
    {"mono_noise", false, 1, 15.5},
    {"stereo_sweep_noise", true, 0, 15.5},
    {"stereo_noise_sweep", true, 1, 15.5},
};

class SoundEncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SoundEncoderRoundTrip, DecodesCloseToTheInputAndAsTracked) {
    const RoundTripCase& c = GetParam();
    const int n = kRate / 2;
    const std::vector<int16_t> sw = sweep(n), wn = noise(n, 3);
    const std::vector<int16_t>& first = c.signal == 0 ? sw : wn;
    const std::vector<int16_t>& second = c.signal == 0 ? wn : sw;
    const std::vector<int16_t> x = c.stereo ? interleave(first, second) : first;

    AdpcmStateGuard guard;
    AdpcmEncoder enc(c.stereo ? 2 : 1);
    std::vector<int16_t> tracked;
    const std::vector<uint8_t> bytes = enc.encode(x, &tracked);
    ASSERT_EQ(bytes.size(), (x.size() + 1) / 2);  // 11025 mono samples: one padded
    const std::vector<int16_t> y = library_decode(c.stereo, bytes);
    EXPECT_EQ(y, tracked);
    if (c.stereo) {
        for (size_t ch = 0; ch < 2; ++ch) {
            const double snr = kbw::adpcm_snr_db(channel_of(x, ch), channel_of(y, ch));
            EXPECT_GE(snr, c.min_snr_db) << "channel " << ch;
        }
    } else {
        EXPECT_GE(kbw::adpcm_snr_db(x, y), c.min_snr_db);
    }
    // The encoder's state is the decoder's state after the same bytes.
    const AdpcmState* lib = c.stereo ? adpcm_stereo_state(0) : adpcm_mono_state();
    EXPECT_EQ(enc.state(0).predictor, lib->predictor);
    EXPECT_EQ(enc.state(0).index, lib->index);
    if (c.stereo) {
        EXPECT_EQ(enc.state(1).predictor, adpcm_stereo_state(1)->predictor);
        EXPECT_EQ(enc.state(1).index, adpcm_stereo_state(1)->index);
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundEncoderRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

// Chunk by chunk with one encoder, as a movie is written, and decoded chunk
// by chunk from a library state that was not zero to begin with.
TEST(SoundEncoder, CarriesStateAcrossCallsFromAGivenStart) {
    AdpcmStateGuard guard;
    const AdpcmCodecState start{-1500, 37};
    *adpcm_mono_state() = AdpcmState{start.predictor, start.index};
    AdpcmEncoder enc(1, start);
    const std::vector<int16_t> x = sweep(6000);
    std::vector<int16_t> decoded;
    for (size_t at = 0; at < x.size(); at += 1000) {
        const std::vector<int16_t> chunk(x.begin() + long(at), x.begin() + long(at + 1000));
        std::vector<int16_t> tracked;
        const std::vector<uint8_t> bytes = enc.encode(chunk, &tracked);
        const std::vector<int16_t> y = library_decode(false, bytes);
        ASSERT_EQ(y, tracked) << "chunk at " << at;
        decoded.insert(decoded.end(), y.begin(), y.end());
    }
    EXPECT_GE(kbw::adpcm_snr_db(x, decoded), 20.0);
}

TEST(SoundEncoder, OddMonoCountRepeatsTheLastSample) {
    const std::vector<int16_t> odd = {1000, 2000, 3000};
    const std::vector<int16_t> even = {1000, 2000, 3000, 3000};
    AdpcmEncoder a(1), b(1);
    std::vector<int16_t> tracked;
    EXPECT_EQ(a.encode(odd, &tracked), b.encode(even));
    EXPECT_EQ(tracked.size(), 4u);
    EXPECT_EQ(a.state().predictor, b.state().predictor);
    EXPECT_EQ(a.state().index, b.state().index);
}

// The first channel goes to the high nibble: swapping the channels swaps
// the nibbles of every byte.
TEST(SoundEncoder, StereoFirstChannelIsTheHighNibble) {
    const std::vector<int16_t> a = sweep(2000), b = noise(2000, 9);
    AdpcmEncoder ab(2), ba(2);
    const std::vector<uint8_t> x = ab.encode(interleave(a, b));
    const std::vector<uint8_t> y = ba.encode(interleave(b, a));
    ASSERT_EQ(x.size(), y.size());
    for (size_t k = 0; k < x.size(); ++k) ASSERT_EQ(x[k], uint8_t(y[k] << 4 | y[k] >> 4)) << k;

    // A silent second channel stays silent.
    AdpcmStateGuard guard;
    AdpcmEncoder quiet(2);
    const std::vector<int16_t> y2 = library_decode(true, quiet.encode(interleave(a, std::vector<int16_t>(2000, 0))));
    for (int16_t s : channel_of(y2, 1)) ASSERT_EQ(s, 0);
}

// Width 1 chooses, sample by sample, the code nearest the input.
TEST(SoundEncoder, GreedyWidthTakesTheNearestCode) {
    const std::vector<int16_t> x = noise(1000, 5);
    AdpcmEncoder enc(1, {}, {}, 1);
    const std::vector<uint8_t> bytes = enc.encode(x);
    AdpcmCodecState s;
    for (size_t k = 0; k < x.size(); ++k) {
        const int code = (k % 2 == 0) ? bytes[k / 2] >> 4 : bytes[k / 2] & 15;
        int best = 1 << 30;
        for (int other = 0; other < 16; ++other) {
            AdpcmCodecState t = s;
            best = std::min(best, std::abs(x[k] - kbw::adpcm_model_decode(t, other)));
        }
        const int got = std::abs(x[k] - kbw::adpcm_model_decode(s, code));
        ASSERT_EQ(got, best) << "sample " << k;
    }
}

// The beam search finds better sequences than the greedy choice.
TEST(SoundEncoder, BeamBeatsGreedy) {
    for (const std::vector<int16_t>& x : {sweep(kRate / 4), noise(kRate / 4, 11)}) {
        std::vector<int16_t> greedy, beam;
        AdpcmEncoder(1, {}, {}, 1).encode(x, &greedy);
        AdpcmEncoder(1).encode(x, &beam);
        EXPECT_GT(kbw::adpcm_snr_db(x, beam), kbw::adpcm_snr_db(x, greedy) + 0.3);
    }
}

}  // namespace
