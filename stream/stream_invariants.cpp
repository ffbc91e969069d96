#include "stream/stream_invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "movie/chunk_layout.h"

namespace {

// Frames before chunk k, as the scan counts them (never below 0, capped
// where the scan caps them).
int64_t frames_before(const MovieStream& s, int64_t k) {
    const int64_t n = k * s.header.frames_per_chunk;
    return n < 0 ? 0 : std::min<int64_t>(n, INT32_MAX - 1);
}

bool in_buffer(const MovieStream& s, BufPos p) { return p >= 0 && p <= s.buffer_size; }
bool is_flag(int32_t v) { return v == 0 || v == 1; }

// Once the data has ended inside the scan's chunk, the video cursor may step
// on to the next chunk, which the data never reaches and which the catalogue
// may place anywhere; nothing is read there.
bool video_past_data(const MovieStream& s) {
    return s.video_chunk != kNoChannel && s.bytes_to_read == 0 && s.video_chunk > s.scan_chunk;
}

const char* buffer_broken(const MovieStream& s) {
    if (s.buffer_end != s.buffer_size) return "buffer_end is buffer_size";
    if (!in_buffer(s, s.fill_ptr)) return "0 <= fill_ptr <= buffer_size";
    if (!in_buffer(s, s.consume_ptr) && !(video_past_data(s) && s.consume_ptr == s.video_pos))
        return "0 <= consume_ptr <= buffer_size";
    if (!is_flag(s.consume_free) || !is_flag(s.read_blocked) || !is_flag(s.video_ended) || s.primed != 1)
        return "the flag words are 0 or 1";
    if (s.pump_state != kStateRead && s.pump_state != kStateVideo && s.pump_state != kStateSound)
        return "pump_state is the read, video or sound state";
    return nullptr;
}

const char* scan_broken(const MovieStream& s) {
    const int32_t last = s.header.last_chunk;
    if (s.scan_chunk < 0 || s.scan_chunk > last + 1) return "0 <= scan_chunk <= last_chunk + 1";
    if (s.scan_frame_ptr > s.fill_ptr) return "scan_frame_ptr <= fill_ptr";
    if (s.scan_chunk_ptr > s.scan_frame_ptr) return "scan_chunk_ptr <= scan_frame_ptr";
    // Implied by the two checks of fill_ptr above; kept so that each bound is named.
    if (s.scan_frame_ptr > s.buffer_size) return "scan_frame_ptr <= buffer_size";
    if (s.scan_chunk > last) {
        if (s.scan_chunk_ptr < 0) return "scan_chunk_ptr >= 0 once every chunk is in";
        return nullptr;
    }
    // A chunk start lies before the buffer only when a compaction moved the
    // chunk's uncounted frames to the start: never by more than its frames.
    if (s.scan_chunk_ptr < -video_part_length(&s, s.scan_chunk))
        return "scan_chunk_ptr no further before the buffer than its chunk's video part";
    if (s.scan_frame_ptr > s.scan_chunk_ptr + video_part_length(&s, s.scan_chunk))
        return "scan_frame_ptr inside its chunk's video part";
    // The scan stops at the first chunk that is not wholly in the buffer.
    if (s.scan_chunk_ptr + chunk_length(&s, s.scan_chunk) < s.fill_ptr)
        return "the chunk at scan_chunk_ptr is not complete below fill_ptr";
    return nullptr;
}

const char* frames_broken(const MovieStream& s) {
    const int32_t last = s.header.last_chunk, fpc = s.header.frames_per_chunk;
    const int64_t counted = frames_before(s, s.scan_chunk);
    if (s.frames_ready < counted) return "frames_ready counts every chunk before scan_chunk";
    // The partial chunk adds at most all but its last frame.
    // In 64 bits: a header may give frames_per_chunk as INT32_MIN.
    const int64_t partial_most = s.scan_chunk > last ? 0 : std::max<int64_t>(int64_t(fpc) - 1, 0);
    if (s.frames_ready - counted > partial_most) return "frames_ready counts no frame beyond the partial chunk";
    if (s.counted_chunk != -1) {
        if (s.counted_chunk < 0 || s.counted_chunk > last) return "counted_chunk is -1 or a chunk";
        if (s.counted_frames < 0 || s.counted_frames > std::max<int64_t>(int64_t(fpc) - 1, 0))
            return "counted_frames within a partial chunk";
        if (s.counted_frame_ptr < s.counted_chunk_ptr) return "counted_chunk_ptr <= counted_frame_ptr";
        // The count carried on from is the one the scan last made.
        if (s.counted_chunk == s.scan_chunk && s.counted_chunk_ptr == s.scan_chunk_ptr) {
            if (s.counted_frame_ptr != s.scan_frame_ptr) return "a carried count stops at scan_frame_ptr";
            if (s.frames_ready != std::min<int64_t>(counted + s.counted_frames, INT32_MAX))
                return "a carried count is what frames_ready adds for the partial chunk";
        }
    }
    if (s.current_frame < 0 || s.current_frame > int64_t(s.last_frame) + 1)
        return "0 <= current_frame <= last_frame + 1";
    // A video cursor a call left out counts no frames: current_frame stays
    // where it stopped, or is the frame a seek without the video placed the
    // sound at, which the reads may not have reached.
    if (s.current_frame > s.frames_ready && s.video_chunk != kNoChannel) {
        // Allowed only while the video plays the counted frames a compaction
        // left in place, which the next scan no longer counts.
        const bool left_in_place = s.compactions > 0 && s.video_chunk == s.scan_chunk && s.wrap_chunk == s.scan_chunk &&
                                   s.current_frame < frames_before(s, s.scan_chunk + 1);
        // Or once the data has ended inside the scan's chunk: its frames whose
        // whole record arrived are handed out though that chunk is never
        // counted, and after its last one the video cursor stands on the next.
        const bool data_ended_here = s.bytes_to_read == 0 && s.video_chunk >= s.scan_chunk &&
                                     s.video_chunk <= s.scan_chunk + 1 &&
                                     s.current_frame <= frames_before(s, s.scan_chunk + 1);
        if (!left_in_place && !data_ended_here) return "current_frame <= frames_ready";
    }
    return nullptr;
}

const char* reads_broken(const MovieStream& s) {
    if (s.first_chunk < 0 || s.first_chunk > s.header.last_chunk) return "first_chunk is a chunk";
    if (s.scan_chunk < s.first_chunk) return "first_chunk <= scan_chunk";
    // The reads run from the chunk the priming started at.
    const int64_t start = chunk_entry(&s, s.first_chunk).offset;
    const int64_t span = std::max<int64_t>(int64_t(s.header.catalogue_offset) - start, 0);
    if (s.bytes_to_read < 0 || s.bytes_to_read > span) return "0 <= bytes_to_read <= the movie's bytes";
    const int64_t taken = span - s.bytes_to_read;
    if (s.bytes_to_read != 0 && s.block_size > 0 && taken % s.block_size != 0)
        return "reads are taken in whole blocks until the last";
    // fill_ptr holds the first read (up to the alignment) and the blocks
    // taken since, less what compactions moved down.
    if (s.fill_ptr > taken + kAlignment) return "fill_ptr no further than the bytes read";
    if (s.compactions < 0) return "compactions >= 0";
    if (!s.ticket) return "the stream has a ticket";
    if (s.ticket->stream_id != s.stream_id) return "the ticket is the stream's";
    // Reads complete within the pass that issues them.
    if (s.ticket->read_state != kTicketIdle && s.ticket->read_state != kTicketRequested)
        return "no read is left done but not taken over";
    return nullptr;
}

const char* wrap_broken(const MovieStream& s) {
    const int32_t last = s.header.last_chunk;
    if (s.compactions == 0) {
        if (s.wrap_shift != 0 || s.video_wrap_at != s.buffer_end || s.sound_wrap_at != s.buffer_end)
            return "no jump before the first compaction";
        return nullptr;
    }
    // A compaction moves a tail that starts above the buffer start.
    if (s.wrap_shift <= 0 || s.wrap_shift >= s.buffer_size) return "0 < wrap_shift < buffer_size";
    if (s.video_wrap_at != s.buffer_end && s.video_wrap_at != s.wrap_shift)
        return "video_wrap_at is buffer_end or where the moved tail began";
    if (s.sound_wrap_at != s.buffer_end && s.sound_wrap_at != s.wrap_shift)
        return "sound_wrap_at is buffer_end or where the moved tail began";
    if (s.wrap_chunk < 0 || s.wrap_chunk > s.scan_chunk) return "0 <= wrap_chunk <= scan_chunk";
    if (s.wrap_chunk == s.scan_chunk && s.scan_chunk <= last && s.wrap_chunk_ptr != s.scan_chunk_ptr)
        return "wrap_chunk_ptr is scan_chunk_ptr until the moved chunk is complete";
    if (s.wrap_chunk <= last && s.wrap_sound_ptr != s.wrap_chunk_ptr + chunk_entry(&s, s.wrap_chunk).video_size)
        return "wrap_sound_ptr is the moved chunk's sound";
    return nullptr;
}

const char* video_broken(const MovieStream& s) {
    if (s.video_chunk == kNoChannel) return nullptr;
    const int32_t last = s.header.last_chunk, fpc = s.header.frames_per_chunk;
    if (s.video_chunk < 0 || s.video_chunk > last) return "0 <= video_chunk <= last_chunk";
    if (s.video_chunk < s.first_chunk) return "the video cursor in the chunks read, from first_chunk on";
    if (s.frame_in_chunk < 0 || s.frame_in_chunk > std::max(fpc, 0)) return "0 <= frame_in_chunk <= frames_per_chunk";
    if (!in_buffer(s, s.video_pos) && !video_past_data(s)) return "0 <= video_pos <= buffer_size";
    if (s.video_pos < s.video_chunk_ptr || s.video_pos > s.video_chunk_ptr + video_part_length(&s, s.video_chunk))
        return "video_pos inside its chunk's video part";
    // Frames are handed out only from chunks walked in order; the last one
    // ends the video without moving the cursor past it.
    if (s.current_frame > int64_t(s.video_chunk) * fpc + s.frame_in_chunk + s.video_ended)
        return "current_frame no further than the video cursor";
    return nullptr;
}

const char* sound_broken(const MovieStream& s, const SoundChannel* c) {
    if (s.sound_chunk == kNoChannel) return nullptr;
    const int32_t last = s.header.last_chunk;
    if (s.sound_chunk < 0 || s.sound_chunk > last + 1) return "0 <= sound_chunk <= last_chunk + 1";
    if (s.sound_chunk < s.first_chunk) return "the sound cursor in the chunks read, from first_chunk on";
    if (s.sound_left < 0) return "sound_left >= 0";
    if (!c) return nullptr;
    const BufPos in = c->in_ptr - s.buffer;
    if (!in_buffer(s, in)) return "in_ptr inside the stream buffer";
    // Past the last chunk sound_left means nothing: a file that ends inside
    // a chunk ends the sound there with bytes still counted.
    if (s.sound_left > 0 && s.sound_chunk <= last) {
        // The bytes still to decode lie in the cursor's chunk and in the buffer.
        const BufPos end = std::min<BufPos>(s.sound_chunk_ptr + chunk_length(&s, s.sound_chunk), s.buffer_size);
        if (in < s.sound_chunk_ptr || in + s.sound_left > end) return "the sound left lies in its chunk and the buffer";
    }
    if (c->half_size >= 0 && (c->half_left < 0 || c->half_left > c->half_size)) return "0 <= half_left <= half_size";
    // out_ptr is as far into a half as half_left says.
    const uintptr_t start = uintptr_t(c->out_ptr) + uintptr_t(int64_t(c->half_left) - c->half_size);
    if (start != uintptr_t(c->half_buffer[0]) && start != uintptr_t(c->half_buffer[1]))
        return "out_ptr is half_size - half_left into a half";
    return nullptr;
}

}  // namespace

const char* stream_invariant_broken(const MovieStream& s, const SoundChannel* sound) {
    if (!s.primed) return nullptr;
    const char* broken = buffer_broken(s);
    if (!broken) broken = scan_broken(s);
    if (!broken) broken = frames_broken(s);
    if (!broken) broken = reads_broken(s);
    if (!broken) broken = wrap_broken(s);
    if (!broken) broken = video_broken(s);
    if (!broken) broken = sound_broken(s, sound);
    return broken;
}

void stream_invariants_enforce(const MovieStream& s, const SoundChannel* sound) {
    if (const char* broken = stream_invariant_broken(s, sound)) {
        std::fprintf(stderr, "kinobex: stream invariant broken: %s\n", broken);
        std::abort();
    }
}
