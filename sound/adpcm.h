// The two 4-bit ADPCM decoder units, mono and stereo, with their
// library-wide states (reset only when the host asks,
// Streamer_ResetSoundDecoders: stored movies rely on carried state).
#ifndef KINOBEX_SOUND_ADPCM_H
#define KINOBEX_SOUND_ADPCM_H

#include <cstdint>

#include "sound/adpcm_tables.h"

struct AdpcmState {
    int16_t predictor;
    uint8_t index;  // 0..88
};

// count input bytes -> 2 * count little-endian 16-bit samples.
void adpcm_decode_mono(const uint8_t* in, uint8_t* out, int32_t count);
void adpcm_decode_stereo(const uint8_t* in, uint8_t* out, int32_t count);

// The states the decoders would leave after count input bytes, writing no
// sample: how a seek learns the states a play has at a chunk.
void adpcm_advance_mono(const uint8_t* in, int32_t count, AdpcmState* state);
void adpcm_advance_stereo(const uint8_t* in, int32_t count, AdpcmState* first, AdpcmState* second);

// The three states, for the encoder's tracking and for tests.
AdpcmState* adpcm_mono_state();
AdpcmState* adpcm_stereo_state(int channel);  // 0 first, 1 second

// The three library-wide states at one moment: what a play starts from.
struct AdpcmSnapshot {
    AdpcmState mono, first, second;

    // The states as they are now, and the states of a freshly loaded library.
    static AdpcmSnapshot take() { return {*adpcm_mono_state(), *adpcm_stereo_state(0), *adpcm_stereo_state(1)}; }
    static AdpcmSnapshot zero() { return {{0, 0}, {0, 0}, {0, 0}}; }
    // Puts these states into the decoders.
    void restore() const {
        *adpcm_mono_state() = mono;
        *adpcm_stereo_state(0) = first;
        *adpcm_stereo_state(1) = second;
    }
    bool operator==(const AdpcmSnapshot& o) const {
        return same(mono, o.mono) && same(first, o.first) && same(second, o.second);
    }
    bool operator!=(const AdpcmSnapshot& o) const { return !(*this == o); }

private:
    static bool same(const AdpcmState& a, const AdpcmState& b) {
        return a.predictor == b.predictor && a.index == b.index;
    }
};


#endif
