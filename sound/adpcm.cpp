// The 4-bit ADPCM decoder units, mono and stereo.
//
// Every (index, code) pair is folded at compile time into one table entry
// holding the signed predictor change and the next index, so a code costs one
// table read, an addition and a clamp.
#include "sound/adpcm.h"

#include <algorithm>

constexpr int32_t kAdpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int32_t kAdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

constexpr int kMaxIndex = 88;
constexpr int kCodes = 16;

struct CodeEffect {
    int32_t delta;  // signed change of the predictor
    int32_t next;   // index after the code
};

struct EffectTable {
    CodeEffect e[(kMaxIndex + 1) * kCodes];
};

// The magnitude is taken as 4, 2 and 1 step for bits 2, 1, 0 and truncated
// once at the end; a magnitude of 0 leaves the predictor where it is.
constexpr CodeEffect code_effect(int index, int code) {
    const int32_t step = kAdpcmStepTable[index];
    int32_t sum = 0;
    if (code & 4) sum += 4 * step;
    if (code & 2) sum += 2 * step;
    if (code & 1) sum += step;
    const int32_t diff = sum >> 2;
    const int32_t next = std::min(std::max(index + kAdpcmIndexTable[code], 0), kMaxIndex);
    return CodeEffect{(code & 8) ? -diff : diff, next};
}

constexpr EffectTable build_effects() {
    EffectTable t{};
    for (int i = 0; i <= kMaxIndex; ++i)
        for (int n = 0; n < kCodes; ++n) t.e[i * kCodes + n] = code_effect(i, n);
    return t;
}

constexpr EffectTable kEffects = build_effects();

AdpcmState g_mono = {0, 0};
AdpcmState g_stereo[2] = {{0, 0}, {0, 0}};

// A channel's state held in registers for the length of one call.
struct Channel {
    int32_t predictor;
    int32_t index;

    explicit Channel(const AdpcmState& s) : predictor(s.predictor), index(std::min<int32_t>(s.index, kMaxIndex)) {}

    int32_t decode(int code) {
        const CodeEffect& e = kEffects.e[index * kCodes + code];
        predictor = std::min(std::max(predictor + e.delta, -32768), 32767);
        index = e.next;
        return predictor;
    }

    void store(AdpcmState& s) const {
        s.predictor = int16_t(predictor);
        s.index = uint8_t(index);
    }
};

inline uint8_t* put_sample(uint8_t* out, int32_t sample) {
    out[0] = uint8_t(sample & 0xFF);
    out[1] = uint8_t((sample >> 8) & 0xFF);
    return out + 2;
}

}  // namespace

void adpcm_decode_mono(const uint8_t* in, uint8_t* out, int32_t count) {
    Channel ch(g_mono);
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t b = in[k];
        out = put_sample(out, ch.decode(b >> 4));
        out = put_sample(out, ch.decode(b & 15));
    }
    ch.store(g_mono);
}

void adpcm_decode_stereo(const uint8_t* in, uint8_t* out, int32_t count) {
    Channel first(g_stereo[0]);
    Channel second(g_stereo[1]);
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t b = in[k];
        out = put_sample(out, first.decode(b >> 4));
        out = put_sample(out, second.decode(b & 15));
    }
    first.store(g_stereo[0]);
    second.store(g_stereo[1]);
}

AdpcmState* adpcm_mono_state() { return &g_mono; }

AdpcmState* adpcm_stereo_state(int channel) { return &g_stereo[channel != 0 ? 1 : 0]; }
