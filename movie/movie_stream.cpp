#include "movie/movie_stream.h"

#include <cerrno>
#include <cstring>

#include "common/alloc.h"
#include "movie/key_note.h"

ReadTicket* ticket_list = nullptr;
int32_t next_stream_id = 0;

MovieStream* MovieStream_Create(int32_t buffer_size) {
    MovieStream* stream = static_cast<MovieStream*>(kb::alloc(sizeof(MovieStream)));
    if (!stream) return nullptr;
    // What MovieStream_Destroy releases is marked as not held yet, so that a
    // release at any stage of the open frees only what was taken.
    stream->buffer = nullptr;
    stream->header.marker = 0;  // the header is released only once it has been read
    stream->source = MovieSource{nullptr, nullptr, nullptr, nullptr};
    stream->ticket = nullptr;
    stream->file_handle = static_cast<int32_t*>(kb::alloc(sizeof(int32_t)));
    if (!stream->file_handle) {
        MovieStream_Destroy(stream, SourceRelease::kClose);
        return nullptr;
    }
    *stream->file_handle = -1;
    // A negative size cannot be allocated; it fails like any allocation.
    stream->buffer = buffer_size < 0 ? nullptr : static_cast<uint8_t*>(kb::alloc(size_t(buffer_size)));
    if (!stream->buffer) {
        MovieStream_Destroy(stream, SourceRelease::kClose);
        return nullptr;
    }
    return stream;
}

void MovieStream_Destroy(MovieStream* stream, SourceRelease source) {
    if (!stream) return;
    if (source == SourceRelease::kClose && stream->source.close) stream->source.close(stream->source.user);
    ReadTicket_Remove(stream);
    MovieHeader_Release(&stream->header);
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
    ticket->owner = stream;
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

bool ReadTicket_OwnedBy(const MovieStream* stream) {
    for (const ReadTicket* t = ticket_list; t; t = t->next)
        if (t->owner == stream) return true;
    return false;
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
    s->primed = 0;
    s->path[0] = '\0';
    s->read_offset = 0;
    s->read_got = 0;
    s->failed_reads = 0;
    for (StreamerWord& w : s->frame_words) w = 0;
    s->key_marks = 0;
    s->first_chunk = 0;
    s->decode_from = 0;
    s->sound_from_start = 0;
    s->primed_sound_chunk = 0;
    s->primed_sound_offset = 0;
    s->sound_entry_chunk = -1;
    s->sound_entry = ChunkSoundState{};
    s->late_frame = s->late_sound = 0;
    s->host = HostSource{nullptr, 0, StreamerReader{nullptr, nullptr, nullptr}, nullptr};
}

// The line reader keeps each text's line feed; the host gets the text without it.
void drop_last_character(char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > 0) text[n - 1] = '\0';
}

// Gives up an open whose record exists: nothing of it remains but, with
// kKeep, the host's source it was given.
StreamerStatus refuse_open(MovieStream** out, MovieStream* stream, SourceRelease source, int32_t reason,
                           int32_t line = 0) {
    MovieStream_Destroy(stream, source);
    *out = nullptr;
    open_failed(reason, line);
    return STREAMER_CANNOT_OPEN;
}

// The part of every open after its source is set: the header and the
// catalogue read through the source, the texts trimmed and the ticket added.
// on_failure: whether a failure closes the source (a file is the library's
// to close; a host's reader stays the host's when the open fails).
StreamerStatus read_and_register(MovieStream** out, MovieStream* stream, SourceRelease on_failure) {
    HeaderFault fault = {STREAMER_OPEN_UNREADABLE, 0};
    if (MovieHeader_ReadFrom(&stream->header, stream->source, &fault) != 0)
        return refuse_open(out, stream, on_failure, fault.reason, fault.line);
    drop_last_character(stream->header.name);
    drop_last_character(stream->header.author);
    drop_last_character(stream->header.copyright);
    drop_last_character(stream->header.sound_format);
    stream->key_marks = stream->header.line_21 == kKeyMarksWord;

    ReadTicket_Add(stream);
    if (!stream->ticket) return refuse_open(out, stream, on_failure, STREAMER_OPEN_OUT_OF_MEMORY);
    return 0;
}

// The record of a new open, or 15 with nothing stored.
MovieStream* create_stream(MovieStream** out, StreamerProgressFn progress_fn, int32_t progress_interval,
                           int32_t buffer_size) {
    MovieStream* stream = MovieStream_Create(buffer_size);
    *out = stream;
    if (!stream) {
        open_failed(STREAMER_OPEN_OUT_OF_MEMORY);
        return nullptr;
    }
    set_initial_fields(stream, progress_fn, progress_interval, buffer_size);
    return stream;
}

}  // namespace

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovie(MovieStream** out, StreamerProgressFn progress_fn,
                                                           int32_t progress_interval, const char* path,
                                                           int32_t buffer_size) {
    MovieStream* stream = create_stream(out, progress_fn, progress_interval, buffer_size);
    if (!stream) return STREAMER_NO_STREAM_MEMORY;

    // A path that does not fit is refused rather than cut: a shortened name
    // could open a different file.
    if (!path) return refuse_open(out, stream, SourceRelease::kClose, STREAMER_OPEN_MISSING);
    const size_t length = std::strlen(path);
    if (length >= size_t(kPathCapacity))
        return refuse_open(out, stream, SourceRelease::kClose, STREAMER_OPEN_PATH_TOO_LONG);
    const int32_t opened = movie_file_open(stream->file_handle, path);
    if (opened != 0) return refuse_open(out, stream, SourceRelease::kClose, open_failure_of_file(opened, errno));
    std::memcpy(stream->path, path, length + 1);
    // The header and the catalogue are read through the descriptor that
    // streams: both describe the one file it opened, whatever later happens
    // to the name.
    stream->source = movie_file_source(stream->file_handle);
    return read_and_register(out, stream, SourceRelease::kClose);
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovieFromMemory(MovieStream** out,
                                                                     StreamerProgressFn progress_fn,
                                                                     int32_t progress_interval, const void* data,
                                                                     size_t size, int32_t buffer_size) {
    MovieStream* stream = create_stream(out, progress_fn, progress_interval, buffer_size);
    if (!stream) return STREAMER_NO_STREAM_MEMORY;
    if (!data) return refuse_open(out, stream, SourceRelease::kKeep, STREAMER_OPEN_UNREADABLE);
    stream->host.data = static_cast<const uint8_t*>(data);
    stream->host.data_size = int64_t(size);
    stream->source = memory_source(&stream->host);
    return read_and_register(out, stream, SourceRelease::kKeep);
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovieWithReader(MovieStream** out,
                                                                     StreamerProgressFn progress_fn,
                                                                     int32_t progress_interval,
                                                                     const StreamerReader* reader, void* user,
                                                                     int32_t buffer_size) {
    MovieStream* stream = create_stream(out, progress_fn, progress_interval, buffer_size);
    if (!stream) return STREAMER_NO_STREAM_MEMORY;
    if (!reader || !reader->read_at || !reader->size)
        return refuse_open(out, stream, SourceRelease::kKeep, STREAMER_OPEN_UNREADABLE);
    stream->host.reader = *reader;
    stream->host.user = user;
    stream->source = reader_source(&stream->host);
    return read_and_register(out, stream, SourceRelease::kKeep);
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ShutDownMovie(MovieStream* stream) {
    if (!stream) return 0;
    // A stream shut down already (or never opened) is refused unread.
    if (!ReadTicket_OwnedBy(stream)) return STREAMER_NULL_HANDLE;
    MovieStream_Destroy(stream, SourceRelease::kClose);
    return 0;
}

}  // extern "C"
