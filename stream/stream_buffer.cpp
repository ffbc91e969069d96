#include "stream/stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "common/never.h"
#include "movie/chunk_layout.h"
#include "movie/movie_file.h"
#include "stream/buffer_bounds.h"

namespace {

// Failed read tries in a row after which the data is taken to end at the
// bytes that arrived. A try is one read pass of the pump (priming stops at a
// failed read and leaves the rest to those passes), so a passing fault is
// tried again on later calls while a lasting one ends the play.
constexpr int32_t kFailedReadsToEnd = 8;

enum class ReadOutcome { kWhole, kEnded, kFailed };

// Reads count bytes for fill_ptr at their offset in the file, after the part
// an earlier try placed already. Bytes that did not come from the file never
// enter the buffer: a read that cannot be completed leaves the data ending
// at what arrived.
ReadOutcome read_request(MovieStream* s, int64_t count) {
    // Reads are issued only with room for a block, and every try of one read asks the same count.
    if (KB_NEVER(!buffer_holds(s, s->fill_ptr, count) || s->read_got > count)) return ReadOutcome::kEnded;
    bool failed = false;
    const int64_t placed = s->read_got;
    const int64_t got = movie_source_read(s->source, s->read_offset + placed, s->buffer + s->fill_ptr + placed,
                                          count - placed, &failed);
    s->read_got = int32_t(placed + got);
    if (s->read_got == count) return ReadOutcome::kWhole;
    // Short at or past the catalogue: every chunk byte is in, only the
    // bytes read past the chunks for the scan are missing, and those are not needed.
    const int64_t reached = s->read_offset + s->read_got;
    if (reached >= s->header.catalogue_offset) return ReadOutcome::kEnded;
    if (!failed) {
        // The end of the file before the catalogue: a file cut short ends
        // here, a file that still holds more had an empty read to try again.
        const int64_t size = s->source.size ? s->source.size(s->source.user) : -1;
        if (size >= 0 && size <= reached) return ReadOutcome::kEnded;
    }
    if (KB_ALWAYS(s->failed_reads < kFailedReadsToEnd)) s->failed_reads += 1;  // the count is cleared once it ends the data
    return s->failed_reads < kFailedReadsToEnd ? ReadOutcome::kFailed : ReadOutcome::kEnded;
}

// The completion of a read: a failed one is not completed (the ticket goes
// back to idle and the next pass asks again); at the end of the data only
// what arrived is left to take over.
void complete_read(MovieStream* s, ReadOutcome r) {
    if (r == ReadOutcome::kFailed) {
        s->ticket->read_state = kTicketIdle;
        return;
    }
    s->failed_reads = 0;
    if (r == ReadOutcome::kEnded) s->bytes_to_read = s->read_got;
    s->read_done(s->stream_id);
}

// Takes over a completed read: fill_ptr advances by what was asked for (at
// the end of the data, by what arrived).
void take_over(MovieStream* s) {
    const BufPos before = s->fill_ptr;
    if (s->block_size < s->bytes_to_read) {
        s->fill_ptr += s->block_size;
        s->bytes_to_read -= s->block_size;
    } else {
        s->fill_ptr += s->bytes_to_read;
        s->bytes_to_read = 0;
    }
    s->read_offset += s->fill_ptr - before;
    s->read_got = 0;
}

void issue_read(MovieStream* s) {
    s->ticket->read_state = kTicketRequested;
    if (s->block_size < s->bytes_to_read)
        MovieStream_ReadBlock(s);
    else
        MovieStream_ReadRest(s);
}

bool room_for_block(const MovieStream* s) { return s->fill_ptr + s->block_size < s->buffer_end; }

void count_progress(MovieStream* s) {
    if (s->progress_interval == 0 || s->progress_fn == nullptr) return;
    s->progress_countdown -= s->block_size;
    if (s->progress_countdown < s->block_size) {
        s->progress_countdown += s->progress_interval;
        s->progress_fn();
    }
}

// Counts the ready frames of the partial chunk: a frame is ready when at
// least kReadyMargin bytes follow it, never beyond the chunk's video part, and the
// chunk's last frame waits for the whole chunk. A count of the same chunk at
// the same place with no less data carries on where it stopped: what was
// ready then is ready now.
void count_partial_frames(MovieStream* s, BufPos limit) {
    const int32_t k = s->scan_chunk;
    const BufPos video_end = s->scan_chunk_ptr + video_part_length(s, k);
    int32_t i = 0;
    if (s->counted_chunk == k && s->counted_chunk_ptr == s->scan_chunk_ptr && limit >= s->counted_limit) {
        i = s->counted_frames;
        s->scan_frame_ptr = s->counted_frame_ptr;
        s->frames_ready = int32_t(std::min<int64_t>(int64_t(s->frames_ready) + i, INT32_MAX));
    }
    for (;;) {
        const BufPos f = s->scan_frame_ptr;
        if (f + kRecordHeaderBytes > video_end || f + kRecordHeaderBytes > limit) break;
        const int64_t size = buffer_word(s, f + kRecordSizeAt);
        if (size < kRecordHeaderBytes || f + size > video_end) break;
        if (limit - (f + size) < kReadyMargin) break;
        if (i + 1 >= s->header.frames_per_chunk) break;
        ++i;
        s->scan_frame_ptr = f + size;
        if (s->frames_ready < INT32_MAX) s->frames_ready += 1;
    }
    s->counted_chunk = k;
    s->counted_chunk_ptr = s->scan_chunk_ptr;
    s->counted_frame_ptr = s->scan_frame_ptr;
    s->counted_limit = limit;
    s->counted_frames = i;
}

int32_t chunk_frames_total(const MovieStream* s, int32_t chunks) {
    int64_t n = int64_t(chunks) * s->header.frames_per_chunk;
    if (n > INT32_MAX - 1) return INT32_MAX - 1;
    return n < 0 ? 0 : int32_t(n);
}

// The tail from scan_frame_ptr to fill_ptr moves to the buffer start; the
// consumers finish what lies above and then follow it down by wrap_shift.
void compact(MovieStream* s) {
    const int64_t n = s->fill_ptr - s->scan_frame_ptr;
    const BufPos shift = s->scan_frame_ptr;
    s->scan_chunk_ptr -= shift;
    s->wrap_chunk_ptr = s->scan_chunk_ptr;
    if (s->scan_chunk <= s->header.last_chunk)
        s->wrap_sound_ptr = s->wrap_chunk_ptr + chunk_entry(s, s->scan_chunk).video_size;
    s->video_wrap_at = s->sound_wrap_at = shift;
    s->wrap_shift = shift;
    s->wrap_chunk = s->scan_chunk;
    std::memmove(s->buffer, s->buffer + shift, size_t(n));
    s->fill_ptr = n;
    s->scan_frame_ptr = 0;
    s->compactions += 1;
}

bool may_compact(const MovieStream* s) {
    if (s->scan_frame_ptr <= 0) return false;  // nothing would move: the chunk fills the buffer
    // A consumer still has to follow the last compaction; a second one would
    // lose the way to it.
    if (s->video_wrap_at != s->buffer_end || s->sound_wrap_at != s->buffer_end) return false;
    if (s->consume_free) return true;
    const int64_t n = s->fill_ptr - s->scan_frame_ptr;
    return s->consume_ptr < s->fill_ptr && s->consume_ptr > n;
}

bool may_read(const MovieStream* s) {
    if (s->ticket->read_state == kTicketDone) return true;
    if (s->consume_free) return true;
    return s->fill_ptr + s->block_size < s->consume_ptr || s->consume_ptr < s->fill_ptr;
}

}  // namespace

bool stream_chunk_complete(const MovieStream* s, BufPos chunk_start, int64_t length, BufPos limit) {
    if (chunk_start + length < limit) return true;
    // The movie's data is all in: nothing more will ever follow the last chunk.
    return s->bytes_to_read == 0 && s->scan_chunk == s->header.last_chunk && chunk_start + length <= limit;
}

void MovieStream_FirstRead(MovieStream* s, int64_t start_offset, BufPos* fill) {
    s->read_offset = start_offset;
    if (start_offset < 0) return;
    int64_t n = kAlignment - start_offset % kAlignment;
    if (n > s->buffer_size - *fill) n = s->buffer_size - *fill;  // never past the buffer end
    if (n <= 0) return;
    bool failed = false;
    const int64_t got = movie_source_read(s->source, start_offset, s->buffer + *fill, n, &failed);
    // Whatever did not arrive is read again by the blocks that follow, which
    // then start where this read stopped.
    *fill += got;
    s->read_offset = start_offset + got;
}

void MovieStream_ReadBlock(MovieStream* s) { complete_read(s, read_request(s, s->block_size)); }

void MovieStream_ReadRest(MovieStream* s) { complete_read(s, read_request(s, s->bytes_to_read)); }

void MovieStream_Scan(MovieStream* s, BufPos limit) {
    const int32_t last = s->header.last_chunk;
    while (s->scan_chunk <= last && stream_chunk_complete(s, s->scan_chunk_ptr, chunk_length(s, s->scan_chunk), limit)) {
        s->scan_chunk_ptr += chunk_length(s, s->scan_chunk);
        s->scan_chunk += 1;
    }
    s->scan_frame_ptr = s->scan_chunk_ptr;
    s->frames_ready = chunk_frames_total(s, s->scan_chunk);
    if (s->scan_chunk <= last && s->scan_chunk_ptr > 0 && limit - s->scan_chunk_ptr >= 16)
        count_partial_frames(s, limit);
}

void MovieStream_Prime(MovieStream* s) { MovieStream_PrimeAt(s, 0, PrimeProgress::kReport); }

void MovieStream_PrimeAt(MovieStream* s, int32_t chunk, PrimeProgress progress) {
    s->fill_ptr = s->scan_frame_ptr = s->scan_chunk_ptr = s->video_chunk_ptr = s->consume_ptr = 0;
    s->buffer_end = s->buffer_size;
    s->video_wrap_at = s->sound_wrap_at = s->buffer_end;
    // Defined before any compaction: no jump is pending and none moves anything.
    s->wrap_chunk_ptr = s->wrap_sound_ptr = s->wrap_shift = 0;
    s->wrap_chunk = 0;
    s->counted_chunk = -1;
    s->consume_free = 0;
    s->read_blocked = 0;
    s->compactions = 0;
    // A second priming starts the stream afresh, at the chunk it is given:
    // the frames before it count as passed.
    s->first_chunk = chunk;
    s->scan_chunk = chunk;
    s->frames_ready = chunk_frames_total(s, chunk);
    s->ticket->read_state = kTicketIdle;
    s->read_got = 0;
    s->failed_reads = 0;

    int64_t last_frame = (int64_t(s->header.last_chunk) + 1) * s->header.frames_per_chunk - 1;
    s->last_frame = last_frame > INT32_MAX - 2 ? INT32_MAX - 2 : last_frame < -1 ? -1 : int32_t(last_frame);

    const int64_t start = chunk_entry(s, chunk).offset;
    const int64_t span = int64_t(s->header.catalogue_offset) - start;
    // A catalogue that starts before chunk 0 or at a negative offset leaves nothing to stream.
    s->bytes_to_read = (start < 0 || span < 0) ? 0 : int32_t(span);
    if (s->bytes_to_read > 0 || start >= 0) MovieStream_FirstRead(s, start, &s->fill_ptr);

    while (room_for_block(s) && s->bytes_to_read != 0) {
        if (s->ticket->read_state == kTicketIdle) issue_read(s);
        if (s->ticket->read_state != kTicketDone) break;  // failed: the pump's read passes try again
        take_over(s);
        s->ticket->read_state = kTicketIdle;
        if (progress == PrimeProgress::kReport) count_progress(s);
    }
    MovieStream_Scan(s, s->fill_ptr);
    s->primed = 1;
}

void MovieStream_ReadStep(MovieStream* s) {
    s->read_blocked = 0;
    if (s->bytes_to_read == 0) return;
    // Every chunk is in: what is left to read lies past the movie, and moving
    // it would only set up jumps that no consumer needs.
    if (s->scan_chunk > s->header.last_chunk) return;
    if (room_for_block(s)) {
        if (!may_read(s)) {
            s->read_blocked = 1;
            return;
        }
        if (s->ticket->read_state == kTicketIdle) issue_read(s);
        if (s->ticket->read_state == kTicketDone) {
            take_over(s);
            MovieStream_Scan(s, s->fill_ptr);
            s->ticket->read_state = kTicketIdle;
        } else if (s->ticket->read_state == kTicketRequested) {
            s->read_blocked = 1;  // a rewound stream reads nothing more
        }
        return;
    }
    if (may_compact(s))
        compact(s);
    else
        s->read_blocked = 1;
}
