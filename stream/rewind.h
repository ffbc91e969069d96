// The rewind's pieces the seek shares.
#ifndef KINOBEX_STREAM_REWIND_H
#define KINOBEX_STREAM_REWIND_H

#include "kinobex.h"
#include "movie/movie_stream.h"

// Puts the buffer back at the start of the movie: replayed as it lies when
// every chunk was read and none moved (reading then stops for good), read
// again from the file otherwise. The consumers are the caller's to place.
void stream_rewind_buffer(MovieStream* stream);

// The sound channel's fill words as a new play starts them; decode_mode is
// left to the caller.
void sound_reset_fill_words(SoundChannel* channel);

#endif
