// Seeking to a frame: the stream goes forward as a play would, every frame
// through the decoder and the sound through the ADPCM decoder, but without
// writing the halves; going back, it rewinds first.
#include <algorithm>

#include "kinobex_ext.h"
#include "movie/chunk_layout.h"
#include "movie/movie_stream.h"
#include "sound/adpcm.h"
#include "sound/sound_feed.h"
#include "stream/rewind.h"
#include "stream/sound_cursor.h"
#include "stream/stream_buffer.h"
#include "stream/stream_invariants.h"
#include "stream/stream_pump.h"

namespace {

// Where a frame's sound starts: its share of its chunk's sound, down to a
// whole sample frame (raw sound) or a whole byte (ADPCM, which packs one
// sample of each channel, or two of one, in a byte).
struct SoundPlace {
    int32_t chunk;
    int64_t offset;
};

int64_t sound_unit(const MovieStream* s, const SoundChannel* c) {
    if (c->raw == 0) return 1;
    const int64_t bytes = s->header.sound_precision > 8 ? 2 : 1;
    return std::max<int64_t>(s->header.sound_channels, 1) * bytes;
}

SoundPlace sound_place(const MovieStream* s, const SoundChannel* c, int32_t frame) {
    const int32_t fpc = s->header.frames_per_chunk;
    const int32_t k = frame / fpc;
    const int64_t share = sound_part_length(s, k) * (frame % fpc) / fpc;
    const int64_t unit = sound_unit(s, c);
    return SoundPlace{k, share / unit * unit};
}

bool sound_ahead_of(const MovieStream* s, const SoundHandle* h, SoundPlace p) {
    if (s->sound_chunk != p.chunk) return s->sound_chunk > p.chunk;
    return sound_cursor_offset(s, h) > p.offset;
}

// As Streamer_ResetMovie, but the halves stay unprimed and the sound
// decoder starts from the state it had when streaming started.
void rewind_for_seek(MovieStream* s, VideoHandle* video, SoundHandle* sound) {
    *adpcm_mono_state() = s->start_sound_state[0];
    *adpcm_stereo_state(0) = s->start_sound_state[1];
    *adpcm_stereo_state(1) = s->start_sound_state[2];
    stream_rewind_buffer(s);
    if (sound && sound->channel) sound_reset_fill_words(sound->channel);
    stream_start_consumers(s, video, sound, SoundHalves::kLeave);
}

// What one pass of the seek may change; a pass that changes none of it
// could be repeated for ever.
struct Progress {
    int32_t frame, scan_chunk, sound_chunk, compactions, read_blocked;
    BufPos fill, video, sound;
    bool operator==(const Progress& o) const {
        return frame == o.frame && scan_chunk == o.scan_chunk && sound_chunk == o.sound_chunk &&
               compactions == o.compactions && read_blocked == o.read_blocked && fill == o.fill &&
               video == o.video && sound == o.sound;
    }
};

Progress progress_of(const MovieStream* s, const SoundChannel* sc) {
    return Progress{s->current_frame, s->scan_chunk,   s->sound_chunk, s->compactions, s->read_blocked,
                    s->fill_ptr,      s->video_pos,    sc ? sc->in_ptr - s->buffer : 0};
}

// Reads on while the consumers let the reads go on, so that the primed
// halves find as much of the sound ahead as the buffer can hold.
void read_ahead(MovieStream* s, VideoHandle* video, SoundHandle* sound) {
    const SoundChannel* sc = stream_usable_sound(s, sound);
    // A blocked read may be followed by a compaction and more reads: stop
    // only when a pass changes nothing.
    for (int idle = 0; idle < 2;) {
        const Progress before = progress_of(s, sc);
        stream_pass_prelude(s, video, sound);
        MovieStream_ReadStep(s);
        if (s->bytes_to_read == 0 || s->scan_chunk > s->header.last_chunk) return;
        idle = progress_of(s, sc) == before ? idle + 1 : 0;
    }
}

StreamerStatus finish(MovieStream* s, VideoHandle* video, SoundHandle* sound, StreamerStatus result) {
    if (stream_usable_sound(s, sound)) {
        stream_pass_prelude(s, video, sound);
        sound_prime_from_cursor(s, sound);
    }
    if (!s->video_ended) s->pump_state = kStateVideo;
    KINOBEX_CHECK_STREAM(s, stream_usable_sound(s, sound));
    return result;
}

}  // namespace

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SeekToFrame(MovieStream* stream, VideoHandle* video,
                                                             SoundHandle* sound, int32_t frame) {
    MovieStream* s = stream;
    if (!s) return STREAMER_NULL_HANDLE;
    if (!s->primed) return STREAMER_NO_FRAME_READY;
    if (frame < 0) return STREAMER_BAD_ARGUMENT;
    // The second test never decides alone (without frames per chunk last_frame is -1); it guards the divisions.
    if (frame > s->last_frame || s->header.frames_per_chunk <= 0) return STREAMER_LAST_FRAME;
    VideoChannel* vc = stream_usable_video(s, video);
    SoundChannel* sc = stream_usable_sound(s, sound);
    if (!vc && !sc) return STREAMER_OK;  // nothing to move

    const int32_t fpc = s->header.frames_per_chunk;
    const bool behind = vc ? frame < s->current_frame || s->video_ended : false;
    if (behind || (sc && sound_ahead_of(s, sound, sound_place(s, sc, frame)))) {
        rewind_for_seek(s, video, sound);
        vc = stream_usable_video(s, video);
        sc = stream_usable_sound(s, sound);
    }
    if (sc) sc->decode_mode = -1;  // a pending request belongs to the old place

    s->stop_frame = INT32_MAX;
    int idle_passes = 0;
    for (;;) {
        const Progress before = progress_of(s, sc);
        stream_pass_prelude(s, video, sound);
        MovieStream_ReadStep(s);
        stream_pass_prelude(s, video, sound);
        if (vc && s->current_frame < frame) {
            const StreamerWord* w = s->frame_words;
            if (stream_video_step(s, video, sound, w[0], w[1], w[2]) == STREAMER_LAST_FRAME)
                return finish(s, video, sound, STREAMER_LAST_FRAME);  // the file ends before the frame
        }
        bool sound_there = true;
        if (sc) {
            // The sound keeps up with the video, so that it never holds the reads back.
            const SoundPlace p = sound_place(s, sc, vc ? std::min(s->current_frame, frame) : frame);
            sound_there = sound_skip_to(s, sound, p.chunk, p.offset);
            if (vc && s->current_frame < frame) sound_there = false;
        }
        if ((!vc || s->current_frame >= frame) && sound_there) break;
        idle_passes = progress_of(s, sc) == before ? idle_passes + 1 : 0;
        if (idle_passes >= 2) return finish(s, video, sound, STREAMER_NO_FRAME_READY);
    }
    if (!vc) {
        // The data ended before the frame: the sound is left at its end, as after the last frame.
        if (s->bytes_to_read == 0 && frame > s->frames_ready) return finish(s, video, sound, STREAMER_LAST_FRAME);
        s->current_frame = frame;
        s->frame_in_chunk = frame % fpc;
    }
    read_ahead(s, video, sound);
    return finish(s, video, sound, STREAMER_OK);
}

}  // extern "C"
