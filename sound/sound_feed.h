// Feeding the sound channel's half-buffers from the stream buffer.
#ifndef KINOBEX_SOUND_SOUND_FEED_H
#define KINOBEX_SOUND_SOUND_FEED_H

#include <cstdint>

#include "kinobex.h"
#include "movie/movie_stream.h"

// Puts the sound cursor at the start of chunk 0's sound, fills both halves
// from the chunks wholly in the buffer (no callback) and leaves decode_mode
// at -1. Used by Streamer_InitStreaming and Streamer_ResetMovie.
void sound_start(MovieStream* stream, SoundHandle* handle);

// Fills half 0, then half 1, from chunks below chunk_limit.
void prime_sound_halves(SoundHandle* handle, MovieStream* stream, int32_t chunk_limit, int32_t* sound_chunk,
                        int32_t* sound_left, BufPos* sound_chunk_ptr);

// Moves a sound cursor that has reached the data a compaction moved into the
// moved copy; the pump calls it on every pass, so that a waiting cursor
// follows before the next compaction.
void sound_follow_compaction(MovieStream* stream, SoundHandle* handle);

// The pump's sound state: 0 to go on, STREAMER_SOUND_ENDED to end the call.
int32_t sound_step(MovieStream* stream, SoundHandle* handle);

// Decodes decode_bytes input bytes from in_ptr to out_ptr; moves neither.
int32_t decode_sound_step(SoundHandle* handle);
int32_t copy_raw_sound(uint8_t* dst, const uint8_t* src, int32_t count);

#endif
