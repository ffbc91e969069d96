// The record of one open movie and the library-wide read ticket list.
//
// How the stream engine fills the buffer, scans it, compacts it and hands it
// to the video and sound consumers is told in docs/stream-engine.md; read it
// before the cursor fields below.
#ifndef KINOBEX_MOVIE_MOVIE_STREAM_H
#define KINOBEX_MOVIE_MOVIE_STREAM_H

#include <cstdint>

#include "kinobex.h"
#include "movie/movie_file.h"
#include "movie/movie_format.h"
#include "movie/movie_header.h"
#include "movie/movie_source.h"
#include "sound/adpcm.h"

// A position in the stream buffer, as a byte offset from `buffer`. Chunk
// starts relocated by a compaction may lie before the buffer (negative), so
// positions are kept as offsets and only turned into addresses once they are
// known to lie inside [0, buffer_size].
typedef int64_t BufPos;

constexpr int32_t kNoChannel = 999999;    // video_chunk / sound_chunk without that channel

struct ReadTicket {
    int32_t stream_id;
    ReadTicket* next;
    int32_t read_state;        // kTicketIdle, kTicketRequested or kTicketDone
    const MovieStream* owner;  // the open stream the ticket belongs to
};

constexpr int32_t kTicketIdle = 0;
constexpr int32_t kTicketDone = 1;
constexpr int32_t kTicketRequested = 2;

// The pump's states (MovieStream::pump_state).
constexpr int32_t kStateRead = 1;
constexpr int32_t kStateVideo = 2;
constexpr int32_t kStateSound = 3;

struct MovieStream {
    uint8_t* buffer;       // the stream buffer, buffer_size bytes: the one pointer the positions below count from
    int32_t* file_handle;  // the descriptor word
    MovieHeader header;
    char path[kPathCapacity];

    // Stream cursors, all offsets from `buffer` (see BufPos), none a pointer.
    BufPos fill_ptr;         // offset: end of the data read; the next read lands here
    BufPos scan_frame_ptr;   // offset: first frame of the partial chunk not yet ready (start of the unfinished tail)
    BufPos scan_chunk_ptr;   // offset: start of the first chunk not wholly in; may be negative after a compaction
    BufPos wrap_sound_ptr;   // offset: where the moved chunk's sound starts after the last compaction
    BufPos video_chunk_ptr;  // offset: start of the video cursor's chunk
    BufPos sound_chunk_ptr;  // offset: start of the sound cursor's chunk
    BufPos buffer_end;       // offset: end of the buffer (buffer_size)
    BufPos wrap_chunk_ptr;   // offset: start of the moved chunk after the last compaction; may be negative
    BufPos consume_ptr;      // offset: the consumer furthest behind, worked out before every pump pass
    BufPos video_wrap_at;    // offset: the video cursor jumps down on reaching it; buffer_end: no jump pending
    BufPos sound_wrap_at;    // offset: the sound cursor jumps on reaching it; buffer_end: no jump pending

    int32_t frame_in_chunk;
    int32_t frames_ready;
    int32_t current_frame;
    int32_t scan_chunk;
    int32_t sound_chunk;
    int32_t video_chunk;
    int32_t progress_interval;
    int32_t progress_countdown;
    int32_t last_frame;
    int32_t stop_frame;
    int32_t sound_left;
    int32_t buffer_size;
    int32_t bytes_to_read;
    ReadTicket* ticket;
    void (*read_done)(int32_t stream_id);
    StreamerProgressFn progress_fn;
    int32_t pump_state;  // kStateRead, kStateVideo or kStateSound: the state the next pump pass runs
    int32_t pump_running;
    int32_t block_size;
    int32_t stream_id;
    int32_t sync_adjust;

    // Beyond the cursor group: what keeps the engine inside its data.
    BufPos wrap_shift;      // a distance, not a position: how far the last compaction moved the tail down
    int32_t wrap_chunk;     // the chunk that compaction moved (the one being read)
    // Where the last count of the partial chunk's ready frames stopped, so the
    // next scan of the same chunk carries on instead of starting over.
    int32_t counted_chunk;  // -1: nothing counted
    BufPos counted_chunk_ptr;  // offset: that chunk's start when it was counted
    BufPos counted_frame_ptr;  // offset: where the count stopped (scan_frame_ptr then)
    BufPos counted_limit;      // offset: the fill_ptr the count went up to
    int32_t counted_frames;
    BufPos video_pos;       // offset: the video cursor (mirrored into the channel's frame_ptr, a pointer)
    int32_t consume_free;   // nonzero: the consumer furthest behind holds no buffered data
    int32_t read_blocked;   // nonzero: the last read pass could neither read nor compact
    int32_t video_ended;    // nonzero once the last chunk's video part has been left
    int32_t primed;         // nonzero once Streamer_InitStreaming has run
    int32_t compactions;    // compactions since priming (0: the buffer holds the movie as read)

    // The reading: every block is read at its own offset in the file, so a
    // read that fails or comes back short shifts nothing after it.
    MovieSource source;     // the descriptor in file_handle, read at offsets
    int64_t read_offset;    // file offset of the byte that belongs at fill_ptr
    int32_t read_got;       // bytes of the read in progress already placed at fill_ptr
    int32_t failed_reads;   // read tries in a row that failed

    // What a seek needs to decode the frames it passes as a play would.
    StreamerWord frame_words[3];     // frame_param_1..3 of the last Streamer_Stream call
    AdpcmSnapshot start_sound_state;  // the decoders' states at Streamer_InitStreaming
    // What lets a seek start at a key frame instead of the movie's start.
    int32_t key_marks;         // nonzero: the movie marks its key frames and notes their chunks (key_note.h)
    int32_t first_chunk;       // the chunk the last priming read from: 0, or where a seek placed the stream
    int32_t decode_from;       // frames before it go by undecoded (a seek from a key frame inside a chunk)
    int32_t sound_from_start;  // nonzero: the sound decoded so far is a play's from start_sound_state, so
                               // the chunk states it reaches may be kept in header.chunk_states
    int32_t primed_sound_chunk;   // where the sound the halves were last primed with starts: this chunk's
    int64_t primed_sound_offset;  // sound from this byte on
    int32_t sound_entry_chunk;    // the chunk the sound cursor last entered or was placed at, and the
    ChunkSoundState sound_entry;  // decoder states its sound starts from (a seek may read it afresh)
    // Why the last call handed out no frame, and why the last half answered
    // with silence got no sound (StreamerLateReason); NONE once one came.
    int32_t late_frame;
    int32_t late_sound;

    // What `source` reads when the movie came from memory or a host reader.
    HostSource host;
};

// Library-wide state, shared by all streams.
extern ReadTicket* ticket_list;
extern int32_t next_stream_id;

int32_t ReadTicket_Add(MovieStream* stream);
// Whether `stream` is an open stream: one a ticket in the list belongs to.
// Found by its address alone, so that a stream shut down already is never read.
bool ReadTicket_OwnedBy(const MovieStream* stream);
int32_t ReadTicket_Remove(MovieStream* stream);
void ReadTicket_MarkDone(int32_t stream_id);

// Whether releasing a record closes its source. A host's reader becomes the
// library's to close only once its open has succeeded.
enum class SourceRelease { kClose, kKeep };

// A record holding its buffer and descriptor word and nothing else yet, or
// nullptr when an allocation fails (nothing then remains).
MovieStream* MovieStream_Create(int32_t buffer_size);
// The one release of a record, at any stage of its open and at its shut-down:
// the source (closed unless kKeep), the ticket, the header's texts and
// catalogue, the buffer, the descriptor word and the record. Accepts nullptr.
void MovieStream_Destroy(MovieStream* stream, SourceRelease source);

#endif
