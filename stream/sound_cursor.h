// The sound consumer: the cursor the sound channel's halves are filled from.
// It walks the chunks' sound parts, follows a compaction's jump and says how
// much of a chunk's sound it may read; its position is the channel's in_ptr.
// The halves and the decoding, which move it, are in sound/sound_feed.cpp.
#ifndef KINOBEX_STREAM_SOUND_CURSOR_H
#define KINOBEX_STREAM_SOUND_CURSOR_H

#include <cstdint>

#include "kinobex.h"
#include "movie/movie_stream.h"

// The fields of the cursor that the priming gets by reference and the pump
// keeps in the stream.
struct SoundCursor {
    int32_t* chunk;
    int32_t* left;
    BufPos* chunk_ptr;
};

// The cursor the pump keeps in the stream.
SoundCursor sound_cursor_of(MovieStream* stream);
// The cursor's position: the channel's in_ptr as an offset from buffer.
BufPos sound_cursor_pos(const MovieStream* stream, const SoundChannel* channel);
// Continues in the moved copy once the cursor has reached the data a
// compaction moved.
void sound_cursor_follow(MovieStream* stream, SoundChannel* channel, SoundCursor cur);
// Moves the cursor over n bytes of its chunk's sound, fewer than are left.
void sound_cursor_advance(SoundChannel* channel, SoundCursor cur, int32_t n);
// The chunk's sound is used up: the cursor enters the next chunk, following
// a jump there when may_jump. False when that was the last chunk: the sound
// has ended.
bool sound_cursor_leave_chunk(MovieStream* stream, SoundChannel* channel, SoundCursor cur, bool may_jump);
// For a cursor in the chunk the data ended in: it follows a pending jump and
// reads no further than the bytes that arrived. False when none is left for
// it; the cursor is then past the last chunk and the sound has ended.
bool sound_cursor_keep_to_arrived(MovieStream* stream, SoundChannel* channel);

// Puts the sound cursor at the start of chunk `chunk`'s sound, which the
// priming put at the buffer start, without decoding anything (the seek;
// sound_start primes the halves from chunk 0).
void sound_place_at_chunk(MovieStream* stream, SoundHandle* handle, int32_t chunk);
// Sound bytes of the cursor's chunk already decoded.
int64_t sound_cursor_offset(const MovieStream* stream, const SoundHandle* handle);

// Moves a sound cursor that has reached the data a compaction moved into the
// moved copy; the pump calls it on every pass, so that a waiting cursor
// follows before the next compaction.
void sound_follow_compaction(MovieStream* stream, SoundHandle* handle);

#endif
