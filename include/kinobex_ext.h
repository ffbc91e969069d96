/*
 * kinobex_ext.h - additions to the kinobex interface.
 *
 * Everything here is added beside kinobex.h, whose functions keep their
 * behaviour: a host that never calls these functions sees no difference.
 * The conventions are those of kinobex.h: flat C, the caller-cleans
 * convention (KINOBEX_CALL), StreamerStatus results, no handle stored on
 * failure, and nothing allocated once streaming has started.
 *
 * Sections:
 *   Status codes of the additions
 *   The host's heap            Streamer_SetAllocator
 *   Seeking                    Streamer_SeekToFrame, Streamer_GetSoundPlace
 *   Why a movie is late        Streamer_GetLateReasons
 *   The sound decoders' states Streamer_ResetSoundDecoders
 *   Opening from memory or a host reader   Streamer_InitMovieFromMemory,
 *                                          Streamer_InitMovieWithReader
 *   Why an open failed                     Streamer_GetOpenFailure,
 *                                          Streamer_GetOpenFailureLine
 */
#ifndef KINOBEX_EXT_H
#define KINOBEX_EXT_H

#include "kinobex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes of the additions ---------------------------------------- */

enum {
    STREAMER_HEAP_IN_USE = 40,  /* records of the current heap are still live */
    STREAMER_BAD_ARGUMENT = 41  /* an argument out of its range (see the function) */
};

/* ---- The host's heap ------------------------------------------------------- */

/* Host allocation functions. `user` is the word given to Streamer_SetAllocator.
 * An allocation function returns a block of at least `size` bytes (size is
 * never 0), aligned for any object, or NULL when it cannot. The zeroing one
 * returns the block cleared. The release function is never given NULL. */
typedef void*(KINOBEX_CALL* StreamerAllocFn)(void* user, size_t size);
typedef void(KINOBEX_CALL* StreamerFreeFn)(void* user, void* block);

/* Replaces the library's heap: from now on every record and buffer the
 * library allocates (streams, their buffers, header texts, catalogues and
 * read tickets, sound and video channels with their tables and work
 * buffers, alpha overlays and their maps) comes from alloc_fn or zalloc_fn
 * and goes back through free_fn. zalloc_fn may be NULL: blocks from alloc_fn
 * are then cleared by the library where it needs them cleared. Passing
 * alloc_fn, zalloc_fn and free_fn all NULL restores the C library's heap.
 *
 * Call it before any creating call. A block must be released to the heap
 * that gave it, so the heap can be changed only while the library holds
 * none: while any record is live (a stream, channel or overlay not yet shut
 * down or freed) it is refused with STREAMER_HEAP_IN_USE and the current
 * heap stays. alloc_fn without free_fn, free_fn without alloc_fn, or
 * zalloc_fn alone give STREAMER_BAD_ARGUMENT. Otherwise 0.
 *
 * An allocation function that returns NULL fails the creating call with
 * the code it gives for memory today (3 Streamer_InitSound, 12 or 14
 * Streamer_InitVideo, 15 or 17 Streamer_InitMovie, NULL from
 * Alpha_CreateEffects), and every block the call had taken is released
 * through free_fn before it returns. The functions are called only from
 * inside the library's creating and shut-down calls, on the host's thread. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetAllocator(StreamerAllocFn alloc_fn, StreamerAllocFn zalloc_fn,
                                                              StreamerFreeFn free_fn, void* user);

/* ---- Seeking --------------------------------------------------------------- */

/* Moves a streaming movie so that the next frame Streamer_Stream hands out
 * is `frame` (0 is the first; frames are counted as Movie_GetCurrentFrame
 * counts them in a play), and primes both sound half-buffers afresh with
 * the sound that belongs at that frame's time. Pass the channels the stream
 * plays with, as to Streamer_Stream; call it after Streamer_InitStreaming.
 *
 * Exactness: the frames and the sound after a seek are those of a play from
 * Streamer_InitStreaming, bit for bit. The sound that belongs at the frame
 * with index i in chunk k is chunk k's sound from byte
 * (sound_size(k) * i) / frames_per_chunk, taken down to a whole sample
 * frame for raw sound (Streamer_GetSoundPlace tells where that is).
 *
 * Where it starts. Inter frames need every frame before them back to a key
 * frame. A movie that marks its key frames (`kinobex make` writes the marks;
 * movie/key_note.h describes them) is placed at the last key frame at or
 * before `frame`, read afresh from that chunk, with the ADPCM decoder
 * states a play has there, and decodes forward from the key frame: at most
 * the key-frame interval of frames (50 by default), whatever the movie's
 * length. The states come from what earlier plays and seeks of the stream
 * passed (kept in a table the open allocates), or from the movie's marks:
 * those hold for a library whose states were zero when streaming started,
 * as a freshly loaded one's are; a library that has decoded sound before
 * carries its states along them once its step indexes agree with theirs
 * (after the first quiet moment of the sound, as a rule), decoding the sound
 * parts, and only those, where a clamp may fall. A seek forward
 * whose key frame the stream has reached already goes on from where it
 * stands. In a movie without marks every frame between the stream's place
 * and `frame` goes through the decoder as in a play; a seek back there (or
 * one whose sound lies behind the sound already decoded into the halves: a
 * step forward shorter than the two halves hold) first rewinds as
 * Streamer_ResetMovie does (reading the movie again from the file unless it
 * lies in the buffer whole, as read) and puts the ADPCM states back to
 * what they were when Streamer_InitStreaming ran. A movie whose marks lie
 * (a key mark on a frame that needs the frames before it) shows wrong
 * pictures until its next key frame, and wrong sound; nothing else.
 *
 * On a 10-minute 640x480 movie of real footage a seek and its first frame
 * take 1.0 to 1.2 times the CPU of libav's accurate seek to the same frame
 * in a WebM of the same VP8 frames (bench/seek_footage.sh; README.md).
 *
 * The decoder words: the frames decoded on the way go to the decoder with
 * the frame_param_1..3 of the last Streamer_Stream call on this stream (all
 * 0 before the first; a call with frames 0 sets them too), so the surface
 * in frame_param_1 IS WRITTEN during a seek: keep it valid. The stand-in
 * decoder libraries treat frame_param_1 0 as "work buffer only": they
 * decode into their work buffer and write no surface, which is also the
 * fastest seek. No overlay map goes with those frames.
 *
 * Sound: a pending half request is dropped; after the seek decode_mode is
 * -1 and both halves hold the new sound, so request half 0 first, as after
 * Streamer_InitStreaming. half_full_fn is not called for the primed halves.
 * The halves are filled from what the buffer holds once the reads have
 * gone as far as the frame's data lets them; when that is less than the
 * halves and one more take, the stream is read afresh from the frame's
 * chunk. A buffer that cannot hold both halves' sound beyond the frame
 * (the smallest buffer of kinobex.h with large halves) leaves the rest of
 * them silent. Without a sound channel only the video moves; without a
 * video channel only the sound does, and Movie_GetCurrentFrame then reports
 * `frame`.
 *
 * Results: 0 done. 32 `frame` lies past the last frame: nothing moves;
 * or the file ends before it: the stream is left at its end, as after the
 * last frame. 29 the reads cannot reach the frame (a buffer too small for
 * the movie: one that cannot hold the frame's chunk, a block and a byte):
 * the stream stays at the frame it reached. 29 before
 * Streamer_InitStreaming. 41 a negative frame. 38 a NULL stream. Nothing is
 * allocated. The progress function is called only when a seek reads the
 * movie from its start again, as during Streamer_InitStreaming. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SeekToFrame(MovieStream* stream, VideoHandle* video,
                                                             SoundHandle* sound, int32_t frame);

/* Where the sound the halves were last primed with begins in the movie's
 * sound: *bytes receives the output bytes (as the decoders write them: 4
 * for a byte of ADPCM, 1 for a byte of raw sound) of the movie's sound
 * before the first byte of half 0. 0 after Streamer_InitStreaming and
 * Streamer_ResetMovie; after Streamer_SeekToFrame the place of the frame's
 * sound. A host that keeps time by the sound it has played starts its
 * count there. Results: 0; 38 a NULL stream, sound or bytes; 29 before
 * Streamer_InitStreaming; 41 a sound channel the stream was not started
 * with. *bytes is left alone unless the result is 0. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_GetSoundPlace(MovieStream* stream, SoundHandle* sound,
                                                               int64_t* bytes);

/* ---- Why a movie is late ------------------------------------------------------- */

/* Why a frame or a half came late: what the stream was waiting for. */
typedef int32_t StreamerLateReason;

enum {
    STREAMER_LATE_NONE = 0,            /* nothing waited: the frame was handed out, the half filled */
    STREAMER_LATE_RESERVE = 1,         /* the next frame is in, but one ready frame stays behind it while
                                          more is read (see "Reading" in kinobex.h) */
    STREAMER_LATE_READING = 2,         /* its data is not read yet: the reads, one block a pass, are on
                                          their way to it */
    STREAMER_LATE_HELD_BY_VIDEO = 3,   /* the reads wait for the video: the frames it has still to hand
                                          out hold the room the next block needs */
    STREAMER_LATE_HELD_BY_SOUND = 4,   /* the reads wait for the sound: sound the host has not asked for
                                          yet holds the room the next block needs */
    STREAMER_LATE_CHUNK_TOO_LARGE = 5, /* the chunk being read cannot lie wholly in the buffer: the buffer
                                          is too small for the movie */
    STREAMER_LATE_READ_FAILING = 6,    /* reads of the movie fail and are being tried again */
    STREAMER_LATE_DATA_ENDED = 7,      /* the movie's data ended before its catalogue's end (a file cut
                                          short, or reads that kept failing) */
    STREAMER_LATE_SOUND_OVER = 8       /* the movie's sound is over (the half came after its end) */
};

/* Why the last Streamer_Stream call on the stream that handed out no frame
 * (it returned STREAMER_NO_FRAME_READY) handed out none, into *frame; and why
 * the last half the library answered with silence got none of the movie's
 * sound, into *sound. Each reads STREAMER_LATE_NONE once a later call has
 * handed out a frame, or a later half has been filled with sound; both are
 * NONE after Streamer_InitStreaming, Streamer_ResetMovie and
 * Streamer_SeekToFrame. Either pointer may be NULL. Results: 0; 38 a NULL
 * stream; 29 before Streamer_InitStreaming (nothing is stored). */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_GetLateReasons(MovieStream* stream, StreamerLateReason* frame,
                                                                StreamerLateReason* sound);

/* ---- The sound decoders' states ----------------------------------------------- */

/* Puts the library-wide ADPCM decoder states (kinobex.h, "What the
 * half-buffers hold") back to zero, those of a freshly loaded library, so
 * that the next sound decoded, of any stream, decodes as `kinobex make`
 * encoded it. A host that plays a movie again, or plays another, and wants
 * its sound as the first play in the process had it calls it before
 * Streamer_InitStreaming, which takes the states it finds as the ones the
 * stream's seeks go back to. Called while a stream's ADPCM sound is under
 * way, that sound goes on from zero states, as after another movie's sound.
 * Always STREAMER_OK. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ResetSoundDecoders(void);

/* ---- Opening from memory or a host reader ---------------------------------- */

/* A movie read through the host's functions, for movies kept inside an
 * archive or anywhere else a file name cannot reach. `user` is the word
 * given to Streamer_InitMovieWithReader; the library only passes it on.
 *
 *   read_at  reads up to `count` bytes (count is at least 1 and at most
 *            1073741824) of the movie at byte `offset` into dst and returns
 *            how many it placed: fewer than asked is fine (the library asks
 *            for the rest), 0 means the movie ends at offset, -1 a failure.
 *            Offsets are absolute: the library keeps no position of its own
 *            in the reader and may read any offset in any order.
 *   size     returns the movie's length in bytes; -1 when it cannot be told,
 *            which refuses the open. It is asked at the open and again
 *            whenever a read comes back empty before the movie's end.
 *   close    may be NULL. Called once, from Streamer_ShutDownMovie, after the
 *            last read; never for an open that failed.
 *
 * A failure or an empty read is treated exactly as a failing or empty read
 * of a file (see "Reading" in kinobex.h): tried again on later read passes,
 * and after 8 failed tries in a row the movie ends at the bytes that arrived.
 * A result above `count` counts as a failure. The functions are called only
 * from inside the library's calls on this stream, on the host's thread. */
typedef struct StreamerReader {
    int32_t(KINOBEX_CALL* read_at)(void* user, int64_t offset, void* dst, int32_t count);
    int64_t(KINOBEX_CALL* size)(void* user);
    void(KINOBEX_CALL* close)(void* user);
} StreamerReader;

/* Opens the movie held in the `size` bytes at `data`, as Streamer_InitMovie
 * opens a file: the same header and catalogue reading, block reads, read
 * ticket, stream number, priming, compaction and rewind, and every Movie_
 * query answers as for the same bytes in a file. The bytes are read where
 * they lie, never copied whole and never written; the host keeps them
 * valid and unchanged until Streamer_ShutDownMovie. Results: 0 with the
 * stream in *out; 15 no memory for the stream record or its buffer; 17 the
 * movie cannot be opened (data NULL, or the bytes are no movie:
 * Streamer_GetOpenFailure tells why). Nothing is stored in *out on
 * failure. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovieFromMemory(MovieStream** out,
                                                                     StreamerProgressFn progress_fn,
                                                                     int32_t progress_interval, const void* data,
                                                                     size_t size, int32_t buffer_size);

/* Opens the movie that `reader` reads, as Streamer_InitMovie opens a file.
 * The three function words are copied: the record itself need not outlive
 * the call, but the functions and `user` must stay valid until
 * Streamer_ShutDownMovie, which calls close(user) when it is given. Results
 * as for Streamer_InitMovieFromMemory; a NULL reader, a NULL read_at or
 * size, or a size of -1 give 17. On failure close is not called and nothing
 * is stored in *out. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovieWithReader(MovieStream** out,
                                                                     StreamerProgressFn progress_fn,
                                                                     int32_t progress_interval,
                                                                     const StreamerReader* reader, void* user,
                                                                     int32_t buffer_size);

/* ---- Why an open failed ------------------------------------------------------ */

/* Reasons for the last open that failed, for a host to explain it; the
 * library holds no message texts. */
typedef int32_t StreamerOpenFailure;

enum {
    STREAMER_OPEN_NO_FAILURE = 0,        /* no open has failed on this thread */
    STREAMER_OPEN_MISSING = 1,           /* no file at the path (or a folder in it is missing); NULL path */
    STREAMER_OPEN_NOT_REGULAR = 2,       /* the path names a directory, a device, a pipe, ... */
    STREAMER_OPEN_UNREADABLE = 3,        /* the open or a read of the header failed (no permission, an I/O
                                            error, a reader's -1), or no source was given */
    STREAMER_OPEN_PATH_TOO_LONG = 4,     /* a path of 80 characters or more (Streamer_InitMovie only) */
    STREAMER_OPEN_NOT_A_MOVIE = 5,       /* header line n is missing, or line 1 does not begin with "Kinobex" */
    STREAMER_OPEN_FORMAT_NOT_124 = 6,    /* the video format (line 5) is not 124 */
    STREAMER_OPEN_CATALOGUE_PAST_END = 7, /* the catalogue offset (line 18) is negative or lies at or past the
                                             end, or the data ends before the catalogue's last line */
    STREAMER_OPEN_BAD_COUNTS = 8,        /* the chunk count (line 15) is negative, or gives more catalogue lines
                                            than the bytes after the catalogue offset can hold */
    STREAMER_OPEN_OUT_OF_MEMORY = 9,     /* the record, buffer, a text, the catalogue or the ticket */
    STREAMER_OPEN_BAD_CATALOGUE = 10     /* catalogue line n has no comma, or no semicolon after it */
};

/* The reason for the last open (Streamer_InitMovie, Streamer_InitMovieFromMemory
 * or Streamer_InitMovieWithReader) that failed on the calling thread; an open
 * that succeeds leaves it as it was. STREAMER_OPEN_NO_FAILURE before the
 * first failure. Each thread has its own. */
KINOBEX_API StreamerOpenFailure KINOBEX_CALL Streamer_GetOpenFailure(void);

/* The line that reason concerns, counted from 1: for
 * STREAMER_OPEN_NOT_A_MOVIE the header line that is missing or wrong (as
 * the reader splits lines, at most 255 bytes each); 5 for
 * STREAMER_OPEN_FORMAT_NOT_124, 15 for STREAMER_OPEN_BAD_COUNTS, 18 for
 * STREAMER_OPEN_CATALOGUE_PAST_END; for STREAMER_OPEN_BAD_CATALOGUE the
 * catalogue line (1 for chunk 0). 0 for the other reasons. */
KINOBEX_API int32_t KINOBEX_CALL Streamer_GetOpenFailureLine(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KINOBEX_EXT_H */
