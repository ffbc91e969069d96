// Bounds of the stream buffer: whether a range lies inside it, the words
// read from it, whether a cursor still consumes it, and whether a consumer
// still has a compaction's jump to take.
#ifndef KINOBEX_STREAM_BUFFER_BOUNDS_H
#define KINOBEX_STREAM_BUFFER_BOUNDS_H

#include <cstdint>

#include "movie/movie_stream.h"

// A consumer has a compaction's jump still to follow while its wrap_at is
// below buffer_end (where the moved tail began); buffer_end means none.
inline bool jump_pending(const MovieStream* s, BufPos wrap_at) { return wrap_at != s->buffer_end; }

// A cursor still consumes the buffer: its channel was not left out, and it
// has not reached the end of what it reads.
inline bool video_cursor_live(const MovieStream* s) { return s->video_chunk != kNoChannel && !s->video_ended; }
inline bool sound_cursor_live(const MovieStream* s) {
    return s->sound_chunk != kNoChannel && s->sound_chunk <= s->header.last_chunk;
}

// True when [pos, pos + len) lies inside the stream buffer.
inline bool buffer_holds(const MovieStream* s, BufPos pos, int64_t len) {
    return pos >= 0 && len >= 0 && pos <= s->buffer_size && len <= s->buffer_size - pos;
}

// The little-endian word at `at` (a frame record's flags at its start, its
// size 4 bytes in); the caller has checked that the 4 bytes lie in the buffer.
inline uint32_t buffer_word(const MovieStream* s, BufPos at) {
    const uint8_t* p = s->buffer + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#endif
