// The video cursor and the pump's video state.
#include "stream/video_cursor.h"

#include "movie/chunk_layout.h"
#include "kinobex_ext.h"
#include "stream/buffer_bounds.h"
#include "stream/late_reason.h"
#include "stream/stream_buffer.h"
#include "video/video_channel.h"

namespace {

// A frame lies wholly in the buffer when its chunk is complete, or when the
// scan counted it (in the partial chunk, or above a compaction).
bool frame_in_buffer(const MovieStream* s) {
    if (s->video_chunk < s->scan_chunk) return true;
    if (jump_pending(s, s->video_wrap_at) && s->video_pos < s->video_wrap_at) return true;
    return s->video_chunk == s->scan_chunk && s->video_pos >= s->scan_chunk_ptr && s->video_pos < s->scan_frame_ptr;
}

// Once the data has ended inside the video cursor's chunk, a frame there is
// in the buffer when its whole record arrived.
bool frame_arrived(const MovieStream* s) {
    if (s->bytes_to_read != 0 || s->video_chunk != s->scan_chunk) return false;
    const BufPos f = s->video_pos;
    if (f < 0 || f + kRecordHeaderBytes > s->fill_ptr) return false;
    return f + int64_t(buffer_word(s, f + kRecordSizeAt)) <= s->fill_ptr;
}

BufPos video_part_end(const MovieStream* s) { return s->video_chunk_ptr + video_part_length(s, s->video_chunk); }

// Moves the video cursor to the next chunk; false at the end of the movie.
bool leave_video_chunk(MovieStream* s, VideoChannel* vc) {
    if (s->video_chunk >= s->header.last_chunk) {
        s->video_ended = 1;
        return false;
    }
    s->video_chunk += 1;
    s->video_chunk_ptr += chunk_step(s, s->video_chunk);
    s->video_pos = s->video_chunk_ptr;
    s->frame_in_chunk = 0;
    video_follow_compaction(s, vc);
    video_publish_pos(s, vc);
    return true;
}

// The video cursor's chunk has no frame left at the cursor.
bool video_part_used_up(const MovieStream* s) {
    return s->frame_in_chunk >= s->header.frames_per_chunk || s->video_pos >= video_part_end(s);
}

// The video cursor's chunk has no frame left: the cursor moves on to the
// next chunk once this one is wholly in, where the next chunk starts; in the
// chunk the data ends in, the video ends. 0 moved on, STREAMER_NO_FRAME_READY
// to wait for the rest of the chunk, STREAMER_LAST_FRAME the end.
int32_t move_on(MovieStream* s, VideoChannel* vc) {
    if (s->video_chunk >= s->scan_chunk) {
        if (!stream_chunk_never_complete(s, s->video_chunk)) return STREAMER_NO_FRAME_READY;
        s->video_ended = 1;  // nothing after this chunk will ever arrive
        return STREAMER_LAST_FRAME;
    }
    return leave_video_chunk(s, vc) ? 0 : STREAMER_LAST_FRAME;
}

// Finds the record of the next frame, passing over chunks whose video part
// is used up or holds no frame: 0 with its size in *size, or what the video
// state returns when there is none to hand out.
int32_t next_frame_record(MovieStream* s, VideoChannel* vc, int64_t* size) {
    for (;;) {
        // A frame not yet in the buffer lies in a chunk the scan has not
        // finished: move_on waits for it, or ends the video where the data ends.
        if (!video_part_used_up(s) && (frame_in_buffer(s) || frame_arrived(s))) {
            if (!buffer_holds(s, s->video_pos, kRecordHeaderBytes)) return STREAMER_NO_FRAME_READY;
            *size = buffer_word(s, s->video_pos + kRecordSizeAt);
            // A record that cannot be a frame ends the chunk's video part.
            const bool frame = *size >= kRecordHeaderBytes && s->video_pos + *size <= video_part_end(s) &&
                               buffer_holds(s, s->video_pos, *size);
            if (frame) return 0;
        }
        if (const int32_t r = move_on(s, vc)) return r;
    }
}

// One ready frame is kept in reserve while more are being read, unless the
// reads are held up or over: then waiting could never end.
bool reserve_allows_handout(const MovieStream* s) {
    return s->current_frame < s->frames_ready - 1 || s->frames_ready > s->last_frame || s->read_blocked ||
           s->bytes_to_read == 0;
}

}  // namespace

const uint8_t* video_shown_ptr(const MovieStream* s) {
    BufPos p = s->video_pos < 0 ? 0 : s->video_pos > s->buffer_size ? s->buffer_size : s->video_pos;
    return s->buffer + p;
}

void video_publish_pos(MovieStream* s, VideoChannel* vc) { vc->frame_ptr = video_shown_ptr(s); }

// The video cursor, once it reaches the data a compaction moved, follows it
// down by the distance it moved: also when it got there by leaving a short
// chunk, whose successor moved with the tail. (The sound cursor takes its
// own jump before it reads; until then it waits past the tail and holds
// nothing.)
void video_follow_compaction(MovieStream* s, VideoChannel* vc) {
    if (vc && jump_pending(s, s->video_wrap_at) && s->video_pos >= s->video_wrap_at) {
        s->video_pos -= s->wrap_shift;
        s->video_chunk_ptr -= s->wrap_shift;
        s->video_wrap_at = s->buffer_end;
        video_publish_pos(s, vc);
    }
}

int32_t video_step(MovieStream* s, VideoHandle* video, VideoChannel* vc, SoundChannel* sc, AlphaOverlay* overlay,
                   StreamerWord p1, StreamerWord p2, StreamerWord p3) {
    s->pump_state = sc ? kStateSound : kStateRead;
    if (s->video_ended || s->current_frame > s->last_frame) return STREAMER_LAST_FRAME;
    int64_t size = 0;
    if (const int32_t r = next_frame_record(s, vc, &size)) {
        if (r == STREAMER_NO_FRAME_READY) s->late_frame = stream_why_not_in(s, s->video_chunk);
        return r;
    }
    if (!reserve_allows_handout(s)) {
        s->late_frame = STREAMER_LATE_RESERVE;
        return STREAMER_NO_FRAME_READY;
    }
    s->late_frame = STREAMER_LATE_NONE;

    // Frames before decode_from were decoded before the stream was placed
    // here, or lie before the key frame a seek starts from.
    if ((buffer_word(s, s->video_pos + kRecordFlagsAt) & kDecodeFlags) && s->current_frame >= s->decode_from)
        VideoChannel_DecodeFrame(video, overlay, p1, p2, p3);
    s->video_pos += size;
    video_publish_pos(s, vc);
    s->current_frame += 1;
    if (s->current_frame > s->last_frame) {
        s->video_ended = 1;
        return STREAMER_LAST_FRAME;
    }
    if (s->current_frame == s->stop_frame) s->pump_running = 0;
    s->frame_in_chunk += 1;
    // A chunk not yet wholly in (its video part shorter than its frames) is
    // left on a later pass, once it is.
    if (video_part_used_up(s) && s->video_chunk < s->scan_chunk && !leave_video_chunk(s, vc))
        return STREAMER_LAST_FRAME;
    video_follow_compaction(s, vc);
    return 0;
}
