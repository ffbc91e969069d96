// Seek cost on real footage: kinobex's Streamer_SeekToFrame against libav's
// accurate seek in a WebM holding the same VP8 frames (bench/seek_footage.sh
// makes both).
//
//   kinobex_bench_seek_footage [--reps N] [--budget S] [--targets N] [--seed N]
//                              LABEL MOVIE.kbx MOVIE.webm [LABEL MOVIE.kbx MOVIE.webm ...]
//
// The first movie gets every case; each further one (another key-frame
// interval, say) only the random sequence, for the table of seek time
// against file size. LABEL names the movie in that table.
//
// What is timed, in CPU time of the process (both sides on one thread):
//   kinobex  Streamer_SeekToFrame(target), then Streamer_Stream(frames 1) into
//            an XRGB8888 surface until it hands out the target (one call as a
//            rule). The host is a real one: 1 MiB stream buffer, a sound
//            channel with two half-buffers of one chunk's sound each (the
//            defaults kinobex.h gives), and a frames-0 call with the surface's
//            words after Streamer_InitStreaming, so the frames a seek passes
//            are decoded as they would be in that player.
//   libav    av_seek_frame(backward) to the key frame at or before the
//            target, avcodec_flush_buffers, then read and decode (libavcodec's
//            own vp8 decoder, one thread) until the target's picture comes
//            out, and convert it with libswscale to BGR0, the bytes of the
//            XRGB8888 surface.
// Getting the player to where a case starts (the middle, the last frame) is
// not timed. Each case is repeated up to --reps times (default 7), the two
// libraries in turn, and the median is printed; a case stops repeating once
// it has taken --budget CPU seconds (default 10) in all, setup included, so
// that a seek of seconds is measured once or twice rather than seven times.
//
// Exactness: before the cases, each movie is played straight through once
// from Streamer_InitStreaming and each picture handed out is hashed; the WebM
// is decoded through once the same way. After every timed seek the picture
// must hash to the reference at the target's index, or the row says DIFFERS.
#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "kinobex.h"
#include "kinobex_ext.h"

namespace kbench {
namespace {

constexpr int32_t kBufferSize = 1 << 20;
// Streamer_Stream calls in a row without a new frame before a play is given up.
constexpr int kStallCalls = 200000;

double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A picture's bytes, in four lanes so that hashing 15000 pictures stays cheap
// beside decoding them.
uint64_t picture_hash(const uint8_t* p, size_t bytes) {
    uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, bytes};
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * 0xFF51AFD7ED558CCDull;
            lane[k] ^= lane[k] >> 31;
        }
    for (; i < bytes; ++i) lane[0] = (lane[0] ^ p[i]) * 0x100000001B3ull;
    uint64_t h = 0;
    for (uint64_t l : lane) h = (h ^ l) * 0xC4CEB9FE1A85EC53ull, h ^= h >> 29;
    return h;
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- kinobex, as a host plays it ---------------------------------------------

class KinobexHost;
KinobexHost* g_host = nullptr;  // the half-full callback gets only the sound handle

class KinobexHost {
public:
    explicit KinobexHost(const std::string& path) {
        if (Streamer_InitMovie(&movie_, nullptr, 0, path.c_str(), kBufferSize) != STREAMER_OK) {
            std::fprintf(stderr, "seek bench: cannot open %s\n", path.c_str());
            std::exit(1);
        }
        width_ = Movie_GetXSize(movie_);
        height_ = Movie_GetYSize(movie_);
        total_ = Movie_GetTotalFrames(movie_);
        Streamer_InitVideo(&video_, width_, height_, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        Streamer_SetPixelFormat(video_, 0 /* XRGB8888 */, 0, 0, 0, 0, 0, 0, 0, 0);
        Streamer_MapVideo(video_, 0, 0);
        surface_.assign(size_t(width_) * size_t(height_), 0);
        open_sound();
        g_host = this;
    }
    ~KinobexHost() {
        if (sound_) Streamer_ShutDownSound(sound_);
        Streamer_ShutDownVideo(video_);
        Streamer_ShutDownMovie(movie_);
        g_host = nullptr;
    }
    KinobexHost(const KinobexHost&) = delete;
    KinobexHost& operator=(const KinobexHost&) = delete;

    int32_t total() const { return total_; }
    int32_t half_size() const { return half_size_; }
    const MovieStream* movie() const { return movie_; }

    // Streaming from the start. words_first: a frames-0 call with the
    // surface's words, as a player that has been showing frames has made.
    void start(bool words_first) {
        Streamer_InitStreaming(movie_, video_, sound_);
        pending_ = false;
        sound_ended_ = false;
        next_half_ = 0;
        if (words_first) stream(0);
    }
    // Hands out the next frame: its index, or -1 when none came. feed: keep
    // a half requested at all times, as a device playing at full speed would.
    int32_t show_next(bool feed, int* calls = nullptr) {
        const int32_t before = Movie_GetCurrentFrame(movie_);
        for (int n = 1; n <= kStallCalls; ++n) {
            if (feed && sound_ && !pending_ && !sound_ended_) {
                Streamer_SetSoundDecodeMode(sound_, next_half_);
                pending_ = true;
            }
            const StreamerStatus s = stream(1);
            // The call that says so hands out no frame; a host stops asking for sound.
            if (s == STREAMER_SOUND_ENDED) sound_ended_ = true;
            if (Movie_GetCurrentFrame(movie_) > before) {
                if (calls) *calls = n;
                return before;
            }
            if (s == STREAMER_LAST_FRAME) break;
        }
        return -1;
    }
    StreamerStatus seek(int32_t frame) {
        const StreamerStatus s = Streamer_SeekToFrame(movie_, video_, sound_, frame);
        // Both halves are primed afresh: half 0 is the next to request.
        pending_ = false;
        sound_ended_ = false;
        next_half_ = 0;
        return s;
    }
    // A picture that no frame of the movie has, so that a surface the seek
    // failed to write cannot pass for the right one.
    void scribble() { std::fill(surface_.begin(), surface_.end(), 0x5A5A5A5Au); }
    uint64_t surface_hash() const {
        return picture_hash(reinterpret_cast<const uint8_t*>(surface_.data()), surface_.size() * 4);
    }

    static void KINOBEX_CALL on_half_full(SoundHandle* handle) {
        KinobexHost* h = g_host;
        if (!h || handle != h->sound_) return;
        h->pending_ = false;
        h->next_half_ ^= 1;
    }

private:
    StreamerStatus stream(int32_t frames) {
        return Streamer_Stream(movie_, video_, sound_, nullptr, frames, StreamerWord(surface_.data()),
                               StreamerWord(width_ * 4), 0);
    }
    // Halves of one chunk's sound and a chunk's sound in one step, the
    // defaults kinobex.h gives for a host calling once a frame.
    void open_sound() {
        const int32_t rate = Movie_GetSoundRate(movie_), channels = Movie_GetSoundChannels(movie_);
        const float fps = Movie_GetFrameRate(movie_);
        const int32_t fpc = Movie_GetFramesPerChunk(movie_);
        if (rate <= 0 || channels <= 0 || fps <= 0 || fpc <= 0) return;
        const int32_t samples = int32_t(std::lround(double(rate) * fpc / fps));
        half_size_ = samples * (channels >= 2 ? 4 : 2);  // 16-bit ADPCM output
        if (Streamer_InitSound(&KinobexHost::on_half_full, &sound_, half_size_, 4, 0, half_size_ / 4, channels) !=
            STREAMER_OK) {
            std::fprintf(stderr, "seek bench: no sound channel\n");
            std::exit(1);
        }
        for (auto& h : halves_) h.assign(size_t(half_size_), 0);
        sound_->channel->half_buffer[0] = halves_[0].data();
        sound_->channel->half_buffer[1] = halves_[1].data();
    }

    MovieStream* movie_ = nullptr;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    int32_t width_ = 0, height_ = 0, total_ = 0, half_size_ = 0;
    std::vector<uint32_t> surface_;
    std::vector<uint8_t> halves_[2];
    bool pending_ = false, sound_ended_ = false;
    int32_t next_half_ = 0;
};

// ---- libav, an accurate seek in the WebM ---------------------------------------

class LibavHost {
public:
    explicit LibavHost(const std::string& path) {
        if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt_, nullptr) < 0)
            fail(path, "cannot open");
        stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder_by_name("vp8");
        if (stream_ < 0 || !codec) fail(path, "no VP8 stream or decoder");
        ctx_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx_, fmt_->streams[stream_]->codecpar);
        ctx_->thread_count = 1;
        if (avcodec_open2(ctx_, codec, nullptr) < 0) fail(path, "cannot open the decoder");
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        width_ = ctx_->width;
        height_ = ctx_->height;
        picture_.assign(size_t(width_) * size_t(height_) * 4, 0);
        // Every shown frame's time, in order: frame i of the movie is the
        // i-th. A hidden frame (an alt-ref, show_frame clear in its tag)
        // travels in a packet of its own, with the time of the frame it
        // precedes, and shows nothing.
        while (av_read_frame(fmt_, pkt_) >= 0) {
            if (pkt_->stream_index == stream_) {
                const bool shown = pkt_->size > 0 && (pkt_->data[0] & 0x10) != 0;
                if (shown) pts_.push_back(pkt_->pts);
                key_frames_ += (pkt_->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            }
            av_packet_unref(pkt_);
        }
        if (!std::is_sorted(pts_.begin(), pts_.end())) fail(path, "packets out of order");
    }
    ~LibavHost() {
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
        avformat_close_input(&fmt_);
    }
    LibavHost(const LibavHost&) = delete;
    LibavHost& operator=(const LibavHost&) = delete;

    int32_t total() const { return int32_t(pts_.size()); }
    int32_t key_frames() const { return key_frames_; }

    // The accurate seek: frames decoded (the target's included), or -1.
    int seek_decode(int32_t target) {
        const int64_t want = pts_[size_t(target)];
        if (av_seek_frame(fmt_, stream_, want, AVSEEK_FLAG_BACKWARD) < 0) return -1;
        avcodec_flush_buffers(ctx_);
        int decoded = 0;
        bool draining = false;
        for (;;) {
            const int r = avcodec_receive_frame(ctx_, frame_);
            if (r == 0) {
                ++decoded;
                const int64_t pts = frame_->best_effort_timestamp;
                if (pts == want) {
                    convert();
                    av_frame_unref(frame_);
                    return decoded;
                }
                av_frame_unref(frame_);
                if (pts > want) return -1;
                continue;
            }
            if (r != AVERROR(EAGAIN) || draining) return -1;
            if (av_read_frame(fmt_, pkt_) < 0) {
                avcodec_send_packet(ctx_, nullptr);
                draining = true;
                continue;
            }
            if (pkt_->stream_index == stream_) avcodec_send_packet(ctx_, pkt_);
            av_packet_unref(pkt_);
        }
    }
    // Decodes the whole stream in order from the start: each picture's hash.
    std::vector<uint64_t> reference() {
        std::vector<uint64_t> hashes;
        av_seek_frame(fmt_, stream_, pts_.front(), AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(ctx_);
        auto take = [&]() {
            while (avcodec_receive_frame(ctx_, frame_) == 0) {
                const size_t i = hashes.size();
                if (i >= pts_.size() || frame_->best_effort_timestamp != pts_[i]) {
                    std::fprintf(stderr, "seek bench: libav's frame %zu comes out of order\n", i);
                    std::exit(1);
                }
                convert();
                hashes.push_back(picture_hash(picture_.data(), picture_.size()));
                av_frame_unref(frame_);
            }
        };
        while (av_read_frame(fmt_, pkt_) >= 0) {
            if (pkt_->stream_index == stream_) avcodec_send_packet(ctx_, pkt_);
            av_packet_unref(pkt_);
            take();
        }
        avcodec_send_packet(ctx_, nullptr);
        take();
        return hashes;
    }
    uint64_t picture_hash_now() const { return picture_hash(picture_.data(), picture_.size()); }

private:
    [[noreturn]] static void fail(const std::string& path, const char* why) {
        std::fprintf(stderr, "seek bench: %s: %s\n", path.c_str(), why);
        std::exit(1);
    }
    void convert() {
        if (!sws_)
            sws_ = sws_getContext(frame_->width, frame_->height, AVPixelFormat(frame_->format), width_, height_,
                                  AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {picture_.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {width_ * 4, 0, 0, 0};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dst_stride);
    }

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* sws_ = nullptr;
    int stream_ = -1;
    int width_ = 0, height_ = 0;
    int32_t key_frames_ = 0;
    std::vector<int64_t> pts_;
    std::vector<uint8_t> picture_;
};

// ---- the cases --------------------------------------------------------------------

struct Settings {
    int reps = 7;
    double budget_ms = 10000;
    int targets = 20;
    uint32_t seed = 23;
};

struct Movie {
    std::string label, kbx, webm;
    KinobexHost* k = nullptr;
    LibavHost* l = nullptr;
    std::vector<uint64_t> k_ref, l_ref;
};

// One seek of a case: where the player stands (-1: just started) and where it goes.
struct Seek {
    int32_t from, target;
};

struct SeekResult {
    std::vector<double> k_ms, l_ms;
    bool k_exact = true, l_exact = true;
    int k_status = 0, k_calls = 1, l_frames = 0;
};

// Puts the player at `from` (showing that frame) outside the timing.
void stand_at(Movie& m, int32_t from) {
    m.k->start(true);
    if (from >= 0) {
        m.k->seek(from);
        m.k->show_next(false);
        m.l->seek_decode(from);
    }
}

void timed_seek(Movie& m, int32_t target, SeekResult& r) {
    m.k->scribble();
    double t0 = cpu_ms();
    const StreamerStatus st = m.k->seek(target);
    int calls = 0;
    const int32_t shown = m.k->show_next(false, &calls);
    double t1 = cpu_ms();
    r.k_ms.push_back(t1 - t0);
    if (st != STREAMER_OK) r.k_status = st;
    r.k_calls = std::max(r.k_calls, calls);
    if (st != STREAMER_OK || shown != target || m.k->surface_hash() != m.k_ref[size_t(target)]) r.k_exact = false;

    t0 = cpu_ms();
    const int decoded = m.l->seek_decode(target);
    t1 = cpu_ms();
    r.l_ms.push_back(t1 - t0);
    r.l_frames = decoded;
    if (decoded < 0 || m.l->picture_hash_now() != m.l_ref[size_t(target)]) r.l_exact = false;
}

// A chain of seeks, each from where the last one left the player, repeated
// until the repetitions or the budget run out.
std::vector<SeekResult> run_chain(Movie& m, const std::vector<Seek>& seeks, const Settings& s) {
    std::vector<SeekResult> results(seeks.size());
    const double begin = cpu_ms();
    for (int rep = 0; rep < s.reps; ++rep) {
        stand_at(m, seeks.front().from);
        for (size_t i = 0; i < seeks.size(); ++i) timed_seek(m, seeks[i].target, results[i]);
        if (cpu_ms() - begin > s.budget_ms) break;
    }
    return results;
}

SeekResult run_one(Movie& m, Seek seek, const Settings& s) { return run_chain(m, {seek}, s).front(); }

std::vector<Seek> random_seeks(int32_t total, const Settings& s) {
    std::mt19937 rng(s.seed);
    std::vector<Seek> seeks;
    int32_t from = -1;
    for (int i = 0; i < s.targets; ++i) {
        const int32_t target = int32_t(rng() % uint32_t(total));
        seeks.push_back({from, target});
        from = target;
    }
    return seeks;
}

const char* exact_text(bool k, bool l) {
    if (k && l) return "exact";
    if (!k && !l) return "DIFFERS both";
    return k ? "DIFFERS libav" : "DIFFERS";
}

void print_row(const char* name, const Seek& seek, const SeekResult& r) {
    const double k = median(r.k_ms), l = median(r.l_ms);
    char from[16];
    std::snprintf(from, sizeof from, seek.from < 0 ? "start" : "%d", seek.from);
    std::printf("%-22s %6s %6d %11.2f %9.2f %9.1f %5zu %7d  %s", name, from, seek.target, k, l, k / l, r.k_ms.size(),
                r.l_frames, exact_text(r.k_exact, r.l_exact));
    if (r.k_status) std::printf(" (seek result %d)", r.k_status);
    if (r.k_calls > 1) std::printf(" (%d Streamer_Stream calls)", r.k_calls);
    std::printf("\n");
}

void print_header() {
    std::printf("%-22s %6s %6s %11s %9s %9s %5s %7s  %s\n", "case", "from", "target", "kinobex ms", "libav ms", "ratio",
                "reps", "libav", "picture");
    std::printf("%-22s %6s %6s %11s %9s %9s %5s %7s\n", "", "", "", "", "", "k/l", "", "frames");
}

long long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Opens both sides and plays each once for the reference pictures.
void prepare(Movie& m) {
    m.k = new KinobexHost(m.kbx);
    m.l = new LibavHost(m.webm);
    const int32_t total = m.k->total();
    if (m.l->total() != total) {
        std::fprintf(stderr, "seek bench: %s has %d frames, %s %d\n", m.kbx.c_str(), total, m.webm.c_str(),
                     m.l->total());
        std::exit(1);
    }
    double t0 = cpu_ms();
    m.k->start(false);
    m.k_ref.reserve(size_t(total));
    for (int32_t i = 0; i < total; ++i) {
        if (m.k->show_next(true) != i) {
            std::fprintf(stderr, "seek bench: %s: the straight play stalled at frame %d\n", m.kbx.c_str(), i);
            std::exit(1);
        }
        m.k_ref.push_back(m.k->surface_hash());
    }
    const double k_play = cpu_ms() - t0;
    t0 = cpu_ms();
    m.l_ref = m.l->reference();
    const double l_play = cpu_ms() - t0;
    if (int32_t(m.l_ref.size()) != total) {
        std::fprintf(stderr, "seek bench: %s: %zu pictures decoded of %d\n", m.webm.c_str(), m.l_ref.size(), total);
        std::exit(1);
    }
    const MovieStream* s = m.k->movie();
    std::printf("%s: %d frames (%.1f min) %dx%d at %.4g fps, %d a chunk, %d key frames; %lld bytes, WebM %lld\n",
                m.kbx.c_str(), total, total / Movie_GetFrameRate(s) / 60, Movie_GetXSize(s), Movie_GetYSize(s),
                Movie_GetFrameRate(s), Movie_GetFramesPerChunk(s), m.l->key_frames(), file_size(m.kbx),
                file_size(m.webm));
    std::printf("  straight play with a hash of every picture: kinobex %.3f ms a frame, libav %.3f ms a frame\n",
                k_play / total, l_play / total);
}

}  // namespace
}  // namespace kbench

int main(int argc, char** argv) {
    using namespace kbench;
    Settings s;
    std::vector<Movie> movies;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "seek bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--reps") {
            s.reps = std::max(1, std::atoi(value()));
        } else if (a == "--budget") {
            s.budget_ms = std::atof(value()) * 1e3;
        } else if (a == "--targets") {
            s.targets = std::max(1, std::atoi(value()));
        } else if (a == "--seed") {
            s.seed = uint32_t(std::strtoul(value(), nullptr, 10));
        } else if (i + 2 < argc) {
            Movie m;
            m.label = a;
            m.kbx = argv[i + 1];
            m.webm = argv[i + 2];
            movies.push_back(m);
            i += 2;
        } else {
            std::fprintf(stderr,
                         "usage: kinobex_bench_seek_footage [--reps N] [--budget S] [--targets N] [--seed N] "
                         "LABEL MOVIE.kbx MOVIE.webm [LABEL MOVIE.kbx MOVIE.webm ...]\n");
            return 2;
        }
    }
    if (movies.empty()) {
        std::fprintf(stderr, "seek bench: no movie given\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);

    std::printf(
        "CPU time (CLOCK_PROCESS_CPUTIME_ID), median of up to %d repetitions, a case stops repeating after "
        "%.0f s; buffer %d bytes\n",
        s.reps, s.budget_ms / 1e3, kBufferSize);
    std::vector<double> mean_k(movies.size()), mean_l(movies.size());
    std::vector<int32_t> key_frames(movies.size());
    std::vector<bool> exact(movies.size(), true);
    for (size_t mi = 0; mi < movies.size(); ++mi) {
        Movie& m = movies[mi];
        prepare(m);
        key_frames[mi] = m.l->key_frames();
        const int32_t total = m.k->total(), middle = total / 2, last = total - 1;
        const int32_t ten_s = int32_t(std::lround(10 * Movie_GetFrameRate(m.k->movie())));
        if (mi == 0) {
            std::printf("  sound halves of %d bytes\n\n", m.k->half_size());
            print_header();
            const struct {
                const char* name;
                Seek seek;
            } cases[] = {
                {"start to the middle", {-1, middle}},
                {"start to the end", {-1, last}},
                {"middle, 10 s forward", {middle, std::min(last, middle + ten_s)}},
                {"end, 10 s back", {last, std::max(0, last - ten_s)}},
            };
            for (const auto& c : cases) {
                const SeekResult r = run_one(m, c.seek, s);
                print_row(c.name, c.seek, r);
                std::fflush(stdout);
            }
        }
        const std::vector<Seek> seeks = random_seeks(total, s);
        const std::vector<SeekResult> rs = run_chain(m, seeks, s);
        double sum_k = 0, sum_l = 0;
        for (size_t i = 0; i < seeks.size(); ++i) {
            if (mi == 0) {
                const std::string name = "random " + std::to_string(i + 1);
                print_row(name.c_str(), seeks[i], rs[i]);
            }
            sum_k += median(rs[i].k_ms);
            sum_l += median(rs[i].l_ms);
            exact[mi] = exact[mi] && rs[i].k_exact && rs[i].l_exact;
        }
        mean_k[mi] = sum_k / double(seeks.size());
        mean_l[mi] = sum_l / double(seeks.size());
        if (mi == 0)
            std::printf("%-22s %6s %6s %11.2f %9.2f %9.1f\n\n", "random: mean", "", "", mean_k[0], mean_l[0],
                        mean_k[0] / mean_l[0]);
        std::fflush(stdout);
        delete m.k;
        delete m.l;
        m.k = nullptr;
        m.l = nullptr;
    }

    std::printf("\nSeek time against file size: mean of the %d random seeks (seed %u)\n", s.targets, s.seed);
    std::printf("%-9s %10s %12s %12s %11s %9s %9s  %s\n", "interval", "key frames", "movie bytes", "WebM bytes",
                "kinobex ms", "libav ms", "ratio", "pictures");
    for (size_t mi = 0; mi < movies.size(); ++mi) {
        const Movie& m = movies[mi];
        std::printf("%-9s %10d %12lld %12lld %11.2f %9.2f %9.1f  %s\n", m.label.c_str(), key_frames[mi],
                    file_size(m.kbx), file_size(m.webm), mean_k[mi], mean_l[mi], mean_k[mi] / mean_l[mi],
                    exact[mi] ? "exact" : "DIFFERS");
    }
    return 0;
}
