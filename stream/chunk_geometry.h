// Where a chunk and its parts lie, from the catalogue. All lengths are
// 64-bit so that offsets from a broken catalogue cannot overflow.
#ifndef KINOBEX_STREAM_CHUNK_GEOMETRY_H
#define KINOBEX_STREAM_CHUNK_GEOMETRY_H

#include <cstdint>

#include "movie/movie_stream.h"

// Length of chunk k (0 <= k <= last_chunk): up to the next chunk, the last
// one up to the catalogue. A catalogue whose offsets run backwards gives 0,
// so that every cursor still moves forward through the buffer.
inline int64_t chunk_length(const MovieStream* s, int32_t k) {
    const MovieHeader& h = s->header;
    int64_t end = k < h.last_chunk ? h.catalogue[k + 1].offset : h.catalogue_offset;
    int64_t length = end - int64_t(h.catalogue[k].offset);
    return length < 0 ? 0 : length;
}

// Distance in the buffer from chunk k - 1 to chunk k (1 <= k <= last_chunk).
inline int64_t chunk_step(const MovieStream* s, int32_t k) { return chunk_length(s, k - 1); }

// Bytes of chunk k's video part that lie inside the chunk.
inline int64_t video_part_length(const MovieStream* s, int32_t k) {
    int64_t v = s->header.catalogue[k].video_size;
    int64_t length = chunk_length(s, k);
    return v < 0 ? 0 : v > length ? length : v;
}

// Offset of chunk k's sound part from the chunk start, and its bytes inside the chunk.
inline int64_t sound_part_start(const MovieStream* s, int32_t k) { return video_part_length(s, k); }
inline int64_t sound_part_length(const MovieStream* s, int32_t k) {
    int64_t v = s->header.catalogue[k].video_size;
    int64_t n = s->header.catalogue[k].sound_size;
    int64_t length = chunk_length(s, k);
    if (v < 0 || n <= 0 || v >= length) return 0;
    return n > length - v ? length - v : n;
}

// A consumer has a compaction's jump still to follow while its wrap_at is
// below buffer_end (where the moved tail began); buffer_end means none.
inline bool jump_pending(const MovieStream* s, BufPos wrap_at) { return wrap_at != s->buffer_end; }

inline const CatalogueEntry& chunk_entry(const MovieStream* s, int32_t k) { return s->header.catalogue[k]; }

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
