/*
 * Works out half-buffer size, decode step and extra calls that let a movie's sound keep ahead of a
 * playing device, by arithmetic on the chunks' sound sizes alone, with no decoding. A SoundLayout
 * taken from the movie's info feeds the recommendation, which picks a half and a step and then
 * measures them with a growing number of calls with frames 0. Each measurement walks a Cursor over
 * the chunks to count steps and sets them against the frame times between the starts of two
 * halves. The resulting SoundPace can be printed as text. The choice of frames per chunk stands
 * apart: it needs only the frame rate and the sound rate.
 */
#include "sound_pace.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "shared/cli_common.h"
#include "shared/inspect.h"

namespace kbcli {
namespace {

constexpr int32_t kMaxGroup = 32;          // longest repeat of chunk sounds looked for
constexpr double kMaxGroupSeconds = 1.0;   // a longer group makes halves too long
constexpr int32_t kMaxZeroCalls = 4;
constexpr int32_t kMaxFramesPerChunk = 64;
constexpr double kChunkSecondsLow = 0.1, kChunkSecondsHigh = 0.2, kChunkSecondsAim = 0.15;
// Stays below INT32_MAX, so a half capped by it can be cast to int32_t.
constexpr int64_t kMaxHalf = int64_t(1) << 30;

// The first frame time, counted from the one of the first frame, at which
// the device has started half j: n * out_rate >= j * half * fps, compared as
// a host with doubles does.
int64_t half_start_tick(int64_t j, int64_t half, double fps, double out_rate) {
    // For example, j 2, half 100, fps 10 and out_rate 1000 need 2000, reached at n = 2. The
    // division may round to a neighbouring n, so the loops below settle it with the same product
    // the device's clock compares. An out_rate of zero would keep the second loop running.
    const double need = double(j) * double(half) * fps;
    int64_t n = int64_t(std::ceil(need / out_rate));
    while (n > 0 && double(n - 1) * out_rate >= need) --n;
    while (double(n) * out_rate < need) ++n;
    return n;
}

// The sound cursor, moved by the sound feeding's step rules.
class Cursor {
public:
    // Keeps a reference to the sizes, so the vector must outlive the cursor. A negative size
    // counts as an empty chunk.
    Cursor(const std::vector<int64_t>& sizes, int32_t out_per_in, int32_t half, int32_t step)
        : sizes_(sizes), opi_(out_per_in), half_(half), step_(step) {
        left_ = sizes_.empty() ? 0 : std::max<int64_t>(sizes_[0], 0);
    }
    bool ended() const { return chunk_ >= sizes_.size(); }

    // Fills one half; the steps it took. Priming runs the same steps.
    int32_t fill_half() {
        // Example with chunks of 100, 4 bytes out per byte in, a half of 320 and a step of 50: the
        // first half takes steps of 50 and 30 and leaves 20 in the chunk. The second takes those
        // 20, then 50 and 10 from the next chunk, so 3 steps instead of 2.
        int64_t half_left = half_, db = step_;
        int32_t steps = 0;
        while (!ended() && half_left > 0) {
            // Counted before the room is checked, so closing a remainder as silence costs a step,
            // and so does passing an empty chunk.
            ++steps;
            const int64_t room = half_left / opi_;
            if (room < 1) break;  // a remainder too small for a byte: closed as silence
            db = std::min(std::max<int64_t>(db, 1), room);
            // Strictly less: a step that takes exactly what is left goes the other way and moves
            // on to the next chunk at once.
            if (db < left_) {  // inside the chunk
                half_left -= db * opi_;
                left_ -= db;
                db = std::min(db, half_left / opi_);
                continue;
            }
            // left_ is at most db here, and db at most room, so half_left can't fall below zero.
            half_left -= left_ * opi_;  // the rest of the chunk, then the next chunk
            left_ = 0;
            ++chunk_;
            db = std::min<int64_t>(step_, half_left / opi_);
            if (!ended()) left_ = std::max<int64_t>(sizes_[chunk_], 0);
        }
        return steps;
    }

private:
    const std::vector<int64_t>& sizes_;
    int32_t opi_, half_, step_;
    size_t chunk_ = 0;
    int64_t left_ = 0;
};

// The smallest p such that every group of p chunks holds the same sound, but
// the last group, which may hold less; 0 when there is none up to kMaxGroup.
int32_t sound_group(const std::vector<int64_t>& sizes) {
    // Sizes 10, 20, 10, 20, 10 give 2: groups of 30, 30 and a last one of 10. A list of up to
    // kMaxGroup chunks with sound always yields a group, since at the latest the whole list counts
    // as one.
    for (int32_t p = 1; p <= kMaxGroup && size_t(p) <= std::max<size_t>(sizes.size(), 1); ++p) {
        int64_t first = 0;
        for (int32_t i = 0; i < p && size_t(i) < sizes.size(); ++i) first += sizes[size_t(i)];
        // A first group without sound is refused, so callers may divide by the group's length.
        bool same = first > 0;
        for (size_t g = 0; same && g < sizes.size(); g += size_t(p)) {
            const size_t end = std::min(sizes.size(), g + size_t(p));
            int64_t sum = 0;
            for (size_t i = g; i < end; ++i) sum += sizes[i];
            same = end == sizes.size() ? sum <= first : sum == first;
        }
        if (same) return p;
    }
    return 0;
}

int64_t round_down(int64_t v, int64_t unit) { return v / unit * unit; }

}  // namespace

bool SoundLayout::has_sound() const {
    // Written as !(fps > 0) so that a NaN frame rate is refused too.
    if (rate <= 0 || channels <= 0 || !(fps > 0)) return false;
    for (int64_t s : chunk_sound)
        if (s > 0) return true;
    return false;
}

int32_t SoundLayout::out_frame_bytes() const {
    if (adpcm) return 2 * std::min(std::max(channels, 1), 2);
    return std::max(channels, 1) * (precision > 8 ? 2 : 1);
}

SoundLayout sound_layout(const MovieInfo& info) {
    SoundLayout l;
    l.fps = double(info.frame_rate);
    l.rate = info.sound_rate;
    l.channels = info.sound_channels;
    l.precision = info.sound_precision;
    l.adpcm = info.adpcm;
    l.frames_per_chunk = info.frames_per_chunk;
    for (const ChunkInfo& c : info.chunks) l.chunk_sound.push_back(c.readable_sound());
    return l;
}

SoundPace measure_sound_pace(const SoundLayout& l, int32_t half_size, int32_t decode_bytes_max, int32_t zero_calls) {
    SoundPace p;
    p.sound = l.has_sound();
    p.out_per_in = l.out_per_in();
    p.raw = l.adpcm ? 0 : 1;
    p.channels = l.channels;
    p.half_size = half_size;
    p.decode_bytes_max = decode_bytes_max;
    p.zero_calls = zero_calls;
    // Past this point a half holds at least one input byte's output and a step moves at least one
    // byte. Otherwise only the settings are returned, with nothing measured.
    if (!p.sound || half_size < p.out_per_in || decode_bytes_max < 1) return p;
    const double out_rate = l.out_rate();
    p.half_seconds = double(half_size) / out_rate;
    p.half_frames = p.half_seconds * l.fps;

    int64_t total_out = 0;
    for (int64_t s : l.chunk_sound) total_out += std::max<int64_t>(s, 0) * p.out_per_in;
    // The halves' ends inside the sound, against the chunks' ends.
    int64_t chunk_end = 0;
    size_t next_chunk = 0;
    // The end of the whole sound is not counted. Four chunks of 400 output bytes with halves of
    // 600 give ends at 600, inside a chunk, and 1200, on a chunk's end: 1 of 2.
    for (int64_t end = half_size; end < total_out; end += half_size) {
        ++p.half_ends;
        while (chunk_end < end && next_chunk < l.chunk_sound.size())
            chunk_end += std::max<int64_t>(l.chunk_sound[next_chunk++], 0) * p.out_per_in;
        if (chunk_end != end) ++p.half_ends_inside_chunks;
    }
    Cursor cursor(l.chunk_sound, p.out_per_in, half_size, decode_bytes_max);
    // Their steps are not measured, but the cursor must move past them to stand where half 2
    // begins.
    cursor.fill_half();  // the priming of halves 0 and 1
    cursor.fill_half();
    const int32_t per_tick = p.steps_per_frame_time();
    bool first = true;
    // Half j can be asked for once the device starts half j - 1 and must be there when it starts
    // half j, so the first span runs from the start of half 1.
    int64_t prev_tick = half_start_tick(1, half_size, l.fps, out_rate);
    for (int64_t j = 2; j * int64_t(half_size) < total_out; ++j) {
        const int32_t steps = cursor.fill_half();
        const int64_t tick = half_start_tick(j, half_size, l.fps, out_rate);
        const int32_t frame_times = int32_t(std::min<int64_t>(tick - prev_tick, INT32_MAX / 8));
        prev_tick = tick;
        const int64_t spare = int64_t(frame_times) * per_tick - steps;
        // Rounds down on both sides of zero. With 3 steps a frame time, 5 spare steps allow 1 late
        // frame time, while 1 step short gives -1, where plain division would give 0.
        const int32_t late = int32_t(spare >= 0 ? spare / per_tick : -((-spare + per_tick - 1) / per_tick));
        if (first || steps > p.max_steps) p.max_steps = steps;
        if (first || frame_times < p.min_frame_times) p.min_frame_times = frame_times;
        if (first || late < p.margin) p.margin = late;
        first = false;
        ++p.halves;
    }
    return p;
}

SoundPace recommend_sound_pace(const SoundLayout& l) {
    if (!l.has_sound()) return measure_sound_pace(l, 0, 0, 0);
    const int64_t opi = l.out_per_in(), frame = l.out_frame_bytes();
    const int64_t unit = std::lcm(opi, frame);  // whole input bytes and whole sample frames
    const double out_rate = l.out_rate();
    int64_t largest = 0, smallest = INT64_MAX;
    for (size_t i = 0; i < l.chunk_sound.size(); ++i) {
        largest = std::max(largest, l.chunk_sound[i]);
        // The last chunk may be cut short, so it doesn't count towards the smallest unless it is
        // the only one.
        if (i + 1 < l.chunk_sound.size() || l.chunk_sound.size() == 1) smallest = std::min(smallest, l.chunk_sound[i]);
    }

    int64_t half = 0;
    int32_t chunks_per_half = 0;
    const int32_t group = sound_group(l.chunk_sound);
    if (group > 0) {
        int64_t group_in = 0;
        for (int32_t i = 0; i < group && size_t(i) < l.chunk_sound.size(); ++i) group_in += l.chunk_sound[size_t(i)];
        const int64_t group_out = group_in * opi;
        const double group_seconds = double(group_out) / out_rate;
        if (group_out % unit == 0 && group_seconds <= kMaxGroupSeconds) {
            // Enough whole groups to reach the least length: a ratio of 2.5 gives 3. The 1e-9
            // stops rounding noise just above a whole ratio from adding a group.
            const int64_t groups = std::max<int64_t>(1, int64_t(std::ceil(kMinHalfSeconds / group_seconds - 1e-9)));
            half = groups * group_out;
            chunks_per_half = int32_t(groups * group);
        }
    }
    if (half == 0) {
        // Halves that drift across the chunks: no longer than the shortest
        // chunk, so that a half touches at most two, unless that is too short.
        const int64_t shortest = smallest > 0 && smallest != INT64_MAX ? smallest * opi : 0;
        const int64_t least = int64_t(std::ceil(kMinHalfSeconds * out_rate));
        half = round_down(std::max(shortest, least), unit);
    }
    half = std::min(std::max(half, unit), round_down(kMaxHalf, unit));
    // A step ends with its chunk and with its half, so allowing more than the largest chunk or a
    // half's input would save nothing.
    const int64_t step = std::max<int64_t>(1, std::min(half / opi, largest));

    SoundPace best;
    // Tries 0, 2, 3 and 4 calls and stops once a half can stand one late frame time. If none gets
    // there, the greatest margin wins, and a tie keeps the fewer calls.
    for (int32_t z = 0; z <= kMaxZeroCalls; z += z == 0 ? 2 : 1) {
        SoundPace p = measure_sound_pace(l, int32_t(half), int32_t(step), z);
        p.chunks_per_half = chunks_per_half;
        if (z == 0 || p.margin > best.margin) best = p;
        if (best.margin >= 1) break;
    }
    return best;
}

int32_t pace_frames_per_chunk(int64_t fps_num, int64_t fps_den, int32_t rate, bool mono_adpcm) {
    if (fps_num <= 0 || fps_den <= 0) return 2;
    const double fps = double(fps_num) / double(fps_den);
    int32_t best = 2;
    double best_score[3] = {1e300, 1e300, 1e300};
    for (int32_t k = 2; k <= kMaxFramesPerChunk; ++k) {
        const double seconds = double(k) / fps;
        // Sample frames a chunk: k * rate * den / num, whole or not.
        const int64_t num = int64_t(k) * rate * fps_den;
        // For mono ADPCM the count of sample frames must also be even.
        const bool whole = num % fps_num == 0 && (!mono_adpcm || (num / fps_num) % 2 == 0);
        const double outside = seconds < kChunkSecondsLow ? kChunkSecondsLow - seconds
                               : seconds > kChunkSecondsHigh ? seconds - kChunkSecondsHigh : 0.0;
        // Compared in order: length within bounds first, then whole sample frames, then closeness
        // to the aim. At 30 fps and 22050 Hz, 4 and 5 frames are both within bounds, whole and
        // equally far from 0.15 s, so 4 stays; the 1e-12 keeps rounding from breaking such ties.
        const double score[3] = {outside, whole ? 0.0 : 1.0, std::fabs(seconds - kChunkSecondsAim)};
        // Strictly better only: among equals the smaller count stays.
        if (std::lexicographical_compare(score, score + 3, best_score, best_score + 3,
                                         [](double a, double b) { return a < b - 1e-12; })) {
            best = k;
            std::copy(score, score + 3, best_score);
        }
    }
    return best;
}

std::string sound_pace_text(const SoundPace& p) {
    auto row = [](const char* label, const std::string& value) { return format("%-18s %s\n", label, value.c_str()); };
    if (!p.sound) return row("sound pace", "no sound");
    std::string s = row("sound pace", format("Streamer_InitSound(half_full_fn, &sound, %d, %d, %d, %d, %d)", p.half_size,
                                             p.out_per_in, p.raw, p.decode_bytes_max, p.channels));
    std::string half = format("%.3f s, %.2f frame times", p.half_seconds, p.half_frames);
    // Told from the chunks' sound itself, not from how the half was chosen.
    if (p.half_ends_inside_chunks == 0)
        half += p.chunks_per_half > 0 ? format(", %d chunk%s: halves end where chunks end", p.chunks_per_half,
                                               p.chunks_per_half == 1 ? "" : "s")
                                      : ", halves end where chunks end";
    else
        half += format(", %lld of %lld halves end inside a chunk (a step more for each)",
                       (long long)p.half_ends_inside_chunks, (long long)p.half_ends);
    s += row("sound half", half);
    std::string loop = "each frame time: the refill requests due, then Streamer_Stream with frames 1";
    if (p.zero_calls > 0) loop += format(", then %d calls with frames 0", p.zero_calls);
    s += row("sound host", loop);
    // Returns before the margin row, whose figures are measured only over requested halves.
    if (p.halves == 0) return s + row("sound margin", "no half is requested: the sound fits in the two primed halves");
    auto count = [](long long n, const char* one, const char* many) { return format("%lld %s", n, n == 1 ? one : many); };
    s += row("sound margin",
             format("%s a half (a half takes at most %s, %s a frame time, in at least %s; %s)%s",
                    count(p.margin, "late frame time", "late frame times").c_str(),
                    count(p.max_steps, "step", "steps").c_str(), count(p.steps_per_frame_time(), "step", "steps").c_str(),
                    count(p.min_frame_times, "frame time", "frame times").c_str(),
                    count(p.halves, "requested half", "requested halves").c_str(), p.margin < 0 ? ": falls behind" : ""));
    return s;
}

}  // namespace kbcli
