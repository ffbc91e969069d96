// Where a chunk and its parts lie, from the catalogue. All lengths are
// 64-bit so that offsets from a broken catalogue cannot overflow.
#ifndef KINOBEX_STREAM_CHUNK_GEOMETRY_H
#define KINOBEX_STREAM_CHUNK_GEOMETRY_H

#include <cstdint>

#include "movie/movie_stream.h"

// Length of chunk k: up to the next chunk, the last one up to the catalogue.
// Negative for a catalogue whose offsets run backwards.
inline int64_t chunk_length(const MovieStream* s, int32_t k) {
    const MovieHeader& h = s->header;
    int64_t end = k < h.last_chunk ? h.catalogue[k + 1].offset : h.catalogue_offset;
    return end - int64_t(h.catalogue[k].offset);
}

// Distance in the buffer from chunk k - 1 to chunk k.
inline int64_t chunk_step(const MovieStream* s, int32_t k) {
    return int64_t(s->header.catalogue[k].offset) - s->header.catalogue[k - 1].offset;
}

inline const CatalogueEntry& chunk_entry(const MovieStream* s, int32_t k) { return s->header.catalogue[k]; }

// True when [pos, pos + len) lies inside the stream buffer.
inline bool buffer_holds(const MovieStream* s, BufPos pos, int64_t len) {
    return pos >= 0 && len >= 0 && pos <= s->buffer_size && len <= s->buffer_size - pos;
}

#endif
