// A host that plays a movie through the library as a player does, for the
// play benchmarks: a 1 MiB stream buffer, every frame decoded onto an
// XRGB8888 surface, the sound decoded into two halves of one chunk each,
// each asked for again as soon as it is full; and the CPU time of the
// calling thread, on POSIX systems and on Windows (the 32-bit DLL under
// Wine). Header-only, so the same host builds into every benchmark.
#ifndef KINOBEX_BENCH_VP8_PLAY_HOST_H
#define KINOBEX_BENCH_VP8_PLAY_HOST_H

#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "kinobex.h"

namespace kbench {

inline double thread_cpu_seconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

struct PlayFigures {
    double seconds = 0;  // CPU time of the whole play, opening and shutting down included
    int frames = 0;      // frames shown
};

namespace play_host {
inline int& next_half() {
    static int h = 0;
    return h;
}
inline bool& half_open() {
    static bool open = false;
    return open;
}
inline void KINOBEX_CALL on_half_full(SoundHandle*) { half_open() = false; }
}  // namespace play_host

inline PlayFigures play_movie_through_library(const char* path) {
    PlayFigures out;
    MovieStream* movie = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    const double start = thread_cpu_seconds();
    if (Streamer_InitMovie(&movie, nullptr, 0, path, 1 << 20) != STREAMER_OK) return out;
    const int32_t w = Movie_GetXSize(movie), h = Movie_GetYSize(movie);
    Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video, 0, 0);
    std::vector<uint32_t> surface(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::vector<uint8_t> halves[2];
    const int32_t channels = Movie_GetSoundChannels(movie);
    if (channels > 0) {
        const double chunk_seconds = Movie_GetFramesPerChunk(movie) / Movie_GetFrameRate(movie);
        const int32_t half = (static_cast<int32_t>(Movie_GetSoundRate(movie) * chunk_seconds) * channels * 2 + 3) & ~3;
        Streamer_InitSound(play_host::on_half_full, &sound, half, 4, 0, half / 4, channels);
        halves[0].resize(static_cast<size_t>(half));
        halves[1].resize(static_cast<size_t>(half));
        sound->channel->half_buffer[0] = halves[0].data();
        sound->channel->half_buffer[1] = halves[1].data();
    }
    play_host::next_half() = 0;
    play_host::half_open() = false;
    Streamer_InitStreaming(movie, video, sound);
    bool video_done = false, sound_done = sound == nullptr;
    for (int calls = 0; (!video_done || !sound_done) && calls < 1000000; ++calls) {
        if (!sound_done && !play_host::half_open()) {
            play_host::half_open() = true;
            Streamer_SetSoundDecodeMode(sound, play_host::next_half());
            play_host::next_half() ^= 1;
        }
        const StreamerStatus r =
            Streamer_Stream(movie, video, sound, nullptr, 1, reinterpret_cast<StreamerWord>(surface.data()), w * 4, 0);
        if (r == STREAMER_LAST_FRAME) video_done = true;
        if (r == STREAMER_SOUND_ENDED) sound_done = true;
    }
    out.frames = Movie_GetCurrentFrame(movie);
    Streamer_ShutDownSound(sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
    out.seconds = thread_cpu_seconds() - start;
    return out;
}

}  // namespace kbench

#endif
