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
 *   Seeking                    Streamer_SeekToFrame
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
 * is `frame` (0 is the first), and primes both sound half-buffers afresh
 * with the sound that belongs at that frame's time. Pass the channels the
 * stream plays with, as to Streamer_Stream; call it after
 * Streamer_InitStreaming.
 *
 * Exactness: the frames are counted as chunk * frames_per_chunk + index
 * in the chunk. Inter frames need every frame before them back to a key
 * frame, and the library cannot tell key frames apart, so every frame
 * between the stream's position and `frame` goes through the decoder as in
 * a play. The sound cursor is carried through the skipped sound with the
 * ADPCM state advancing as in a play, but nothing is written into the
 * halves. The sound that belongs at frame f of chunk k is chunk k's sound
 * from byte (sound_size(k) * (f mod frames_per_chunk)) / frames_per_chunk,
 * taken down to a whole sample frame for raw sound. The frames and sound
 * after a seek are those of a play from Streamer_InitStreaming, bit for
 * bit.
 *
 * Going back: a seek to a frame before the current one, or one whose sound
 * lies behind the sound already decoded into the halves (a step forward
 * shorter than the halves hold), first rewinds as Streamer_ResetMovie does
 * (reading the movie again from the file unless it lies whole in the
 * buffer) and sets the ADPCM state back to where Streamer_InitStreaming
 * found it, then goes forward from frame 0.
 *
 * Work: a forward seek decodes (frame - current frame) frames and reads
 * what lies between; a rewinding seek decodes `frame` frames. Measured on
 * the bench machine (bench/seek_bench.cpp, 10-minute movie, 25 frames a
 * second, 320x240, standard decoder): see the figures below.
 *
 *   (figures filled in from the bench)
 *
 * The decoder words: the skipped frames go to the decoder with the
 * frame_param_1..3 of the last Streamer_Stream call on this stream (all 0
 * before the first), so the surface in frame_param_1 IS WRITTEN during a
 * seek: keep it valid, or call Streamer_Stream with frame_param_1 0 before
 * the seek. The stand-in decoder libraries treat frame_param_1 0 as "work
 * buffer only": they decode into their work buffer and write no surface. No
 * overlay map goes with the skipped frames.
 *
 * Sound: a pending half request is dropped; after the seek decode_mode is
 * -1 and both halves hold the new sound, so request half 0 first, as after
 * Streamer_InitStreaming. half_full_fn is not called for the primed halves.
 * Without a sound channel only the video moves; without a video channel
 * the sound moves and Movie_GetCurrentFrame reports `frame`.
 *
 * Results: 0 done. 32 `frame` lies past the last frame (also when the file
 * ends before it): the stream is left at its end, as after the last frame.
 * 29 the stream buffer is too small for the reads to reach `frame` (the
 * stall of kinobex.h's buffer size note): the stream stays at the frame it
 * reached. 41 a negative frame. 38 a NULL stream. 29 before
 * Streamer_InitStreaming. Nothing is allocated. The progress function is
 * called only when the seek reads the movie from its start again, as
 * during Streamer_InitStreaming. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SeekToFrame(MovieStream* stream, VideoHandle* video,
                                                             SoundHandle* sound, int32_t frame);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KINOBEX_EXT_H */
