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
 * is `frame` (0 is the first; frames are counted as Movie_GetCurrentFrame
 * counts them in a play), and primes both sound half-buffers afresh with
 * the sound that belongs at that frame's time. Pass the channels the stream
 * plays with, as to Streamer_Stream; call it after Streamer_InitStreaming.
 *
 * Exactness: inter frames need every frame before them back to a key frame,
 * and the library cannot tell key frames apart (nor does every chunk start
 * with one), so every frame between the stream's place and `frame` goes
 * through the decoder as in a play. The sound cursor is carried through the
 * skipped sound with the ADPCM state advancing as in a play, but nothing is
 * written into the halves. The sound that belongs at the frame with index
 * i in chunk k is chunk k's sound from byte
 * (sound_size(k) * i) / frames_per_chunk, taken down to a whole sample
 * frame for raw sound. The frames and the sound after a seek are then
 * those of a play from Streamer_InitStreaming, bit for bit.
 *
 * Going back: a seek to a frame before the current one, or one whose sound
 * lies behind the sound already decoded into the halves (a step forward
 * shorter than the two halves hold), first rewinds as Streamer_ResetMovie
 * does (reading the movie again from the file unless it lies in the buffer
 * whole, as read) and puts the ADPCM state back to what it was when
 * Streamer_InitStreaming ran; then it goes forward from frame 0. A forward
 * seek carries on from the state the play has reached, like the play
 * itself.
 *
 * Work: a forward seek decodes (frame - current frame) frames and reads the
 * file between; a rewinding seek decodes `frame` frames. It costs what a
 * play of those frames costs without the waiting. Measured with
 * bench/seek_bench.cpp on 10-minute movies (15000 frames at 25 a second,
 * 10 a chunk, 320 x 240, 22050 Hz mono ADPCM), 1 MB stream buffer,
 * standard stand-in decoder, on a shared machine under load (the figures
 * vary by some 30 % from run to run):
 *
 *   VP8 (kinobex make --pattern, 1421 kbit/s, a key frame every 50):
 *     3700 to 5300 frames/s; start to the middle 1.4 to 2.0 s, start to
 *     the end 3.2 to 3.9 s, 10 s forward 45 to 65 ms; writing the
 *     surface or not hardly changes it
 *   KV delta frames with a small moving square, frame_param_1 none:
 *     about 170000 frames/s; to the middle 44 ms, to the end 88 ms
 *   the same writing an XRGB surface for every frame: about 13800
 *     frames/s; to the middle 0.54 s, to the end 1.09 s
 *
 * The decoder words: the skipped frames go to the decoder with the
 * frame_param_1..3 of the last Streamer_Stream call on this stream (all 0
 * before the first; a call with frames 0 sets them too), so the surface in
 * frame_param_1 IS WRITTEN during a seek: keep it valid. The stand-in
 * decoder libraries treat frame_param_1 0 as "work buffer only": they
 * decode into their work buffer and write no surface, which is also the
 * fastest seek. No overlay map goes with the skipped frames.
 *
 * Sound: a pending half request is dropped; after the seek decode_mode is
 * -1 and both halves hold the new sound, so request half 0 first, as after
 * Streamer_InitStreaming. half_full_fn is not called for the primed halves.
 * The halves are filled from what the buffer holds once the reads have
 * gone as far as the frame's data lets them: a buffer that cannot hold
 * both halves' sound beyond the frame (the smallest buffer of kinobex.h
 * with large halves) leaves the rest of them silent. Without a sound
 * channel only the video moves; without a video channel only the sound
 * does, and Movie_GetCurrentFrame then reports `frame`.
 *
 * Results: 0 done. 32 `frame` lies past the last frame: nothing moves;
 * or the file ends before it: the stream is left at its end, as after the
 * last frame. 29 the reads cannot reach the frame (the stall of a buffer
 * too small for the movie): the stream stays at the frame it reached. 29
 * before Streamer_InitStreaming. 41 a negative frame. 38 a NULL stream.
 * Nothing is allocated. The progress function is called only when a seek
 * back reads the movie from its start again, as during
 * Streamer_InitStreaming. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SeekToFrame(MovieStream* stream, VideoHandle* video,
                                                             SoundHandle* sound, int32_t frame);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KINOBEX_EXT_H */
