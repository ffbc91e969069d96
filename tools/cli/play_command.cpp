// kinobex play: plays a movie as a host does. Headless by default: a PNG of
// every Nth frame, a contact sheet and the sound as WAV; --window shows it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli_common.h"
#include "commands.h"
#include "image_io.h"
#include "inspect.h"
#include "play_session.h"
#include "play_window.h"
#include "wav_io.h"

namespace kbcli {
namespace {

constexpr int64_t kBufferCap = 64 << 20;
constexpr int kStallCalls = 100000;    // calls before a sound request must have been answered
constexpr int kStallTicks = 10000;     // frame times without a frame before giving up
// A host's spare time in one frame time: this many read passes (Streamer_Stream
// with 0 frames), first for a late frame, in groups between tries, then ahead.
constexpr int kReadsPerTick = 16;
constexpr int kReadsPerPass = 4;
constexpr int kThumbWidthMax = 200;

int64_t parse_buffer(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    double unit = 1;
    if (*end == 'k' || *end == 'K') unit = 1024, ++end;
    else if (*end == 'm' || *end == 'M') unit = 1024 * 1024, ++end;
    if (text.empty() || *end != '\0' || !(v > 0) || v * unit > INT32_MAX)
        throw UsageError("--buffer", "'" + text + "' is not a size in bytes (k and M allowed, below 2 GiB)");
    return int64_t(v * unit);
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
    int64_t frames = 0, late = 0, calls = 0, halves = 0, pngs = 0;
    bool sound_ended = false;
    double wall = 0;
};

class HeadlessPlayer {
public:
    HeadlessPlayer(PlaySession& s, const PlayOptions& o, const MovieInfo& info) : s_(s), o_(o), info_(info) {}

    Stats run(std::vector<uint8_t>& wav, ContactSheet* sheet, const std::vector<int64_t>& sheet_at) {
        wav_ = &wav;
        sheet_ = sheet;
        sheet_at_ = &sheet_at;
        const int64_t total = Movie_GetTotalFrames(s_.movie());
        const double sound_bytes_per_frame =
            s_.has_sound() && s_.fps() > 0 ? double(s_.bytes_per_second()) / double(s_.fps()) : 0;
        progress_.reset(new Progress("play", total));
        const auto start = std::chrono::steady_clock::now();
        s_.start();
        video_done_ = total <= 0;
        // One tick per frame time of the movie: the device plays on whether a
        // frame came or not; a late video catches up in the following ticks.
        int64_t idle_ticks = 0;
        for (int64_t tick = 0; !(video_done_ && sound_done()); ++tick) {
            const int64_t before = st_.frames;
            int spare = kReadsPerTick;
            if (!video_done_) show_due_frames(tick, spare);
            read_ahead(spare);
            idle_ticks = st_.frames > before ? 0 : idle_ticks + 1;
            if (idle_ticks > kStallTicks) stall(st_.frames);
            play_due_halves(double(tick + 1) * sound_bytes_per_frame);
        }
        st_.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress_->finish();
        return st_;
    }

private:
    [[noreturn]] void stall(int64_t at) {
        throw Failure(o_.file, format("playing stalled at frame %lld: the stream buffer is too small (the smallest "
                                      "safe size is %lld bytes)",
                                      (long long)at, (long long)info_.safe_buffer));
    }

    // Hands out frames up to number `tick`; a late frame gets the host's
    // spare time in this tick: read passes, then another try.
    void show_due_frames(int64_t tick, int& spare) {
        while (st_.frames <= tick && !video_done_) {
            const StreamerStatus r = pump(1);
            if (r == STREAMER_LAST_FRAME) video_done_ = true;
            const int32_t now = Movie_GetCurrentFrame(s_.movie());
            if (now > st_.frames) {
                st_.frames = now;
                take_frame(now - 1);
            } else if (r == STREAMER_NO_FRAME_READY) {
                ++st_.late;
                if (spare <= 0) break;
                for (int i = 0; i < kReadsPerPass && spare > 0; ++i, --spare) pump(0);
            }
        }
    }

    // The device has played every half up to the one answered after the end.
    bool sound_done() const { return !s_.has_sound() || (st_.sound_ended && half_ == end_half_); }

    // The rest of the tick's spare time keeps the buffer filling.
    void read_ahead(int spare) {
        for (; spare > 0; --spare) pump(0);
    }

    void take_frame(int64_t index) {
        const std::vector<int64_t>& at = *sheet_at_;
        const bool thumb = sheet_ && next_thumb_ < at.size() && at[next_thumb_] == index;
        const bool png = o_.every > 0 && index % o_.every == 0;
        if (!thumb && !png) return;
        const Image frame = image_from_xrgb(s_.surface(), s_.width(), s_.height(), s_.pitch());
        if (thumb) sheet_->add(frame, index), ++next_thumb_;
        if (png) write_png(o_.out + format("/frame%05lld.png", (long long)index), frame), ++st_.pngs;
        progress_->update(index + 1);
    }

    // One call; result 33 answers the pending request with silence: that
    // half and everything after it lie past the end of the sound.
    StreamerStatus pump(int32_t frames) {
        const int pending = s_.requested_half();
        const StreamerStatus r = s_.stream(frames);
        ++st_.calls;
        if (r == STREAMER_SOUND_ENDED && !st_.sound_ended) st_.sound_ended = true, end_half_ = pending;
        return r;
    }

    // Pumps without handing out frames until the pending request is answered.
    void wait_for_answer() {
        for (int i = 0; s_.request_pending(); ++i) {
            if (i > kStallCalls) stall(st_.frames);
            pump(0);
        }
    }

    // The simulated device has played `clock` output bytes: every half it has
    // finished goes to the WAV and is requested again, one request at a time.
    void play_due_halves(double clock) {
        while (s_.has_sound() && double(played_ + s_.half_size()) <= clock) {
            if (!s_.ready[half_]) wait_for_answer();
            if (st_.sound_ended && half_ == end_half_) break;
            const uint8_t* h = s_.half(half_);
            wav_->insert(wav_->end(), h, h + s_.half_size());
            played_ += s_.half_size();
            ++st_.halves;
            s_.ready[half_] = false;
            if (!st_.sound_ended) wait_for_answer();
            if (!st_.sound_ended) s_.request_refill(half_);
            half_ ^= 1;
        }
    }

    PlaySession& s_;
    const PlayOptions& o_;
    const MovieInfo& info_;
    std::vector<uint8_t>* wav_ = nullptr;
    Stats st_;
    int64_t played_ = 0;
    int half_ = 0;
    int end_half_ = -1;
    bool video_done_ = false;
    ContactSheet* sheet_ = nullptr;
    const std::vector<int64_t>* sheet_at_ = nullptr;
    size_t next_thumb_ = 0;
    std::unique_ptr<Progress> progress_;
};

std::string sound_description(const PlaySession& s) {
    if (!s.has_sound()) return "no sound";
    const char* layout = s.channels() == 1 ? "mono" : s.channels() == 2 ? "stereo" : "multichannel";
    return format("%s %s %d Hz", layout, s.raw() ? format("raw %d-bit", s.sample_bits()).c_str() : "ADPCM", s.rate());
}

// The last half runs past the end of the stored sound, its unwritten part
// silent: cut the WAV to the stored length when only silence lies beyond.
// (Silence answers while the buffer was behind make the played sound longer.)
void trim_tail(std::vector<uint8_t>& wav, int64_t stored) {
    if (int64_t(wav.size()) <= stored) return;
    if (std::all_of(wav.begin() + stored, wav.end(), [](uint8_t b) { return b == 0; })) wav.resize(size_t(stored));
}

int play_headless(PlaySession& session, const PlayOptions& o, const MovieInfo& info) {
    make_directories(o.out);
    const int64_t total = Movie_GetTotalFrames(session.movie());
    std::vector<int64_t> sheet_at = sheet_frames(total, o.thumbs);
    std::unique_ptr<ContactSheet> sheet;
    if (!sheet_at.empty()) sheet.reset(new ContactSheet(session.width(), session.height(), int(sheet_at.size())));
    std::vector<uint8_t> wav;
    HeadlessPlayer player(session, o, info);
    const Stats st = player.run(wav, sheet.get(), sheet_at);

    std::printf("kinobex: played %s: %lld of %lld frames handed out, %lld late (result 29), %lld calls\n",
                o.file.c_str(), (long long)st.frames, (long long)total, (long long)st.late, (long long)st.calls);
    std::printf("  time: %.3f s wall, %.1f frames/s\n", st.wall, st.wall > 0 ? double(st.frames) / st.wall : 0.0);
    std::string wrote;
    if (sheet) {
        const std::string path = o.out + "/contact.png";
        write_png(path, sheet->image());
        wrote += format(" %s (%d frames, %d x %d)", path.c_str(), sheet->placed(), sheet->columns(), sheet->rows());
    }
    if (session.has_sound()) {
        trim_tail(wav, info.sound_output_bytes());
        const double seconds = double(wav.size()) / double(session.bytes_per_second());
        std::printf("  sound: %s, %lld halves of %d bytes, %.3f s%s\n", sound_description(session).c_str(),
                    (long long)st.halves, session.half_size(), seconds, st.sound_ended ? ", played to its end" : "");
        if (o.wav) {
            const std::string path = o.out + "/sound.wav";
            write_wav(path, session.rate(), session.channels(), session.sample_bits(), wav);
            wrote += " " + path;
        }
    }
    if (st.pngs > 0) wrote += format(" %lld frame PNGs", (long long)st.pngs);
    if (!wrote.empty()) std::printf("  wrote:%s\n", wrote.c_str());
    if (st.frames == total) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "kinobex: %s: only %lld of %lld frames were handed out\n", o.file.c_str(), (long long)st.frames,
                 (long long)total);
    return 1;
}

}  // namespace

int run_play(const PlayOptions& options) {
    PlayOptions o = options;
    // Option values first: a bad one is a usage error whatever the file holds.
    const int64_t buffer = o.buffer.empty() ? 0 : parse_buffer(o.buffer);
    if (!o.sound_coding.empty() && o.sound_coding != "raw" && o.sound_coding != "adpcm")
        throw UsageError("--sound-coding", "'" + o.sound_coding + "' is not adpcm or raw");
    const MovieInfo info = inspect_movie(o.file);
    for (const std::string& p : info.problems)
        std::fprintf(stderr, "kinobex: warning: %s: %s\n", o.file.c_str(), p.c_str());

    SessionSettings settings;
    settings.path = o.file;
    settings.buffer_size = o.buffer.empty() ? std::max(std::min(info.whole_buffer, kBufferCap), info.safe_buffer)
                                            : buffer;
    if (o.sound_coding.empty()) settings.raw = !info.adpcm;
    else settings.raw = o.sound_coding == "raw";
    settings.raw_bits = info.sound_precision;

    if (o.window) window_sound_settings(settings, info);
    PlaySession session(settings);
    if (o.window) return play_window(session, o);
    if (o.out.empty()) o.out = strip_extension(o.file) + "-play";
    if (o.every < 0) o.every = std::max(1, int(std::lround(session.fps())));
    return play_headless(session, o, info);
}

}  // namespace kbcli
