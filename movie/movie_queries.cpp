// The host's window on an open movie: header values and playing position.
#include "movie/movie_stream.h"

namespace {

// (last_chunk + 1) x frames_per_chunk as a 32-bit product that wraps.
int32_t total_frames(const MovieStream* s) {
    // The arithmetic is unsigned because signed overflow is undefined in C++. last_chunk is the
    // index of the final catalogue entry, hence the + 1: last_chunk 9 with 15 frames per chunk
    // gives 150.
    uint32_t chunks = uint32_t(s->header.last_chunk) + 1u;
    return int32_t(chunks * uint32_t(s->header.frames_per_chunk));
}

}  // namespace

extern "C" {

// The text getters hand out the record's own pointers. The stream keeps ownership, so the host
// must not free them or use them after Streamer_ShutDownMovie, which releases the header.
KINOBEX_API const char* KINOBEX_CALL Movie_GetName(const MovieStream* s) { return s ? s->header.name : nullptr; }
KINOBEX_API const char* KINOBEX_CALL Movie_GetCopyright(const MovieStream* s) {
    return s ? s->header.copyright : nullptr;
}
KINOBEX_API const char* KINOBEX_CALL Movie_GetSoundFormatString(const MovieStream* s) {
    return s ? s->header.sound_format : nullptr;
}
KINOBEX_API const char* KINOBEX_CALL Movie_GetAuthor(const MovieStream* s) { return s ? s->header.author : nullptr; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetFormat(const MovieStream* s) { return s ? s->header.video_format : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetColourDepth(const MovieStream* s) {
    return s ? s->header.colour_depth : 0;
}
KINOBEX_API int32_t KINOBEX_CALL Movie_GetXSize(const MovieStream* s) { return s ? s->header.x_size : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetYSize(const MovieStream* s) { return s ? s->header.y_size : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSoundRate(const MovieStream* s) { return s ? s->header.sound_rate : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSoundPrecision(const MovieStream* s) {
    return s ? s->header.sound_precision : 0;
}
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSoundChannels(const MovieStream* s) {
    return s ? s->header.sound_channels : 0;
}
// Returns the index of the last chunk, not a count: a catalogue of 10 entries gives 9.
KINOBEX_API int32_t KINOBEX_CALL Movie_GetMovieChunks(const MovieStream* s) { return s ? s->header.last_chunk : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetFramesPerChunk(const MovieStream* s) {
    return s ? s->header.frames_per_chunk : 0;
}
KINOBEX_API float KINOBEX_CALL Movie_GetFrameRate(const MovieStream* s) { return s ? s->header.frame_rate : 0.0f; }
// Changes the rate in the open record only, not in the movie; Movie_GetFrameRate and
// Movie_GetTotalTime use the new value from the next call.
KINOBEX_API void KINOBEX_CALL Movie_SetFrameRate(MovieStream* s, float rate) {
    if (s) s->header.frame_rate = rate;
}
KINOBEX_API int32_t KINOBEX_CALL Movie_GetTotalFrames(const MovieStream* s) { return s ? total_frames(s) : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetCurrentFrame(const MovieStream* s) { return s ? s->current_frame : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetFramesInBuffer(const MovieStream* s) {
    // Frames ready but not yet passed: 40 ready with current_frame 25 gives 15. The unsigned
    // subtraction wraps instead of overflowing, and the result is negative if current_frame is
    // ahead.
    return s ? int32_t(uint32_t(s->frames_ready) - uint32_t(s->current_frame)) : 0;
}
// Without a video channel the field holds kNoChannel (999999), which is returned as it is; the
// same goes for the sound chunk below.
KINOBEX_API int32_t KINOBEX_CALL Movie_GetCurrentVideoChunk(const MovieStream* s) { return s ? s->video_chunk : 0; }
KINOBEX_API int32_t KINOBEX_CALL Movie_GetCurrentAudioChunk(const MovieStream* s) { return s ? s->sound_chunk : 0; }
KINOBEX_API void KINOBEX_CALL Movie_SetSyncAdjust(MovieStream* s, int32_t value) {
    if (s) s->sync_adjust = value;
}
KINOBEX_API int32_t KINOBEX_CALL Movie_GetSyncAdjust(const MovieStream* s) { return s ? s->sync_adjust : 0; }
KINOBEX_API float KINOBEX_CALL Movie_GetTotalTime(const MovieStream* s) {
    // The conversion to float comes before the division, so fractions survive: 100 frames at 15
    // per second give about 6.67 seconds.
    return s ? float(total_frames(s)) / s->header.frame_rate : 0.0f;
}

}  // extern "C"
