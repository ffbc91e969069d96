// Where a chunk and its parts lie, from the catalogue. All lengths are
// 64-bit so that offsets from a broken catalogue cannot overflow.
#ifndef KINOBEX_MOVIE_CHUNK_LAYOUT_H
#define KINOBEX_MOVIE_CHUNK_LAYOUT_H

#include <cstdint>

#include "movie/movie_header.h"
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

// The sound bytes a play decodes from chunk k: from the end of the video
// part (the chunk start for a negative video size), no further than the
// chunk. (sound_part_length counts none where the video size is negative.)
inline int64_t chunk_sound_played(const MovieStream* s, int32_t k) {
    const CatalogueEntry& e = s->header.catalogue[k];
    const int64_t start = e.video_size < 0 ? 0 : e.video_size, length = chunk_length(s, k);
    const int64_t n = e.sound_size < 0 ? 0 : e.sound_size;
    return start >= length ? 0 : n < length - start ? n : length - start;
}

inline const CatalogueEntry& chunk_entry(const MovieStream* s, int32_t k) { return s->header.catalogue[k]; }

#endif
