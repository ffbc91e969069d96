#include "pace_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cli_common.h"
#include "inspect.h"
#include "kinobex.h"
#include "movie/movie_format.h"
#include "movie/movie_stream.h"
#include "movie_open.h"
#include "sound/adpcm.h"

namespace kbcli {
namespace {

constexpr int64_t kBufferStep = kAlignment;  // the file's read alignment
constexpr int64_t kMaxHalf = int64_t(1) << 30;
constexpr int64_t kSteadySteps = kPaceCheckedAbove / kBufferStep;

// Halves of whole chunks last at least this many frame times; halves that
// cannot follow chunk ends about kLooseHalfFrames (more with two frames a
// chunk, whose halves can hold two chunk ends).
constexpr double kChunkHalfFrames = 2.0;
constexpr double kLooseHalfFrames = 3.0;
constexpr double kLooseHalfFramesTwoFrameChunks = 4.0;

// A 64-bit digest of a half, so that the reference sound is kept as one word
// a half however long the movie is.
uint64_t digest(const uint8_t* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

bool uniform_chunk_sound(const MovieInfo& info, int64_t& per_chunk) {
    per_chunk = info.chunks.empty() ? 0 : info.chunks.front().sound_size;
    if (per_chunk <= 0) return false;
    for (size_t i = 0; i + 1 < info.chunks.size(); ++i)
        if (info.chunks[i].sound_size != per_chunk) return false;
    return info.chunks.back().sound_size <= per_chunk;
}

// The decoders' states run on from movie to movie; every play here starts
// from the state a freshly loaded library has, so that plays compare.
struct AdpcmStates {
    AdpcmState mono, first, second;
    static AdpcmStates save() { return {*adpcm_mono_state(), *adpcm_stereo_state(0), *adpcm_stereo_state(1)}; }
    void restore() const {
        *adpcm_mono_state() = mono;
        *adpcm_stereo_state(0) = first;
        *adpcm_stereo_state(1) = second;
    }
    static void clear() { AdpcmStates{}.restore(); }
};

// The library, a movie file and the two channels, shared by every play: the
// video channel has no picture size, so the decoder drops each frame at once.
class Simulator {
public:
    Simulator(const MovieInfo& info, const PaceHost& host) : info_(info), host_(host) {
        saved_ = AdpcmStates::save();
        if (Streamer_InitVideo(&video_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) != STREAMER_OK) {
            setup_failure_ = "no video channel";
            return;
        }
        Streamer_MapVideo(video_, 0, 0);
        if (host.sound) {
            if (Streamer_InitSound(&Simulator::on_half_full, &sound_, host.half_size, host.out_per_in,
                                   host.raw ? 1 : 0, host.decode_bytes_max, host.channels) != STREAMER_OK) {
                sound_ = nullptr;
                setup_failure_ = "no sound channel";
                return;
            }
            halves_[0].assign(size_t(host.half_size), 0);
            halves_[1].assign(size_t(host.half_size), 0);
            sound_->channel->half_buffer[0] = halves_[0].data();
            sound_->channel->half_buffer[1] = halves_[1].data();
        }
        g_sim = this;
    }
    ~Simulator() {
        if (sound_) Streamer_ShutDownSound(sound_);
        Streamer_ShutDownVideo(video_);
        saved_.restore();
        g_sim = nullptr;
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& setup_failure() const { return setup_failure_; }

    // The sound unpaced, as a digest per half: the whole movie in the buffer
    // and as many calls with frames 0 as each half takes.
    bool make_reference(int64_t whole_buffer) {
        reference_.clear();
        if (!sound_) return true;
        MovieStream* movie = open(whole_buffer);
        if (!movie) return false;
        AdpcmStates::clear();
        Streamer_InitStreaming(movie, video_, sound_);
        reference_.push_back(digest(halves_[0].data(), halves_[0].size()));
        reference_.push_back(digest(halves_[1].data(), halves_[1].size()));
        const int64_t max_calls = int64_t(info_.chunks.size()) + host_.half_size + 16;
        bool ok = true;
        for (int64_t j = 2; ok && holds_sound(j); ++j) {
            answered_ = false;
            Streamer_SetSoundDecodeMode(sound_, int32_t(j % 2));
            for (int64_t c = 0; !answered_ && c < max_calls; ++c) Streamer_Stream(movie, video_, sound_, nullptr, 0, 0, 0, 0);
            ok = answered_;
            if (ok) reference_.push_back(answer_digest_);
        }
        Streamer_ShutDownMovie(movie);
        if (!ok) setup_failure_ = "the sound cannot be decoded even unpaced";
        return ok;
    }

    PaceRun play(int64_t buffer_size) {
        PaceRun run;
        MovieStream* movie = open(buffer_size);
        if (!movie) {
            run.failure = format("the library does not open the movie with a buffer of %lld bytes",
                                 (long long)buffer_size);
            return run;
        }
        AdpcmStates::clear();
        Streamer_InitStreaming(movie, video_, sound_);
        run.kept = paced_loop(movie, run);
        Streamer_ShutDownMovie(movie);
        return run;
    }

    // Plays to the end whatever comes late, one sample a frame time.
    void trace(int64_t buffer_size, PaceTrace& t) {
        MovieStream* movie = open(buffer_size);
        if (!movie) {
            t.failure = format("the library does not open the movie with a buffer of %lld bytes",
                               (long long)buffer_size);
            return;
        }
        AdpcmStates::clear();
        Streamer_InitStreaming(movie, video_, sound_);
        t.simulated = true;
        traced_loop(movie, t);
        Streamer_ShutDownMovie(movie);
    }

private:
    // Bytes read and still needed: from the file position of the consumer
    // furthest behind (the video cursor, the sound's next input byte) up to
    // where the reads have come.
    static int64_t buffer_fill(const MovieStream* m, const SoundHandle* sound) {
        const MovieHeader& h = m->header;
        if (h.last_chunk < 0) return 0;
        const int64_t read = int64_t(h.catalogue_offset) - m->bytes_to_read;
        int64_t oldest = read;
        auto in_file = [&](int32_t chunk, BufPos chunk_ptr, BufPos pos) {
            if (chunk < 0 || chunk > h.last_chunk) return;
            oldest = std::min<int64_t>(oldest, int64_t(h.catalogue[chunk].offset) + (pos - chunk_ptr));
        };
        if (!m->video_ended) in_file(m->video_chunk, m->video_chunk_ptr, m->video_pos);
        if (sound && sound->channel && sound->channel->in_ptr && m->sound_chunk != kNoChannel)
            in_file(m->sound_chunk, m->sound_chunk_ptr, BufPos(sound->channel->in_ptr - m->buffer));
        return std::max<int64_t>(0, read - oldest);
    }

    void traced_loop(MovieStream* movie, PaceTrace& t) {
        const int64_t total = Movie_GetTotalFrames(movie);
        const int64_t start_limit = int64_t(info_.file_size) / kBlockSize + 8;
        // Every frame time that is not late hands out a frame, answers a half
        // or reads a block: a play in which nothing moves for longer than
        // reading the whole file takes has stalled.
        const int64_t stall_limit = start_limit;
        int64_t moved = 0, read_left = -1;
        int64_t start = -1, next = 2, pending = -1;
        bool pending_marked_late = false;
        for (int64_t n = 0;; ++n) {
            if (start < 0 && n > start_limit) {
                t.failure = format("no frame after %lld frame times", (long long)n);
                return;
            }
            if (n - moved > stall_limit) {
                t.failure = format("stalled after %s: nothing was read or handed out for %lld frame times",
                                   count_of(Movie_GetCurrentFrame(movie), "frame").c_str(), (long long)(n - moved));
                return;
            }
            PaceSample sample;
            sample.tick = n;
            if (start >= 0 && sound_) {
                if (pending >= 0 && !pending_marked_late && device_reached(n, start, pending)) {
                    sample.late_half = pending_marked_late = true;
                    ++t.late_halves;
                }
                if (pending < 0 && holds_sound(next) && device_reached(n, start, next - 1)) {
                    pending = next++;
                    pending_marked_late = false;
                    Streamer_SetSoundDecodeMode(sound_, int32_t(pending % 2));
                }
            }
            const bool video_done = Movie_GetCurrentFrame(movie) >= total;
            if (video_done && pending < 0 && !(sound_ && holds_sound(next))) return;

            const int32_t before = Movie_GetCurrentFrame(movie);
            answered_ = false;
            Streamer_Stream(movie, video_, sound_, nullptr, 1, 0, 0, 0);
            const int32_t after = Movie_GetCurrentFrame(movie);
            if (answered_) {
                if (pending < 0 || size_t(pending) >= reference_.size() || answer_digest_ != reference_[size_t(pending)]) {
                    sample.silent_half = true;
                    ++t.silent_halves;
                }
                pending = -1;
            }
            if (after != before || answered_ || movie->bytes_to_read != read_left) moved = n;
            read_left = movie->bytes_to_read;
            if (start < 0 && after > before) start = t.first_frame_tick = n;
            if (start >= 0 && !video_done && after == before && n > start) {
                sample.late_frame = true;
                ++t.late_frames;
            }
            sample.frame = after;
            sample.fill = buffer_fill(movie, sound_);
            t.samples.push_back(sample);
        }
    }

    static void KINOBEX_CALL on_half_full(SoundHandle* handle) {
        Simulator* s = g_sim;
        if (!s || handle != s->sound_) return;
        const int32_t half = handle->channel->decode_mode;
        if (half == 0 || half == 1) s->answer_digest_ = digest(s->halves_[half].data(), s->halves_[half].size());
        s->answered_half_ = half;
        s->answered_ = true;
    }

    MovieStream* open(int64_t buffer_size) {
        MovieStream* movie = nullptr;
        const int32_t size = int32_t(std::min<int64_t>(buffer_size, INT32_MAX));
        if (open_movie(info_.path, size, &movie).status != STREAMER_OK) return nullptr;
        return movie;
    }

    // Half j holds some of the stored sound (halves 0 and 1 come primed).
    bool holds_sound(int64_t j) const { return j * int64_t(host_.half_size) < host_.sound_out_bytes; }

    // The device, started at frame time `start`, has reached the start of half j by frame time n.
    bool device_reached(int64_t n, int64_t start, int64_t j) const {
        return double(n - start) * host_.out_rate >= double(j) * double(host_.half_size) * host_.fps;
    }

    bool paced_loop(MovieStream* movie, PaceRun& run) {
        const int64_t total = Movie_GetTotalFrames(movie);
        // Frame times to wait for the first frame: long enough to read the file.
        const int64_t start_limit = int64_t(info_.file_size) / kBlockSize + 8;
        int64_t start = -1;
        int64_t next = 2;     // the next half to request
        int64_t pending = -1; // the half requested and not yet answered
        for (int64_t n = 0;; ++n) {
            if (start < 0 && n > start_limit) {
                run.failure = format("no frame after %lld frame times", (long long)n);
                return false;
            }
            if (start >= 0 && sound_) {
                if (pending >= 0 && device_reached(n, start, pending)) {
                    run.failure = format("sound half %lld was not ready when the device needed it (frame time %lld)",
                                         (long long)pending, (long long)n);
                    return false;
                }
                if (pending < 0 && holds_sound(next) && device_reached(n, start, next - 1)) {
                    pending = next++;
                    Streamer_SetSoundDecodeMode(sound_, int32_t(pending % 2));
                }
            }
            const bool video_done = Movie_GetCurrentFrame(movie) >= total;
            if (video_done && pending < 0 && !(sound_ && holds_sound(next))) return true;

            const int32_t before = Movie_GetCurrentFrame(movie);
            answered_ = false;
            const StreamerStatus r = Streamer_Stream(movie, video_, sound_, nullptr, 1, 0, 0, 0);
            const int32_t after = Movie_GetCurrentFrame(movie);
            if (r == STREAMER_SOUND_ENDED) {
                run.failure = format("a sound half was answered as past the end of the sound (frame time %lld)",
                                     (long long)n);
                return false;
            }
            if (answered_ && !answer_ok(pending, run, n)) return false;
            if (answered_) pending = -1;
            if (start < 0 && after > before) start = run.first_frame_tick = n;
            if (start < 0 || video_done) continue;
            if (after != before + 1) {
                run.failure = r == STREAMER_NO_FRAME_READY
                                  ? format("frame %d was not ready in its frame time (result 29 at frame time %lld)",
                                           before, (long long)n)
                                  : format("frame time %lld handed out %d frames", (long long)n, after - before);
                return false;
            }
        }
    }

    bool answer_ok(int64_t pending, PaceRun& run, int64_t n) {
        if (pending < 0 || answered_half_ != int32_t(pending % 2)) {
            run.failure = format("a sound half was answered unasked (frame time %lld)", (long long)n);
            return false;
        }
        if (size_t(pending) >= reference_.size() || answer_digest_ != reference_[size_t(pending)]) {
            run.failure = format("sound half %lld was answered with silence (its sound was not in the buffer at frame "
                                 "time %lld)",
                                 (long long)pending, (long long)n);
            return false;
        }
        return true;
    }

    static inline Simulator* g_sim = nullptr;
    const MovieInfo& info_;
    PaceHost host_;
    AdpcmStates saved_{};
    std::string setup_failure_;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    std::vector<uint8_t> halves_[2];
    std::vector<uint64_t> reference_;  // digest of each half of the unpaced sound
    bool answered_ = false;
    int32_t answered_half_ = -1;
    uint64_t answer_digest_ = 0;
};

int64_t round_up(int64_t v, int64_t step) { return (v + step - 1) / step * step; }

}  // namespace

PaceHost pace_host(const MovieInfo& info) {
    PaceHost host;
    host.fps = info.frame_rate;
    const int stored = info.sound_channels;
    host.sound = info.sound_bytes > 0 && info.sound_rate > 0 && stored > 0 && info.frame_rate > 0;
    if (!host.sound) return host;
    host.raw = !info.adpcm;
    host.channels = stored;
    host.out_per_in = host.raw ? 1 : 4;
    // Bytes of one sample frame as the device plays it.
    const int64_t frame_bytes = host.raw ? int64_t(stored) * (info.sound_precision > 8 ? 2 : 1)
                                         : 2 * int64_t(std::min(stored, 2));
    host.out_rate = double(info.sound_rate) * double(frame_bytes);
    host.sound_out_bytes = info.sound_output_bytes();
    // A half holds whole input bytes and whole sample frames.
    const int64_t unit = std::max<int64_t>(host.out_per_in, frame_bytes);

    int64_t per_chunk = 0;
    int64_t half = 0;
    if (uniform_chunk_sound(info, per_chunk)) {
        const double chunk_frames = double(per_chunk * host.out_per_in) * host.fps / host.out_rate;
        const int64_t chunks = std::max<int64_t>(1, int64_t(std::ceil(kChunkHalfFrames / chunk_frames - 1e-9)));
        half = chunks * per_chunk * host.out_per_in;
        host.whole_chunks = true;
    } else {
        const double frames = info.frames_per_chunk == 2 ? kLooseHalfFramesTwoFrameChunks : kLooseHalfFrames;
        half = int64_t(frames * host.out_rate / host.fps) / unit * unit;
    }
    half = std::min<int64_t>(std::max(half, unit), kMaxHalf / unit * unit);
    host.half_size = int32_t(half);
    host.decode_bytes_max = int32_t(half / host.out_per_in);
    return host;
}

PaceResult find_pace_buffer(const MovieInfo& info) {
    PaceResult result;
    result.host = pace_host(info);
    if (info.chunks.empty() || !(info.frame_rate > 0)) {
        result.failure = "the movie has no chunks or no frame rate";
        return result;
    }
    Simulator sim(info, result.host);
    const int64_t whole = round_up(std::max<int64_t>(info.whole_buffer, kBufferStep), kBufferStep);
    if (!sim.setup_failure().empty() || !sim.make_reference(whole)) {
        result.failure = sim.setup_failure();
        return result;
    }
    result.simulated = true;
    // Steps of 2048 bytes: size 0 keeps no pace; the whole movie is the top.
    const int64_t top_steps = std::min<int64_t>(whole, int64_t(INT32_MAX) / kBufferStep * kBufferStep) / kBufferStep;
    int64_t lo = 0, hi = top_steps;
    PaceRun top = sim.play(hi * kBufferStep);
    ++result.runs;
    if (!top.kept) {
        result.failure = top.failure;
        return result;
    }
    int64_t first_tick = top.first_frame_tick;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const PaceRun r = sim.play(mid * kBufferStep);
        ++result.runs;
        if (r.kept) {
            hi = mid;
            first_tick = r.first_frame_tick;
        } else {
            lo = mid;
        }
    }
    // Keeping pace is not monotonic in the buffer size: where the
    // compactions fall moves with it, and a size a little above one that
    // keeps pace can fall behind. Name a size from which the next
    // kSteadySteps sizes keep pace as well.
    int64_t found = hi;
    for (int64_t k = 1; k <= kSteadySteps && found + k < top_steps;) {
        const PaceRun r = sim.play((found + k) * kBufferStep);
        ++result.runs;
        if (!r.kept) {
            found += k + 1;  // the next candidate; k 0 checks it first
            k = 0;
            continue;
        }
        if (k == 0) first_tick = r.first_frame_tick;
        ++k;
    }
    if (found >= top_steps) {
        found = top_steps;
        first_tick = top.first_frame_tick;
    }
    result.kept = true;
    result.buffer = found * kBufferStep;
    result.first_search_buffer = hi * kBufferStep;
    result.first_frame_tick = first_tick;
    return result;
}

PaceTrace trace_pace(const MovieInfo& info, int64_t buffer) {
    PaceTrace t;
    t.buffer = buffer;
    if (info.chunks.empty() || !(info.frame_rate > 0)) {
        t.failure = "the movie has no chunks or no frame rate";
        return t;
    }
    Simulator sim(info, pace_host(info));
    const int64_t whole = round_up(std::max<int64_t>(info.whole_buffer, kBufferStep), kBufferStep);
    if (!sim.setup_failure().empty() || !sim.make_reference(whole)) {
        t.failure = sim.setup_failure();
        return t;
    }
    sim.trace(buffer, t);
    return t;
}

}  // namespace kbcli
