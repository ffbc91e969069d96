// The low-level file descriptor the stream reads its blocks through.
#ifndef KINOBEX_MOVIE_MOVIE_FILE_H
#define KINOBEX_MOVIE_MOVIE_FILE_H

#include <cstdint>

// Positions the descriptor at an absolute offset; false on failure.
bool movie_file_seek(int32_t fd, int64_t offset);
// Reads up to `count` bytes, retrying short reads; returns the bytes that
// arrived (0 at the end of the file or on an error).
int64_t movie_file_read(int32_t fd, void* dst, int64_t count);

#endif
