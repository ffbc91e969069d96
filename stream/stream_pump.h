// The pump's helpers shared by streaming and rewind.
#ifndef KINOBEX_STREAM_STREAM_PUMP_H
#define KINOBEX_STREAM_STREAM_PUMP_H

#include "kinobex.h"
#include "movie/movie_stream.h"

// Puts the consumers at the start of the buffer: the video cursor at the
// first frame, the sound cursor at chunk 0's sound with both halves primed.
void stream_start_consumers(MovieStream* stream, VideoHandle* video, SoundHandle* sound);

#endif
