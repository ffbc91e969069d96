// The 4-bit ADPCM code written out step by step, with its own copy of the
// tables: an independent decoder that tests hold the library's against.
#ifndef KINOBEX_TESTS_SUPPORT_ADPCM_REFERENCE_H
#define KINOBEX_TESTS_SUPPORT_ADPCM_REFERENCE_H

#include <cstdint>

namespace kbtest {

struct AdpcmReference {
    int32_t predictor = 0;
    int32_t index = 0;

    // Step from the index before the code, the new index clamped to 0..88,
    // (4, 2, 1 step for bits 2, 1, 0) shifted right by 2, the sign, the
    // 16-bit clamp. Returns the sample.
    int16_t code(int n) {
        static const int32_t kSteps[89] = {
            7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
            31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
            130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
            544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
            2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
            9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
        static const int32_t kMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        const int32_t step = kSteps[index];
        index += kMoves[n & 7];
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        int32_t diff = 0;
        if (n & 4) diff += 4 * step;
        if (n & 2) diff += 2 * step;
        if (n & 1) diff += step;
        diff >>= 2;
        predictor = (n & 8) ? predictor - diff : predictor + diff;
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32768) predictor = -32768;
        return int16_t(predictor);
    }
};

}  // namespace kbtest

#endif
