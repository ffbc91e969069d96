/* The public header compiled as C11 (strict, warnings as errors) and linked
 * from C against the shared library: every declared function must resolve to
 * an exported, unmangled symbol, and the contract for null handles is checked
 * through that C-linked interface. In 32-bit builds the header's own
 * static assertions prove the shared record layouts as well. */
#include "kinobex.h"

#include <stdio.h>
#include <string.h>

/* Facts of the binary interface that hold on 32-bit and 64-bit builds. */
_Static_assert(sizeof(StreamerStatus) == 4, "StreamerStatus is a 32-bit word");
/* That is 4 bytes in a 32-bit build and 8 in a 64-bit one, so a frame parameter has room for a
   pointer. */
_Static_assert(sizeof(StreamerWord) == sizeof(void*), "StreamerWord is pointer-sized");
/* With the channel at offset 0, code that knows only the handle's first word can still reach the
   channel record. */
_Static_assert(offsetof(SoundHandle, channel) == 0, "a sound handle's first word is its channel");
_Static_assert(offsetof(VideoHandle, channel) == 0, "a video handle's first word is its channel");
/* The same offset can hold in both builds only while no pointer stands in front of this field,
   since a pointer takes 4 bytes in one and 8 in the other. */
_Static_assert(offsetof(SoundChannel, decode_mode) == 56, "32-bit words before decode_mode");
/* 64 is a multiple of 8, so a 64-bit build puts no padding before the pointer and the offset
   matches the 32-bit one. */
_Static_assert(offsetof(SoundChannel, in_ptr) == 64, "32-bit words before in_ptr");
/* A member needing 4-byte alignment would round the size up to 12, so this also catches a field
   that was widened. */
_Static_assert(sizeof(PixelFormat) == 10, "PixelFormat is 10 bytes");
_Static_assert(offsetof(VideoChannel, format_bytes) == 2, "format_bytes follows format_word");
/* The texts of the checks below quote some of these codes by number, such as 17, 27, 31 and 38. */
_Static_assert(STREAMER_OK == 0 && STREAMER_NO_SOUND_MEMORY == 3 && STREAMER_NO_VIDEO_MEMORY == 12 &&
                   STREAMER_NO_WORK_BUFFER == 14 && STREAMER_NO_STREAM_MEMORY == 15 &&
                   STREAMER_CANNOT_OPEN == 17 && STREAMER_HEADER_UNREADABLE == 19 &&
                   STREAMER_NOT_A_MOVIE == 20 && STREAMER_NO_CALLBACK == 27 &&
                   STREAMER_NO_FRAME_READY == 29 && STREAMER_NOT_EXTENDED == 31 &&
                   STREAMER_LAST_FRAME == 32 && STREAMER_SOUND_ENDED == 33 && STREAMER_NULL_HANDLE == 38,
               "status codes");

/* The version macros are plain integers the preprocessor can compare. */
#if !(KINOBEX_VERSION_MAJOR >= 0 && KINOBEX_VERSION_MINOR >= 0 && KINOBEX_VERSION_PATCH >= 0)
#error "the version macros are not preprocessor integers"
#endif

/* Every exported function, by address: a missing or hidden export fails the link. */
typedef void (*AnyFn)(void);
/* The table is kept by hand: a function added to the header has to be added here too, or its
   export goes unchecked. The casts drop the signatures, so the entries serve only as addresses. */
static const AnyFn kExports[] = {
    (AnyFn)Streamer_InitMovie,         (AnyFn)Streamer_ShutDownMovie,     (AnyFn)Movie_GetName,
    (AnyFn)Movie_GetCopyright,         (AnyFn)Movie_GetSoundFormatString, (AnyFn)Movie_GetAuthor,
    (AnyFn)Movie_GetFormat,            (AnyFn)Movie_GetColourDepth,       (AnyFn)Movie_GetXSize,
    (AnyFn)Movie_GetYSize,             (AnyFn)Movie_GetSoundRate,         (AnyFn)Movie_GetSoundPrecision,
    (AnyFn)Movie_GetSoundChannels,     (AnyFn)Movie_GetMovieChunks,       (AnyFn)Movie_GetFramesPerChunk,
    (AnyFn)Movie_GetFrameRate,         (AnyFn)Movie_SetFrameRate,         (AnyFn)Movie_GetTotalFrames,
    (AnyFn)Movie_GetCurrentFrame,      (AnyFn)Movie_GetFramesInBuffer,    (AnyFn)Movie_GetCurrentVideoChunk,
    (AnyFn)Movie_GetCurrentAudioChunk, (AnyFn)Movie_SetSyncAdjust,        (AnyFn)Movie_GetSyncAdjust,
    (AnyFn)Movie_GetTotalTime,         (AnyFn)Streamer_InitStreaming,     (AnyFn)Streamer_Stream,
    (AnyFn)Streamer_ResetMovie,        (AnyFn)Streamer_InitSound,         (AnyFn)Streamer_ShutDownSound,
    (AnyFn)Streamer_SetSoundDecodeMode, (AnyFn)Streamer_GetSoundDecodeMode, (AnyFn)Streamer_InitVideo,
    (AnyFn)Streamer_ShutDownVideo,     (AnyFn)Streamer_MapVideo,          (AnyFn)Streamer_SetPixelFormat,
    (AnyFn)Streamer_SetVideoMappings,  (AnyFn)Alpha_CreateEffects,        (AnyFn)Alpha_FreeEffects,
    (AnyFn)Alpha_GetBuffer,            (AnyFn)Alpha_SetXPos,              (AnyFn)Alpha_SetYPos,
    (AnyFn)Alpha_GetXPos,              (AnyFn)Alpha_GetYPos,              (AnyFn)Alpha_GetWidth,
    (AnyFn)Alpha_GetHeight,            (AnyFn)Streamer_AlphaApply,        (AnyFn)Streamer_AlphaRemove,
};

static int failures = 0;
static int checks = 0;

/* Returns nothing and never stops the run, so one run reports every broken contract. Code that
   goes on to dereference a result must therefore test the pointer again itself. */
static void check(int ok, const char* what) {
    ++checks;
    if (!ok) {
        ++failures;
        printf("FAILED: %s\n", what);
    }
}

/* Streamer_InitSound needs a callback to accept the channel, and its address is compared with the
   stored one later. The cast to void keeps the unused parameter from raising a warning, which
   would fail this build. */
static void KINOBEX_CALL half_full(SoundHandle* handle) { (void)handle; }

int main(void) {
    size_t i;
    for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) check(kExports[i] != NULL, "export resolved");

    /* Null handles, through the C-linked interface. */
    check(Movie_GetName(NULL) == NULL, "Movie_GetName(NULL) is NULL");
    check(Movie_GetAuthor(NULL) == NULL, "Movie_GetAuthor(NULL) is NULL");
    check(Movie_GetFormat(NULL) == 0, "Movie_GetFormat(NULL) is 0");
    check(Movie_GetTotalFrames(NULL) == 0, "Movie_GetTotalFrames(NULL) is 0");
    /* Comparing floats for equality is fine here: the expected value is an exact zero, not the
       result of a calculation. */
    check(Movie_GetFrameRate(NULL) == 0.0f, "Movie_GetFrameRate(NULL) is 0.0");
    check(Movie_GetTotalTime(NULL) == 0.0f, "Movie_GetTotalTime(NULL) is 0.0");
    /* The two setters give nothing to test, so for them the check is that the calls return. The
       getter after them then shows that the 7 was not kept anywhere. */
    Movie_SetFrameRate(NULL, 25.0f);
    Movie_SetSyncAdjust(NULL, 7);
    check(Movie_GetSyncAdjust(NULL) == 0, "Movie_GetSyncAdjust(NULL) is 0");
    check(Streamer_ShutDownMovie(NULL) == STREAMER_OK, "Streamer_ShutDownMovie(NULL) is 0");
    check(Streamer_ShutDownVideo(NULL) == STREAMER_OK, "Streamer_ShutDownVideo(NULL) is 0");
    /* Unlike the movie and video shut-downs, which accept NULL and return 0, the sound one reports
       the null handle. */
    check(Streamer_ShutDownSound(NULL) == STREAMER_NULL_HANDLE, "Streamer_ShutDownSound(NULL) is 38");
    check(Streamer_SetSoundDecodeMode(NULL, 0) == STREAMER_NULL_HANDLE, "Streamer_SetSoundDecodeMode(NULL) is 38");
    /* 0 is a real mode, the one a new channel starts in, so a missing handle needs a value outside
       the modes. */
    check(Streamer_GetSoundDecodeMode(NULL) == -1, "Streamer_GetSoundDecodeMode(NULL) is -1");
    check(Alpha_GetBuffer(NULL) == NULL, "Alpha_GetBuffer(NULL) is NULL");
    /* The left side runs first, so the getter would show the 5 if a null overlay had stored it
       somewhere. */
    check(Alpha_SetXPos(NULL, 5) == 0 && Alpha_GetXPos(NULL) == 0, "Alpha x position of NULL is 0");
    check(Alpha_GetWidth(NULL) == 0 && Alpha_GetHeight(NULL) == 0, "Alpha size of NULL is 0");
    Alpha_FreeEffects(NULL);

    /* A failing open hands out no stream (null, or the variable left alone). */
    {
        /* The address of a static int serves as a recognisable non-null value; it is only
           compared, never used as a stream. */
        MovieStream* const sentinel = (MovieStream*)&checks;
        MovieStream* movie = sentinel;
        StreamerStatus s = Streamer_InitMovie(&movie, NULL, 0, "/nonexistent-kinobex-dir/none.kbx", 1 << 16);
        check(s == STREAMER_CANNOT_OPEN, "Streamer_InitMovie of a missing file is 17");
        /* Either outcome passes, but a third value would be a handle the caller might go on to
           use. */
        check(movie == NULL || movie == sentinel, "Streamer_InitMovie hands out no stream on failure");
    }
    {
        SoundHandle* sound = NULL;
        /* The other arguments match those of the successful call below except for one channel
           instead of two, so the refusal comes from the missing callback. */
        check(Streamer_InitSound(NULL, &sound, 8192, 4, 0, 256, 1) == STREAMER_NO_CALLBACK,
              "Streamer_InitSound without a callback is 27");
    }
    {
        /* And a succeeding one hands out a channel shared by its fixed layout. */
        SoundHandle* sound = NULL;
        check(Streamer_InitSound(half_full, &sound, 8192, 4, 0, 256, 2) == STREAMER_OK, "Streamer_InitSound is 0");
        check(sound != NULL && sound->channel != NULL, "Streamer_InitSound stores a handle with a channel");
        /* The check above only records a failure, so without this test a null handle or channel
           would crash the run before its summary. */
        if (sound != NULL && sound->channel != NULL) {
            const SoundChannel* ch = sound->channel;
            /* In a new channel the whole half is still to be filled, so what is left equals its
               size. */
            check(ch->half_size == 8192 && ch->half_left == 8192, "channel half_size and half_left");
            check(ch->decode_bytes_max == 256 && ch->decode_bytes == 256, "channel decode_bytes(_max)");
            /* The output of one step is the input bytes times the growth: 256 * 4 = 1024, so eight
               steps fill a half of 8192. */
            check(ch->out_per_in == 4 && ch->step_out_bytes == 1024, "channel out_per_in and step_out_bytes");
            check(ch->raw == 0, "channel raw");
            /* The starting value matters to the checks further down: reading back 1 proves
               something only if the mode was not 1 already. */
            check(ch->decode_mode == 0, "a new channel's decode_mode is 0");
            check(sound->channel->channels == 2, "channel channels");
            check(sound->channel->half_full_fn == half_full, "channel half_full_fn");
            check(Streamer_SetSoundDecodeMode(sound, 1) == STREAMER_OK, "Streamer_SetSoundDecodeMode is 0");
            check(Streamer_GetSoundDecodeMode(sound) == 1, "decode mode reads back");
            /* Reads the record directly rather than through the getter, so a mode kept anywhere
               but in the shared word would be noticed. */
            check(sound->channel->decode_mode == 1, "decode mode sits in the shared channel word");
        }
        /* Comes after the last use of ch, which points into what is released here. A null handle
           is skipped, as it would only add a second failure with 38. */
        if (sound != NULL) check(Streamer_ShutDownSound(sound) == STREAMER_OK, "Streamer_ShutDownSound is 0");
    }

    /* The functions the header lists as accepting NULL for their stream or overlay. */
    check(Streamer_InitStreaming(NULL, NULL, NULL) == STREAMER_OK, "Streamer_InitStreaming(NULL) is 0");
    /* The null test comes before everything else in the call. As the answer is 0 and not 32, a
       loop that waits only for the last frame would not end on a null stream. */
    check(Streamer_Stream(NULL, NULL, NULL, NULL, 1, 0, 0, 0) == STREAMER_OK, "Streamer_Stream(NULL) is 0, not 32");
    check(Streamer_ResetMovie(NULL, NULL, NULL) == STREAMER_OK, "Streamer_ResetMovie(NULL) is 0");
    {
        /* Starts non-null so that the NULL found afterwards must have been stored by the call. */
        MovieStream* movie = (MovieStream*)&checks;
        /* A NULL path gets the same code as a missing file. The variable is read only after the
           call, because && finishes its left side first. */
        check(Streamer_InitMovie(&movie, NULL, 0, NULL, 1 << 16) == STREAMER_CANNOT_OPEN && movie == NULL,
              "Streamer_InitMovie refuses a NULL path and stores NULL");
    }
    {
        /* The overlay calls need a channel; a NULL overlay does nothing. */
        VideoHandle* standard = NULL;
        VideoHandle* extended = NULL;
        check(Streamer_InitVideo(&standard, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0) == STREAMER_OK, "standard channel");
        /* Differs from the standard channel only in the tenth argument, 0x20, which is what makes
           this one extended. */
        check(Streamer_InitVideo(&extended, 16, 16, 0, 0, 0, 0, 0, 0, 0x20, 0, 0) == STREAMER_OK, "extended channel");
        if (standard && extended) {
            /* The overlay is NULL here too, yet the answer is 31 and not 0: the kind of channel
               decides before the missing overlay counts as nothing to do. */
            check(Streamer_AlphaApply(standard, NULL, 0) == STREAMER_NOT_EXTENDED,
                  "apply through a standard channel is 31");
            check(Streamer_AlphaRemove(standard, NULL, 0) == STREAMER_NOT_EXTENDED,
                  "remove through a standard channel is 31");
            /* The flag is read after the call has succeeded and must still be 0, or the channel
               would claim an overlay it never got. */
            check(Streamer_AlphaApply(extended, NULL, 0) == STREAMER_OK && extended->channel->alpha_applied == 0,
                  "applying no overlay does nothing");
            /* Nothing was applied before this, so a removal without a matching apply is accepted
               as well. */
            check(Streamer_AlphaRemove(extended, NULL, 0) == STREAMER_OK, "removing no overlay is 0");
        }
        /* Both calls stand outside the test above: if only one channel was created it is still
           released, and the shut-down accepts NULL for the other. */
        Streamer_ShutDownVideo(standard);
        Streamer_ShutDownVideo(extended);
    }

    /* The pointer size tells which build ran, 32 or 64 bits. The cast is needed because sizeof
       yields a size_t, which can be wider than the unsigned that %u expects. */
    printf("c_header_check: %d checks, %d failed (%u-bit build)\n", checks, failures,
           (unsigned)(sizeof(void*) * 8));
    /* The exit status carries the result to whatever runs the test: one failed check is enough for
       1. */
    return failures == 0 ? 0 : 1;
}
