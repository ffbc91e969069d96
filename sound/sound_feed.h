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

// For the seek. Puts the sound cursor at the start of chunk 0's sound without
// decoding anything.
void sound_place_at_start(MovieStream* stream, SoundHandle* handle);
// Sound bytes of the cursor's chunk already decoded.
int64_t sound_cursor_offset(const MovieStream* stream, const SoundHandle* handle);
// Carries the cursor to byte `offset` of chunk `chunk`'s sound, decoding what
// it passes into a scratch area (the halves are not touched). True when it
// got there or the sound ended; false when the data is not in the buffer yet.
bool sound_skip_to(MovieStream* stream, SoundHandle* handle, int32_t chunk, int64_t offset);
// Fills both halves from the cursor, following compactions, and leaves
// decode_mode at -1 with half 0 next.
void sound_prime_from_cursor(MovieStream* stream, SoundHandle* handle);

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
