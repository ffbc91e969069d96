#include "stream/stream_pump.h"

#include <algorithm>

#include "kinobex_ext.h"
#include "common/never.h"
#include "sound/adpcm.h"
#include "sound/sound_feed.h"
#include "stream/buffer_bounds.h"
#include "stream/seek_start.h"
#include "stream/sound_cursor.h"
#include "stream/stream_buffer.h"
#include "stream/stream_invariants.h"
#include "stream/video_cursor.h"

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

VideoChannel* usable_video(const MovieStream* s, VideoHandle* video) {
    if (!video || !video->channel || s->video_chunk == kNoChannel) return nullptr;
    return video->channel->frame_ptr == video_shown_ptr(s) ? video->channel : nullptr;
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

// A cursor whose channel a call leaves out is no consumer of the reads: left
// behind the other one, its data would be overwritten by the reads that
// follow the one there, so it is left out from then on (as a rewind leaves
// out a channel it is not given). One ahead of the other keeps its data.
void drop_cursor_left_behind(MovieStream* s, const VideoChannel* vc, const SoundChannel* sc) {
    const bool video_live = video_cursor_live(s), sound_live = sound_cursor_live(s);
    if (!vc && sc && video_live && s->video_chunk <= s->sound_chunk) s->video_chunk = kNoChannel;
    if (!sc && vc && sound_live && s->sound_chunk < s->video_chunk) s->sound_chunk = kNoChannel;
}

// What every pass does before its state: the cursors follow a compaction
// and the consumer furthest behind is noted for the reads.
void pass_prelude(MovieStream* stream, VideoChannel* vc, SoundHandle* sound, SoundChannel* sc) {
    drop_cursor_left_behind(stream, vc, sc);
    video_follow_compaction(stream, vc);
    if (sc) sound_follow_compaction(stream, sound);
    // A jump no consumer will take must not hold up the next compaction.
    if (!vc || stream->video_ended) stream->video_wrap_at = stream->buffer_end;
    if (!sc || stream->sound_chunk > stream->header.last_chunk) stream->sound_wrap_at = stream->buffer_end;
    if (KB_ALWAYS(vc || sc)) note_consumer(stream, vc, sc);  // every caller returns first when neither is usable
}

}  // namespace

VideoChannel* stream_usable_video(const MovieStream* stream, VideoHandle* video) { return usable_video(stream, video); }
SoundChannel* stream_usable_sound(const MovieStream* stream, SoundHandle* sound) { return usable_sound(stream, sound); }

void stream_pass_prelude(MovieStream* stream, VideoHandle* video, SoundHandle* sound) {
    pass_prelude(stream, usable_video(stream, video), sound, usable_sound(stream, sound));
}

int32_t stream_pass(MovieStream* s, StreamPass& p) {
    pass_prelude(s, p.vc, p.sound, p.sc);
    int32_t r = 0;
    switch (s->pump_state) {
        case kStateRead:
            MovieStream_ReadStep(s);
            if (p.one_pass)
                s->pump_running = 0;
            else
                s->pump_state = p.vc ? kStateVideo : kStateSound;  // without vc a call is one pass
            break;
        case kStateVideo:
            if (p.seek && s->current_frame >= s->stop_frame) {
                s->pump_state = p.sc ? kStateSound : kStateRead;  // the seek's target: nothing more is decoded
                break;
            }
            r = video_step(s, p.video, p.vc, p.sc, p.overlay, p.words[0], p.words[1], p.words[2]);
            break;
        case kStateSound:
            if (p.seek)
                p.sound_there = sound_skip_to(s, p.sound, p.seek->chunk, p.seek->offset);
            else if (sound_step(s, p.sound) == STREAMER_SOUND_ENDED)
                r = STREAMER_SOUND_ENDED;
            if (r == 0) s->pump_state = kStateRead;
            break;
        default:
            // Every state names its successor among the three above.
            if (KB_NEVER(true)) s->pump_state = kStateRead;
            break;
    }
    KINOBEX_CHECK_STREAM(s, p.sc);
    return r;
}

void stream_start_consumers(MovieStream* s, VideoHandle* video, SoundHandle* sound, SoundHalves halves, int32_t chunk) {
    s->pump_state = kStateVideo;
    s->frame_in_chunk = 0;
    s->current_frame = int32_t(std::min<int64_t>(int64_t(chunk) * s->header.frames_per_chunk, INT32_MAX));
    s->decode_from = 0;
    s->late_frame = s->late_sound = 0;
    s->primed_sound_chunk = chunk;
    s->primed_sound_offset = 0;
    s->video_ended = 0;
    s->video_chunk_ptr = 0;  // the priming put the chunk at the buffer start
    if (sound && sound->channel) {
        s->sound_chunk = chunk;
        if (halves == SoundHalves::kPrime)
            sound_start(s, sound);
        else
            sound_place_at_chunk(s, sound, chunk);
    } else {
        s->sound_chunk = kNoChannel;
    }
    if (video && video->channel) {
        s->video_chunk = chunk;
        s->video_pos = 0;
        video_publish_pos(s, video->channel);
    } else {
        s->video_chunk = kNoChannel;
        s->video_pos = 0;
    }
}

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitStreaming(MovieStream* stream, VideoHandle* video,
                                                               SoundHandle* sound) {
    if (!stream) return 0;
    // A seek back starts the sound from here again: keep the decoder states
    // it starts with. The chunk states kept so far hold for these only.
    const AdpcmSnapshot now = AdpcmSnapshot::take();
    if (!stream->primed || now != stream->start_sound_state) chunk_states_forget(stream);
    stream->start_sound_state = now;
    stream->sound_from_start = 1;
    MovieStream_Prime(stream);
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
    StreamPass pass{video, vc, sound, sc, overlay, {frame_param_1, frame_param_2, frame_param_3}};
    pass.one_pass = frames == 0 || !vc;
    if (pass.one_pass) stream->pump_state = sc ? kStateSound : kStateRead;
    // Never enter a state whose channel is missing.
    if (stream->pump_state == kStateSound && !sc) stream->pump_state = kStateRead;

    while (stream->pump_running)
        if (const int32_t r = stream_pass(stream, pass)) return r;
    return 0;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_GetLateReasons(MovieStream* stream, StreamerLateReason* frame,
                                                                StreamerLateReason* sound) {
    if (!stream) return STREAMER_NULL_HANDLE;
    if (!stream->primed) return STREAMER_NO_FRAME_READY;
    if (frame) *frame = stream->late_frame;
    if (sound) *sound = stream->late_sound;
    return STREAMER_OK;
}

}  // extern "C"
