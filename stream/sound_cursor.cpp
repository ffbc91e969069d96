// The sound cursor.
//
// It is worked out as an offset from `buffer` (a BufPos) and only turned into
// the channel's `in_ptr` once it is known to lie inside the buffer; a chunk
// whose sound part leaves the chunk or the buffer is read only as far as both
// reach.
#include "stream/sound_cursor.h"

#include <algorithm>

#include "common/never.h"
#include "movie/chunk_layout.h"
#include "stream/buffer_bounds.h"
#include "stream/seek_start.h"
#include "stream/stream_buffer.h"

namespace {

bool has_chunk(const MovieStream* s, int32_t k) { return k >= 0 && k <= s->header.last_chunk; }

// Sound bytes of chunk k readable from sound_start: inside the chunk and
// inside the buffer. Negative sizes count as 0.
int32_t readable_sound(const MovieStream* s, int32_t k, BufPos chunk_start, BufPos sound_start) {
    const int64_t size = std::max<int64_t>(chunk_entry(s, k).sound_size, 0);
    const int64_t end = std::min<int64_t>(chunk_start + std::max<int64_t>(chunk_length(s, k), 0), s->buffer_size);
    if (sound_start < 0 || sound_start < chunk_start || sound_start >= end) return 0;
    return int32_t(std::min(size, end - sound_start));
}

// A position outside the buffer has nothing to read there; its nearest edge
// keeps the comparisons with buffer positions as they were.
void set_in_ptr(const MovieStream* s, SoundChannel* c, BufPos pos) {
    c->in_ptr = s->buffer + std::min<BufPos>(std::max<BufPos>(pos, 0), s->buffer_size);
}

// The cursor has reached the data a compaction moved: continue in the moved
// copy of the chunk, which still holds all of its sound.
void take_jump(MovieStream* s, SoundChannel* c, SoundCursor cur) {
    s->sound_wrap_at = s->buffer_end;
    *cur.chunk_ptr = s->wrap_chunk_ptr;
    const BufPos pos = s->wrap_sound_ptr;
    // Only a cursor in the moved chunk jumps, and a compaction moves only an unfinished one.
    *cur.left = KB_ALWAYS(has_chunk(s, *cur.chunk)) ? readable_sound(s, *cur.chunk, *cur.chunk_ptr, pos) : 0;
    set_in_ptr(s, c, pos);
}

// Only a cursor in the moved chunk jumps: the chunk before it may end exactly
// where the moved data began without any of its own bytes having moved.
bool jump_due(const MovieStream* s, SoundCursor cur, BufPos pos) {
    return jump_pending(s, s->sound_wrap_at) && *cur.chunk == s->wrap_chunk && pos >= s->sound_wrap_at;
}

// Moves the cursor to the start of the sound of chunk *cur.chunk (at least 1).
// The priming never jumps; the pump jumps as soon as the new chunk lies in
// the moved data.
void enter_chunk(MovieStream* s, SoundChannel* c, SoundCursor cur, bool may_jump) {
    const int32_t k = *cur.chunk;
    if (KB_NEVER(k < 1 || k > s->header.last_chunk)) return;  // its one caller has checked both
    *cur.chunk_ptr += chunk_step(s, k);
    const BufPos pos = *cur.chunk_ptr + std::max<int64_t>(chunk_entry(s, k).video_size, 0);
    if (may_jump && jump_due(s, cur, pos)) {
        take_jump(s, c, cur);
        return;
    }
    *cur.left = readable_sound(s, k, *cur.chunk_ptr, pos);
    set_in_ptr(s, c, pos);
}

// In the chunk the data ended in, the cursor reads no further than the bytes
// that arrived; false when none is left for it.
bool keep_to_arrived(MovieStream* s, const SoundChannel* c) {
    if (s->sound_chunk != s->scan_chunk) return false;
    const int64_t arrived = s->fill_ptr - sound_cursor_pos(s, c);
    if (arrived <= 0) return false;
    s->sound_left = int32_t(std::min<int64_t>(s->sound_left, arrived));
    return s->sound_left > 0;
}

}  // namespace

SoundCursor sound_cursor_of(MovieStream* s) {
    return SoundCursor{&s->sound_chunk, &s->sound_left, &s->sound_chunk_ptr};
}

BufPos sound_cursor_pos(const MovieStream* s, const SoundChannel* c) { return c->in_ptr - s->buffer; }

void sound_cursor_follow(MovieStream* s, SoundChannel* c, SoundCursor cur) {
    if (jump_due(s, cur, sound_cursor_pos(s, c))) take_jump(s, c, cur);
}

void sound_cursor_advance(SoundChannel* c, SoundCursor cur, int32_t n) {
    c->in_ptr += n;
    *cur.left -= n;
}

bool sound_cursor_leave_chunk(MovieStream* s, SoundChannel* c, SoundCursor cur, bool may_jump) {
    if (*cur.left > 0) *cur.left = 0;  // decoded: nothing of the chunk's sound is left
    *cur.chunk += 1;
    if (*cur.chunk > s->header.last_chunk) return false;
    enter_chunk(s, c, cur, may_jump);
    // Every byte before it decoded: the decoders hold the states its sound starts from.
    chunk_states_keep(s, c, *cur.chunk);
    return true;
}

bool sound_cursor_keep_to_arrived(MovieStream* s, SoundChannel* c) {
    sound_cursor_follow(s, c, sound_cursor_of(s));
    if (keep_to_arrived(s, c)) return true;
    s->sound_chunk = s->header.last_chunk + 1;
    return false;
}

void sound_place_at_chunk(MovieStream* stream, SoundHandle* handle, int32_t chunk) {
    SoundChannel* c = handle->channel;
    stream->sound_chunk = chunk;
    stream->sound_chunk_ptr = 0;  // the priming put the chunk at the buffer start
    if (KB_ALWAYS(has_chunk(stream, chunk))) {  // the header reader refuses a negative last_chunk
        const BufPos pos = std::max<int64_t>(chunk_entry(stream, chunk).video_size, 0);
        stream->sound_left = readable_sound(stream, chunk, 0, pos);
        set_in_ptr(stream, c, pos);
    } else {
        stream->sound_left = 0;
        set_in_ptr(stream, c, 0);
    }
    // The caller has put the decoders at the states the chunk's sound starts from.
    chunk_states_keep(stream, c, chunk);
}

int64_t sound_cursor_offset(const MovieStream* s, const SoundHandle* h) {
    if (!has_chunk(s, s->sound_chunk)) return 0;  // the seek asks only while the cursor is in a chunk
    const BufPos start = s->sound_chunk_ptr + std::max<int64_t>(chunk_entry(s, s->sound_chunk).video_size, 0);
    return std::max<int64_t>(sound_cursor_pos(s, h->channel) - start, 0);
}


void sound_follow_compaction(MovieStream* stream, SoundHandle* handle) {
    SoundChannel* c = handle ? handle->channel : nullptr;
    if (c) sound_cursor_follow(stream, c, sound_cursor_of(stream));
}
