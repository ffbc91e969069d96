// The one host the tests, the benchmarks and the fuzz targets play movies
// with: a MovieHost owns the stream, its channels and the two half-buffers,
// and a HostLoop makes the calls of each frame time in the order
// include/kinobex.h gives (the request that has fallen due, then the frame's
// call) until every channel has ended. What a test looks at goes in through
// the hooks. Header-only and free of GoogleTest, so every binary (the Wine
// ones, the benchmarks, the fuzz targets) has it without another file.
#ifndef KINOBEX_TESTS_SUPPORT_HOST_LOOP_H
#define KINOBEX_TESTS_SUPPORT_HOST_LOOP_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kinobex.h"

namespace kbtest {

struct HostRun {
    std::vector<int32_t> results;  // of every call, in order
    bool video_ended = false;
    bool sound_ended = false;
    int requests = 0;  // halves asked for
    int calls() const { return int(results.size()); }
};

// How a host paces its calls of Streamer_Stream.
struct HostTiming {
    int max_calls = 20000;
    // Frames asked for in call n (from 0); unset: frames_per_call every time.
    int32_t frames_per_call = 1;
    std::function<int32_t(int call)> frames_for;
    // Once the last half was answered, the next one is asked for on every
    // request_every-th chance (1: at once), and only when half_played (if
    // set) says, from the run so far, that the device has played it. A host
    // that never asks does not wait for the sound either.
    int request_every = 1;
    std::function<bool(const HostRun& so_far)> half_played;
    bool asks_for_sound = true;
    // Stop at the last frame instead of waiting for the sound as well.
    bool until_last_frame = false;
    // Called before each call, and right after each half is asked for.
    std::function<void(int call)> before_call;
    std::function<void(int half)> on_request;
    // Called after each call with its result.
    std::function<void(int call, int32_t result)> after_call;
    // Asked after each call (after after_call): false ends the play there,
    // for a host that found what it was looking for.
    std::function<bool(int call)> go_on;
    StreamerWord words[3] = {0, 0, 0};  // frame_param_1..3
};

// The loop of one stream, a frame time at a time: before each call the next
// half (0, 1, 0, ...) is asked for once the last one was answered, then one
// call, until every channel given has ended (or the calls run out). step()
// is one frame time, for a host that plays two streams in turns; play() runs
// them all.
class HostLoop {
public:
    HostLoop(MovieStream* movie, VideoHandle* video, SoundHandle* sound, AlphaOverlay* overlay, HostTiming t)
        : movie_(movie), video_(video), sound_(sound), overlay_(overlay), t_(std::move(t)) {}

    bool done() const {
        if (stopped_ || run_.calls() >= t_.max_calls) return true;
        const bool video_left = video_ && !run_.video_ended;
        const bool sound_left = sound_ && t_.asks_for_sound && !t_.until_last_frame && !run_.sound_ended;
        return !video_left && !sound_left;
    }

    // One frame time; false (and no call) once the loop is done.
    bool step() {
        if (done()) return false;
        const int n = run_.calls();
        if (sound_ && t_.asks_for_sound && !run_.sound_ended && Streamer_GetSoundDecodeMode(sound_) == -1 &&
            ++chances_ % t_.request_every == 0 && (!t_.half_played || t_.half_played(run_))) {
            Streamer_SetSoundDecodeMode(sound_, next_half_);
            run_.requests += 1;
            if (t_.on_request) t_.on_request(next_half_);
            next_half_ ^= 1;
        }
        if (t_.before_call) t_.before_call(n);
        const int32_t frames = t_.frames_for ? t_.frames_for(n) : t_.frames_per_call;
        const int32_t r = Streamer_Stream(movie_, video_, sound_, overlay_, frames, t_.words[0], t_.words[1], t_.words[2]);
        run_.results.push_back(r);
        if (r == STREAMER_LAST_FRAME) run_.video_ended = true;
        if (r == STREAMER_SOUND_ENDED) run_.sound_ended = true;
        if (t_.after_call) t_.after_call(n, r);
        if (t_.go_on && !t_.go_on(n)) stopped_ = true;
        return true;
    }

    const HostRun& play() {
        while (step()) {
        }
        return run_;
    }
    const HostRun& run() const { return run_; }

private:
    MovieStream* movie_;
    VideoHandle* video_;
    SoundHandle* sound_;
    AlphaOverlay* overlay_;
    HostTiming t_;
    HostRun run_;
    int next_half_ = 0, chances_ = 0;
    bool stopped_ = false;
};

inline HostRun drive_host(MovieStream* movie, VideoHandle* video, SoundHandle* sound, AlphaOverlay* overlay,
                          const HostTiming& t) {
    return HostLoop(movie, video, sound, overlay, t).play();
}

// What a MovieHost opens and makes.
struct HostSetup {
    // The movie: Streamer_InitMovie of path, or `open` in its place (an open
    // from memory or through a reader) with the same buffer size.
    std::string path;
    std::function<int32_t(MovieStream** movie, int32_t buffer_size)> open;
    int32_t buffer_size = 1 << 20;
    bool video = true;
    int32_t width = 0, height = 0;  // 0: the movie's
    int32_t video_flags = 0;        // 0x20 extended, 0x10 double tables
    bool sound = true;
    // Streamer_InitSound's arguments after handle_out, in its order; channels 0: the movie's.
    struct SoundArgs {
        int32_t half_size = 256, out_per_in = 4, raw = 0, step_bytes = 64, channels = 0;
    } sound_args;
    uint8_t half_fill = 0;  // what the halves hold before the library writes them
    bool keep_sound = false;  // keep every half in playing order in `played`
};

// A host of one movie: opens it, makes the channels it is asked for (the
// sound with two half-buffers of its own) and shuts them all down again.
// status is the first call's result that was not 0; the handles made before
// it stay for the destructor.
class MovieHost {
public:
    explicit MovieHost(const HostSetup& s) : setup_(s) {
        hosts().push_back(this);
        status = s.open ? s.open(&movie, s.buffer_size)
                        : Streamer_InitMovie(&movie, nullptr, 0, s.path.c_str(), s.buffer_size);
        if (status != 0) return;
        if (s.video) {
            const int32_t w = s.width ? s.width : Movie_GetXSize(movie);
            const int32_t h = s.height ? s.height : Movie_GetYSize(movie);
            if ((status = Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, s.video_flags, 0, 0)) != 0) return;
            Streamer_MapVideo(video, 0, 0);
        }
        if (s.sound) {
            const HostSetup::SoundArgs& a = s.sound_args;
            const int32_t channels = a.channels ? a.channels : Movie_GetSoundChannels(movie);
            status = Streamer_InitSound(on_half_full, &sound, a.half_size, a.out_per_in, a.raw, a.step_bytes, channels);
            if (status != 0) return;
            for (int h = 0; h < 2; ++h) {
                halves[h].assign(size_t(std::max(a.half_size, 0)), s.half_fill);
                sound->channel->half_buffer[h] = halves[h].data();
            }
        }
    }
    ~MovieHost() {
        shut_down();
        hosts().erase(std::find(hosts().begin(), hosts().end(), this));
    }
    MovieHost(const MovieHost&) = delete;
    MovieHost& operator=(const MovieHost&) = delete;

    // Streamer_InitStreaming, or Streamer_ResetMovie to rewind; the primed
    // halves are the first sound played.
    void start(bool rewind = false) {
        if (rewind)
            Streamer_ResetMovie(movie, video, sound);
        else
            Streamer_InitStreaming(movie, video, sound);
        played.clear();
        if (sound && setup_.keep_sound)
            for (const std::vector<uint8_t>& h : halves) played.insert(played.end(), h.begin(), h.end());
    }
    // The loop over this host's handles, from the first frame time.
    HostLoop loop(const HostTiming& t, AlphaOverlay* overlay = nullptr) {
        return HostLoop(movie, video, sound, overlay, t);
    }
    HostRun play(const HostTiming& t, AlphaOverlay* overlay = nullptr) { return loop(t, overlay).play(); }

    void shut_down() {
        if (shut_) return;
        shut_ = true;
        if (sound) Streamer_ShutDownSound(sound);
        Streamer_ShutDownVideo(video);
        Streamer_ShutDownMovie(movie);
    }
    bool is_shut() const { return shut_; }

    // Callbacks for a sound handle no host made (each one a fault of the library).
    static int& stray_callbacks() {
        static int n = 0;
        return n;
    }

    int32_t status = -1;
    MovieStream* movie = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    std::vector<uint8_t> halves[2];
    std::vector<uint8_t> played;        // with keep_sound: the halves in playing order
    int answered = 0;                   // callbacks
    std::function<void(int half)> on_half;  // in the callback, decode_mode still naming the half

private:
    static std::vector<MovieHost*>& hosts() {
        static std::vector<MovieHost*> all;
        return all;
    }
    static void KINOBEX_CALL on_half_full(SoundHandle* handle) {
        for (MovieHost* h : hosts()) {
            if (h->sound != handle || h->shut_) continue;
            const int32_t mode = handle->channel->decode_mode;
            h->answered += 1;
            if (h->setup_.keep_sound && (mode == 0 || mode == 1))
                h->played.insert(h->played.end(), h->halves[mode].begin(), h->halves[mode].end());
            if (h->on_half) h->on_half(mode);
            return;
        }
        stray_callbacks() += 1;
    }

    HostSetup setup_;
    bool shut_ = false;
};

}  // namespace kbtest

#endif
