#include "paced_host.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "movie_open.h"

namespace kbcli {
namespace {

// The play the callback belongs to: the library calls back with the sound
// handle alone.
struct Play {
    PacedHost* host = nullptr;
    SoundHandle* sound = nullptr;
    std::vector<uint8_t> halves[2];
    int64_t tick = 0;
    int64_t pending = -1;  // the half requested and not yet answered
    bool ready[2] = {true, true};  // the half-buffer holds an answer (or its priming) not yet played
    bool behind = false;   // an answer was not the sound of its place
    PacedHostRun* run = nullptr;
};
Play* g_play = nullptr;

}  // namespace

void KINOBEX_CALL PacedHost::on_half_full(SoundHandle* handle) {
    Play* p = g_play;
    if (!p || handle != p->sound) return;
    const int32_t half = handle->channel->decode_mode;
    PacedAnswer a;
    a.tick = p->tick;
    a.buffer = half;
    if (p->pending < 0 || half != int32_t(p->pending % 2)) {
        ++p->run->unasked_answers;
    } else {
        a.half = p->pending;
        ++p->run->answered;
        p->pending = -1;
    }
    if (half == 0 || half == 1) {
        p->ready[half] = true;
        a.bytes = p->halves[half].data();
        a.size = int32_t(p->halves[half].size());
    }
    if (p->host->on_answer && p->host->on_answer(a)) p->behind = true;
}

PacedHostRun PacedHost::play() {
    PacedHostRun run;
    MovieStream* movie = nullptr;
    const int32_t buffer = int32_t(std::min<int64_t>(o_.buffer, INT32_MAX));
    run.open_status = o_.open ? o_.open(buffer, &movie) : open_movie(o_.path, buffer, &movie).status;
    if (run.open_status != STREAMER_OK) {
        run.failure = "the library does not open the movie";
        return run;
    }
    const int32_t w = o_.pictures ? Movie_GetXSize(movie) : 0, h = o_.pictures ? Movie_GetYSize(movie) : 0;
    const double fps = Movie_GetFrameRate(movie);
    const int32_t stored = Movie_GetSoundChannels(movie);
    const double frame_bytes =
        o_.raw ? double(stored) * (Movie_GetSoundPrecision(movie) > 8 ? 2 : 1) : 2.0 * std::min(stored, 2);
    const double out_rate = o_.out_rate > 0 ? o_.out_rate : double(Movie_GetSoundRate(movie)) * frame_bytes;
    std::vector<uint32_t> surface(size_t(w) * size_t(h));
    VideoHandle* video = nullptr;
    Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video, 0, 0);

    Play p;
    p.host = this;
    p.run = &run;
    const bool sound = o_.half_size > 0;
    if (sound && Streamer_InitSound(&PacedHost::on_half_full, &p.sound, o_.half_size, o_.out_per_in, o_.raw,
                                    o_.decode_bytes_max, o_.channels) != STREAMER_OK) {
        p.sound = nullptr;
        run.sound_refused = true;
        run.failure = "the library refuses the sound channel";
        Streamer_ShutDownVideo(video);
        Streamer_ShutDownMovie(movie);
        return run;
    }
    if (p.sound) {
        p.halves[0].assign(size_t(o_.half_size), o_.half_fill);
        p.halves[1].assign(size_t(o_.half_size), o_.half_fill);
        p.sound->channel->half_buffer[0] = p.halves[0].data();
        p.sound->channel->half_buffer[1] = p.halves[1].data();
    }
    Play* const outer = g_play;
    g_play = &p;

    // The decoder states run on from movie to movie: every play starts from
    // those of a freshly loaded library, so that plays compare with each
    // other and with a decode of the stored sound from its start.
    Streamer_ResetSoundDecoders();
    Streamer_InitStreaming(movie, video, p.sound);
    if (p.sound && on_primed && on_primed(p.halves[0].data(), p.halves[1].data(), o_.half_size)) p.behind = true;
    run.total_frames = Movie_GetTotalFrames(movie);
    const int64_t halves = sound ? (o_.sound_out_bytes + o_.half_size - 1) / o_.half_size : 0;
    bool ended = false;  // a request was answered with result 33
    // Half j is to be requested: it holds stored sound or, once the library's
    // sound is behind the device, until the library says it has ended.
    auto to_request = [&](int64_t j) { return sound && (j < halves || (p.behind && !ended)); };
    // The device has reached the start of half j by frame time n.
    auto reached = [&](int64_t n, int64_t j) {
        return double(n - run.first_frame_tick) * out_rate >= double(j) * double(o_.half_size) * fps;
    };
    StreamerStatus last = STREAMER_OK;
    auto call = [&](int32_t frames) {
        last = Streamer_Stream(movie, video, p.sound, nullptr, frames, intptr_t(surface.data()), intptr_t(w) * 4, h);
        if (last == STREAMER_SOUND_ENDED) ++run.ended_answers, ended = true;
        return last;
    };

    int64_t next = 2, late_left = 0, owed = 0;
    bool counted = false;  // the pending half (or, with device_waits, the one waited for) is counted late
    auto request = [&](int64_t j) {
        p.pending = j;
        p.ready[j % 2] = false;
        counted = false;
        Streamer_SetSoundDecodeMode(p.sound, int32_t(j % 2));
        if (j == o_.late_half) late_left = owed = o_.late_frames;
    };
    // A waiting device: one frame time of playing from where it stands.
    int64_t playing = 0;  // the half it plays, in play order
    double played = 0;    // bytes of it played
    std::deque<int64_t> refills;
    auto play_device = [&](PacedTick& t) {
        double budget = out_rate / fps;
        while (budget > 0 && to_request(playing)) {
            const int h = int(playing % 2);
            if (!p.ready[h]) {
                if (!counted) ++run.late_halves, counted = t.half_late = true;
                run.waited_seconds += budget / out_rate;
                break;
            }
            const double step = std::min(budget, double(o_.half_size) - played);
            budget -= step, played += step;
            if (played >= double(o_.half_size) - 1e-6) {
                p.ready[h] = false;
                if (to_request(playing + 2)) refills.push_back(playing + 2);
                ++playing, played = 0, counted = false;
            }
        }
    };
    bool video_ended = run.total_frames <= 0;  // result 30: the last frame is out
    for (int64_t n = 0;; ++n) {
        p.tick = n;
        if (o_.tick_limit >= 0 && n >= o_.tick_limit) {
            run.failure = "the play did not end within its frame times";
            break;
        }
        if (run.first_frame_tick < 0 && o_.start_limit >= 0 && n > o_.start_limit) {
            run.failure = "no frame came";
            break;
        }
        PacedTick t;
        t.tick = n;
        t.movie = movie;
        t.sound = p.sound;
        if (run.first_frame_tick >= 0 && sound && o_.device_waits) {
            if (n > run.first_frame_tick) play_device(t);
            if (late_left == 0 && p.pending < 0 && !refills.empty()) request(refills.front()), refills.pop_front();
        } else if (run.first_frame_tick >= 0 && sound) {
            if (late_left == 0 && p.pending < 0 && to_request(next) && reached(n, next - 1)) request(next++);
            // After the request: a half asked for only once the device has
            // reached it (its predecessor came late) is late already.
            if (p.pending >= 0 && !counted && reached(n, p.pending)) {
                ++run.late_halves;
                counted = t.half_late = true;
            }
        }
        t.pending = p.pending;
        t.before = t.after = Movie_GetCurrentFrame(movie);
        if (late_left > 0) {
            --late_left;
        } else {
            const bool requests_left = o_.device_waits ? !refills.empty() || to_request(playing) : to_request(next);
            if (t.before >= run.total_frames && p.pending < 0 && !requests_left) {
                run.finished = true;
                break;
            }
            for (int64_t z = 0; o_.catch_up && owed > 0 && z <= owed; ++z) call(0);
            owed = 0;
            int32_t frames = 1;
            if (o_.frames_due && run.first_frame_tick >= 0) {
                const int64_t due = std::min<int64_t>(run.total_frames, n - run.first_frame_tick + 1);
                frames = int32_t(std::max<int64_t>(due - t.before, 1));
            }
            if (o_.frames_due && video_ended) frames = 0;
            t.result = call(frames);
            if (t.result == STREAMER_LAST_FRAME) video_ended = true;
            t.called = true;
            t.after = Movie_GetCurrentFrame(movie);
            StreamerLateReason frame_reason = STREAMER_LATE_NONE;
            // Asked before the calls with frames 0, which may hand out none either.
            if (t.after == t.before) Streamer_GetLateReasons(movie, &frame_reason, nullptr);
            t.frame_reason = frame_reason;
            for (int z = 0; z < o_.zero_calls; ++z) call(0);
            Streamer_GetLateReasons(movie, nullptr, &t.sound_reason);
            if (run.first_frame_tick < 0 && t.after > t.before) {
                run.first_frame_tick = n;
            } else if (run.first_frame_tick >= 0 && t.before < run.total_frames && t.after == t.before) {
                ++run.frame_misses;
                ++run.miss_reasons[t.frame_reason];
                t.missed = true;
            }
        }
        run.ticks = n + 1;
        if (on_tick && !on_tick(t)) {
            run.stopped = true;
            break;
        }
    }
    run.frames = Movie_GetCurrentFrame(movie);
    g_play = outer;
    if (p.sound) Streamer_ShutDownSound(p.sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
    return run;
}

}  // namespace kbcli
