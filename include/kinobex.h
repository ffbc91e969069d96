/*
 * kinobex.h - movie streaming library, public interface.
 *
 * kinobex plays "Kinobex" movie files (video format 124) from disk while the
 * host keeps its own main loop. The library never draws, plays sound or keeps
 * time: it reads the file in aligned blocks into a stream buffer, hands each
 * video frame to a decoder library and decodes the 4-bit ADPCM sound (or
 * copies raw sound) into two half-buffers that the host owns, calling the
 * host back when a half is full.
 *
 * A host loop, in short, for a movie of 15 fps with 22050 Hz stereo ADPCM
 * sound as `kinobex make` writes it (two frames a chunk; README.md has the
 * same loop). Each frame time it first asks for the refill of the half the
 * sound device has played, then makes the frame's call; once the sound is
 * over it asks for no more halves:
 *
 *     MovieStream* movie;
 *     if (Streamer_InitMovie(&movie, NULL, 0, "intro.kbx", 1 << 20) != 0) fail();
 *     int32_t w = Movie_GetXSize(movie), h = Movie_GetYSize(movie);
 *     VideoHandle* video;
 *     Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 0);
 *     Streamer_MapVideo(video, 0, 0);
 *     SoundHandle* sound;                          // a half is one chunk's sound, a step a chunk's sound
 *     Streamer_InitSound(on_half_full, &sound, 11760, 4, 0, 2940, Movie_GetSoundChannels(movie));
 *     sound->channel->half_buffer[0] = half0;  sound->channel->half_buffer[1] = half1;   // 11760 bytes each
 *     Streamer_InitStreaming(movie, video, sound);
 *     int32_t next_half = 0, sound_over = 0;       // halves are asked for in turn: 0, 1, 0, ...
 *     for (;;) {                                   // once per displayed frame
 *         if (!sound_over && half_played(next_half)) {   // the device has played it: ask for its refill
 *             Streamer_SetSoundDecodeMode(sound, next_half);
 *             next_half ^= 1;
 *         }
 *         StreamerStatus s = Streamer_Stream(movie, video, sound, NULL, 1, (StreamerWord)surface, pitch, 0);
 *         if (s == STREAMER_LAST_FRAME) break;     // STREAMER_NO_FRAME_READY: show the old frame
 *         if (s == STREAMER_SOUND_ENDED) sound_over = 1;   // that call handed out no frame; the next one does
 *     }
 *     Streamer_ShutDownSound(sound); Streamer_ShutDownVideo(video); Streamer_ShutDownMovie(movie);
 *
 * Ownership: every record the library hands out (MovieStream, SoundHandle,
 * VideoHandle, AlphaOverlay and what hangs off them) is the library's from its
 * creating call to its shut-down call. The host owns its half-buffers, its
 * callbacks and whatever it passes through the decoder words, and keeps them
 * valid while the library may use them. Creating functions store no handle on
 * failure (except STREAMER_NO_WORK_BUFFER, see Streamer_InitVideo).
 *
 * Handles and NULL:
 *   - Never NULL (the library writes or reads through them without a check):
 *     the out-arguments of Streamer_InitMovie, Streamer_InitSound and
 *     Streamer_InitVideo, and the video handle of Streamer_MapVideo,
 *     Streamer_SetPixelFormat, Streamer_SetVideoMappings, Streamer_AlphaApply
 *     and Streamer_AlphaRemove.
 *   - NULL gives STREAMER_NULL_HANDLE: the sound handle of
 *     Streamer_ShutDownSound and Streamer_SetSoundDecodeMode
 *     (Streamer_GetSoundDecodeMode returns -1).
 *   - NULL is accepted and nothing is done (result STREAMER_OK, 0, 0.0 or
 *     NULL): the stream of every Movie_ function, Streamer_ShutDownMovie,
 *     Streamer_InitStreaming, Streamer_Stream and Streamer_ResetMovie;
 *     Streamer_ShutDownVideo; the overlay of every Alpha_ function. Note that
 *     Streamer_Stream with a NULL stream returns STREAMER_OK, never
 *     STREAMER_LAST_FRAME, so a loop that waits for the last frame must not
 *     be given one.
 *   - NULL channels take no part: a NULL video or sound handle given to
 *     Streamer_InitStreaming, Streamer_Stream or Streamer_ResetMovie, a NULL
 *     overlay given to Streamer_Stream (frames are written plain) or to
 *     Streamer_AlphaApply / Streamer_AlphaRemove (nothing is done).
 *   - A NULL path is refused by Streamer_InitMovie with STREAMER_CANNOT_OPEN.
 * A handle must not be used after its shut-down call, which frees it.
 *
 * Threads: the library has none and takes no locks; call it from one thread at
 * a time. Callbacks run synchronously inside the call that triggers them.
 *
 * Complete hosts: examples/play_to_files.c (every frame to PNG, the sound to
 * WAV) and examples/play_sdl.c (an SDL2 window and audio device), installed
 * to share/kinobex/examples.
 *
 * Words: records shared by address have a fixed 32-bit layout (proven below
 * for 32-bit builds). On 64-bit builds the words that hold addresses, and the
 * pass-through words a host may put an address in (StreamerWord), are
 * pointer-sized; all other words stay 32-bit.
 *
 * Stream buffer size: the library imposes no minimum, but a buffer that is too
 * small stops making progress (Streamer_Stream then keeps returning
 * STREAMER_NO_FRAME_READY; it never loops inside a call). The stream never
 * stalls when
 *
 *     buffer_size >= longest_chunk + 8192 + 1
 *
 * where longest_chunk is the largest distance from one catalogue offset to
 * the next (the last chunk ends at the catalogue offset), provided the host
 * keeps requesting sound halves as they are played: the sound cursor holds
 * its data in the buffer until it has been decoded. That size avoids a stall,
 * not late frames: for steady play allow about two chunks beyond it, so that
 * the reads stay a chunk ahead of the video and the sound. A buffer of at least
 * (catalogue offset - offset of chunk 0) + 2048 + 8192 holds the whole
 * movie: it is read during Streamer_InitStreaming, and Streamer_ResetMovie
 * then replays it without reading. `kinobex info` prints both figures.
 *
 * Limits of the file: its numbers are signed 32-bit and larger ones read as
 * 2147483647, so a catalogue offset of 2147483647 or more is refused with
 * STREAMER_CANNOT_OPEN. With 0 frames per chunk Streamer_Stream returns
 * STREAMER_LAST_FRAME at once while the sound plays. A chunk of zero length
 * holds nothing. A frame record whose frame_size is below 8 or runs past its
 * chunk's video part ends that video part. Catalogue sizes are cut at their
 * chunk's end; a sound part that starts past it is skipped (and ends the
 * priming of the halves). A chunk that the catalogue makes run past the end
 * of the file ends the video (STREAMER_LAST_FRAME, after the frames that did
 * arrive) and the sound (STREAMER_SOUND_ENDED) once the file has been read. A
 * negative buffer_size, or one that cannot be allocated, gives
 * STREAMER_NO_STREAM_MEMORY.
 *
 * Reading: the header, the catalogue and every block are read through the one
 * descriptor Streamer_InitMovie opened, each block at its own offset, so a
 * file renamed or replaced afterwards plays as it was opened. Only a regular
 * file is opened (a pipe, a directory or a device gives STREAMER_CANNOT_OPEN
 * without waiting). A read that fails or comes back empty is tried again on
 * later read passes (STREAMER_NO_FRAME_READY in the meantime); after 8 failed
 * tries in a row, or when the file has been cut short, the movie ends at the
 * bytes that arrived: STREAMER_LAST_FRAME after the last whole frame,
 * STREAMER_SOUND_ENDED after the last sound byte. Nothing that did not come
 * from the file reaches the decoder or the sound. A rewind after such an end
 * reads the movie again.
 */
#ifndef KINOBEX_H
#define KINOBEX_H

#include <stddef.h>
#include <stdint.h>

/* The version of this interface and of the library that implements it
 * (libkinobex.so.MAJOR, the CMake and pkg-config packages). */
#define KINOBEX_VERSION_MAJOR 0
#define KINOBEX_VERSION_MINOR 1
#define KINOBEX_VERSION_PATCH 0

#if defined(_WIN32) && defined(KINOBEX_BUILDING)
#define KINOBEX_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(KINOBEX_STATIC)
#define KINOBEX_API __declspec(dllimport)
#elif defined(KINOBEX_BUILDING)
#define KINOBEX_API __attribute__((visibility("default")))
#else
#define KINOBEX_API
#endif

/* The platform's caller-cleans convention. */
#if defined(_WIN32) && defined(_M_IX86) || defined(_WIN32) && defined(__i386__)
#define KINOBEX_CALL __cdecl
#else
#define KINOBEX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */

/* Signed 32-bit result of the Streamer_ functions; STREAMER_OK (0) is success. */
typedef int32_t StreamerStatus;

enum {
    STREAMER_OK = 0,                  /* success */
    STREAMER_NO_SOUND_MEMORY = 3,     /* the sound channel cannot be allocated */
    STREAMER_NO_VIDEO_MEMORY = 12,    /* the video channel, its handle or a table cannot be allocated */
    STREAMER_NO_WORK_BUFFER = 14,     /* the decoder work buffer cannot be allocated */
    STREAMER_NO_STREAM_MEMORY = 15,   /* the stream record, its descriptor word or its buffer cannot be allocated */
    STREAMER_CANNOT_OPEN = 17,        /* the movie cannot be opened (missing, invalid, format not 124, ...) */
    STREAMER_HEADER_UNREADABLE = 19,  /* internal: the header cannot be read (the host sees STREAMER_CANNOT_OPEN) */
    STREAMER_NOT_A_MOVIE = 20,        /* internal: the file is not a valid movie (the host sees STREAMER_CANNOT_OPEN) */
    STREAMER_NO_CALLBACK = 27,        /* no callback given for the sound channel */
    STREAMER_NO_FRAME_READY = 29,     /* no complete frame is in the buffer yet */
    STREAMER_NOT_EXTENDED = 31,       /* the video channel does not use the extended decoder library */
    STREAMER_LAST_FRAME = 32,         /* the last frame has been handed out */
    STREAMER_SOUND_ENDED = 33,        /* a sound half was requested after the movie's sound had ended */
    STREAMER_NULL_HANDLE = 38         /* a null handle was passed */
};

/* A 32-bit word in the 32-bit interface that the library only passes through
 * (decoder and host words); pointer-sized so a host may pass an address. */
typedef intptr_t StreamerWord;

/* ---- Records shared by address ----------------------------------------- */

typedef struct MovieStream MovieStream; /* opaque: one open movie */
typedef struct SoundHandle SoundHandle;

/* Host callbacks. They run inside the library call that triggers them.
 *
 * StreamerHalfFullFn is called when a requested half is complete (or has
 * been answered with silence). During the call handle->channel->decode_mode
 * still names that half, and out_ptr already points at the start of the
 * other half; once the callback returns, the library sets decode_mode to -1.
 * The call is the same for a half filled with the movie's sound and for one
 * answered with silence (zeros where the sound was not there yet, see
 * Streamer_SetSoundDecodeMode). To tell them apart, ask
 * Streamer_GetLateReasons (kinobex_ext.h) for the sound's reason, in the
 * callback or after the call: STREAMER_LATE_NONE for a filled half, else why
 * it got no sound. With kinobex.h alone a host can only look at the bytes.
 * A request made inside the callback (Streamer_SetSoundDecodeMode, or writing
 * decode_mode) is therefore overwritten and lost: note the half in the
 * callback and make the next request after the library call has returned. */
typedef void(KINOBEX_CALL* StreamerProgressFn)(void);
typedef void(KINOBEX_CALL* StreamerHalfFullFn)(SoundHandle* handle);

/* The sound channel (92 bytes in the 32-bit layout). The host writes
 * half_buffer[0] and half_buffer[1] before Streamer_InitStreaming and may read
 * any word; the library writes the rest. */
typedef struct SoundChannel {
    int32_t decode_bytes;      /*  0: input bytes the next decode step consumes */
    int32_t decode_bytes_max;  /*  4: configured input bytes per step */
    int32_t step_out_bytes;    /*  8: out_per_in * decode_bytes_max, for the host */
    int32_t out_per_in;        /* 12: output bytes per input byte (1 raw, 4 ADPCM) */
    int32_t half_left;         /* 16: output bytes still to be written into the current half */
    int32_t reserved_1;        /* 20: set to 1 at initialisation and rewind */
    int32_t half_size;         /* 24: size of each half-buffer in bytes */
    int32_t channels;          /* 28: above 1 selects the stereo ADPCM decoder */
    int32_t reserved_words[6]; /* 32: set to 0 at initialisation and rewind */
    int32_t decode_mode;       /* 56: -1 no request; 0 or 1 the half to refill */
    int32_t reserved_2;        /* 60: set to 1 at initialisation and rewind */
    const uint8_t* in_ptr;     /* 64: next sound byte in the stream buffer */
    uint8_t* out_ptr;          /* 68: where the next output byte goes */
    uint8_t* half_buffer[2];   /* 72, 76: the host's two half-buffers */
    int32_t raw;               /* 80: nonzero: sound bytes are copied unchanged */
    int32_t reserved_3;        /* 84: never touched by the library */
    StreamerHalfFullFn half_full_fn; /* 88: called with the SoundHandle address */
} SoundChannel;

/* The sound handle: its first word points to the channel. */
struct SoundHandle {
    SoundChannel* channel;
    int32_t unused;
};

/* What the half-buffers hold.
 *
 * ADPCM sound (raw 0, out_per_in 4; the movie's sound format string contains
 * "ADPCM"): signed 16-bit little-endian samples at Movie_GetSoundRate, four
 * output bytes per stored byte. With channels 0 or 1 they are mono, one
 * sample after another; with channels 2 or more, stereo frames of two
 * interleaved samples, first channel then second (left, right). Pass
 * Movie_GetSoundChannels as channels. Keep half_size a multiple of 4: a
 * remainder too small for one more stored byte is written as zeros.
 *
 * Raw sound (raw nonzero, e.g. a sound format string "RAW"): the stored
 * bytes, copied unchanged, one output byte per stored byte; what they mean is
 * the movie's. Movies written by `kinobex make` store unsigned 8-bit samples
 * (0x80 is silence, Movie_GetSoundPrecision 8), interleaved when stereo.
 *
 * Silence that the library writes (a half whose sound is not in the buffer
 * yet, the part of a half after the end of the sound, the remainder above) is
 * zero bytes: silence for 16-bit samples, but the lowest level for unsigned
 * 8-bit raw sound.
 *
 * The ADPCM decoder state is library-wide: one state for mono and one pair
 * for stereo, zero when the library is loaded and reset only when the host
 * asks (Streamer_ResetSoundDecoders in kinobex_ext.h), not by
 * Streamer_InitSound, Streamer_InitStreaming, Streamer_ResetMovie or a new
 * movie. Each decode step goes on from where the previous step of the same
 * decoder stopped, whichever movie that was. `kinobex make` encodes from the
 * zero state, so the first movie of its kind a process plays decodes exactly
 * as encoded; a replay or a later movie starts from the state the previous
 * sound left. Two movies with ADPCM sound of the same kind (both mono or both
 * stereo) playing at once garble each other's sound, since their steps
 * interleave on the one state; a mono and a stereo movie, or movies with raw
 * sound, do not disturb each other. */

/* The first ten bytes of a VideoChannel, read only by the decoder library. */
typedef struct PixelFormat {
    uint16_t format_word;
    uint8_t format_bytes[8];
} PixelFormat;

/* The video channel (120 bytes in the 32-bit layout). Its address goes to the
 * decoder library's Start call, so its layout is fixed. */
typedef struct VideoChannel {
    uint16_t format_word;          /*   0 */
    uint8_t format_bytes[8];       /*   2 */
    uint16_t reserved_10;          /*  10 */
    StreamerWord decoder_param_1;  /*  12 */
    StreamerWord decoder_param_2;  /*  16 */
    StreamerWord decoder_param_4;  /*  20 */
    StreamerWord decoder_param_3;  /*  24 */
    StreamerWord decoder_param_6;  /*  28 */
    StreamerWord decoder_param_5;  /*  32 */
    StreamerWord decoder_param_7;  /*  36 */
    StreamerWord decoder_param_8;  /*  40 */
    int32_t channel_id;            /*  44 */
    StreamerWord decoder_param_11; /*  48: never written by the library */
    StreamerWord decoder_param_12; /*  52 */
    int32_t mapping_mode;          /*  56 */
    int32_t flags;                 /*  60 */
    int32_t reserved_64[2];        /*  64 */
    const uint8_t* frame_ptr;      /*  72: next frame record in the stream buffer */
    void* work_buffer;             /*  76 */
    int32_t reserved_80[3];        /*  80 */
    int32_t alpha_applied;         /*  92 */
    int32_t extended;              /*  96: 1 extended decoder library, 0 standard */
    int32_t reserved_100;          /* 100 */
    void* tables[3];               /* 104: lookup tables 1, 2, 3 */
    int32_t reserved_116;          /* 116 */
} VideoChannel;

/* The video handle: its first word points to the channel. */
typedef struct VideoHandle {
    VideoChannel* channel;
    int32_t unused;
} VideoHandle;

/* An alpha overlay (36 bytes in the 32-bit layout). */
typedef struct AlphaOverlay {
    void* map_buffer;            /*  0: zero-filled map sized by EC_AlphaMapRequired */
    StreamerWord map_param;      /*  4: never written by the library */
    int32_t x_pos;               /*  8 */
    int32_t y_pos;               /* 12 */
    StreamerWord effect_param_1; /* 16 */
    StreamerWord effect_param_2; /* 20 */
    int32_t width;               /* 24: stored by EC_AlphaMapRequired */
    int32_t height;              /* 28: stored by EC_AlphaMapRequired */
    int32_t applied;             /* 32: 1 while applied; the position is then fixed */
} AlphaOverlay;

/* ---- Opening a movie ----------------------------------------------------- */

/* Opens the movie at path with a stream buffer of buffer_size bytes. The
 * path is at most 79 bytes: one of 80 or more is refused with
 * STREAMER_CANNOT_OPEN (Streamer_InitMovieWithReader in kinobex_ext.h opens
 * a movie at any path, through the host's own reads).
 * progress_fn, if given, is called during Streamer_InitStreaming each time
 * about progress_interval bytes have been read (0: never). Stores the new
 * stream in *out (NULL on failure); STREAMER_NO_STREAM_MEMORY no memory,
 * STREAMER_CANNOT_OPEN the movie cannot be opened. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitMovie(MovieStream** out, StreamerProgressFn progress_fn,
                                                           int32_t progress_interval, const char* path,
                                                           int32_t buffer_size);
/* Closes the file and frees the stream, its buffer and texts; channels and
 * overlays stay. Accepts NULL: STREAMER_OK. A stream that is not open (shut
 * down already) is refused unread with STREAMER_NULL_HANDLE; otherwise
 * STREAMER_OK. Shutting a sound or video channel or an overlay down twice
 * is not allowed either: builds that check the library's rules (its
 * sanitizer and fuzz builds) abort naming the call. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ShutDownMovie(MovieStream* stream);

/* ---- Movie queries (all accept NULL and then return 0, 0.0 or NULL) ------ */

/* Header texts, owned by the stream until Streamer_ShutDownMovie, line feed
 * removed. The sound format of a movie without sound is "NONE" in the movies
 * `kinobex make` writes, with sound rate, channels and precision 0: stream it
 * with a NULL sound handle. */
KINOBEX_API const char* KINOBEX_CALL Movie_GetName(const MovieStream* stream);
KINOBEX_API const char* KINOBEX_CALL Movie_GetCopyright(const MovieStream* stream);
KINOBEX_API const char* KINOBEX_CALL Movie_GetSoundFormatString(const MovieStream* stream);
KINOBEX_API const char* KINOBEX_CALL Movie_GetAuthor(const MovieStream* stream);
/* Header numbers. */
KINOBEX_API int32_t KINOBEX_CALL Movie_GetFormat(const MovieStream* stream);       /* always 124 */
KINOBEX_API int32_t KINOBEX_CALL Movie_GetColourDepth(const MovieStream* stream);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetXSize(const MovieStream* stream);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetYSize(const MovieStream* stream);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSoundRate(const MovieStream* stream);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSoundPrecision(const MovieStream* stream);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSoundChannels(const MovieStream* stream);
/* Index of the last chunk: one less than the number of chunks. */
KINOBEX_API int32_t KINOBEX_CALL Movie_GetMovieChunks(const MovieStream* stream);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetFramesPerChunk(const MovieStream* stream);
KINOBEX_API float KINOBEX_CALL Movie_GetFrameRate(const MovieStream* stream);
/* Replaces the frame rate (only Movie_GetFrameRate and Movie_GetTotalTime read it). */
KINOBEX_API void KINOBEX_CALL Movie_SetFrameRate(MovieStream* stream, float rate);
/* (chunks) x (frames per chunk), a 32-bit product. */
KINOBEX_API int32_t KINOBEX_CALL Movie_GetTotalFrames(const MovieStream* stream);
/* Frames handed out so far. */
KINOBEX_API int32_t KINOBEX_CALL Movie_GetCurrentFrame(const MovieStream* stream);
/* Frames wholly in the buffer and not yet handed out. */
KINOBEX_API int32_t KINOBEX_CALL Movie_GetFramesInBuffer(const MovieStream* stream);
/* Chunk of the video / sound cursor; 999999 when streaming without that channel. */
KINOBEX_API int32_t KINOBEX_CALL Movie_GetCurrentVideoChunk(const MovieStream* stream);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetCurrentAudioChunk(const MovieStream* stream);
/* A value kept for the host; the library gives it no meaning. 0 until set. */
KINOBEX_API void KINOBEX_CALL Movie_SetSyncAdjust(MovieStream* stream, int32_t value);
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSyncAdjust(const MovieStream* stream);
/* Total frames / frame rate, in seconds. The sound's length is not in the
 * header: it is the chunks' sound parts together, and a host meets its end
 * as STREAMER_SOUND_ENDED. In the movies `kinobex make` writes, the sound
 * lasts as long as the frames, Movie_GetTotalTime seconds (its last half
 * partly silence), and `kinobex info` prints its bytes. */
KINOBEX_API float KINOBEX_CALL Movie_GetTotalTime(const MovieStream* stream);

/* ---- Streaming ---------------------------------------------------------- */

/* Fills the stream buffer from the start of the movie, counts the ready
 * frames and primes both sound half-buffers (no callback). Pass the channels
 * the stream will be played with (either may be NULL, not both). Calling it
 * again restarts the stream from the file. Always STREAMER_OK. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitStreaming(MovieStream* stream, VideoHandle* video,
                                                               SoundHandle* sound);
/* Once per displayed frame: reads a block when there is room, hands up to
 * `frames` ready frames to the decoder (frame_param_1..3 and the overlay's map
 * go with each) and performs one sound step per pass. frames 0: one read pass
 * and one sound step. Results: STREAMER_OK; STREAMER_NO_FRAME_READY no frame
 * ready (show the previous one); STREAMER_LAST_FRAME the last frame has been
 * handed out, possibly by this very call (Movie_GetCurrentFrame tells: show
 * that frame before stopping); STREAMER_SOUND_ENDED a sound half was
 * requested after the sound ended. A call that returns STREAMER_SOUND_ENDED
 * ended in its sound step, where it answered that request with silence: it
 * read nothing and handed out no frame. Ask for no more halves and call
 * again: the next call hands out the frame. A host that asks for each half
 * once the device has played it meets this before the last frames (the
 * halves run ahead of the picture), once; one that goes on asking loses a
 * frame call to each request.
 * Frames are decoded into the surface during the call (see "The stand-in
 * decoders' words" below). */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_Stream(MovieStream* stream, VideoHandle* video, SoundHandle* sound,
                                                        AlphaOverlay* overlay, int32_t frames,
                                                        StreamerWord frame_param_1, StreamerWord frame_param_2,
                                                        StreamerWord frame_param_3);
/* Replays the movie from its first frame out of the buffer and primes the
 * sound again; reads nothing more from the file. When the movie no longer lies
 * in the buffer as read from its start, the stream is primed again from the
 * file instead. Always STREAMER_OK. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ResetMovie(MovieStream* stream, VideoHandle* video,
                                                            SoundHandle* sound);

/* ---- Sound channel ------------------------------------------------------ */

/* Keeping the sound fed.
 *
 * The rule. Each pass of Streamer_Stream through its sound state performs one
 * step of the requested half: at most decode_bytes_max input bytes, and never
 * across a chunk's end. A call with frames 1 makes one such pass (the first
 * call after Streamer_InitStreaming or Streamer_ResetMovie none). A call with
 * frames 0 makes one too, but leaves the pump at its read pass, so the frame
 * call after it makes none. A half takes one step for each chunk it touches
 * (more where its part of a chunk exceeds decode_bytes_max) and must be
 * answered between its request, when the device starts the other half, and
 * the moment the device reaches it.
 *
 * The loop. Halves 0 and 1 come primed; half j (from 2, into half-buffer
 * j % 2) is asked for once the device has started half j - 1. In each frame
 * time, in this order: the request, if one has fallen due
 * (Streamer_SetSoundDecodeMode; 0, 1, 0, ... from half 0 after
 * Streamer_InitStreaming, Streamer_ResetMovie or Streamer_SeekToFrame; none
 * once a call has returned STREAMER_SOUND_ENDED); the calls with frames 0 a
 * host that missed frame times owes (below); the frame's call; the calls with
 * frames 0 that follow it where chunks hold one frame. A request made after
 * the frame's call loses that call's step. The loop at the top of this file
 * is this one with no frame times missed.
 *
 * The defaults, for a host that calls Streamer_Stream with frames 1 once per
 * frame time and requests each half as soon as the device has played it. For
 * f frames a second, r Hz and k frames a chunk, each chunk holding the
 * s = r * k / f sample frames of its frames:
 *     half_size        = s * 2 (mono ADPCM), s * 4 (stereo ADPCM), or s times
 *                        the stored bytes of a sample frame (raw): one chunk
 *     decode_bytes_max = half_size / out_per_in: a chunk's sound in one step
 * A half then takes one step in k frame times: a margin of k - 1 late frame
 * times (frame times without a call) inside any one half. `kinobex make`
 * writes chunks of 0.1-0.2 s of at least two frames (k = 2 at 12.5 and 15 fps,
 * 4 at 25 and 30 fps: margins of 1 and 3); `kinobex info` prints the arguments
 * and the margin for any movie. E.g. 15 fps, 22050 Hz stereo ADPCM, k = 2:
 * half_size 11760, decode_bytes_max 2940. At 29.97 and 23.976 fps the chunks
 * hold sound of two lengths (5885 and 5886 bytes at 44100 Hz stereo ADPCM),
 * so the values depend on the movie: take them from `kinobex info` (at
 * 29.97 fps, 44100 Hz stereo: 23540 and 5885). With one frame a chunk, n chunks a
 * half take n steps in n frame times: no margin. Halves that do not end where
 * chunks end (0.1 s on one-frame chunks, say) need a step more than they have
 * frame times and fall behind, whatever the buffer.
 *
 * Calls with frames 0 add steps in runs only: z of them in a row between two
 * frame calls add z - 1. Where chunks hold one frame, follow each frame call
 * with two (two steps a frame time; halves of at least two frame times then
 * absorb one late frame time). A host that has missed d frame times makes
 * d + 1 in a row before its next frame call, within the same half:
 *
 *     if (half_played(h)) Streamer_SetSoundDecodeMode(sound, h);   // h = 0, 1, 0, 1, ...
 *     for (int32_t i = 0; missed > 0 && i <= missed; ++i)            // frame times missed
 *         Streamer_Stream(movie, video, sound, NULL, 0, surface, pitch, 0);
 *     Streamer_Stream(movie, video, sound, NULL, 1, surface, pitch, 0);
 */

/* Creates a sound channel. half_size: bytes per half-buffer; out_per_in:
 * output bytes per input byte (4 for ADPCM; forced to 1 when raw); raw:
 * nonzero copies sound bytes unchanged; decode_bytes_max: input bytes per
 * step; channels: 2 or more selects stereo ADPCM. Then write the two
 * half-buffer addresses into (*handle_out)->channel. STREAMER_NO_SOUND_MEMORY
 * no memory, STREAMER_NO_CALLBACK no callback; both store NULL in
 * *handle_out. Every other value is taken as given, and what follows from it
 * is this:
 *   - a step never writes past its half: one larger than what is left of
 *     the half (decode_bytes_max * out_per_in above half_size, say) is cut
 *     to it, and a decode_bytes_max below 1 makes steps of one input byte;
 *     "Keeping the sound fed" counts with decode_bytes_max * out_per_in <=
 *     half_size, one step a chunk;
 *   - a half_size of 0 or less makes halves of nothing: each request is
 *     answered at once, no sound is ever decoded and the sound never ends;
 *   - the steps write 4 output bytes an input byte for ADPCM and 1 for raw
 *     sound, whatever out_per_in says: it sets step_out_bytes, for the host. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitSound(StreamerHalfFullFn half_full_fn, SoundHandle** handle_out,
                                                           int32_t half_size, int32_t out_per_in, int32_t raw,
                                                           int32_t decode_bytes_max, int32_t channels);
/* Frees the channel; STREAMER_NULL_HANDLE for NULL. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ShutDownSound(SoundHandle* handle);
/* Requests the refill of half `mode` (0 or 1) after it has been played;
 * request the halves alternately, 0 first after Streamer_InitStreaming.
 * Any value is stored; values other than 0 and 1 request nothing.
 * STREAMER_NULL_HANDLE for NULL. The halves are filled in turn, 0, 1, 0, ...,
 * whatever mode names: mode says that a request is pending (and which half a
 * silence answer zeroes), so keep to the alternation. A request made inside
 * half_full_fn is lost (see StreamerHalfFullFn).
 * The half is filled one step per Streamer_Stream pass and half_full_fn is
 * called when it is complete. A half whose sound is not in the buffer yet is
 * answered at once with silence: what was already written stays, the rest
 * becomes zeros, and the next request fills the other half. The part of a
 * half after the end of the movie's sound is zeros too. After
 * STREAMER_SOUND_ENDED stop requesting: each further request is answered
 * with a silent half and ends the call that answers it with
 * STREAMER_SOUND_ENDED. The request that first meets the end is answered
 * with silence too, but the other half, filled before it, may still hold the
 * last of the sound: play it before stopping. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetSoundDecodeMode(SoundHandle* handle, int32_t mode);
/* The current decode mode (-1: no request pending); -1 for NULL. */
KINOBEX_API int32_t KINOBEX_CALL Streamer_GetSoundDecodeMode(SoundHandle* handle);

/* ---- Video channel ------------------------------------------------------ */

/* The stand-in decoders' words. The decoder libraries that ship with kinobex
 * (kinobex_sc, and kinobex_ec with alpha maps) give these words a meaning and
 * ignore all others (pass 0):
 *
 *   Streamer_InitVideo p2, p3   the picture's width and height, 1..4096 each:
 *                               pass Movie_GetXSize and Movie_GetYSize. Frames
 *                               of another size are dropped; other values give
 *                               no picture at all. The work buffer is about
 *                               12.6 bytes a pixel (1.2 MB at 320 x 240).
 *   Streamer_SetPixelFormat     format_word picks the layout of the surface
 *                               (b1..b8 are ignored):
 *                                 0  XRGB8888: uint32_t 0x00RRGGBB (the default)
 *                                 1  RGB565:   uint16_t RRRRRGGGGGGBBBBB
 *                                 2  ARGB8888: uint32_t 0xFFRRGGBB
 *                               in host byte order (on x86, XRGB8888 bytes are
 *                               B, G, R, 0). Any other value decodes without
 *                               writing the surface. Read at every frame, so
 *                               it may change between frames; choose the layout
 *                               your display takes as it is (SDL's
 *                               SDL_PIXELFORMAT_XRGB8888 / RGB565 / ARGB8888,
 *                               a 32-bit DIB, ...), XRGB8888 when in doubt.
 *   Streamer_Stream frame_param_1  the surface: the address of its first pixel,
 *                               as a StreamerWord ((StreamerWord)pixels); 0
 *                               decodes without writing.
 *                 frame_param_2  the pitch: bytes from one row to the next; 0
 *                               or negative writes nothing. A pitch shorter
 *                               than a row writes only pitch / pixel size
 *                               columns.
 *                 frame_param_3  the rows the surface has: 0 for the picture's
 *                               height; fewer rows write the top ones only;
 *                               negative writes nothing.
 *
 * Each decoded frame writes the whole picture (at most pitch x rows bytes)
 * before Streamer_Stream returns, so a surface of width x height pixels with
 * pitch width x pixel size is enough. A call that hands out no frame leaves
 * the surface as it was. The decoder keeps its own copy of the picture in the
 * work buffer, so the host may show, convert or overwrite the surface between
 * calls. Streamer_MapVideo starts the decoder (a black picture, waiting for a
 * key frame); call it once after Streamer_InitVideo; until then no frame is
 * decoded. */

/* Creates a video channel: p2..p9 are decoder words (decoder_param_1..8; for
 * the stand-in decoders p2 and p3 are the picture's width and height), flags
 * bit 0x20 selects the extended decoder library, bit 0x10 doubles the lookup
 * tables; r11, r12 go to the decoder's BufferRequired. STREAMER_NO_VIDEO_MEMORY
 * no memory (NULL stored); STREAMER_NO_WORK_BUFFER no work buffer: the
 * channel is stored all the same and must be shut down. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitVideo(VideoHandle** handle_out, StreamerWord p2, StreamerWord p3,
                                                           StreamerWord p4, StreamerWord p5, StreamerWord p6,
                                                           StreamerWord p7, StreamerWord p8, StreamerWord p9,
                                                           int32_t flags, StreamerWord r11, StreamerWord r12);
/* Frees the channel, its tables and work buffer. Accepts NULL. Always STREAMER_OK. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ShutDownVideo(VideoHandle* video);
/* (Re)starts the decoder with the channel's current words; call it once
 * before streaming. Always STREAMER_OK. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_MapVideo(VideoHandle* video, StreamerWord map_param_1,
                                                          StreamerWord map_param_2);
/* Stores the PixelFormat: low 16 bits of format_word, low 8 bits of b1..b8
 * (the stand-in decoders' layouts are listed above). Always STREAMER_OK. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetPixelFormat(VideoHandle* video, int32_t format_word, int32_t b1,
                                                                int32_t b2, int32_t b3, int32_t b4, int32_t b5,
                                                                int32_t b6, int32_t b7, int32_t b8);
/* Replaces decoder words 3..8 and 12 and the flags (m8); the decoder library
 * and table sizes chosen at creation stay. Always STREAMER_OK. */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetVideoMappings(VideoHandle* video, StreamerWord m2, StreamerWord m3,
                                                                  StreamerWord m4, StreamerWord m5, StreamerWord m6,
                                                                  StreamerWord m7, int32_t m8);

/* ---- Alpha overlay (the Alpha_ functions accept NULL) ------------------- */

/* Creates an overlay whose map the extended decoder library sizes; NULL on failure. */
KINOBEX_API AlphaOverlay* KINOBEX_CALL Alpha_CreateEffects(StreamerWord effect_param_1, StreamerWord effect_param_2);
/* Frees the map and the overlay; remove it from its channels first. */
KINOBEX_API void KINOBEX_CALL Alpha_FreeEffects(AlphaOverlay* overlay);
KINOBEX_API void* KINOBEX_CALL Alpha_GetBuffer(AlphaOverlay* overlay);
/* Set a position and return the one that holds afterwards (unchanged while applied). */
KINOBEX_API int32_t KINOBEX_CALL Alpha_SetXPos(AlphaOverlay* overlay, int32_t x);
KINOBEX_API int32_t KINOBEX_CALL Alpha_SetYPos(AlphaOverlay* overlay, int32_t y);
KINOBEX_API int32_t KINOBEX_CALL Alpha_GetXPos(AlphaOverlay* overlay);
KINOBEX_API int32_t KINOBEX_CALL Alpha_GetYPos(AlphaOverlay* overlay);
KINOBEX_API int32_t KINOBEX_CALL Alpha_GetWidth(AlphaOverlay* overlay);
KINOBEX_API int32_t KINOBEX_CALL Alpha_GetHeight(AlphaOverlay* overlay);

/* Applies / removes an overlay through a channel of the extended decoder
 * library. video must not be NULL; overlay may be (nothing is done).
 * STREAMER_NOT_EXTENDED for a channel of the standard library; otherwise
 * STREAMER_OK, also when nothing is done (no overlay, one already applied to
 * the channel, or none to remove). */
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_AlphaApply(VideoHandle* video, AlphaOverlay* overlay,
                                                            StreamerWord apply_param);
KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_AlphaRemove(VideoHandle* video, AlphaOverlay* overlay,
                                                             StreamerWord apply_param);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- The 32-bit layout ---------------------------------------------------- */

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define KINOBEX_LAYOUT(cond, what) static_assert(cond, what)
#else
#define KINOBEX_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
KINOBEX_LAYOUT(sizeof(SoundHandle) == 8, "SoundHandle is 8 bytes");
KINOBEX_LAYOUT(sizeof(VideoHandle) == 8, "VideoHandle is 8 bytes");
KINOBEX_LAYOUT(sizeof(SoundChannel) == 92, "SoundChannel is 92 bytes");
KINOBEX_LAYOUT(offsetof(SoundChannel, decode_bytes) == 0, "decode_bytes");
KINOBEX_LAYOUT(offsetof(SoundChannel, decode_bytes_max) == 4, "decode_bytes_max");
KINOBEX_LAYOUT(offsetof(SoundChannel, step_out_bytes) == 8, "step_out_bytes");
KINOBEX_LAYOUT(offsetof(SoundChannel, out_per_in) == 12, "out_per_in");
KINOBEX_LAYOUT(offsetof(SoundChannel, half_left) == 16, "half_left");
KINOBEX_LAYOUT(offsetof(SoundChannel, reserved_1) == 20, "reserved_1");
KINOBEX_LAYOUT(offsetof(SoundChannel, half_size) == 24, "half_size");
KINOBEX_LAYOUT(offsetof(SoundChannel, channels) == 28, "channels");
KINOBEX_LAYOUT(offsetof(SoundChannel, reserved_words) == 32, "reserved_words");
KINOBEX_LAYOUT(offsetof(SoundChannel, decode_mode) == 56, "decode_mode");
KINOBEX_LAYOUT(offsetof(SoundChannel, reserved_2) == 60, "reserved_2");
KINOBEX_LAYOUT(offsetof(SoundChannel, in_ptr) == 64, "in_ptr");
KINOBEX_LAYOUT(offsetof(SoundChannel, out_ptr) == 68, "out_ptr");
KINOBEX_LAYOUT(offsetof(SoundChannel, half_buffer) == 72, "half_buffer");
KINOBEX_LAYOUT(offsetof(SoundChannel, raw) == 80, "raw");
KINOBEX_LAYOUT(offsetof(SoundChannel, reserved_3) == 84, "reserved_3");
KINOBEX_LAYOUT(offsetof(SoundChannel, half_full_fn) == 88, "half_full_fn");
KINOBEX_LAYOUT(sizeof(PixelFormat) == 10, "PixelFormat is 10 bytes");
KINOBEX_LAYOUT(sizeof(VideoChannel) == 120, "VideoChannel is 120 bytes");
KINOBEX_LAYOUT(offsetof(VideoChannel, format_word) == 0, "format_word");
KINOBEX_LAYOUT(offsetof(VideoChannel, format_bytes) == 2, "format_bytes");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_1) == 12, "decoder_param_1");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_2) == 16, "decoder_param_2");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_4) == 20, "decoder_param_4");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_3) == 24, "decoder_param_3");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_6) == 28, "decoder_param_6");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_5) == 32, "decoder_param_5");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_7) == 36, "decoder_param_7");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_8) == 40, "decoder_param_8");
KINOBEX_LAYOUT(offsetof(VideoChannel, channel_id) == 44, "channel_id");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_11) == 48, "decoder_param_11");
KINOBEX_LAYOUT(offsetof(VideoChannel, decoder_param_12) == 52, "decoder_param_12");
KINOBEX_LAYOUT(offsetof(VideoChannel, mapping_mode) == 56, "mapping_mode");
KINOBEX_LAYOUT(offsetof(VideoChannel, flags) == 60, "flags");
KINOBEX_LAYOUT(offsetof(VideoChannel, frame_ptr) == 72, "frame_ptr");
KINOBEX_LAYOUT(offsetof(VideoChannel, work_buffer) == 76, "work_buffer");
KINOBEX_LAYOUT(offsetof(VideoChannel, alpha_applied) == 92, "alpha_applied");
KINOBEX_LAYOUT(offsetof(VideoChannel, extended) == 96, "extended");
KINOBEX_LAYOUT(offsetof(VideoChannel, tables) == 104, "tables");
KINOBEX_LAYOUT(sizeof(AlphaOverlay) == 36, "AlphaOverlay is 36 bytes");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, map_buffer) == 0, "map_buffer");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, map_param) == 4, "map_param");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, x_pos) == 8, "x_pos");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, y_pos) == 12, "y_pos");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, effect_param_1) == 16, "effect_param_1");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, effect_param_2) == 20, "effect_param_2");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, width) == 24, "width");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, height) == 28, "height");
KINOBEX_LAYOUT(offsetof(AlphaOverlay, applied) == 32, "applied");
#undef KINOBEX_LAYOUT
#endif

#endif /* KINOBEX_H */
