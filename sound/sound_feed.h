// Feeding the sound channel's half-buffers from the stream buffer; the
// cursor they are fed from is in stream/sound_cursor.h.
#ifndef KINOBEX_SOUND_SOUND_FEED_H
#define KINOBEX_SOUND_SOUND_FEED_H

#include <cstdint>

#include "kinobex.h"
#include "movie/movie_stream.h"
#include "stream/sound_cursor.h"

// Puts the sound cursor at the start of chunk 0's sound, fills both halves
// from the chunks wholly in the buffer (no callback) and leaves decode_mode
// at -1. Used by Streamer_InitStreaming and Streamer_ResetMovie.
void sound_start(MovieStream* stream, SoundHandle* handle);

// Fills both halves from the cursor, following compactions, and leaves
// decode_mode at -1 with half 0 next.
void sound_prime_from_cursor(MovieStream* stream, SoundHandle* handle);

// Fills half 0, then half 1, from chunks below chunk_limit.
void prime_sound_halves(SoundHandle* handle, MovieStream* stream, int32_t chunk_limit, int32_t* sound_chunk,
                        int32_t* sound_left, BufPos* sound_chunk_ptr);

// The pump's sound state: 0 to go on, STREAMER_SOUND_ENDED to end the call.
int32_t sound_step(MovieStream* stream, SoundHandle* handle);

// Output bytes per input byte as the decoders write them. The channel's
// out_per_in is the host's promise of the same figure; trusting the decoder
// keeps a wrong promise from writing past a half.
int32_t sound_out_width(const SoundChannel* channel);
// One step that stays inside the chunk (it holds more than decode_bytes):
// decodes decode_bytes to out_ptr and moves the cursor over them.
void sound_decode_inside_chunk(SoundHandle* handle, SoundCursor cur);
// The rest of the chunk fits in this step: decodes it to out_ptr and moves
// the cursor to the next chunk. False when that was the last chunk and the
// sound has ended.
bool sound_decode_chunk_end(MovieStream* stream, SoundHandle* handle, SoundCursor cur, bool may_jump);

// For the seek. Carries the cursor to byte `offset` of chunk `chunk`'s sound,
// decoding what it passes into a scratch area (the halves' words are as they
// were afterwards). True when it got there or the sound ended; false when
// the data is not in the buffer yet.
bool sound_skip_to(MovieStream* stream, SoundHandle* handle, int32_t chunk, int64_t offset);

// Decodes decode_bytes input bytes from in_ptr to out_ptr; moves neither.
int32_t decode_sound_step(SoundHandle* handle);
int32_t copy_raw_sound(uint8_t* dst, const uint8_t* src, int32_t count);

#endif
