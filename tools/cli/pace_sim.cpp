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
#include "paced_host.h"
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
        PacedHost host(host_options(buffer_size));
        host.on_answer = [&](const PacedAnswer& a) {
            const bool placed = in_place(a);
            if (!run.failure.empty()) return !placed;
            if (a.half < 0)
                run.failure = format("a sound half was answered unasked (frame time %lld)", (long long)a.tick);
            else if (!placed)
                run.failure = format("sound half %lld was answered with silence (its sound was not in the buffer at "
                                     "frame time %lld)",
                                     (long long)a.half, (long long)a.tick);
            return !placed;
        };
        host.on_tick = [&](const PacedTick& t) {
            if (!run.failure.empty()) return false;
            if (t.half_late)
                run.failure = format("sound half %lld was not ready when the device needed it (frame time %lld)",
                                     (long long)t.pending, (long long)t.tick);
            else if (t.result == STREAMER_SOUND_ENDED)
                run.failure = format("a sound half was answered as past the end of the sound (frame time %lld)",
                                     (long long)t.tick);
            else if (t.missed)
                run.failure = format("frame %d was not ready in its frame time (result 29 at frame time %lld)",
                                     t.before, (long long)t.tick);
            return run.failure.empty();
        };
        const PacedHostRun r = host.play();
        if (r.open_status != STREAMER_OK) {
            run.failure = start_failure(r, buffer_size);
            return run;
        }
        run.first_frame_tick = r.first_frame_tick;
        if (run.failure.empty()) run.failure = start_failure(r, buffer_size);
        if (run.failure.empty() && !r.finished) run.failure = r.failure;
        run.kept = run.failure.empty() && r.finished;
        return run;
    }

    // Plays to the end whatever comes late, one sample a frame time. A half
    // answered with other bytes than its own sound leaves the library's sound
    // behind the device: the host requests on until the sound has ended, so
    // that the sound's cursor does not keep the buffer from moving on.
    void trace(int64_t buffer_size, PaceTrace& t) {
        PacedHost host(host_options(buffer_size));
        // Every frame time that is not late hands out a frame, answers a half
        // or reads a block: a play in which nothing moves for longer than
        // reading the whole file takes has stalled.
        const int64_t stall_limit = start_limit();
        int64_t moved = 0, read_left = -1;
        PaceSample answer;  // the answers of the frame time being played
        host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t size) {
            for (int h = 0; h < 2; ++h)
                if (size_t(h) < reference_.size() && digest(h ? half1 : half0, size_t(size)) != reference_[size_t(h)])
                    ++t.unprimed_halves;
            return t.unprimed_halves > 0;
        };
        host.on_answer = [&](const PacedAnswer& a) {
            const bool placed = in_place(a);
            if (placed || a.half < 0 || size_t(a.half) >= reference_.size()) return !placed;
            if (std::all_of(a.bytes, a.bytes + a.size, [](uint8_t b) { return b == 0; })) {
                answer.silent_half = true;
                ++t.silent_halves;
            } else {
                answer.misplaced_half = true;
                ++t.misplaced_halves;
            }
            return true;
        };
        host.on_tick = [&](const PacedTick& k) {
            PaceSample sample = answer;
            answer = PaceSample{};
            sample.tick = k.tick;
            sample.frame = k.after;
            sample.late_frame = k.missed;
            sample.late_half = k.half_late;
            sample.fill = buffer_fill(k.movie, k.sound);
            t.late_frames += k.missed;
            t.late_halves += k.half_late;
            t.samples.push_back(sample);
            if (k.after != k.before || sample.silent_half || sample.misplaced_half ||
                k.movie->bytes_to_read != read_left)
                moved = k.tick;
            read_left = k.movie->bytes_to_read;
            if (k.tick - moved > stall_limit) {
                t.failure = format("stalled after %s: nothing was read or handed out for %lld frame times",
                                   count_of(k.after, "frame").c_str(), (long long)(k.tick - moved));
                return false;
            }
            return true;
        };
        const PacedHostRun r = host.play();
        if (r.open_status != STREAMER_OK) {
            t.failure = start_failure(r, buffer_size);
            return;
        }
        t.simulated = true;
        t.first_frame_tick = r.first_frame_tick;
        if (t.failure.empty()) t.failure = start_failure(r, buffer_size);
    }

private:
    PacedHostOptions host_options(int64_t buffer_size) const {
        PacedHostOptions o;
        o.path = info_.path;
        o.buffer = buffer_size;
        if (host_.sound) {
            o.half_size = host_.half_size;
            o.out_per_in = host_.out_per_in;
            o.raw = host_.raw ? 1 : 0;
            o.decode_bytes_max = host_.decode_bytes_max;
            o.channels = host_.channels;
            o.sound_out_bytes = host_.sound_out_bytes;
        }
        o.start_limit = start_limit();
        return o;
    }

    // Why a play never got going (the open refused, or no first frame), or
    // nothing when it did.
    std::string start_failure(const PacedHostRun& r, int64_t buffer_size) const {
        if (r.open_status != STREAMER_OK)
            return format("the library does not open the movie with a buffer of %lld bytes", (long long)buffer_size);
        if (r.first_frame_tick < 0) return format("no frame after %lld frame times", (long long)(start_limit() + 1));
        return "";
    }

    // Frame times to wait for the first frame: long enough to read the file.
    int64_t start_limit() const { return int64_t(info_.file_size) / kBlockSize + 8; }

    // The answer holds the movie's sound of its half.
    bool in_place(const PacedAnswer& a) const {
        return a.half >= 0 && size_t(a.half) < reference_.size() && a.bytes &&
               digest(a.bytes, size_t(a.size)) == reference_[size_t(a.half)];
    }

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

    static void KINOBEX_CALL on_half_full(SoundHandle* handle) {
        Simulator* s = g_sim;
        if (!s || handle != s->sound_) return;
        const int32_t half = handle->channel->decode_mode;
        if (half == 0 || half == 1) s->answer_digest_ = digest(s->halves_[half].data(), s->halves_[half].size());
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
