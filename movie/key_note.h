// Key frames a reader can find without decoding: the marks `kinobex make`
// writes, shared by the library's seek, the writer and the tool.
//
// A movie whose header line 21 holds kKeyMarksWord carries two marks:
//
//  - The frame record of every key frame (a frame that decodes without any
//    frame before it: a KV intra frame, or a 'P' record whose first VP8 frame
//    is a key frame) has kKeyFrameFlag set in its flags word. The bit lies
//    outside kDecodeFlags, so a player that does not know it decodes the
//    frame as before.
//  - Every chunk holding a key frame ends with a key note: kKeyNoteBytes
//    right after its sound part, inside the chunk (the next chunk's offset
//    leaves room for them), which the library reads as neither video nor
//    sound:
//
//      offset 0   'K' 'B' 'K' 'N'
//      offset 4   u16  index in the chunk of its first key frame
//      offset 6   u8   whose states follow: 0 none (raw sound, or no sound),
//                      1 the mono decoder, 2 the two stereo decoders
//      offset 7   u8   0
//      offset 8   s16 predictor, u8 step index, u8 0: the mono decoder, or
//                      the stereo decoder of the first channel
//      offset 12  s16 predictor, u8 step index, u8 0: the stereo decoder of
//                      the second channel (zero for mono)
//      offset 16  s16 lowest, s16 highest predictor of the first decoder,
//      offset 20  s16 lowest, s16 highest predictor of the second (0, 0 for mono)
//      offset 24  u32  chunks since the previous noted chunk (0 for the first)
//
//    The states are the ADPCM decoder states a play reaches at the start of
//    this chunk's sound when the states were zero as streaming started (a
//    freshly loaded library): every sound byte of the chunks before it
//    decoded in order. The ranges are those the same play's predictors keep
//    to from the start of the previous noted chunk's sound (the movie's
//    start for the first note) up to here, both ends included: a play from
//    other states whose step index has come to agree runs the same steps at
//    a constant distance while neither clamps, which the ranges tell. All
//    numbers little-endian.
//
// A movie without the header word carries neither mark: a flag bit or bytes
// after a sound part that another writer put there mean nothing.
#ifndef KINOBEX_MOVIE_KEY_NOTE_H
#define KINOBEX_MOVIE_KEY_NOTE_H

#include <cstdint>

#include "movie/movie_format.h"

constexpr int kKeyMarksLine = kLine21;
constexpr int32_t kKeyMarksWord = 0x4B424B46;  // "KBKF"
constexpr uint32_t kKeyFrameFlag = 0x10000;
static_assert((kKeyFrameFlag & kDecodeFlags) == 0, "the key mark must not change what is decoded");

constexpr int kKeyNoteBytes = 28;
constexpr uint8_t kKeyNoteMagic[4] = {'K', 'B', 'K', 'N'};

enum KeyNoteSound : uint8_t { kNoteNoStates = 0, kNoteMono = 1, kNoteStereo = 2 };

struct KeyNoteState {
    int16_t predictor;
    uint8_t index;  // 0..88
};

struct KeyNoteRange {
    int16_t lowest, highest;
};

struct KeyNote {
    uint16_t first_key;  // index in the chunk of its first key frame
    uint8_t sound;       // a KeyNoteSound
    KeyNoteState states[2];
    KeyNoteRange ranges[2];
    uint32_t since_previous;  // chunks from the previous noted chunk, where the ranges start
};

// The note's words are little-endian.
inline void key_note_put(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}
inline uint32_t key_note_get(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint32_t(at[i]) << (8 * i);
    return value;
}

inline void key_note_write(const KeyNote& note, uint8_t out[kKeyNoteBytes]) {
    for (int i = 0; i < 4; ++i) out[i] = kKeyNoteMagic[i];
    key_note_put(out + 4, note.first_key, 2);
    out[6] = note.sound;
    out[7] = 0;
    for (int c = 0; c < 2; ++c) {
        uint8_t* p = out + 8 + 4 * c;
        key_note_put(p, uint16_t(note.states[c].predictor), 2);
        p[2] = note.states[c].index;
        p[3] = 0;
        uint8_t* r = out + 16 + 4 * c;
        key_note_put(r, uint16_t(note.ranges[c].lowest), 2);
        key_note_put(r + 2, uint16_t(note.ranges[c].highest), 2);
    }
    key_note_put(out + 24, note.since_previous, 4);
}

// False for bytes that are no key note: another magic, an unknown sound kind,
// a step index out of the table or a range that is none.
inline bool key_note_read(const uint8_t bytes[kKeyNoteBytes], KeyNote* note) {
    for (int i = 0; i < 4; ++i)
        if (bytes[i] != kKeyNoteMagic[i]) return false;
    note->first_key = uint16_t(key_note_get(bytes + 4, 2));
    note->sound = bytes[6];
    if (note->sound > kNoteStereo) return false;
    for (int c = 0; c < 2; ++c) {
        const uint8_t* p = bytes + 8 + 4 * c;
        note->states[c].predictor = int16_t(uint16_t(key_note_get(p, 2)));
        note->states[c].index = p[2];
        if (note->states[c].index > 88) return false;
        const uint8_t* r = bytes + 16 + 4 * c;
        note->ranges[c].lowest = int16_t(uint16_t(key_note_get(r, 2)));
        note->ranges[c].highest = int16_t(uint16_t(key_note_get(r + 2, 2)));
        if (note->ranges[c].lowest > note->ranges[c].highest) return false;
    }
    note->since_previous = key_note_get(bytes + 24, 4);
    return true;
}

#endif
