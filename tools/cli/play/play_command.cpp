// kinobex play: plays a movie as a host does. Headless by default: a PNG of
// every Nth frame, a contact sheet and the sound as WAV; --window shows it.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>

#include "pace/late_words.h"
#include "pace/pace_sim.h"
#include "pace/paced_host.h"
#include "pace/sound_pace.h"
#include "play_command.h"
#include "play_session.h"
#include "play_window.h"
#include "shared/cli_common.h"
#include "shared/cli_options.h"
#include "shared/decode_check.h"
#include "shared/image_io.h"
#include "shared/inspect.h"
#include "shared/make_output.h"
#include "shared/progress.h"
#include "wav_io.h"

namespace kbcli {
namespace {

// The window asks for the sound half and step size that keep pace
// (sound_pace.h), when it decodes the sound as the header says it is stored.
void window_sound_settings(SessionSettings& settings, const MovieInfo& info) {
    const SoundPace pace = recommend_sound_pace(sound_layout(info));
    if (!pace.sound || settings.raw != (pace.raw != 0)) return;
    settings.half_size = pace.half_size;
    settings.decode_bytes_max = pace.decode_bytes_max;
}

int png_level(const PlayOptions& o) { return o.png_level.value_or(kPngDefaultLevel); }

constexpr int kThumbWidthMax = 200;

int64_t parse_buffer(const std::string& text) {
    double bytes = 0;
    if (!parse_byte_size(text, &bytes) || !(bytes > 0) || bytes > INT32_MAX)
        throw UsageError("--buffer", "'" + text + "' is not a size in bytes (k and M allowed, below 2 GiB)");
    return int64_t(bytes);
}

// Halves for reading the sound exactly. A request is made once every chunk
// its sound comes from is wholly in the buffer, so a half that runs across a
// chunk's end needs room for the next chunk as well: halves that divide every
// chunk's sound never do, and play the movie with the smallest buffer that
// holds a chunk. They are as long as the chunks' sound allows; where that is
// very short (chunks whose sound differs by a byte) and the buffer holds the
// whole movie anyway, a hundredth of a second.
int32_t exact_half_size(const MovieInfo& info, bool raw, int64_t buffer) {
    const int out_per_in = raw ? 1 : 4;
    const int64_t frame_bytes =
        raw ? int64_t(info.sound_channels) * (info.sound_precision > 8 ? 2 : 1) : 2 * int64_t(std::min(info.sound_channels, 2));
    const int64_t unit = std::max<int64_t>(std::max<int64_t>(frame_bytes, out_per_in), 1);
    int64_t common = 0;
    for (const ChunkInfo& c : info.chunks) common = std::gcd(common, c.readable_sound() * out_per_in);
    const int64_t small = std::max(unit, int64_t(std::max(info.sound_rate, 100) / 100) * frame_bytes / unit * unit);
    const bool divides = common > 0 && common % unit == 0 && common < (int64_t(1) << 30);
    if (divides && (common >= small || buffer < info.whole_buffer)) return int32_t(common);
    return int32_t(small);
}

// Frames the contact sheet shows: evenly spaced from the first to the last.
std::vector<int64_t> sheet_frames(int64_t total, int thumbs) {
    std::vector<int64_t> out;
    const int64_t n = std::min<int64_t>(thumbs, total);
    for (int64_t k = 0; k < n; ++k) out.push_back(n > 1 ? k * (total - 1) / (n - 1) : 0);
    return out;
}

class ContactSheet {
public:
    ContactSheet(int width, int height, int count) : count_(count) {
        columns_ = std::max(1, std::min(count, int(std::ceil(std::sqrt(count * 4.0 / 3.0)))));
        rows_ = (count + columns_ - 1) / columns_;
        thumb_w_ = std::min(width, kThumbWidthMax);
        thumb_h_ = std::max(1, int(int64_t(height) * thumb_w_ / width));
        sheet_ = Image(kMargin + columns_ * (thumb_w_ + kMargin), kMargin + rows_ * (thumb_h_ + kLabel + kMargin), 32, 32, 32);
    }
    void add(const Image& frame, int64_t index) {
        const int col = placed_ % columns_, row = placed_ / columns_;
        const int x = kMargin + col * (thumb_w_ + kMargin), y = kMargin + row * (thumb_h_ + kLabel + kMargin);
        sheet_.paste(shrink(frame, thumb_w_, thumb_h_), x, y);
        draw_number(sheet_, x, y + thumb_h_ + 4, index, 2, 200, 200, 200);
        ++placed_;
    }
    int placed() const { return placed_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    const Image& image() const { return sheet_; }

private:
    static constexpr int kMargin = 8, kLabel = 16;
    int count_, columns_, rows_, thumb_w_, thumb_h_, placed_ = 0;
    Image sheet_;
};

struct Stats {
    int64_t frames = 0, pngs = 0, calls = 0;
    double wall = 0;
};

// The headless play's sound as the paced report holds its halves against
// it, without keeping it: for each block of the report's half size, a hash
// of its bytes. Halves are then told apart from the movie's sound at their
// place by their hashes.
class SoundBlocks {
public:
    explicit SoundBlocks(int64_t block) : block_(std::max<int64_t>(block, 1)) {}
    void add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            hash_ = (hash_ ^ p[i]) * kPrime;
            if (++bytes_ % block_ == 0) hashes_.push_back(hash_), hash_ = kBasis;
        }
    }
    void finish() {
        if (bytes_ % block_ != 0) hashes_.push_back(hash_), hash_ = kBasis;
    }
    int64_t bytes() const { return bytes_; }
    // Bytes of half `j` that hold the movie's sound (0 past its end).
    int64_t size_of(int64_t j) const { return std::max<int64_t>(0, std::min(block_, bytes_ - j * block_)); }
    // The first size_of(j) bytes at `got` are the movie's sound of half j.
    bool same(int64_t j, const uint8_t* got) const {
        uint64_t h = kBasis;
        for (int64_t i = 0; i < size_of(j); ++i) h = (h ^ got[i]) * kPrime;
        return j >= 0 && size_t(j) < hashes_.size() && hashes_[size_t(j)] == h;
    }

private:
    static constexpr uint64_t kBasis = 14695981039346656037ull, kPrime = 1099511628211ull;  // FNV-1a
    int64_t block_;
    int64_t bytes_ = 0;
    uint64_t hash_ = kBasis;
    std::vector<uint64_t> hashes_;
};

// Headless play has no clock: it reads until the next frame and the next
// half are there, writes every frame it was asked for and all the sound.
class HeadlessPlayer {
public:
    HeadlessPlayer(PlaySession& s, const PlayOptions& o, const MovieInfo& info) : s_(s), o_(o), info_(info) {}

    // The sound goes to `wav` (when given) and `blocks` as it is played.
    Stats run(WavWriter* wav, SoundBlocks& blocks, ContactSheet* sheet, const std::vector<int64_t>& sheet_at) {
        const int64_t total = s_.total_frames();
        ProgressLine progress(ProgressLine::for_stderr("play", total, s_.fps()));
        const auto start = std::chrono::steady_clock::now();
        s_.drain_to(INT64_MAX, [wav, &blocks](const uint8_t* p, int n) {
            if (wav) wav->write(p, size_t(n));
            blocks.add(p, size_t(n));
        });
        s_.start();
        size_t next_thumb = 0;
        while (s_.next_frame()) {
            const int64_t index = s_.current_frame() - 1;
            const bool thumb = sheet && next_thumb < sheet_at.size() && sheet_at[next_thumb] == index;
            const bool png = *o_.every > 0 && index % *o_.every == 0;
            if (thumb || png) {
                const Image frame = image_from_xrgb(s_.surface(), s_.width(), s_.height(), s_.pitch());
                if (thumb) sheet->add(frame, index), ++next_thumb;
                if (png) write_png(o_.out + "/" + frame_file_name(index), frame, png_level(o_)), ++st_.pngs;
            }
            progress.update(index + 1, movie_bytes(index));
        }
        s_.wait_for_half();  // the sound after the last frame
        s_.drain_to(-1);
        st_.frames = s_.current_frame();
        st_.calls = s_.calls();
        st_.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress.finish(st_.frames, st_.frames > 0 ? movie_bytes(st_.frames - 1) : 0);
        return st_;
    }

private:
    // The movie's bytes up to the end of the chunk that holds frame `index`.
    int64_t movie_bytes(int64_t index) const {
        if (info_.chunks.empty() || info_.frames_per_chunk < 1) return 0;
        const size_t c = size_t(std::min<int64_t>(index / info_.frames_per_chunk, int64_t(info_.chunks.size()) - 1));
        return info_.chunks[c].offset + info_.chunks[c].length - info_.chunks.front().offset;
    }

    PlaySession& s_;
    const PlayOptions& o_;
    const MovieInfo& info_;
    Stats st_;
};

// What a host that calls Streamer_Stream once a frame time, asking for the
// frames due, would have met with the same buffer and halves: frames handed
// out after their time, and halves its sound device reached before they were
// answered, or that came back with silence or other bytes than the movie's.
struct PacedReport {
    bool started = false, finished = false;
    int64_t first_frame_tick = -1;
    int64_t late_frames = 0, longest_wait = 0;  // in frame times
    int64_t halves = 0, unready = 0, silent = 0, wrong = 0;
    double silence_seconds = 0;
    int half_size = 0;
    // Why, as Streamer_GetLateReasons named it: of each late frame (its last
    // call that handed out none), and of each half answered with silence.
    ReasonCounts late_reasons, silent_reasons;
    int64_t primed_silent = 0;  // of the silent halves: halves 0 and 1, primed before their sound was read
};

// The paced host (paced_host.h) with a device that waits at a half not yet
// answered, asking for the frames due; its halves are those of the pace
// check of `kinobex info` (a sound coding other than the header's gets the
// session's own halves). The halves are held against the headless play's
// sound at their place.
SessionSettings paced_settings(SessionSettings settings, const MovieInfo& info) {
    settings.pictures = false;
    const PaceHost pace = pace_host(info);
    const bool same_coding = pace.raw == settings.raw;
    settings.half_size = same_coding ? pace.half_size : 0;
    settings.decode_bytes_max = same_coding ? pace.decode_bytes_max : 0;
    return settings;
}

// The half size of the paced report's host: the blocks the headless play's
// sound is kept as.
int32_t paced_half_size(const SessionSettings& settings, const MovieInfo& info) {
    return PlaySession(paced_settings(settings, info)).half_size();
}

PacedReport paced_report(SessionSettings settings, const SoundBlocks& ref, const MovieInfo& info) {
    settings = paced_settings(settings, info);
    const PlaySession s(settings);  // the halves the session makes of these settings
    PacedReport rep;
    rep.half_size = s.half_size();
    const int32_t out_per_in = settings.raw ? 1 : 4, whole_half = s.half_size() / out_per_in;

    PacedHostOptions o;
    o.path = settings.path;
    o.buffer = settings.buffer_size;
    if (s.has_sound()) {
        o.half_size = s.half_size();
        o.out_per_in = out_per_in;
        o.raw = settings.raw ? 1 : 0;
        o.decode_bytes_max = settings.decode_bytes_max > 0 ? std::min(settings.decode_bytes_max, whole_half) : whole_half;
        o.channels = info.sound_channels;
        o.sound_out_bytes = ref.bytes();
    }
    o.device_waits = true;
    o.frames_due = true;
    const double fps = s.fps() > 0 ? s.fps() : 25.0;
    const double per_tick = s.has_sound() ? double(s.bytes_per_second()) / fps : 0;
    o.start_limit = info.file_size / kFrameBudgetBytes + 64;
    o.tick_limit = o.start_limit + 4 * (s.total_frames() + int64_t(double(o.sound_out_bytes) / std::max(per_tick, 1.0))) + 1000;

    PacedHost host(o);
    // A half's bytes against the movie's sound at its place: true when they differ.
    auto differs = [&](int64_t half, const uint8_t* got) {
        const int64_t n = ref.size_of(half);
        if (half < 0 || n == 0 || ref.same(half, got)) return false;
        if (std::all_of(got, got + n, [](uint8_t b) { return b == 0; }))
            ++rep.silent;
        else
            ++rep.wrong;
        return true;
    };
    host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t) {
        const int64_t silent_before = rep.silent;
        const bool first = differs(0, half0);
        const bool behind = differs(1, half1) || first;
        rep.primed_silent = rep.silent - silent_before;
        return behind;
    };
    int64_t silent_now = 0;  // silence answers of the frame time being played
    host.on_answer = [&](const PacedAnswer& a) {
        const int64_t silent_before = rep.silent;
        const bool wrong = a.half >= 0 && differs(a.half, a.bytes);
        silent_now += rep.silent - silent_before;
        return wrong;
    };
    int64_t first = -1;
    StreamerLateReason last_miss = STREAMER_LATE_NONE;
    host.on_tick = [&](const PacedTick& t) {
        if (first < 0 && t.after > 0) first = t.tick;
        if (t.called && t.after == t.before) last_miss = t.frame_reason;
        // Frame k is due in frame time first + k.
        for (int64_t k = t.before; first >= 0 && k < t.after; ++k) {
            const int64_t wait = t.tick - first - k;
            if (wait > 0)
                ++rep.late_frames, ++rep.late_reasons[last_miss], rep.longest_wait = std::max(rep.longest_wait, wait);
        }
        if (silent_now > 0) rep.silent_reasons[t.sound_reason] += silent_now;
        silent_now = 0;
        return true;
    };
    const PacedHostRun r = host.play();
    rep.started = r.first_frame_tick >= 0;
    rep.first_frame_tick = r.first_frame_tick;
    rep.finished = r.finished;
    rep.unready = r.late_halves;
    rep.silence_seconds = r.waited_seconds;
    rep.halves = s.has_sound() ? (o.sound_out_bytes + o.half_size - 1) / o.half_size : 0;
    return rep;
}

// "1 frame time", "2 frame times".
std::string paced_text(const PacedReport& r, const PlaySession& s) {
    if (!r.started) return "would get no frame at all";
    const bool colour = stdout_takes_colour();
    std::string out;
    if (r.first_frame_tick > 0) out += "first frame after " + count_of(r.first_frame_tick, "frame time") + "; ";
    out += r.late_frames == 0
               ? std::string("no late frames")
               : count_of(r.late_frames, "late frame") + " (up to " + count_of(r.longest_wait, "frame time") +
                     " late; " + reason_counts_text(r.late_reasons, colour) + ")";
    if (s.has_sound()) {
        const int64_t bad = r.unready + r.silent + r.wrong;
        if (bad == 0) {
            out += format(", all %lld sound halves in time", (long long)r.halves);
        } else {
            out += format(", of %lld sound halves", (long long)r.halves);
            const char* sep = " ";
            if (r.unready > 0)
                out += format("%s%lld not ready in time (%.3f s of silence)", sep, (long long)r.unready, r.silence_seconds), sep = ", ";
            if (r.silent > 0)
                out +=
                    format("%s%lld answered with silence (%s%s%s)", sep, (long long)r.silent,
                           reason_counts_text(r.silent_reasons, colour).c_str(),
                           r.primed_silent > 0 && r.primed_silent < r.silent ? ", " : "",
                           r.primed_silent > 0
                               ? format("%lld primed before their sound was read", (long long)r.primed_silent).c_str()
                               : ""),
                    sep = ", ";
            if (r.wrong > 0) out += format("%s%lld holding the sound of another place", sep, (long long)r.wrong);
        }
    }
    if (!r.finished) out += "; it would not reach the end";
    return out;
}

std::string sound_description(const PlaySession& s) {
    if (!s.has_sound()) return "no sound";
    const char* layout = s.channels() == 1 ? "mono" : s.channels() == 2 ? "stereo" : "multichannel";
    return format("%s %s %d Hz", layout, s.raw() ? format("raw %d-bit", s.sample_bits()).c_str() : "ADPCM", s.rate());
}

int play_headless(PlaySession& session, const SessionSettings& settings, const PlayOptions& o, const MovieInfo& info) {
    prepare_out_directory(o);
    const int64_t total = session.total_frames();
    std::vector<int64_t> sheet_at = sheet_frames(total, o.thumbs);
    std::unique_ptr<ContactSheet> sheet;
    if (!sheet_at.empty()) sheet.reset(new ContactSheet(session.width(), session.height(), int(sheet_at.size())));
    std::unique_ptr<WavWriter> wav;
    const std::string wav_path = o.out + "/sound.wav";
    if (session.has_sound() && o.wav)
        wav.reset(new WavWriter(wav_path, session.rate(), session.channels(), session.sample_bits()));
    SoundBlocks sound(session.has_sound() ? paced_half_size(settings, info) : 1);
    HeadlessPlayer player(session, o, info);
    const Stats st = player.run(wav.get(), sound, sheet.get(), sheet_at);
    sound.finish();
    if (wav) wav->close();
    const bool all_frames = st.frames == total;
    const bool all_sound = !session.has_sound() || sound.bytes() == session.sound_output_bytes();

    std::printf("kinobex: played %s%s: %lld of %lld frames\n", printable(o.file).c_str(),
                all_frames && all_sound ? " to its end" : "", (long long)st.frames, (long long)total);
    std::printf("  time: %.3f s wall, %.1f frames/s, %lld calls\n", st.wall,
                st.wall > 0 ? double(st.frames) / st.wall : 0.0, (long long)st.calls);
    std::string wrote;
    if (sheet) {
        const std::string path = o.out + "/contact.png";
        write_png(path, sheet->image(), png_level(o));
        wrote += format(" %s (%d frames, %d x %d)", path.c_str(), sheet->placed(), sheet->columns(), sheet->rows());
    }
    if (session.has_sound()) {
        const double seconds = double(sound.bytes()) / double(session.bytes_per_second());
        std::printf("  sound: %s, %lld bytes in halves of %d bytes, %.3f s\n", sound_description(session).c_str(),
                    (long long)sound.bytes(), session.half_size(), seconds);
        if (wav) wrote += " " + wav_path;
    }
    if (st.pngs > 0) wrote += format(" %lld frame PNGs", (long long)st.pngs);
    if (!wrote.empty()) std::printf("  wrote:%s\n", wrote.c_str());
    if (all_frames && all_sound) {
        const PacedReport paced = paced_report(settings, sound, info);
        std::printf("  a host calling once a frame time with this %lld-byte buffer%s: %s\n",
                    (long long)session.buffer_size(),
                    session.has_sound() ? format(" and halves of %d bytes", paced.half_size).c_str() : "",
                    paced_text(paced, session).c_str());
        return 0;
    }
    std::fflush(stdout);
    if (!all_frames)
        std::fprintf(stderr, "kinobex: %s: only %lld of %lld frames were handed out\n", printable(o.file).c_str(),
                     (long long)st.frames, (long long)total);
    else
        std::fprintf(stderr, "kinobex: %s: only %lld of %lld sound bytes were played\n", printable(o.file).c_str(),
                     (long long)sound.bytes(), (long long)session.sound_output_bytes());
    return 1;
}

}  // namespace

std::string frame_file_name(int64_t index) { return format("frame%05lld.png", (long long)index); }

bool is_play_file(const std::string& name) {
    if (name == "contact.png" || name == "sound.wav") return true;
    const size_t digits = name.size() >= 9 ? name.size() - 9 : 0;  // "frame" + digits + ".png"
    if (name.rfind("frame", 0) != 0 || digits < 5 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
    return name.find_first_not_of("0123456789", 5) == 5 + digits;
}

void prepare_out_directory(const PlayOptions& o) {
    make_directories(o.out);
    std::vector<std::string> earlier;
    if (DIR* d = ::opendir(o.out.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (is_play_file(e->d_name)) earlier.push_back(e->d_name);
        ::closedir(d);
    }
    if (earlier.empty()) return;
    std::sort(earlier.begin(), earlier.end());
    const std::string what =
        format("holds %s of an earlier play (%s%s)", count_of((long long)earlier.size(), "file").c_str(),
               earlier.front().c_str(), earlier.size() > 1 ? format(" ... %s", earlier.back().c_str()).c_str() : "");
    if (o.never_overwrite) throw Failure(o.out, what + "; not replaced (-n)");
    if (!o.overwrite) {
        if (!::isatty(0)) throw Failure(o.out, what + "; give -y to replace them");
        if (!user_agrees("kinobex: " + printable(o.out) + ": " + what + "; replace them?"))
            throw Failure(o.out, what + "; not replaced");
    }
    // All of them go, so that no frame of the earlier play passes for one of this.
    for (const std::string& name : earlier)
        if (::unlink((o.out + "/" + name).c_str()) != 0 && errno != ENOENT)
            throw Failure(o.out + "/" + name, with_errno("cannot remove"));
}

int run_play(const PlayOptions& options) {
    PlayOptions o = options;
    // Option values first: a bad one is a usage error whatever the file holds.
    const int64_t buffer = o.buffer.empty() ? 0 : parse_buffer(o.buffer);
    if (o.png_level && *o.png_level > 9) throw UsageError("--png-level", format("%d is not 0 .. 9", *o.png_level));
    if (!o.sound_coding.empty() && o.sound_coding != "raw" && o.sound_coding != "adpcm")
        throw UsageError("--sound-coding", "'" + o.sound_coding + "' is not adpcm or raw");
    MovieInfo info = inspect_movie(o.file);
    // Frames the decoder drops are shown as the frame before them: named, as
    // a player of other formats names its decoding errors. The window plays
    // as it goes and leaves the check to info.
    if (!o.window) {
        const DecodeCheck decoding = check_decoding(info);
        for (const std::string& p : decoding.problems) info.problems.push_back(p), ++info.problem_count;
    }
    for (const std::string& p : info.problems) warn(o.file, p);

    if (o.loop < 0) throw UsageError("--loop", format("%d is not a number of plays (0: without end)", o.loop));
    SessionSettings settings;
    settings.path = o.file;
    settings.buffer_size =
        o.buffer.empty() ? std::max(std::min(info.whole_buffer, kPlayBufferCap), info.safe_buffer) : buffer;
    if (o.sound_coding.empty()) settings.raw = !info.adpcm;
    else settings.raw = o.sound_coding == "raw";
    settings.raw_bits = info.sound_precision;

    // The sound the library plays, not the catalogue's word for it: a size
    // past its chunk's end is cut there, as the library cuts it.
    for (const ChunkInfo& c : info.chunks) settings.chunk_sound.push_back(c.readable_sound());
    settings.safe_buffer = info.safe_buffer;
    if (!o.window) settings.half_size = exact_half_size(info, settings.raw, settings.buffer_size);
    int status = 0;
    if (o.window) {
        window_sound_settings(settings, info);
        status = play_window(settings, o);
    } else {
        PlaySession session(settings);
        if (o.out.empty()) o.out = strip_extension(o.file) + "-play";
        if (!o.every) o.every = std::max(1, int(std::lround(session.fps())));
        status = play_headless(session, settings, o, info);
    }
    // What the library played of a damaged movie is not the movie: the
    // problems named in the warnings fail the play, as they fail info.
    if (!info.problems.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kinobex: %s: the movie has %s (named above; kinobex info lists them all)\n",
                     printable(o.file).c_str(), count_of((long long)info.problem_count, "problem").c_str());
        status = 1;
    }
    return status;
}

}  // namespace kbcli
