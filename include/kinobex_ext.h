/*
 * kinobex_ext.h - additions to the kinobex interface.
 *
 * Everything here is added beside kinobex.h, whose functions keep their
 * behaviour: a host that never calls these functions sees no difference.
 * The conventions are those of kinobex.h: flat C, the caller-cleans
 * convention (KINOBEX_CALL), StreamerStatus results, no handle stored on
 * failure, and nothing allocated once streaming has started.
 *
 * Sections:
 *   Opening from memory or a host reader   Streamer_InitMovieFromMemory,
 *                                          Streamer_InitMovieWithReader
 *   Why an open failed                     Streamer_GetOpenFailure,
 *                                          Streamer_GetOpenFailureLine
 */
#ifndef KINOBEX_EXT_H
#define KINOBEX_EXT_H

#include "kinobex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Opening from memory or a host reader ---------------------------------- */

/* A movie read through the host's functions, for movies kept inside an
 * archive or anywhere else a file name cannot reach. `user` is the word
 * given to Streamer_InitMovieWithReader; the library only passes it on.
 *
 *   read_at  reads up to `count` bytes (count is at least 1 and at most
 *            1073741824) of the movie at byte `offset` into dst and returns
 *            how many it placed: fewer than asked is fine (the library asks
 *            for the rest), 0 means the movie ends at offset, -1 a failure.
 *            Offsets are absolute: the library keeps no position of its own
 *            in the reader and may read any offset in any order.
 *   size     returns the movie's length in bytes; -1 when it cannot be told,
 *            which refuses the open. It is asked at the open and again
 *            whenever a read comes back empty before the movie's end.
 *   close    may be NULL. Called once, from Streamer_ShutDownMovie, after the
 *            last read; never for an open that failed.
 *
 * A failure or an empty read is treated exactly as a failing or empty read
 * of a file (see "Reading" in kinobex.h): tried again on later read passes,
 * and after 8 failed tries in a row the movie ends at the bytes that arrived.
 * A result above `count` counts as a failure. The functions are called only
 * from inside the library's calls on this stream, on the host's thread. */
typedef struct StreamerReader {
    int32_t(KINOBEX_CALL* read_at)(void* user, int64_t offset, void* dst, int32_t count);
    int64_t(KINOBEX_CALL* size)(void* user);
    void(KINOBEX_CALL* close)(void* user);
} StreamerReader;

/* Opens the movie held in the `size` bytes at `data`, as Streamer_InitMovie
 * opens a file: the same header and catalogue reading, block reads, read
 * ticket, stream number, priming, compaction and rewind, and every Movie_
 * query answers as for the same bytes in a file. The bytes are read where
 * they lie, never copied whole and never written; the host keeps them
 * valid and unchanged until Streamer_ShutDownMovie. Results: 0 with the
 * stream in *out; 15 no memory for the stream record or its buffer; 17 the
 * movie cannot be opened (data NULL, or the bytes are no movie:
 * Streamer_GetOpenFailure tells why). Nothing is stored in *out on
 * failure. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovieFromMemory(MovieStream** out,
                                                                     StreamerProgressFn progress_fn,
                                                                     int32_t progress_interval, const void* data,
                                                                     size_t size, int32_t buffer_size);

/* Opens the movie that `reader` reads, as Streamer_InitMovie opens a file.
 * The three function words are copied: the record itself need not outlive
 * the call, but the functions and `user` must stay valid until
 * Streamer_ShutDownMovie, which calls close(user) when it is given. Results
 * as for Streamer_InitMovieFromMemory; a NULL reader, a NULL read_at or
 * size, or a size of -1 give 17. On failure close is not called and nothing
 * is stored in *out. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovieWithReader(MovieStream** out,
                                                                     StreamerProgressFn progress_fn,
                                                                     int32_t progress_interval,
                                                                     const StreamerReader* reader, void* user,
                                                                     int32_t buffer_size);

/* ---- Why an open failed ------------------------------------------------------ */

/* Reasons for the last open that failed, for a host to explain it; the
 * library holds no message texts. */
typedef int32_t StreamerOpenFailure;

enum {
    STREAMER_OPEN_NO_FAILURE = 0,        /* no open has failed on this thread */
    STREAMER_OPEN_MISSING = 1,           /* no file at the path (or a folder in it is missing); NULL path */
    STREAMER_OPEN_NOT_REGULAR = 2,       /* the path names a directory, a device, a pipe, ... */
    STREAMER_OPEN_UNREADABLE = 3,        /* the open or a read of the header failed (no permission, an I/O
                                            error, a reader's -1), or no source was given */
    STREAMER_OPEN_PATH_TOO_LONG = 4,     /* a path of 80 characters or more (Streamer_InitMovie only) */
    STREAMER_OPEN_NOT_A_MOVIE = 5,       /* header line n is missing, or line 1 does not begin with "Kinobex" */
    STREAMER_OPEN_FORMAT_NOT_124 = 6,    /* the video format (line 5) is not 124 */
    STREAMER_OPEN_CATALOGUE_PAST_END = 7, /* the catalogue offset (line 18) is negative or lies at or past the
                                             end, or the data ends before the catalogue's last line */
    STREAMER_OPEN_BAD_COUNTS = 8,        /* the chunk count (line 15) is negative, or gives more catalogue lines
                                            than the bytes after the catalogue offset can hold */
    STREAMER_OPEN_OUT_OF_MEMORY = 9,     /* the record, buffer, a text, the catalogue or the ticket */
    STREAMER_OPEN_BAD_CATALOGUE = 10     /* catalogue line n has no comma, or no semicolon after it */
};

/* The reason for the last open (Streamer_InitMovie, Streamer_InitMovieFromMemory
 * or Streamer_InitMovieWithReader) that failed on the calling thread; an open
 * that succeeds leaves it as it was. STREAMER_OPEN_NO_FAILURE before the
 * first failure. Each thread has its own. */
KINOBEX_API StreamerOpenFailure KINOBEX_CALL Streamer_GetOpenFailure(void);

/* The line that reason concerns, counted from 1: for
 * STREAMER_OPEN_NOT_A_MOVIE the header line that is missing or wrong (as
 * the reader splits lines, at most 255 bytes each); 5 for
 * STREAMER_OPEN_FORMAT_NOT_124, 15 for STREAMER_OPEN_BAD_COUNTS, 18 for
 * STREAMER_OPEN_CATALOGUE_PAST_END; for STREAMER_OPEN_BAD_CATALOGUE the
 * catalogue line (1 for chunk 0). 0 for the other reasons. */
KINOBEX_API int32_t KINOBEX_CALL Streamer_GetOpenFailureLine(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KINOBEX_EXT_H */
