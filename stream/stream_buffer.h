// The stream buffer: block reads, the chunk scan, priming, the read step and
// the compaction that lets the buffer be reused.
#ifndef KINOBEX_STREAM_STREAM_BUFFER_H
#define KINOBEX_STREAM_STREAM_BUFFER_H

#include "movie/movie_stream.h"

// Reads from start_offset up to the next 2048-byte boundary of the file (no
// further than the buffer end) to *fill, advancing it by what arrived; the
// reads after it go on from there.
void MovieStream_FirstRead(MovieStream* stream, int64_t start_offset, BufPos* fill);
void MovieStream_ReadBlock(MovieStream* stream);
void MovieStream_ReadRest(MovieStream* stream);
void MovieStream_Scan(MovieStream* stream, BufPos limit);
void MovieStream_Prime(MovieStream* stream);
// Whether a priming reports its reads to the host's progress function: only
// the one that reads the movie from its start does.
enum class PrimeProgress { kReport, kQuiet };
// The priming from the start of chunk `chunk` (0..last_chunk): the buffer
// holds the movie from there, the frames before it count as passed.
void MovieStream_PrimeAt(MovieStream* stream, int32_t chunk, PrimeProgress progress);
void MovieStream_ReadStep(MovieStream* stream);

// True when the file has been read to its end but chunk k is still not
// complete: a catalogue that promised more than the file holds. Nothing
// more will ever arrive for it.
inline bool stream_chunk_never_complete(const MovieStream* stream, int32_t k) {
    return stream->bytes_to_read == 0 && k >= stream->scan_chunk && k <= stream->header.last_chunk;
}

// True when the chunk's last byte and one more are in the buffer, or the
// chunk ends the movie and the file has been read to its end.
bool stream_chunk_complete(const MovieStream* stream, BufPos chunk_start, int64_t length, BufPos limit);

#endif
