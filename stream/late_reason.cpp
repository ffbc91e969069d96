#include "stream/late_reason.h"

#include "kinobex_ext.h"
#include "movie/chunk_layout.h"
#include "stream/buffer_bounds.h"
#include "stream/stream_buffer.h"

namespace {

// The consumer the reads wait for: the one furthest behind, as the pump
// noted it, or one with a compaction's jump still to take.
int32_t holder(const MovieStream* s) {
    const bool video = video_cursor_live(s), sound = sound_cursor_live(s);
    if (video && jump_pending(s, s->video_wrap_at)) return STREAMER_LATE_HELD_BY_VIDEO;
    if (sound && jump_pending(s, s->sound_wrap_at)) return STREAMER_LATE_HELD_BY_SOUND;
    const bool video_behind = video && (!sound || s->video_chunk <= s->sound_chunk);
    return video_behind ? STREAMER_LATE_HELD_BY_VIDEO : STREAMER_LATE_HELD_BY_SOUND;
}

}  // namespace

int32_t stream_why_not_in(const MovieStream* s, int32_t chunk) {
    if (stream_chunk_never_complete(s, chunk)) return STREAMER_LATE_DATA_ENDED;
    if (s->failed_reads > 0) return STREAMER_LATE_READ_FAILING;
    // The reads stop a block short of the buffer end, so a chunk that does
    // not fit below that with one byte more never gets in whole.
    const int32_t k = chunk >= 0 && chunk <= s->header.last_chunk ? chunk : s->scan_chunk;
    if (k <= s->header.last_chunk && chunk_length(s, k) + s->block_size >= s->buffer_size)
        return STREAMER_LATE_CHUNK_TOO_LARGE;
    if (!s->read_blocked) return STREAMER_LATE_READING;
    // The chunk being read fills the buffer from its start: nothing can move to make room.
    if (s->scan_frame_ptr <= 0 && s->fill_ptr + s->block_size >= s->buffer_end) return STREAMER_LATE_CHUNK_TOO_LARGE;
    return holder(s);
}
