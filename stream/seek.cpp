// Seeking to a frame. In a movie that marks its key frames the stream is
// placed at the last key frame before the frame, with the sound decoder
// states a play has there, and goes forward from it; otherwise it goes
// forward from where it stands, rewinding first when the frame lies behind.
// Forward means the pump's own passes: every frame through the decoder and
// the sound through the ADPCM decoders, but no half written.
#include <algorithm>

#include "kinobex_ext.h"
#include "movie/chunk_layout.h"
#include "movie/movie_stream.h"
#include "sound/adpcm.h"
#include "sound/sound_feed.h"
#include "stream/buffer_bounds.h"
#include "stream/rewind.h"
#include "stream/seek_start.h"
#include "stream/sound_cursor.h"
#include "stream/stream_buffer.h"
#include "stream/stream_invariants.h"
#include "stream/stream_pump.h"

namespace {

// Where a frame's sound starts: its share of its chunk's sound, down to a
// whole sample frame (raw sound) or a whole byte (ADPCM, which packs one
// sample of each channel, or two of one, in a byte).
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

// The halves' words as a priming starts them; the seek primes both halves
// from half 0 where it ends.
void reset_halves(SoundHandle* sound) {
    if (!sound || !sound->channel) return;
    sound_reset_fill_words(sound->channel);
    sound->channel->out_ptr = sound->channel->half_buffer[0];
}

// As Streamer_ResetMovie, but the halves stay unprimed and the sound
// decoder starts from the state it had when streaming started.
void rewind_for_seek(MovieStream* s, VideoHandle* video, SoundHandle* sound) {
    s->start_sound_state.restore();
    s->sound_from_start = 1;
    stream_rewind_buffer(s);
    reset_halves(sound);
    stream_start_consumers(s, video, sound, SoundHalves::kLeave);
}

// Puts the stream at the start of chunk k as a play reaches it: the buffer
// read afresh from there, the video cursor on its first frame (the frames
// before decode_from go by undecoded), the sound cursor on its sound. The
// decoder states are the caller's.
void place_at_chunk(MovieStream* s, VideoHandle* video, SoundHandle* sound, int32_t k, int32_t decode_from) {
    MovieStream_PrimeAt(s, k, k == 0 ? PrimeProgress::kReport : PrimeProgress::kQuiet);
    reset_halves(sound);
    stream_start_consumers(s, video, sound, SoundHalves::kLeave, k);
    s->decode_from = decode_from;
}

// Starts the stream at frame `key`, a key frame (or 0), with the sound
// decoder states of a play at its chunk. False, with nothing changed, when
// those states cannot be had.
bool start_at(MovieStream* s, VideoHandle* video, SoundHandle* sound, const SoundChannel* sc, int32_t key) {
    const int32_t k = key / s->header.frames_per_chunk;
    if (k == 0) {
        rewind_for_seek(s, video, sound);
        s->decode_from = key;
        return true;
    }
    const uint8_t decoder = sound_decoder_of(sc);
    ChunkSoundState states{};
    if (decoder != kSoundStateUnknown) {
        if (!chunk_states_at(s, decoder, k, &states)) return false;
        chunk_states_load(states);
    }
    s->sound_from_start = 1;
    place_at_chunk(s, video, sound, k, key);
    return true;
}

// Where a seek to `frame` starts, in a movie that marks its key frames:
// the last key frame before it that lies ahead of what the stream has
// reached (any, when the stream must go back); -1 to go on from here.
int32_t key_start(const MovieStream* s, bool video, bool back, int32_t frame, SoundPlace place) {
    if (!video) {
        // The sound alone: its chunk is the place to start, when it lies ahead.
        return back || place.chunk > s->sound_chunk ? place.chunk * s->header.frames_per_chunk : -1;
    }
    const int32_t key = seek_key_frame(s, frame, back ? -1 : s->current_frame);
    return key < 0 && back ? 0 : key;
}

// What one pass of the seek may change; passes that change none of it
// could be repeated for ever.
struct Progress {
    int32_t frame, scan_chunk, sound_chunk, compactions, read_blocked, first_chunk;
    BufPos fill, video, sound;
    bool operator==(const Progress& o) const {
        return frame == o.frame && scan_chunk == o.scan_chunk && sound_chunk == o.sound_chunk &&
               compactions == o.compactions && read_blocked == o.read_blocked && first_chunk == o.first_chunk &&
               fill == o.fill && video == o.video && sound == o.sound;
    }
};

Progress progress_of(const MovieStream* s, const SoundChannel* sc) {
    return Progress{s->current_frame, s->scan_chunk, s->sound_chunk, s->compactions, s->read_blocked,
                    s->first_chunk,   s->fill_ptr,   s->video_pos,   sc ? sc->in_ptr - s->buffer : 0};
}

// Passes without change, three states a round, after which the seek is held up.
constexpr int kIdlePasses = 6;

// Reads chunk k afresh from its start, for a seek that stands in it: held up
// where a play goes on (the video waits at its frame while the sound cannot
// reach its place before the chunk is wholly in, and the reads wait for the
// video, which a play would move on), or with too little of the sound ahead
// in the buffer for the halves. The frames reached go by undecoded, the
// sound starts again from the states its chunk starts from. Once a chunk,
// and only where the chunk fits the buffer whole.
bool place_again(MovieStream* s, VideoHandle* video, SoundHandle* sound, const SoundChannel* sc, int32_t k,
                 int32_t* placed) {
    if (k == *placed || k < 0 || k > s->header.last_chunk) return false;
    // Read from its start, the chunk is wholly in only if it and one more
    // byte fit below the last block (or the movie ends with it); in a buffer
    // too small for it the stall is a play's too.
    const bool fits = chunk_length(s, k) + s->block_size < s->buffer_size ||
                      int64_t(s->header.catalogue_offset) - chunk_entry(s, k).offset + s->block_size < s->buffer_size;
    if (!fits) return false;
    const uint8_t decoder = sound_decoder_of(sc);
    if (sc && (s->sound_chunk != k || s->sound_entry_chunk != k ||
               (decoder != kSoundStateUnknown && s->sound_entry.decoder != decoder)))
        return false;
    if (sc) chunk_states_load(s->sound_entry);
    const int32_t decode_from = std::max(s->decode_from, s->current_frame);
    place_at_chunk(s, video, sound, k, decode_from);
    *placed = k;
    return true;
}

// Whether the complete chunks from the sound cursor on hold the sound of
// both halves and of the next one the host asks for, or the rest of the
// movie's sound: otherwise the reads, which wait for the video, may not
// bring that next half's sound in time.
bool halves_sound_in(const MovieStream* s, const SoundChannel* c) {
    if (s->scan_chunk > s->header.last_chunk || s->sound_chunk > s->header.last_chunk) return true;
    const int64_t wanted = 3 * int64_t(std::max(c->half_size, 0)) / sound_out_width(c);
    int64_t in = s->sound_chunk < s->scan_chunk ? s->sound_left : 0;
    for (int32_t k = s->sound_chunk + 1; k < s->scan_chunk && in < wanted; ++k) in += sound_part_length(s, k);
    return in >= wanted;
}

// The video stands in data a compaction left above: the reads wait until it
// has played through that data, while the sound primed ahead of it already
// needs what follows.
bool video_holds_reads(const MovieStream* s, const VideoChannel* vc) {
    return vc && jump_pending(s, s->video_wrap_at) && s->video_pos < s->video_wrap_at;
}

// Read passes while the consumers let the reads go on, so that the primed
// halves find as much of the sound ahead as the buffer can hold.
void read_ahead(MovieStream* s, StreamPass& pass) {
    pass.one_pass = true;
    // A blocked read may be followed by a compaction and more reads: stop
    // only when a pass changes nothing.
    for (int idle = 0; idle < 2;) {
        const Progress before = progress_of(s, pass.sc);
        s->pump_state = kStateRead;
        stream_pass(s, pass);
        if (s->bytes_to_read == 0 || s->scan_chunk > s->header.last_chunk) return;
        idle = progress_of(s, pass.sc) == before ? idle + 1 : 0;
    }
}

// The passes that take the video to `frame` and the sound to `target`: 0,
// 32 when the file ends before the frame, 29 when the reads cannot get
// there.
StreamerStatus go_to(MovieStream* s, StreamPass& pass, int32_t frame, SoundPlace target, int32_t* placed) {
    const VideoChannel* vc = pass.vc;
    const SoundChannel* sc = pass.sc;
    SoundPlace place = target;
    pass.seek = &place;
    pass.one_pass = false;
    s->pump_state = kStateRead;
    bool sound_there = sc == nullptr;
    for (int idle = 0;;) {
        const bool sound_pass = s->pump_state == kStateSound;
        if (sc) place = sound_place(s, sc, vc ? std::min(s->current_frame, frame) : frame);
        const Progress before = progress_of(s, sc);
        if (stream_pass(s, pass) == STREAMER_LAST_FRAME) return STREAMER_LAST_FRAME;
        if (sound_pass) sound_there = pass.sound_there && place.chunk == target.chunk && place.offset == target.offset;
        if ((!vc || s->current_frame >= frame) && sound_there) return STREAMER_OK;
        idle = progress_of(s, sc) == before ? idle + 1 : 0;
        if (idle < kIdlePasses) continue;
        const int32_t k = vc ? s->video_chunk : target.chunk;
        if (!place_again(s, pass.video, pass.sound, sc, k, placed)) return STREAMER_NO_FRAME_READY;
        s->pump_state = kStateRead;
        idle = 0;
    }
}

StreamerStatus finish(MovieStream* s, VideoHandle* video, SoundHandle* sound, StreamerStatus result) {
    if (stream_usable_sound(s, sound)) {
        stream_pass_prelude(s, video, sound);
        s->primed_sound_chunk = s->sound_chunk;
        s->primed_sound_offset = sound_cursor_offset(s, sound);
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
    const SoundPlace target = sc ? sound_place(s, sc, frame) : SoundPlace{frame / fpc, 0};
    const bool back = (vc && (frame < s->current_frame || s->video_ended)) || (sc && sound_ahead_of(s, sound, target));
    const int32_t key = s->key_marks ? key_start(s, vc != nullptr, back, frame, target) : -1;
    if ((key < 0 || !start_at(s, video, sound, sc, key)) && back) rewind_for_seek(s, video, sound);
    vc = stream_usable_video(s, video);
    sc = stream_usable_sound(s, sound);
    if (sc) sc->decode_mode = -1;  // a pending request belongs to the old place

    // The pump's passes from the read state on, the video stopping at the
    // frame and the sound keeping up with it, so that it never holds the
    // reads back.
    s->stop_frame = vc ? frame : INT32_MAX;
    StreamPass pass{video, vc, sound, sc, nullptr, {s->frame_words[0], s->frame_words[1], s->frame_words[2]}};
    int32_t placed = -1;
    for (;;) {
        const StreamerStatus r = go_to(s, pass, frame, target, &placed);
        if (r != STREAMER_OK) return finish(s, video, sound, r);
        if (!vc) {
            // The data ended before the frame: the sound is left at its end, as after the last frame.
            if (s->bytes_to_read == 0 && frame > s->frames_ready) return finish(s, video, sound, STREAMER_LAST_FRAME);
            // The frame count is the video cursor's: a video the seek was not
            // given is left out from here on, as a rewind leaves it out.
            s->video_chunk = kNoChannel;
            s->current_frame = frame;
            s->frame_in_chunk = frame % fpc;
        }
        read_ahead(s, pass);
        if (!sc || (halves_sound_in(s, sc) && !video_holds_reads(s, vc)) ||
            !place_again(s, video, sound, sc, target.chunk, &placed))
            break;
    }
    return finish(s, video, sound, STREAMER_OK);
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_GetSoundPlace(MovieStream* stream, SoundHandle* sound,
                                                               int64_t* bytes) {
    if (!stream || !sound || !bytes) return STREAMER_NULL_HANDLE;
    if (!stream->primed) return STREAMER_NO_FRAME_READY;
    const SoundChannel* c = stream_usable_sound(stream, sound);
    if (!c) return STREAMER_BAD_ARGUMENT;
    const int32_t chunks = std::min(stream->primed_sound_chunk, stream->header.last_chunk + 1);
    int64_t in = stream->primed_sound_offset;
    for (int32_t k = 0; k < chunks; ++k) in += chunk_sound_played(stream, k);
    *bytes = in * sound_out_width(c);
    return STREAMER_OK;
}

}  // extern "C"
