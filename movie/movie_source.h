// Movies read from the host's memory or through the host's reader, and the
// reason the last open failed.
#ifndef KINOBEX_MOVIE_MOVIE_SOURCE_H
#define KINOBEX_MOVIE_MOVIE_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "kinobex_ext.h"
#include "movie/movie_file.h"

// What a stream opened from memory or a reader reads. It lives inside the
// stream record, so these opens allocate exactly what a file open does.
struct HostSource {
    const uint8_t* data;  // the movie's bytes (memory)
    int64_t data_size;
    StreamerReader reader;  // the host's functions (reader); read_at NULL once closed
    void* user;
};

// Sources over a HostSource filled in for memory or a reader.
MovieSource memory_source(HostSource* host);
MovieSource reader_source(HostSource* host);

// Records the reason of an open that failed on this thread.
void open_failed(int32_t reason, int32_t line = 0);
// The reason a failed open of a file at a path gives, from errno after
// movie_file_open returned `status` (19 or 20).
int32_t open_failure_of_file(int32_t status, int error);

#endif
