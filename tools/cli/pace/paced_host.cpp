#include "paced_host.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "shared/movie_open.h"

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
    bool sound_over = false;  // a call returned 33: the library's sound has ended
    int64_t late_left = 0;    // late frame times still to come (no calls)
    int64_t owed = 0;         // with catch_up: calls with frames 0 owed after them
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

namespace {

// The sound device's clock: it starts half 0 in the frame time that hands
// out the first frame and plays the halves back to back, out_rate bytes a
// second.
struct DeviceClock {
    double out_rate = 0, fps = 0;
    int32_t half_size = 0;
    const PacedHostRun* run = nullptr;  // its first_frame_tick starts the clock

    // The device has reached the start of half j by frame time n.
    bool reached(int64_t n, int64_t j) const {
        return double(n - run->first_frame_tick) * out_rate >= double(j) * double(half_size) * fps;
    }
    double bytes_a_frame_time() const { return out_rate / fps; }
};

// The request policy: one request pending at a time; half j is asked for
// while it holds stored sound or, once the library's sound lies behind the
// device, until the library says its sound has ended; none while the host
// is late. When a half falls due is the device's: by the clock, once the
// device has reached half j - 1; a waiting device, once it has played
// half j - 2 (refills).
class Requests {
public:
    Requests(const PacedHostOptions& o, Play& p, PacedHostRun& run, int64_t halves)
        : o_(o), p_(p), run_(run), halves_(halves) {}

    bool wanted(int64_t j) const { return o_.half_size > 0 && (j < halves_ || (p_.behind && !p_.sound_over)); }
    // Halves the host has still to ask for: the play ends once none are.
    bool left(int64_t playing) const { return o_.device_waits ? !refills_.empty() || wanted(playing) : wanted(next_); }

    // By the clock: the next half once the device has reached the one
    // before it; a half asked for only once the device has reached it (its
    // predecessor came late) is late already.
    void by_clock(int64_t n, const DeviceClock& clock, PacedTick& t) {
        if (p_.late_left == 0 && p_.pending < 0 && wanted(next_) && clock.reached(n, next_ - 1)) ask(next_++);
        if (p_.pending >= 0 && !counted && clock.reached(n, p_.pending)) {
            ++run_.late_halves;
            counted = t.half_late = true;
        }
    }
    // For a waiting device: the first half whose half-buffer it has played.
    void from_refills() {
        if (p_.late_left > 0 || p_.pending >= 0 || refills_.empty()) return;
        ask(refills_.front());
        refills_.pop_front();
    }
    // The waiting device has played half j through: its half-buffer takes half j + 2.
    void played(int64_t j) {
        if (wanted(j + 2)) refills_.push_back(j + 2);
    }

    // The pending half (or, with device_waits, the one waited for) is counted late.
    bool counted = false;

private:
    void ask(int64_t j) {
        p_.pending = j;
        p_.ready[j % 2] = false;
        counted = false;
        Streamer_SetSoundDecodeMode(p_.sound, int32_t(j % 2));
        if (j == o_.late_half) p_.late_left = p_.owed = o_.late_frames;
    }

    const PacedHostOptions& o_;
    Play& p_;
    PacedHostRun& run_;
    const int64_t halves_;  // halves of the stored sound
    int64_t next_ = 2;      // by the clock: the next half to ask for (0 and 1 come primed)
    std::deque<int64_t> refills_;
};

// The device that waits at a half not yet answered, playing silence, and
// goes on once it is there: one frame time of playing from where it stands.
struct WaitingDevice {
    int64_t playing = 0;  // the half it plays, in play order
    double played = 0;    // bytes of it played

    void play(const DeviceClock& clock, Play& p, Requests& requests, PacedHostRun& run, int32_t half_size,
              PacedTick& t) {
        double budget = clock.bytes_a_frame_time();
        while (budget > 0 && requests.wanted(playing)) {
            const int h = int(playing % 2);
            if (!p.ready[h]) {
                if (!requests.counted) ++run.late_halves, requests.counted = t.half_late = true;
                run.waited_seconds += budget / clock.out_rate;
                break;
            }
            const double step = std::min(budget, double(half_size) - played);
            budget -= step, played += step;
            if (played >= double(half_size) - 1e-6) {
                p.ready[h] = false;
                requests.played(playing);
                ++playing, played = 0, requests.counted = false;
            }
        }
    }
};

// The calls of one frame time, in the order of the sound rule: with
// catch_up the calls with frames 0 a late host owes, the frame's call (one
// frame, or the frames due), then zero_calls calls with frames 0; a late
// frame time makes none.
class Calls {
public:
    Calls(const PacedHostOptions& o, Play& p, PacedHostRun& run, MovieStream* movie, VideoHandle* video,
          std::vector<uint32_t>& surface, int32_t width, int32_t height)
        : o_(o), p_(p), run_(run), movie_(movie), video_(video), surface_(surface), width_(width), height_(height) {
        video_ended_ = run.total_frames <= 0;
    }

    // Frame time n's calls, into t (t.called false: the host was late).
    void frame_time(int64_t n, PacedTick& t) {
        if (p_.late_left > 0) {
            --p_.late_left;
            return;
        }
        for (int64_t z = 0; o_.catch_up && p_.owed > 0 && z <= p_.owed; ++z) call(0);
        p_.owed = 0;
        int32_t frames = 1;
        if (o_.frames_due && run_.first_frame_tick >= 0) {
            const int64_t due = std::min<int64_t>(run_.total_frames, n - run_.first_frame_tick + 1);
            frames = int32_t(std::max<int64_t>(due - t.before, 1));
        }
        if (o_.frames_due && video_ended_) frames = 0;
        t.result = call(frames);
        if (t.result == STREAMER_LAST_FRAME) video_ended_ = true;
        t.called = true;
        t.after = Movie_GetCurrentFrame(movie_);
        StreamerLateReason frame_reason = STREAMER_LATE_NONE;
        // Asked before the calls with frames 0, which may hand out none either.
        if (t.after == t.before) Streamer_GetLateReasons(movie_, &frame_reason, nullptr);
        t.frame_reason = frame_reason;
        for (int z = 0; z < o_.zero_calls; ++z) call(0);
        Streamer_GetLateReasons(movie_, nullptr, &t.sound_reason);
        if (run_.first_frame_tick < 0 && t.after > t.before) {
            run_.first_frame_tick = n;
        } else if (run_.first_frame_tick >= 0 && t.before < run_.total_frames && t.after == t.before) {
            ++run_.frame_misses;
            ++run_.miss_reasons[t.frame_reason];
            t.missed = true;
        }
    }

private:
    StreamerStatus call(int32_t frames) {
        const StreamerStatus r = Streamer_Stream(movie_, video_, p_.sound, nullptr, frames, intptr_t(surface_.data()),
                                                 intptr_t(width_) * 4, height_);
        if (r == STREAMER_SOUND_ENDED) ++run_.ended_answers, p_.sound_over = true;
        return r;
    }

    const PacedHostOptions& o_;
    Play& p_;
    PacedHostRun& run_;
    MovieStream* movie_;
    VideoHandle* video_;
    std::vector<uint32_t>& surface_;
    int32_t width_, height_;
    bool video_ended_ = false;  // result 30: the last frame is out
};

}  // namespace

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

    const DeviceClock clock{out_rate, fps, o_.half_size, &run};
    Requests requests(o_, p, run, sound ? (o_.sound_out_bytes + o_.half_size - 1) / o_.half_size : 0);
    WaitingDevice waiting;
    Calls calls(o_, p, run, movie, video, surface, w, h);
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
            if (n > run.first_frame_tick) waiting.play(clock, p, requests, run, o_.half_size, t);
            requests.from_refills();
        } else if (run.first_frame_tick >= 0 && sound) {
            requests.by_clock(n, clock, t);
        }
        t.pending = p.pending;
        t.before = t.after = Movie_GetCurrentFrame(movie);
        if (p.late_left == 0 && t.before >= run.total_frames && p.pending < 0 && !requests.left(waiting.playing)) {
            run.finished = true;
            break;
        }
        calls.frame_time(n, t);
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
