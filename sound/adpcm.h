// The two 4-bit ADPCM decoder units, mono and stereo, with their
// library-wide states (never reset: stored movies rely on carried state).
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


#endif
