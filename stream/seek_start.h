// Where a seek can start instead of the movie's first frame: the last key
// frame at or before a frame, from the key notes of a movie that marks them
// (movie/key_note.h), and the sound decoder states a play has at the start of
// a chunk's sound: kept as plays pass chunks, read from a key note, or worked
// out from the sound parts alone. Nothing here decodes a video frame or
// allocates.
#ifndef KINOBEX_STREAM_SEEK_START_H
#define KINOBEX_STREAM_SEEK_START_H

#include <cstdint>

#include "kinobex.h"
#include "movie/key_note.h"
#include "movie/movie_stream.h"

// The decoders a channel's sound goes through: kSoundStateMono or
// kSoundStateStereo; kSoundStateUnknown for raw sound, which has no state.
uint8_t sound_decoder_of(const SoundChannel* channel);

// Forgets every kept chunk state: a play from other states begins.
void chunk_states_forget(MovieStream* stream);
// What the decoders hold now are the states chunk k's sound starts from:
// kept as the sound cursor's entry states, and in header.chunk_states while
// the stream's sound is that of a play from start_sound_state.
void chunk_states_keep(MovieStream* stream, const SoundChannel* channel, int32_t k);
// Puts kept states into the library-wide decoders they belong to.
void chunk_states_load(const ChunkSoundState& states);

// Chunk k's key note, read from the movie: false when the movie marks no
// key frames, the chunk has no room for a note after its sound, the read
// fails or its bytes are no note.
bool chunk_key_note(const MovieStream* stream, int32_t k, KeyNote* note);

// The last key frame at or before `frame` that lies after `floor` (a frame
// the stream has reached already: starting from a key frame at or before it
// would gain nothing), found through the key notes of the chunks from
// frame's back; -1 when there is none.
int32_t seek_key_frame(const MovieStream* stream, int32_t frame, int32_t floor);

// The decoder states at the start of chunk k's sound in a play from
// start_sound_state, for the decoders `decoder` names: the kept ones, those
// of chunk k's key note (which hold for a play from zero states), or the
// nearest known ones before k run through the sound parts between, read
// from the movie (and kept). False when a read fails.
bool chunk_states_at(MovieStream* stream, uint8_t decoder, int32_t k, ChunkSoundState* out);

#endif
