// Feeding the sound channel's half-buffers from the stream buffer.
//
// The sound cursor is worked out as an offset from `buffer` (a BufPos) and
// only turned into the channel's `in_ptr` once it is known to lie inside the
// buffer; a chunk whose sound part leaves the chunk or the buffer is read only
// as far as both reach.
#include "sound/sound_feed.h"

#include <algorithm>
#include <cstring>

#include "movie/chunk_layout.h"
#include "sound/adpcm.h"
#include "stream/buffer_bounds.h"
#include "stream/stream_buffer.h"

namespace {

// The fields of the cursor that the priming gets by reference and the pump
// keeps in the stream.
struct Cursor {
    int32_t* chunk;
    int32_t* left;
    BufPos* chunk_ptr;
};

Cursor stream_cursor(MovieStream* s) { return Cursor{&s->sound_chunk, &s->sound_left, &s->sound_chunk_ptr}; }

// Output bytes per input byte as the decoders write them. The channel's
// out_per_in is the host's promise of the same figure; trusting the decoder
// keeps a wrong promise from writing past a half.
int32_t out_width(const SoundChannel* c) { return c->raw != 0 ? 1 : 4; }

bool has_chunk(const MovieStream* s, int32_t k) { return k >= 0 && k <= s->header.last_chunk; }

// Sound bytes of chunk k readable from sound_start: inside the chunk and
// inside the buffer. Negative sizes count as 0.
int32_t readable_sound(const MovieStream* s, int32_t k, BufPos chunk_start, BufPos sound_start) {
    const int64_t size = std::max<int64_t>(chunk_entry(s, k).sound_size, 0);
    const int64_t end = std::min<int64_t>(chunk_start + std::max<int64_t>(chunk_length(s, k), 0), s->buffer_size);
    if (sound_start < 0 || sound_start < chunk_start || sound_start >= end) return 0;
    return int32_t(std::min(size, end - sound_start));
}

BufPos in_offset(const MovieStream* s, const SoundChannel* c) { return c->in_ptr - s->buffer; }

// A position outside the buffer has nothing to read there; its nearest edge
// keeps the comparisons with buffer positions as they were.
void set_in_ptr(const MovieStream* s, SoundChannel* c, BufPos pos) {
    c->in_ptr = s->buffer + std::min<BufPos>(std::max<BufPos>(pos, 0), s->buffer_size);
}

// The cursor has reached the data a compaction moved: continue in the moved
// copy of the chunk, which still holds all of its sound.
void take_jump(MovieStream* s, SoundChannel* c, Cursor cur) {
    s->sound_wrap_at = s->buffer_end;
    *cur.chunk_ptr = s->wrap_chunk_ptr;
    const BufPos pos = s->wrap_sound_ptr;
    // Always a chunk: only a cursor in the moved chunk jumps, and a compaction moves only an unfinished one.
    *cur.left = has_chunk(s, *cur.chunk) ? readable_sound(s, *cur.chunk, *cur.chunk_ptr, pos) : 0;
    set_in_ptr(s, c, pos);
}

// Only a cursor in the moved chunk jumps: the chunk before it may end exactly
// where the moved data began without any of its own bytes having moved.
bool jump_due(const MovieStream* s, Cursor cur, BufPos pos) {
    return jump_pending(s, s->sound_wrap_at) && *cur.chunk == s->wrap_chunk && pos >= s->sound_wrap_at;
}

void jump_if_reached(MovieStream* s, SoundChannel* c, Cursor cur) {
    if (jump_due(s, cur, in_offset(s, c))) take_jump(s, c, cur);
}

// Moves the cursor to the start of the sound of chunk *cur.chunk (at least 1).
// The priming never jumps; the pump jumps as soon as the new chunk lies in
// the moved data.
void enter_chunk(MovieStream* s, SoundChannel* c, Cursor cur, bool may_jump) {
    const int32_t k = *cur.chunk;
    if (k < 1 || k > s->header.last_chunk) return;  // its one caller has checked both: kept for others
    *cur.chunk_ptr += chunk_step(s, k);
    const BufPos pos = *cur.chunk_ptr + std::max<int64_t>(chunk_entry(s, k).video_size, 0);
    if (may_jump && jump_due(s, cur, pos)) {
        take_jump(s, c, cur);
        return;
    }
    *cur.left = readable_sound(s, k, *cur.chunk_ptr, pos);
    set_in_ptr(s, c, pos);
}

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
    const int32_t room = c->half_left > 0 ? c->half_left / out_width(c) : 0;
    if (room < 1) return false;
    c->decode_bytes = std::min(std::max(c->decode_bytes, 1), room);
    return true;
}

// One step that stays inside the chunk: the chunk holds more than this step.
void inside_chunk_step(SoundHandle* h, Cursor cur) {
    SoundChannel* c = h->channel;
    const int32_t n = c->decode_bytes;
    const int32_t out = out_width(c) * n;
    decode_sound_step(h);
    c->out_ptr += out;
    c->in_ptr += n;
    c->half_left -= out;
    *cur.left -= n;
    c->decode_bytes = std::min(c->decode_bytes, c->half_left / out_width(c));
}

// The rest of the chunk fits in this step: decode it and move to the next
// chunk. False when that was the last chunk and the sound has ended.
bool chunk_end_step(MovieStream* s, SoundHandle* h, Cursor cur, bool may_jump) {
    SoundChannel* c = h->channel;
    if (*cur.left > 0) {
        c->decode_bytes = *cur.left;
        const int32_t out = out_width(c) * c->decode_bytes;
        decode_sound_step(h);
        c->half_left -= out;
        c->out_ptr += out;
        *cur.left = 0;
    }
    *cur.chunk += 1;
    c->decode_bytes = std::min(c->decode_bytes_max, c->half_left / out_width(c));
    if (*cur.chunk > s->header.last_chunk) return false;
    enter_chunk(s, c, cur, may_jump);
    return true;
}

// One step of either kind; false when it ended the sound.
bool feed_step(MovieStream* s, SoundHandle* h, Cursor cur, bool may_jump) {
    SoundChannel* c = h->channel;
    if (c->decode_bytes < *cur.left) {
        inside_chunk_step(h, cur);
        return true;
    }
    return chunk_end_step(s, h, cur, may_jump);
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
void prime_half(SoundHandle* h, MovieStream* s, int32_t half, int32_t chunk_limit, Cursor cur, bool may_jump) {
    SoundChannel* c = h->channel;
    c->decode_mode = half;
    c->out_ptr = c->half_buffer[half];
    c->half_left = c->half_size;
    c->decode_bytes = c->decode_bytes_max;
    // chunk_limit is scan_chunk, at most last_chunk + 1: the second test only guards other limits.
    while (*cur.chunk < chunk_limit && *cur.chunk <= s->header.last_chunk) {
        if (may_jump) jump_if_reached(s, c, cur);
        if (c->half_left <= 0) break;
        if (in_offset(s, c) >= s->buffer_end) break;
        if (!fit_step(c)) break;
        if (!feed_step(s, h, cur, may_jump)) break;
    }
    // What the chunks in the buffer could not fill is silence, not whatever
    // the host's buffer held before.
    silence_rest(c);
}

// In the chunk the data ended in, the cursor reads no further than the bytes
// that arrived; false when none is left for it.
bool keep_to_arrived(MovieStream* s, const SoundChannel* c) {
    if (s->sound_chunk != s->scan_chunk) return false;
    const int64_t arrived = s->fill_ptr - in_offset(s, c);
    if (arrived <= 0) return false;
    s->sound_left = int32_t(std::min<int64_t>(s->sound_left, arrived));
    return s->sound_left > 0;
}

}  // namespace

void sound_place_at_start(MovieStream* stream, SoundHandle* handle) {
    SoundChannel* c = handle->channel;
    stream->sound_chunk = 0;
    stream->sound_chunk_ptr = 0;
    if (has_chunk(stream, 0)) {  // always: the header reader refuses a negative last_chunk
        const BufPos pos = std::max<int64_t>(chunk_entry(stream, 0).video_size, 0);
        stream->sound_left = readable_sound(stream, 0, 0, pos);
        set_in_ptr(stream, c, pos);
    } else {
        stream->sound_left = 0;
        set_in_ptr(stream, c, 0);
    }
}

int64_t sound_cursor_offset(const MovieStream* s, const SoundHandle* h) {
    if (!has_chunk(s, s->sound_chunk)) return 0;  // the seek asks only while the cursor is in a chunk
    const BufPos start = s->sound_chunk_ptr + std::max<int64_t>(chunk_entry(s, s->sound_chunk).video_size, 0);
    return std::max<int64_t>(in_offset(s, h->channel) - start, 0);
}

bool sound_skip_to(MovieStream* s, SoundHandle* h, int32_t chunk, int64_t offset) {
    SoundChannel* c = h->channel;
    const Cursor cur = stream_cursor(s);
    // The skipped sound is decoded here, so the decoder state runs on as in a play.
    uint8_t scratch[4096];
    const int32_t room = int32_t(sizeof scratch) / out_width(c);
    for (;;) {
        jump_if_reached(s, c, cur);
        const int32_t k = s->sound_chunk;
        if (k > s->header.last_chunk || k > chunk) return true;
        const int64_t want = k == chunk ? offset - sound_cursor_offset(s, h) : s->sound_left;
        if (k == chunk && want <= 0) return true;
        if (stream_chunk_never_complete(s, k)) return true;  // the sound ends in this chunk
        if (s->scan_chunk <= k) return false;                // not in the buffer yet
        c->out_ptr = scratch;
        c->half_left = int32_t(sizeof scratch);
        if (want >= s->sound_left && s->sound_left <= room) {
            chunk_end_step(s, h, cur, true);  // the rest of the chunk, then the next one
        } else {
            c->decode_bytes = int32_t(std::min<int64_t>(std::min<int64_t>(want, room), s->sound_left - 1));
            if (c->decode_bytes < 1) return true;  // never: want >= 1 here and sound_left > want or > room
            inside_chunk_step(h, cur);
        }
    }
}

void sound_prime_from_cursor(MovieStream* stream, SoundHandle* handle) {
    SoundChannel* c = handle->channel;
    const Cursor cur = stream_cursor(stream);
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
    sound_place_at_start(stream, handle);
    prime_sound_halves(handle, stream, stream->scan_chunk, &stream->sound_chunk, &stream->sound_left,
                       &stream->sound_chunk_ptr);
    c->decode_mode = -1;
}

void prime_sound_halves(SoundHandle* handle, MovieStream* stream, int32_t chunk_limit, int32_t* sound_chunk,
                        int32_t* sound_left, BufPos* sound_chunk_ptr) {
    SoundChannel* c = handle->channel;
    const Cursor cur{sound_chunk, sound_left, sound_chunk_ptr};
    prime_half(handle, stream, 0, chunk_limit, cur, false);
    prime_half(handle, stream, 1, chunk_limit, cur, false);
    c->out_ptr = c->half_buffer[0];
    c->half_left = c->half_size;
    c->decode_bytes = c->decode_bytes_max;
}

void sound_follow_compaction(MovieStream* stream, SoundHandle* handle) {
    SoundChannel* c = handle ? handle->channel : nullptr;
    if (c) jump_if_reached(stream, c, stream_cursor(stream));
}

int32_t sound_step(MovieStream* stream, SoundHandle* handle) {
    SoundChannel* c = handle ? handle->channel : nullptr;
    if (!c) return STREAMER_OK;
    if (c->decode_mode != 0 && c->decode_mode != 1) return STREAMER_OK;
    if (stream->sound_chunk > stream->header.last_chunk) {
        silence_answer(handle);
        return STREAMER_SOUND_ENDED;
    }
    const Cursor cur = stream_cursor(stream);
    if (stream_chunk_never_complete(stream, stream->sound_chunk)) {
        // The data ends inside the cursor's chunk: the sound that arrived
        // plays, then the sound ends.
        jump_if_reached(stream, c, cur);
        if (!keep_to_arrived(stream, c)) {
            stream->sound_chunk = stream->header.last_chunk + 1;
            silence_answer(handle);
            return STREAMER_SOUND_ENDED;
        }
    } else if (stream->scan_chunk <= stream->sound_chunk) {
        silence_answer(handle);
        return STREAMER_OK;
    }
    // A cursor that entered its chunk before the chunk was moved continues
    // in the moved copy before it reads anything.
    jump_if_reached(stream, c, cur);
    if (!fit_step(c)) {
        silence_rest(c);  // a remainder too small for one more input byte
    } else if (!feed_step(stream, handle, cur, true)) {
        silence_rest(c);  // the sound ended inside this half: close it now
    }
    jump_if_reached(stream, c, cur);
    if (c->half_left <= 0) finish_half(handle);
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
