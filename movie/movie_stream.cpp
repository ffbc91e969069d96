#include "movie/movie_stream.h"

#include <cstring>

#include "common/alloc.h"

ReadTicket* ticket_list = nullptr;
int32_t next_stream_id = 0;

MovieStream* MovieStream_Create(int32_t buffer_size) {
    MovieStream* stream = static_cast<MovieStream*>(kb::alloc(sizeof(MovieStream)));
    if (!stream) return nullptr;
    stream->buffer = nullptr;
    stream->header.marker = 0;  // so a release before the header is read frees nothing
    stream->file_handle = static_cast<int32_t*>(kb::alloc(sizeof(int32_t)));
    if (!stream->file_handle) {
        kb::release(stream);
        return nullptr;
    }
    *stream->file_handle = -1;
    // A negative size cannot be allocated; it fails like any allocation.
    stream->buffer = buffer_size < 0 ? nullptr : static_cast<uint8_t*>(kb::alloc(size_t(buffer_size)));
    if (!stream->buffer) {
        MovieStream_Destroy(stream);
        return nullptr;
    }
    return stream;
}

void MovieStream_Destroy(MovieStream* stream) {
    if (!stream) return;
    kb::release(stream->buffer);
    kb::release(stream->file_handle);
    kb::release(stream);
}

int32_t ReadTicket_Add(MovieStream* stream) {
    ReadTicket* last = ticket_list;
    while (last && last->next) last = last->next;
    ReadTicket* ticket = static_cast<ReadTicket*>(kb::alloc(sizeof(ReadTicket)));
    if (!ticket) return STREAMER_CANNOT_OPEN;
    ticket->next = nullptr;
    ticket->stream_id = stream->stream_id;
    ticket->read_state = kTicketIdle;
    if (last)
        last->next = ticket;
    else
        ticket_list = ticket;
    stream->ticket = ticket;
    return 0;
}

int32_t ReadTicket_Remove(MovieStream* stream) {
    ReadTicket* ticket = stream->ticket;
    if (!ticket) return 0;
    if (ticket_list == ticket) {
        ticket_list = ticket->next;
    } else {
        for (ReadTicket* t = ticket_list; t; t = t->next) {
            if (t->next == ticket) {
                t->next = ticket->next;
                break;
            }
        }
    }
    kb::release(ticket);
    stream->ticket = nullptr;
    return 0;
}

void ReadTicket_MarkDone(int32_t stream_id) {
    for (ReadTicket* t = ticket_list; t; t = t->next) {
        if (t->stream_id == stream_id) {
            t->read_state = kTicketDone;
            return;
        }
    }
}

namespace {

void set_initial_fields(MovieStream* s, StreamerProgressFn progress_fn, int32_t progress_interval,
                        int32_t buffer_size) {
    s->block_size = kBlockSize;
    s->stream_id = next_stream_id++;  // used up even if the open fails later
    s->pump_state = kStateVideo;
    s->frame_in_chunk = s->frames_ready = s->current_frame = 0;
    s->scan_chunk = s->sound_chunk = s->video_chunk = s->sound_left = 0;
    s->buffer_size = buffer_size;
    s->progress_interval = s->progress_countdown = progress_interval;
    s->progress_fn = progress_fn;
    s->read_done = ReadTicket_MarkDone;
    s->sync_adjust = 0;
    s->ticket = nullptr;
    s->primed = 0;
    s->path[0] = '\0';
    s->source = MovieSource{nullptr, nullptr, nullptr, nullptr};
    s->read_offset = 0;
    s->read_got = 0;
    s->failed_reads = 0;
    for (StreamerWord& w : s->frame_words) w = 0;
}

// The line reader keeps each text's line feed; the host gets the text without it.
void drop_last_character(char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > 0) text[n - 1] = '\0';
}

}  // namespace

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovie(MovieStream** out, StreamerProgressFn progress_fn,
                                                           int32_t progress_interval, const char* path,
                                                           int32_t buffer_size) {
    MovieStream* stream = MovieStream_Create(buffer_size);
    *out = stream;
    if (!stream) return STREAMER_NO_STREAM_MEMORY;
    set_initial_fields(stream, progress_fn, progress_interval, buffer_size);

    // A path that does not fit is refused rather than cut: a shortened name
    // could open a different file.
    size_t length = path ? std::strlen(path) : kPathCapacity;
    if (length >= size_t(kPathCapacity) || MovieFile_Open(stream->file_handle, path) != 0) {
        MovieStream_Destroy(stream);
        *out = nullptr;
        return STREAMER_CANNOT_OPEN;
    }
    std::memcpy(stream->path, path, length + 1);
    // The header and the catalogue are read through the descriptor that
    // streams: both describe the one file it opened, whatever later happens
    // to the name.
    stream->source = movie_file_source(stream->file_handle);
    if (MovieHeader_ReadFrom(&stream->header, stream->source) != 0) {
        MovieFile_Close(*stream->file_handle);
        MovieStream_Destroy(stream);
        *out = nullptr;
        return STREAMER_CANNOT_OPEN;
    }
    drop_last_character(stream->header.name);
    drop_last_character(stream->header.author);
    drop_last_character(stream->header.copyright);
    drop_last_character(stream->header.sound_format);

    ReadTicket_Add(stream);
    if (!stream->ticket) {
        MovieFile_Close(*stream->file_handle);
        MovieHeader_Release(&stream->header);
        MovieStream_Destroy(stream);
        *out = nullptr;
        return STREAMER_CANNOT_OPEN;
    }
    return 0;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ShutDownMovie(MovieStream* stream) {
    if (!stream) return 0;
    MovieFile_Close(*stream->file_handle);
    ReadTicket_Remove(stream);
    MovieHeader_Release(&stream->header);
    MovieStream_Destroy(stream);
    return 0;
}

}  // extern "C"
