// Why a frame or a half came late, as kinobex_ext.h's StreamerLateReason
// names it: worked out from the stream's cursors where the pump gives up.
#ifndef KINOBEX_STREAM_LATE_REASON_H
#define KINOBEX_STREAM_LATE_REASON_H

#include "movie/movie_stream.h"

// Why the data of chunk `chunk` a consumer waits for is not in the buffer.
int32_t stream_why_not_in(const MovieStream* stream, int32_t chunk);

#endif
