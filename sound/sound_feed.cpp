// Feeding the sound channel's half-buffers from the stream buffer: filling
// the halves, the callback, the silence answers and the decoding steps. The
// cursor they read from, and how it walks the chunks and follows a
// compaction, is in stream/sound_cursor.cpp.
#include "sound/sound_feed.h"

#include <algorithm>
#include <cstring>

#include "kinobex_ext.h"
#include "common/never.h"
#include "sound/adpcm.h"
#include "stream/sound_cursor.h"
#include "stream/late_reason.h"
#include "stream/stream_buffer.h"

int32_t sound_out_width(const SoundChannel* c) { return c->raw != 0 ? 1 : 4; }

void sound_decode_inside_chunk(SoundHandle* h, SoundCursor cur) {
    SoundChannel* c = h->channel;
    const int32_t n = c->decode_bytes;
    const int32_t out = sound_out_width(c) * n;
    decode_sound_step(h);
    c->out_ptr += out;
    c->half_left -= out;
    sound_cursor_advance(c, cur, n);
    c->decode_bytes = std::min(c->decode_bytes, c->half_left / sound_out_width(c));
}

bool sound_decode_chunk_end(MovieStream* s, SoundHandle* h, SoundCursor cur, bool may_jump) {
    SoundChannel* c = h->channel;
    if (*cur.left > 0) {
        c->decode_bytes = *cur.left;
        const int32_t out = sound_out_width(c) * c->decode_bytes;
        decode_sound_step(h);
        c->half_left -= out;
        c->out_ptr += out;
    }
    c->decode_bytes = std::min(c->decode_bytes_max, c->half_left / sound_out_width(c));
    return sound_cursor_leave_chunk(s, c, cur, may_jump);
}

namespace {

void zero_bytes(uint8_t* p, int64_t n) {
    if (p && n > 0) std::memset(p, 0, size_t(n));
}

// The unwritten rest of the current half becomes silence.
void silence_rest(SoundChannel* c) {
    zero_bytes(c->out_ptr, c->half_left);
    if (c->half_left > 0) c->out_ptr += c->half_left;
    c->half_left = 0;
}

// Makes decode_bytes a count the next step can take: at least one byte and no
// more than the half has room for. False when the half cannot take even one
// more input byte.
bool fit_step(SoundChannel* c) {
    const int32_t room = c->half_left > 0 ? c->half_left / sound_out_width(c) : 0;
    if (room < 1) return false;
    c->decode_bytes = std::min(std::max(c->decode_bytes, 1), room);
    return true;
}

// One step of either kind; false when it ended the sound.
bool feed_step(MovieStream* s, SoundHandle* h, SoundCursor cur, bool may_jump) {
    SoundChannel* c = h->channel;
    if (c->decode_bytes < *cur.left) {
        sound_decode_inside_chunk(h, cur);
        return true;
    }
    return sound_decode_chunk_end(s, h, cur, may_jump);
}

// The half just answered is over: the next request is written into the
// other half, from its start.
void finish_half(SoundHandle* h) {
    SoundChannel* c = h->channel;
    const int32_t mode = c->decode_mode;
    c->half_left = c->half_size;
    c->decode_bytes = c->decode_bytes_max;
    c->out_ptr = c->half_buffer[mode == 0 ? 1 : 0];
    if (c->half_full_fn) c->half_full_fn(h);  // Streamer_InitSound refuses a channel without one
    c->decode_mode = -1;
}

// Start of the half out_ptr is filling, when the channel's words agree.
uintptr_t current_half_start(const SoundChannel* c) {
    return uintptr_t(c->out_ptr) + uintptr_t(int64_t(c->half_left) - c->half_size);
}

// Silence for a half whose sound is missing or over. Bytes already written
// into the requested half stay; everything else in it becomes zero.
void silence_answer(SoundHandle* h) {
    SoundChannel* c = h->channel;
    uint8_t* half = c->half_buffer[c->decode_mode];
    if (half && current_half_start(c) == uintptr_t(half))
        silence_rest(c);
    else
        zero_bytes(half, c->half_size);
    finish_half(h);
}

// may_jump: the cursor may meet data a compaction moved (a priming after a
// seek); the priming at the start never does.
void prime_half(SoundHandle* h, MovieStream* s, int32_t half, int32_t chunk_limit, SoundCursor cur, bool may_jump) {
    SoundChannel* c = h->channel;
    c->decode_mode = half;
    c->out_ptr = c->half_buffer[half];
    c->half_left = c->half_size;
    c->decode_bytes = c->decode_bytes_max;
    // chunk_limit is scan_chunk, at most last_chunk + 1: the second test only guards other limits.
    while (*cur.chunk < chunk_limit && KB_ALWAYS(*cur.chunk <= s->header.last_chunk)) {
        if (may_jump) sound_cursor_follow(s, c, cur);
        if (c->half_left <= 0) break;
        if (sound_cursor_pos(s, c) >= s->buffer_end) break;
        if (!fit_step(c)) break;
        if (!feed_step(s, h, cur, may_jump)) break;
    }
    // What the chunks in the buffer could not fill is silence, not whatever
    // the host's buffer held before.
    silence_rest(c);
}

bool skip_sound(MovieStream* s, SoundHandle* h, int32_t chunk, int64_t offset) {
    SoundChannel* c = h->channel;
    const SoundCursor cur = sound_cursor_of(s);
    uint8_t scratch[4096];
    const int32_t room = int32_t(sizeof scratch) / sound_out_width(c);
    for (;;) {
        sound_cursor_follow(s, c, cur);
        const int32_t k = s->sound_chunk;
        if (k > s->header.last_chunk || k > chunk) return true;
        const int64_t want = k == chunk ? offset - sound_cursor_offset(s, h) : s->sound_left;
        if (k == chunk && want <= 0) return true;
        if (stream_chunk_never_complete(s, k)) return true;  // the sound ends in this chunk
        if (s->scan_chunk <= k) return false;                // not in the buffer yet
        c->out_ptr = scratch;
        c->half_left = int32_t(sizeof scratch);
        if (want >= s->sound_left && s->sound_left <= room) {
            sound_decode_chunk_end(s, h, cur, true);  // the rest of the chunk, then the next one
        } else {
            c->decode_bytes = int32_t(std::min<int64_t>(std::min<int64_t>(want, room), s->sound_left - 1));
            if (KB_NEVER(c->decode_bytes < 1)) return true;  // want >= 1 here and sound_left > want or > room
            sound_decode_inside_chunk(h, cur);
        }
    }
}

}  // namespace

void sound_prime_from_cursor(MovieStream* stream, SoundHandle* handle) {
    SoundChannel* c = handle->channel;
    const SoundCursor cur = sound_cursor_of(stream);
    prime_half(handle, stream, 0, stream->scan_chunk, cur, true);
    prime_half(handle, stream, 1, stream->scan_chunk, cur, true);
    c->out_ptr = c->half_buffer[0];
    c->half_left = c->half_size;
    c->decode_bytes = c->decode_bytes_max;
    c->decode_mode = -1;
}

void sound_start(MovieStream* stream, SoundHandle* handle) {
    if (!stream || !handle || !handle->channel) return;
    SoundChannel* c = handle->channel;
    sound_place_at_chunk(stream, handle, 0);
    prime_sound_halves(handle, stream, stream->scan_chunk, &stream->sound_chunk, &stream->sound_left,
                       &stream->sound_chunk_ptr);
    c->decode_mode = -1;
}

void prime_sound_halves(SoundHandle* handle, MovieStream* stream, int32_t chunk_limit, int32_t* sound_chunk,
                        int32_t* sound_left, BufPos* sound_chunk_ptr) {
    SoundChannel* c = handle->channel;
    const SoundCursor cur{sound_chunk, sound_left, sound_chunk_ptr};
    prime_half(handle, stream, 0, chunk_limit, cur, false);
    prime_half(handle, stream, 1, chunk_limit, cur, false);
    c->out_ptr = c->half_buffer[0];
    c->half_left = c->half_size;
    c->decode_bytes = c->decode_bytes_max;
}

int32_t sound_step(MovieStream* stream, SoundHandle* handle) {
    SoundChannel* c = handle ? handle->channel : nullptr;
    if (!c) return STREAMER_OK;
    if (c->decode_mode != 0 && c->decode_mode != 1) return STREAMER_OK;
    if (stream->sound_chunk > stream->header.last_chunk) {
        stream->late_sound = STREAMER_LATE_SOUND_OVER;
        silence_answer(handle);
        return STREAMER_SOUND_ENDED;
    }
    const SoundCursor cur = sound_cursor_of(stream);
    if (stream_chunk_never_complete(stream, stream->sound_chunk)) {
        // The data ends inside the cursor's chunk: the sound that arrived
        // plays, then the sound ends.
        if (!sound_cursor_keep_to_arrived(stream, c)) {
            stream->late_sound = STREAMER_LATE_DATA_ENDED;
            silence_answer(handle);
            return STREAMER_SOUND_ENDED;
        }
    } else if (stream->scan_chunk <= stream->sound_chunk) {
        stream->late_sound = stream_why_not_in(stream, stream->sound_chunk);
        silence_answer(handle);
        return STREAMER_OK;
    }
    // A cursor that entered its chunk before the chunk was moved continues
    // in the moved copy before it reads anything.
    sound_cursor_follow(stream, c, cur);
    if (!fit_step(c)) {
        silence_rest(c);  // a remainder too small for one more input byte
    } else if (!feed_step(stream, handle, cur, true)) {
        silence_rest(c);  // the sound ended inside this half: close it now
    }
    sound_cursor_follow(stream, c, cur);
    if (c->half_left <= 0) {
        stream->late_sound = STREAMER_LATE_NONE;
        finish_half(handle);
    }
    return STREAMER_OK;
}

int32_t decode_sound_step(SoundHandle* handle) {
    SoundChannel* c = handle->channel;
    if (c->decode_bytes <= 0) return 0;
    if (c->raw != 0)
        copy_raw_sound(c->out_ptr, c->in_ptr, c->decode_bytes);
    else if (c->channels > 1)
        adpcm_decode_stereo(c->in_ptr, c->out_ptr, c->decode_bytes);
    else
        adpcm_decode_mono(c->in_ptr, c->out_ptr, c->decode_bytes);
    return 0;
}

int32_t copy_raw_sound(uint8_t* dst, const uint8_t* src, int32_t count) {
    if (count > 0) std::memmove(dst, src, size_t(count));
    return count;
}

bool sound_skip_to(MovieStream* s, SoundHandle* h, int32_t chunk, int64_t offset) {
    SoundChannel* c = h->channel;
    // The skipped sound is decoded into a scratch area, so the decoder state
    // runs on as in a play; the halves' words are as they were afterwards.
    uint8_t* const out_ptr = c->out_ptr;
    const int32_t half_left = c->half_left, decode_bytes = c->decode_bytes;
    const bool there = skip_sound(s, h, chunk, offset);
    c->out_ptr = out_ptr;
    c->half_left = half_left;
    c->decode_bytes = decode_bytes;
    return there;
}
