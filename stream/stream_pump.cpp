#include "stream/stream_pump.h"

#include "movie/chunk_layout.h"
#include "sound/adpcm.h"
#include "sound/sound_feed.h"
#include "stream/buffer_bounds.h"
#include "stream/sound_cursor.h"
#include "stream/stream_buffer.h"
#include "stream/stream_invariants.h"
#include "video/video_channel.h"

namespace {

bool pointer_in_buffer(const MovieStream* s, const void* p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(s->buffer);
    return a >= b && a - b <= uintptr_t(s->buffer_size);
}

// A channel takes part only if it is given and its cursor was set for this
// stream; anything else is treated as no channel rather than trusted.
SoundChannel* usable_sound(const MovieStream* s, SoundHandle* sound) {
    if (!sound || !sound->channel || s->sound_chunk == kNoChannel) return nullptr;
    return pointer_in_buffer(s, sound->channel->in_ptr) ? sound->channel : nullptr;
}

// The channel's frame_ptr shows the video cursor, kept inside the buffer.
const uint8_t* shown_video_ptr(const MovieStream* s) {
    BufPos p = s->video_pos < 0 ? 0 : s->video_pos > s->buffer_size ? s->buffer_size : s->video_pos;
    return s->buffer + p;
}

VideoChannel* usable_video(const MovieStream* s, VideoHandle* video) {
    if (!video || !video->channel || s->video_chunk == kNoChannel) return nullptr;
    return video->channel->frame_ptr == shown_video_ptr(s) ? video->channel : nullptr;
}

void publish_video_pos(MovieStream* s, VideoChannel* vc) { vc->frame_ptr = shown_video_ptr(s); }

// The video cursor, once it reaches the data a compaction moved, follows it
// down by the distance it moved: also when it got there by leaving a short
// chunk, whose successor moved with the tail. (The sound cursor takes its
// own jump before it reads; until then it waits past the tail and holds
// nothing.)
void follow_compaction(MovieStream* s, VideoChannel* vc) {
    if (vc && jump_pending(s, s->video_wrap_at) && s->video_pos >= s->video_wrap_at) {
        s->video_pos -= s->wrap_shift;
        s->video_chunk_ptr -= s->wrap_shift;
        s->video_wrap_at = s->buffer_end;
        publish_video_pos(s, vc);
    }
}

// consume_ptr: the consumer furthest behind in chunk order (the video cursor
// when both are in one chunk). One that waits at or past the unfinished tail,
// outside the data a compaction left above, holds nothing the reads could
// overwrite: its bytes are yet to come or move with the tail.
void note_consumer(MovieStream* s, VideoChannel* vc, SoundChannel* sc) {
    bool video_behind = vc && (!sc || s->video_chunk <= s->sound_chunk);
    BufPos pos = video_behind ? s->video_pos : sc->in_ptr - s->buffer;
    BufPos wrap_at = video_behind ? s->video_wrap_at : s->sound_wrap_at;
    bool above_compaction = jump_pending(s, wrap_at) && pos < wrap_at;
    s->consume_ptr = pos;
    s->consume_free = !above_compaction && pos >= s->scan_frame_ptr;
}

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
    if (f < 0 || f + 8 > s->fill_ptr) return false;
    return f + int64_t(buffer_word(s, f + 4)) <= s->fill_ptr;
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
    follow_compaction(s, vc);
    publish_video_pos(s, vc);
    return true;
}

// One ready frame is kept in reserve while more are being read, unless the
// reads are held up or over: then waiting could never end.
bool reserve_allows_handout(const MovieStream* s) {
    return s->current_frame < s->frames_ready - 1 || s->frames_ready > s->last_frame || s->read_blocked ||
           s->bytes_to_read == 0;
}

int32_t video_state(MovieStream* s, VideoHandle* video, VideoChannel* vc, SoundChannel* sc, AlphaOverlay* overlay,
                    StreamerWord p1, StreamerWord p2, StreamerWord p3) {
    s->pump_state = sc ? kStateSound : kStateRead;
    if (s->video_ended || s->current_frame > s->last_frame) return STREAMER_LAST_FRAME;
    // Pass over chunks whose video part is used up or holds no frame.
    int64_t size = 0;
    for (;;) {
        if (s->frame_in_chunk >= s->header.frames_per_chunk || s->video_pos >= video_part_end(s)) {
            if (!leave_video_chunk(s, vc)) return STREAMER_LAST_FRAME;
            continue;
        }
        if (!frame_in_buffer(s) && !frame_arrived(s)) {
            if (!stream_chunk_never_complete(s, s->video_chunk)) return STREAMER_NO_FRAME_READY;
            s->video_ended = 1;  // the data ends inside this chunk: so does the video
            return STREAMER_LAST_FRAME;
        }
        if (!buffer_holds(s, s->video_pos, 8)) return STREAMER_NO_FRAME_READY;
        size = buffer_word(s, s->video_pos + 4);
        // A record that cannot be a frame ends the chunk's video part.
        if (size < 8 || s->video_pos + size > video_part_end(s) || !buffer_holds(s, s->video_pos, size)) {
            if (!leave_video_chunk(s, vc)) return STREAMER_LAST_FRAME;
            continue;
        }
        break;
    }
    if (!reserve_allows_handout(s)) return STREAMER_NO_FRAME_READY;

    if (buffer_word(s, s->video_pos) & kDecodeFlags) VideoChannel_DecodeFrame(video, overlay, p1, p2, p3);
    s->video_pos += size;
    publish_video_pos(s, vc);
    s->current_frame += 1;
    if (s->current_frame > s->last_frame) {
        s->video_ended = 1;
        return STREAMER_LAST_FRAME;
    }
    if (s->current_frame == s->stop_frame) s->pump_running = 0;
    s->frame_in_chunk += 1;
    if (s->frame_in_chunk == s->header.frames_per_chunk || s->video_pos >= video_part_end(s)) {
        if (!leave_video_chunk(s, vc)) return STREAMER_LAST_FRAME;
    }
    follow_compaction(s, vc);
    return 0;
}

// What every pass does before its state: the cursors follow a compaction
// and the consumer furthest behind is noted for the reads.
void pass_prelude(MovieStream* stream, VideoChannel* vc, SoundHandle* sound, SoundChannel* sc) {
    follow_compaction(stream, vc);
    if (sc) sound_follow_compaction(stream, sound);
    // A jump no consumer will take must not hold up the next compaction.
    if (!vc || stream->video_ended) stream->video_wrap_at = stream->buffer_end;
    if (!sc || stream->sound_chunk > stream->header.last_chunk) stream->sound_wrap_at = stream->buffer_end;
    if (vc || sc) note_consumer(stream, vc, sc);  // always: every caller returns first when neither is usable
}

}  // namespace

VideoChannel* stream_usable_video(const MovieStream* stream, VideoHandle* video) { return usable_video(stream, video); }
SoundChannel* stream_usable_sound(const MovieStream* stream, SoundHandle* sound) { return usable_sound(stream, sound); }

void stream_pass_prelude(MovieStream* stream, VideoHandle* video, SoundHandle* sound) {
    pass_prelude(stream, usable_video(stream, video), sound, usable_sound(stream, sound));
}

int32_t stream_video_step(MovieStream* stream, VideoHandle* video, SoundHandle* sound, StreamerWord p1,
                          StreamerWord p2, StreamerWord p3) {
    VideoChannel* vc = usable_video(stream, video);
    if (!vc) return STREAMER_LAST_FRAME;  // the seek, its one caller, steps only with a usable video
    return video_state(stream, video, vc, usable_sound(stream, sound), nullptr, p1, p2, p3);
}

void stream_show_video_pos(MovieStream* stream, VideoHandle* video) {
    if (video && video->channel) publish_video_pos(stream, video->channel);  // its one caller has checked both
}

void stream_start_consumers(MovieStream* s, VideoHandle* video, SoundHandle* sound) {
    s->pump_state = kStateVideo;
    s->frame_in_chunk = 0;
    s->current_frame = 0;
    s->video_ended = 0;
    s->video_chunk_ptr = 0;
    if (sound && sound->channel) {
        s->sound_chunk = 0;
        sound_start(s, sound);
    } else {
        s->sound_chunk = kNoChannel;
    }
    if (video && video->channel) {
        s->video_chunk = 0;
        s->video_pos = 0;
        publish_video_pos(s, video->channel);
    } else {
        s->video_chunk = kNoChannel;
        s->video_pos = 0;
    }
}

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitStreaming(MovieStream* stream, VideoHandle* video,
                                                               SoundHandle* sound) {
    if (!stream) return 0;
    MovieStream_Prime(stream);
    // A seek back starts the sound from here again: keep the decoder state it starts with.
    stream->start_sound_state[0] = *adpcm_mono_state();
    stream->start_sound_state[1] = *adpcm_stereo_state(0);
    stream->start_sound_state[2] = *adpcm_stereo_state(1);
    stream_start_consumers(stream, video, sound);
    return 0;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_Stream(MovieStream* stream, VideoHandle* video, SoundHandle* sound,
                                                        AlphaOverlay* overlay, int32_t frames,
                                                        StreamerWord frame_param_1, StreamerWord frame_param_2,
                                                        StreamerWord frame_param_3) {
    if (!stream) return 0;
    if (!stream->primed) return STREAMER_NO_FRAME_READY;  // nothing has been read yet
    VideoChannel* vc = usable_video(stream, video);
    SoundChannel* sc = usable_sound(stream, sound);
    if (!vc && !sc) return 0;  // nothing to feed
    if (frames < 0) frames = 0;
    stream->frame_words[0] = frame_param_1;
    stream->frame_words[1] = frame_param_2;
    stream->frame_words[2] = frame_param_3;

    stream->pump_running = 1;
    int64_t stop = int64_t(stream->current_frame) + frames;
    stream->stop_frame = stop > INT32_MAX ? INT32_MAX : int32_t(stop);
    // Only the video state counts frames; without it one read pass ends the
    // call, and each such call starts with the sound step: left in the read
    // state, the next call would only read and the sound would starve.
    const bool one_pass = frames == 0 || !vc;
    if (one_pass) stream->pump_state = sc ? kStateSound : kStateRead;
    // Never enter a state whose channel is missing.
    if (stream->pump_state == kStateSound && !sc) stream->pump_state = kStateRead;

    while (stream->pump_running) {
        pass_prelude(stream, vc, sound, sc);
        switch (stream->pump_state) {
            case kStateRead:
                MovieStream_ReadStep(stream);
                if (one_pass)
                    stream->pump_running = 0;
                else
                    stream->pump_state = vc ? kStateVideo : kStateSound;  // vc is set: without it a call is one pass
                break;
            case kStateVideo: {
                int32_t r = video_state(stream, video, vc, sc, overlay, frame_param_1, frame_param_2, frame_param_3);
                if (r) {
                    KINOBEX_CHECK_STREAM(stream, sc);
                    return r;
                }
                break;
            }
            default:
                if (sound_step(stream, sound) == STREAMER_SOUND_ENDED) {
                    KINOBEX_CHECK_STREAM(stream, sc);
                    return STREAMER_SOUND_ENDED;
                }
                stream->pump_state = kStateRead;
                break;
        }
        KINOBEX_CHECK_STREAM(stream, sc);
    }
    return 0;
}

}  // extern "C"
