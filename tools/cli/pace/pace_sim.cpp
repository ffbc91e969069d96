#include "pace_sim.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kinobex.h"
#include "kinobex_ext.h"
#include "late_words.h"
#include "movie/movie_format.h"
#include "paced_host.h"
#include "shared/cli_common.h"
#include "shared/inspect.h"
#include "shared/movie_open.h"

namespace kbcli {
namespace {

constexpr int64_t kBufferStep = kAlignment;  // the file's read alignment
constexpr int64_t kMaxHalf = int64_t(1) << 30;
constexpr int64_t kSteadySteps = kPaceCheckedAbove / kBufferStep;
// The search plays sizes of at most 1 MiB until one keeps pace (see find_pace_buffer).
constexpr int64_t kPlayedFromSteps = (int64_t(1) << 20) / kBufferStep;

// Halves of whole chunks last at least this many frame times; halves that
// cannot follow chunk ends about kLooseHalfFrames (more with two frames a
// chunk, whose halves can hold two chunk ends).
constexpr double kChunkHalfFrames = 2.0;
constexpr double kLooseHalfFrames = 3.0;
constexpr double kLooseHalfFramesTwoFrameChunks = 4.0;

bool uniform_chunk_sound(const MovieInfo& info, int64_t& per_chunk) {
    per_chunk = info.chunks.empty() ? 0 : info.chunks.front().readable_sound();
    if (per_chunk <= 0) return false;
    for (size_t i = 0; i + 1 < info.chunks.size(); ++i)
        if (info.chunks[i].readable_sound() != per_chunk) return false;
    return info.chunks.back().readable_sound() <= per_chunk;
}

// The paced host's plays of one movie, through the skeleton with the sound
// copied raw (pace_play_options). A half holds the movie's sound of its place
// when the library put there exactly the sound bytes the stored sound has for
// it, and nothing went wrong before: the library never skips sound, so once a
// half came short every later half holds the sound of an earlier place.
class Simulator {
public:
    Simulator(const MovieInfo& info, const PaceHost& host) : info_(info), host_(host), skeleton_(info) {
        if (host.sound) {
            half_ = host.half_size / host.out_per_in;
            for (const ChunkInfo& c : info.chunks) sound_ += c.readable_sound();
            const int64_t out = host.sound_out_bytes / host.out_per_in;
            stored_halves_ = std::max<int64_t>(2, (out + half_ - 1) / half_);
        }
        // Each chunk placed after the one before, as the library places it.
        int64_t placed = info.chunks.empty() ? 0 : info.chunks.front().offset;
        for (const ChunkInfo& c : info.chunks) {
            for (const FrameInfo& f : c.frames) record_offsets_.push_back(placed + (f.offset - c.offset));
            placed += std::max<int64_t>(c.length, 0);
        }
        total_frames_ = int64_t(record_offsets_.size());
    }

    int64_t largest_played() const { return largest_played_; }

    PaceRun play(int64_t buffer_size) {
        largest_played_ = std::max(largest_played_, buffer_size);
        PaceRun run;
        PacedHost host(host_options(buffer_size));
        behind_ = false;
        silence_tick_ = -1;
        host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t) {
            behind_ = !holds_own_sound(0, half0) || !holds_own_sound(1, half1);
            return behind_;
        };
        host.on_answer = [&](const PacedAnswer& a) {
            const bool placed = in_place(a);
            if (!run.failure.empty()) return !placed;
            if (a.half < 0)
                run.failure = format("a sound half was answered unasked (frame time %lld)", (long long)a.tick);
            else if (!placed) {
                run.failure = format("sound half %lld was answered with silence (its sound was not in the buffer at "
                                     "frame time %lld)",
                                     (long long)a.half, (long long)a.tick);
                silence_tick_ = a.tick;
            }
            return !placed;
        };
        host.on_tick = [&](const PacedTick& t) {
            // A silence answer of this frame time: its reason is known once the calls are done.
            if (silence_tick_ == t.tick) run.failure += " (" + late_reason_words(t.sound_reason) + ")";
            silence_tick_ = -1;
            if (!run.failure.empty()) return false;
            if (t.half_late)
                run.failure = format("sound half %lld was not ready when the device needed it (frame time %lld)",
                                     (long long)t.pending, (long long)t.tick);
            else if (t.result == STREAMER_SOUND_ENDED)
                run.failure = format("a sound half was answered as past the end of the sound (frame time %lld)",
                                     (long long)t.tick);
            else if (t.missed)
                run.failure = format("frame %d was not ready in its frame time (result 29 at frame time %lld: %s)",
                                     t.before, (long long)t.tick, late_reason_words(t.frame_reason).c_str());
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
        int64_t moved = 0, read_end = -1;
        PaceSample answer;  // the answers of the frame time being played
        behind_ = false;
        sound_read_ = 0;
        host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t size) {
            t.unprimed_halves = !holds_own_sound(0, half0) + !holds_own_sound(1, half1);
            sound_read_ = sound_bytes_in(half0, size) + sound_bytes_in(half1, size);
            behind_ = t.unprimed_halves > 0;
            return behind_;
        };
        host.on_answer = [&](const PacedAnswer& a) {
            sound_read_ += sound_bytes_in(a.bytes, a.size);
            const bool placed = in_place(a);
            if (placed || a.half < 0 || a.half >= stored_halves_) return !placed;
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
            if (k.missed) sample.frame_reason = k.frame_reason, ++t.late_frame_reasons[k.frame_reason];
            if (sample.silent_half) sample.sound_reason = k.sound_reason, ++t.silent_half_reasons[k.sound_reason];
            sample.fill = buffer_fill(k);
            t.late_frames += k.missed;
            t.late_halves += k.half_late;
            t.samples.push_back(sample);
            if (k.after != k.before || sample.silent_half || sample.misplaced_half || skeleton_.read_end() != read_end)
                moved = k.tick;
            read_end = skeleton_.read_end();
            if (k.called && k.after == k.before) t.stall_reason = k.frame_reason;
            if (k.tick - moved > stall_limit) {
                t.failure = format("stalled after %s: nothing was read or handed out for %lld frame times (%s: %s)",
                                   count_of(k.after, "frame").c_str(), (long long)(k.tick - moved),
                                   late_reason_words(t.stall_reason).c_str(), late_reason_why(t.stall_reason).c_str());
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
        if (r.first_frame_tick < 0 && t.stall_reason != STREAMER_LATE_NONE)
            t.failure +=
                format(" (%s: %s)", late_reason_words(t.stall_reason).c_str(), late_reason_why(t.stall_reason).c_str());
    }

private:
    PacedHostOptions host_options(int64_t buffer_size) {
        PacedHostOptions o = pace_play_options(info_, host_, skeleton_, buffer_size);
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

    // Half j holds the stored sound of its place: the library wrote the sound
    // bytes it has, and silence after them once the sound has ended. A half
    // is the sound bytes it got followed by silence, so its two bytes at
    // that border tell.
    bool holds_own_sound(int64_t j, const uint8_t* half) const {
        const int64_t own = std::min(std::max<int64_t>(sound_ - j * half_, 0), half_);
        return half && (own == 0 || half[own - 1] != 0) && (own == half_ || half[own] == 0);
    }

    // The answer holds the movie's sound of its half.
    bool in_place(const PacedAnswer& a) {
        const bool placed = !behind_ && a.half >= 0 && a.half < stored_halves_ && a.bytes && a.size == half_ &&
                            holds_own_sound(a.half, a.bytes);
        if (!placed) behind_ = true;
        return placed;
    }

    // Bytes read and still needed: from the file position of the consumer
    // furthest behind (the next frame record the video hands out, the
    // sound's next input byte) up to where the reads have come. All of it
    // through public words: the reads are the skeleton's own, the video's
    // place follows from the frames handed out, the sound's from the sound
    // bytes the halves received.
    int64_t buffer_fill(const PacedTick& k) const {
        const int64_t read = skeleton_.read_end();
        int64_t oldest = read;
        if (int64_t(k.after) < total_frames_) oldest = std::min(oldest, next_record_offset(k.after));
        if (k.sound && k.sound->channel) {
            const SoundChannel* c = k.sound->channel;
            // The half being filled holds what this request has decoded so far.
            const int64_t filling = c->decode_mode == 0 || c->decode_mode == 1
                                        ? std::max<int64_t>(0, c->out_ptr - c->half_buffer[c->decode_mode])
                                        : 0;
            const int64_t at = skeleton_.sound_byte_offset(sound_read_ + filling);
            if (at >= 0) oldest = std::min(oldest, at);
        }
        return std::max<int64_t>(0, read - oldest);
    }

    // The file offset of the record of frame `frame` (in play order) where the library reads it.
    int64_t next_record_offset(int64_t frame) const {
        const size_t i = size_t(std::min<int64_t>(frame, int64_t(record_offsets_.size())));
        return i < record_offsets_.size() ? record_offsets_[i] : skeleton_.read_end();
    }

    // Sound bytes the made-up sound put into a half (silence is 0).
    static int64_t sound_bytes_in(const uint8_t* half, int32_t size) {
        return half ? std::count(half, half + size, kSoundByte) : 0;
    }

    const MovieInfo& info_;
    PaceHost host_;
    MovieSkeleton skeleton_;
    int64_t half_ = 0;           // input bytes of a half
    int64_t sound_ = 0;          // input bytes of sound the library reads, all chunks
    int64_t stored_halves_ = 0;  // halves 0 and 1, and the halves the stored sound reaches into
    bool behind_ = false;        // a half came short: the library's sound lies behind the device
    int64_t largest_played_ = 0;
    int64_t silence_tick_ = -1;  // the frame time a silence answer failed the play in
    int64_t sound_read_ = 0;     // sound bytes the halves have received (the trace's)
    int64_t total_frames_ = 0;
    std::vector<int64_t> record_offsets_;  // each frame's record, in play order, where the library reads it
};

int64_t round_up(int64_t v, int64_t step) { return (v + step - 1) / step * step; }

}  // namespace

MovieSkeleton::MovieSkeleton(const MovieInfo& info) : path_(info.path), heads_(info.record_heads) {
    fd_ = ::open(info.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    begin_ = info.chunks.empty() ? size_ : std::max<int64_t>(info.chunks.front().offset, 0);
    // Each chunk's sound where the library reads it: the chunk placed after
    // the one before, its sound after its video part.
    int64_t placed = info.chunks.empty() ? 0 : info.chunks.front().offset;
    int64_t sound_bytes = 0;
    for (const ChunkInfo& c : info.chunks) {
        const int64_t n = c.readable_sound();
        if (n > 0) {
            sound_.push_back(Span{placed + std::max<int64_t>(c.video_size, 0), n});
            sound_before_.push_back(sound_bytes);
            sound_bytes += n;
        }
        placed += std::max<int64_t>(c.length, 0);
    }
    catalogue_ = info.catalogue_offset;
}

MovieSkeleton::~MovieSkeleton() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t MovieSkeleton::sound_byte_offset(int64_t n) const {
    if (n < 0 || sound_.empty()) return -1;
    const size_t i =
        size_t(std::upper_bound(sound_before_.begin(), sound_before_.end(), n) - sound_before_.begin()) - 1;
    if (n - sound_before_[i] >= sound_[i].size) return -1;  // past the last sound byte
    return sound_[i].offset + (n - sound_before_[i]);
}

int32_t MovieSkeleton::open(int32_t buffer_size, MovieStream** out) {
    *out = nullptr;
    read_end_ = begin_;
    if (fd_ < 0) return open_movie(path_, buffer_size, out).status;  // as the file's own open fails
    const StreamerReader reader = {&MovieSkeleton::read_at, &MovieSkeleton::size, nullptr};
    opening_ = true;  // the header and the catalogue, from the file
    const int32_t status = Streamer_InitMovieWithReader(out, nullptr, 0, &reader, this, buffer_size);
    opening_ = false;
    return status;
}

int64_t KINOBEX_CALL MovieSkeleton::size(void* user) { return static_cast<MovieSkeleton*>(user)->size_; }

// Once the movie is open the library reads the chunks alone, from chunk 0 on,
// and where a catalogue places them past its own offset, some of its text.
int32_t KINOBEX_CALL MovieSkeleton::read_at(void* user, int64_t offset, void* dst, int32_t count) {
    MovieSkeleton* m = static_cast<MovieSkeleton*>(user);
    if (offset < 0 || count < 0) return -1;
    const int64_t end = std::min<int64_t>(offset + count, m->size_);
    if (end <= offset) return 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    const int64_t made_up = m->opening_ ? end : std::min(std::max(m->begin_, offset), end);
    if (made_up > offset && !m->read_file(offset, made_up, out)) return -1;
    if (made_up < end) m->make_up(made_up, end, out + (made_up - offset));
    if (!m->opening_) m->read_end_ = std::max(m->read_end_, std::min(end, m->catalogue_));
    return int32_t(end - offset);
}

namespace {

// The first of `items` (in file order, apart) that ends after pos. Reads go
// forward through the file, so it lies at or a little after `hint`.
template <typename T, typename End>
size_t first_ending_after(const std::vector<T>& items, size_t hint, int64_t pos, End end) {
    if (hint > items.size() || (hint > 0 && end(items[hint - 1]) > pos))
        return size_t(std::partition_point(items.begin(), items.end(), [&](const T& x) { return end(x) <= pos; }) -
                      items.begin());
    while (hint < items.size() && end(items[hint]) <= pos) ++hint;
    return hint;
}

}  // namespace

// Only the bytes the library reads are written: the others it never looks at.
void MovieSkeleton::make_up(int64_t pos, int64_t stop, uint8_t* out) {
    next_sound_ = first_ending_after(sound_, next_sound_, pos, [](const Span& x) { return x.offset + x.size; });
    for (size_t i = next_sound_; i < sound_.size() && sound_[i].offset < stop; ++i) {
        const int64_t from = std::max(sound_[i].offset, pos), to = std::min(sound_[i].offset + sound_[i].size, stop);
        std::memset(out + (from - pos), kSoundByte, size_t(to - from));
    }
    next_head_ = first_ending_after(heads_, next_head_, pos, [](const RecordHead& h) { return h.offset + 8; });
    for (size_t i = next_head_; i < heads_.size() && heads_[i].offset < stop; ++i) {
        const RecordHead& h = heads_[i];
        uint8_t head[8];
        for (int b = 0; b < 4; ++b) head[b] = uint8_t(h.flags >> (8 * b)), head[4 + b] = uint8_t(h.size >> (8 * b));
        const int64_t from = std::max(h.offset, pos), to = std::min(h.offset + 8, stop);
        std::memcpy(out + (from - pos), head + (from - h.offset), size_t(to - from));
    }
}

bool MovieSkeleton::read_file(int64_t pos, int64_t stop, uint8_t* out) const {
    while (pos < stop) {
        const ssize_t n = ::pread(fd_, out, size_t(stop - pos), off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pos += n, out += n;
    }
    return true;
}

PacedHostOptions pace_play_options(const MovieInfo& info, const PaceHost& host, MovieSkeleton& skeleton,
                                   int64_t buffer) {
    PacedHostOptions o;
    o.path = info.path;
    o.buffer = buffer;
    o.open = [&skeleton](int32_t size, MovieStream** out) { return skeleton.open(size, out); };
    if (host.sound) {
        o.half_size = host.half_size / host.out_per_in;
        o.out_per_in = 1;
        o.raw = 1;
        o.decode_bytes_max = host.decode_bytes_max;
        o.channels = host.channels;
        o.sound_out_bytes = host.sound_out_bytes / host.out_per_in;
        o.out_rate = host.out_rate / host.out_per_in;
    }
    return o;
}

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
    result.simulated = true;
    const int64_t whole = round_up(std::max<int64_t>(info.whole_buffer, kBufferStep), kBufferStep);
    // Steps of 2048 bytes: size 0 keeps no pace; the whole movie is the top.
    const int64_t top_steps = std::min<int64_t>(whole, int64_t(INT32_MAX) / kBufferStep * kBufferStep) / kBufferStep;
    std::map<int64_t, PaceRun> played;
    auto play = [&](int64_t steps) -> const PaceRun& {
        auto it = played.find(steps);
        if (it == played.end()) {
            it = played.emplace(steps, sim.play(steps * kBufferStep)).first;
            ++result.runs;
        }
        return it->second;
    };

    // A binary search from the whole movie down. Its first probes halve the
    // size while it keeps pace; above kPlayedFromSteps they are taken to keep
    // pace unplayed once a size of at most half theirs has (keeping pace falls
    // and rises again only within a few steps of the least that keeps it), so
    // that neither the plays nor their buffers grow with the movie. Where the
    // first played size falls behind, the sizes taken are played upwards
    // until one keeps pace: the search then goes on exactly as from there.
    std::vector<int64_t> untried;  // sizes taken to keep pace, the smallest last (hi is the last)
    int64_t lo = 0, hi = top_steps;
    if (top_steps <= kPlayedFromSteps) {
        if (!play(hi).kept) {
            result.failure = play(hi).failure;
            result.largest_played = sim.largest_played();
            return result;
        }
    } else {
        untried.push_back(hi);
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (lo == 0 && mid > kPlayedFromSteps && !untried.empty()) {
            untried.push_back(hi = mid);
            continue;
        }
        if (play(mid).kept) {
            hi = mid;
            untried.clear();  // each at least twice mid
            continue;
        }
        lo = mid;
        // The size above, taken to keep pace, must now be played.
        while (!untried.empty() && !play(untried.back()).kept) {
            lo = untried.back();
            untried.pop_back();
            if (untried.empty()) {
                result.failure = play(top_steps).failure;
                result.largest_played = sim.largest_played();
                return result;
            }
            hi = untried.back();
        }
        untried.clear();
    }
    int64_t first_tick = play(hi).first_frame_tick;
    // Keeping pace is not monotonic in the buffer size: where the
    // compactions fall moves with it, and a size a little above one that
    // keeps pace can fall behind. Name a size from which the next
    // kSteadySteps sizes keep pace as well.
    int64_t found = hi;
    for (int64_t k = 1; k <= kSteadySteps && found + k < top_steps;) {
        const PaceRun& r = play(found + k);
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
        first_tick = play(top_steps).first_frame_tick;
    }
    result.largest_played = sim.largest_played();
    result.kept = true;
    result.buffer = found * kBufferStep;
    result.first_search_buffer = hi * kBufferStep;
    result.first_frame_tick = first_tick;
    return result;
}

PaceRun pace_run(const MovieInfo& info, int64_t buffer) {
    if (info.chunks.empty() || !(info.frame_rate > 0)) {
        PaceRun run;
        run.failure = "the movie has no chunks or no frame rate";
        return run;
    }
    Simulator sim(info, pace_host(info));
    return sim.play(buffer);
}

PaceTrace trace_pace(const MovieInfo& info, int64_t buffer) {
    PaceTrace t;
    t.buffer = buffer;
    if (info.chunks.empty() || !(info.frame_rate > 0)) {
        t.failure = "the movie has no chunks or no frame rate";
        return t;
    }
    Simulator sim(info, pace_host(info));
    sim.trace(buffer, t);
    return t;
}

}  // namespace kbcli
