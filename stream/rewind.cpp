// Rewind: replay the movie from its first frame.
#include "stream/rewind.h"

#include "movie/movie_stream.h"
#include "stream/stream_buffer.h"
#include "stream/stream_pump.h"

namespace {

// The replay walks the buffer from its start, so it is only sound while
// every chunk lies there as the reads put it: read from the first, all read,
// none moved.
bool movie_intact_in_buffer(const MovieStream* s) {
    return s->first_chunk == 0 && s->compactions == 0 && s->scan_chunk > s->header.last_chunk;
}

}  // namespace

void stream_rewind_buffer(MovieStream* stream) {
    if (!movie_intact_in_buffer(stream)) {
        // The start of the movie is gone from the buffer: read it again.
        MovieStream_Prime(stream);
        return;
    }
    stream->ticket->read_state = kTicketRequested;  // no read is outstanding: reading stops for good
    stream->scan_frame_ptr = stream->scan_chunk_ptr = stream->video_chunk_ptr = stream->consume_ptr = 0;
}

void sound_reset_fill_words(SoundChannel* c) {
    c->decode_bytes = c->decode_bytes_max;
    c->half_left = c->half_size;
    c->reserved_2 = 1;
    for (int32_t& w : c->reserved_words) w = 0;
    c->reserved_1 = 1;
}

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ResetMovie(MovieStream* stream, VideoHandle* video,
                                                            SoundHandle* sound) {
    if (!stream || !stream->primed) return 0;
    if (sound && sound->channel) {
        sound_reset_fill_words(sound->channel);
        sound->channel->decode_mode = 0;
    }
    // The replay's sound runs on from the decoder states as they stand, not
    // those streaming started from: what it passes is no play's from there.
    stream->sound_from_start = 0;
    stream_rewind_buffer(stream);
    stream_start_consumers(stream, video, sound);
    return 0;
}

}  // extern "C"
