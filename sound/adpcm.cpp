// The 4-bit ADPCM decoder units, mono and stereo.
//
// Every (index, code) pair is folded at compile time into one table entry
// holding the signed predictor change and the next index, so a code costs one
// table read, an addition and a clamp. The next index is held as the byte
// offset of its row: the entry for the next code is then the code's column
// (known ahead) plus that offset, and the table read alone links one code to
// the next.
#include "sound/adpcm.h"

#include <algorithm>

namespace {

constexpr int kMaxIndex = kAdpcmMaxIndex;
constexpr int kCodes = 16;

struct CodeEffect {
    int32_t delta;      // signed change of the predictor
    uint32_t next_row;  // byte offset in the table of the row of the index after the code
};

constexpr uint32_t kRowBytes = kCodes * sizeof(CodeEffect);

struct EffectTable {
    CodeEffect e[(kMaxIndex + 1) * kCodes];
};

constexpr CodeEffect code_effect(int index, int code) {
    const AdpcmCodeStep step = adpcm_code_step(index, code);
    return CodeEffect{step.delta, uint32_t(step.next_index) * kRowBytes};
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

// The address of a code's column, taken before the previous code's table
// read arrives: the entry is then that address plus the row, which the
// processor adds as part of the read. The empty asm keeps the compiler from
// folding the column back into the chain.
inline const char* column(unsigned code) {
    const char* c = reinterpret_cast<const char*>(&kEffects.e[code]);
#if defined(__GNUC__)
    asm("" : "+r"(c));
#endif
    return c;
}

// A channel's state held in registers for the length of one call.
struct Channel {
    int32_t predictor;
    size_t row;  // byte offset of the index's row

    explicit Channel(const AdpcmState& s)
        : predictor(s.predictor), row(size_t(std::min<int32_t>(s.index, kMaxIndex)) * kRowBytes) {}

    int32_t decode(const char* code_column) {
        const CodeEffect& e = *reinterpret_cast<const CodeEffect*>(code_column + row);
        predictor = std::min(std::max(predictor + e.delta, -32768), 32767);
        row = e.next_row;
        return predictor;
    }

    void store(AdpcmState& s) const {
        s.predictor = int16_t(predictor);
        s.index = uint8_t(row / kRowBytes);
    }
};

// Two samples, little-endian, the first one first.
inline uint8_t* put_samples(uint8_t* out, int32_t first, int32_t second) {
    const uint32_t pair = (uint32_t(first) & 0xFFFFu) | uint32_t(second) << 16;
    out[0] = uint8_t(pair);
    out[1] = uint8_t(pair >> 8);
    out[2] = uint8_t(pair >> 16);
    out[3] = uint8_t(pair >> 24);
    return out + 4;
}

}  // namespace

void adpcm_decode_mono(const uint8_t* in, uint8_t* out, int32_t count) {
    Channel ch(g_mono);
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t b = in[k];
        const char* high = column(b >> 4u);
        const char* low = column(b & 15u);
        const int32_t s0 = ch.decode(high);
        out = put_samples(out, s0, ch.decode(low));
    }
    ch.store(g_mono);
}

void adpcm_decode_stereo(const uint8_t* in, uint8_t* out, int32_t count) {
    Channel first(g_stereo[0]);
    Channel second(g_stereo[1]);
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t b = in[k];
        const char* high = column(b >> 4u);
        const char* low = column(b & 15u);
        const int32_t s0 = first.decode(high);
        out = put_samples(out, s0, second.decode(low));
    }
    first.store(g_stereo[0]);
    second.store(g_stereo[1]);
}

AdpcmState* adpcm_mono_state() { return &g_mono; }

AdpcmState* adpcm_stereo_state(int channel) { return &g_stereo[channel != 0 ? 1 : 0]; }

void adpcm_advance_mono(const uint8_t* in, int32_t count, AdpcmState* state) {
    Channel ch(*state);
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t b = in[k];
        ch.decode(column(b >> 4u));
        ch.decode(column(b & 15u));
    }
    ch.store(*state);
}

void adpcm_advance_stereo(const uint8_t* in, int32_t count, AdpcmState* first, AdpcmState* second) {
    Channel a(*first);
    Channel b(*second);
    for (int32_t k = 0; k < count; ++k) {
        a.decode(column(in[k] >> 4u));
        b.decode(column(in[k] & 15u));
    }
    a.store(*first);
    b.store(*second);
}
