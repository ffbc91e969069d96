// The step-size and index-adjustment tables of the 4-bit ADPCM code, shared
// by the decoders and by the encoder that models them.
#ifndef KINOBEX_SOUND_ADPCM_TABLES_H
#define KINOBEX_SOUND_ADPCM_TABLES_H

#include <cstdint>

inline constexpr int32_t kAdpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole 4-bit code: the sign bit does not change the move.
inline constexpr int32_t kAdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kAdpcmMaxIndex = 88;

// What one 4-bit code does at a step index (0..kAdpcmMaxIndex).
struct AdpcmCodeStep {
    int32_t delta;       // signed change of the predictor, before its 16-bit clamp
    int32_t next_index;  // the index for the next code
};

// The magnitude is taken as 4, 2 and 1 step for bits 2, 1, 0 and truncated
// once at the end; bit 3 is the sign. A magnitude of 0 leaves the predictor
// where it is.
constexpr AdpcmCodeStep adpcm_code_step(int index, int code) {
    const int32_t step = kAdpcmStepTable[index];
    int32_t sum = 0;
    if (code & 4) sum += 4 * step;
    if (code & 2) sum += 2 * step;
    if (code & 1) sum += step;
    const int32_t diff = sum >> 2;
    int32_t next = index + kAdpcmIndexTable[code & 15];
    next = next < 0 ? 0 : next > kAdpcmMaxIndex ? kAdpcmMaxIndex : next;
    return AdpcmCodeStep{(code & 8) ? -diff : diff, next};
}

#endif
