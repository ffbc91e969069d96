#include "media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "shared/cli_common.h"

namespace kbcli {
namespace {

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

FramePtr new_frame() {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

PacketPtr new_packet() {
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

// A pipe or FIFO is read once, front to back: its streams share one demuxer.
bool is_pipe_name(const std::string& path) { return path == "-" || path.rfind("pipe:", 0) == 0; }

// The file, or the pipe, FFmpeg reads: each stream that takes its packets
// says so (want), and gets them in order, those of the other streams wanted
// waiting in a queue meanwhile.
class Demuxer {
public:
    explicit Demuxer(const std::string& path) : path_(path) {
        // The tool says what went wrong in its own one line.
        static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
        (void)quiet;
        std::string url = path;
        if (path == "-") {
            url = "pipe:0";
        } else if (!is_pipe_name(path)) {
            if (!file_exists(path)) throw Failure(path, "cannot open (No such file or directory)");
            fd_ = open_fifo(path);  // -1 for anything but a FIFO
            if (fd_ >= 0) url = kbcli::format("pipe:%d", fd_);
        }
        AVFormatContext* raw = nullptr;
        const int err = avformat_open_input(&raw, url.c_str(), nullptr, nullptr);
        if (err < 0) throw Failure(path, "not a file FFmpeg reads (" + av_text(err) + ")");
        format_.reset(raw);
        const int info = avformat_find_stream_info(format_.get(), nullptr);
        if (info < 0) throw Failure(path, "cannot read its streams (" + av_text(info) + ")");
        // Only the best stream of each kind is read at all.
        const int video = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int audio = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            format_->streams[i]->discard = int(i) == video || int(i) == audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        packet_ = new_packet();
    }
    ~Demuxer() {
        for (auto& q : queued_)
            for (AVPacket* p : q.second) av_packet_free(&p);
        format_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    AVFormatContext* format() const { return format_.get(); }
    // Reads the stream `index` from now on (and, in a file read by one
    // stream alone, nothing else).
    void want(int index, bool alone) {
        std::lock_guard<std::mutex> hold(lock_);
        queued_[index];
        if (alone)
            for (unsigned i = 0; i < format_->nb_streams; ++i)
                if (int(i) != index) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    // The next packet of stream `index` into `out`; false at the end.
    // Throws on a read error.
    bool next(int index, AVPacket* out) {
        std::lock_guard<std::mutex> hold(lock_);
        std::deque<AVPacket*>& mine = queued_[index];
        if (!mine.empty()) {
            av_packet_move_ref(out, mine.front());
            av_packet_free(&mine.front());
            mine.pop_front();
            return true;
        }
        for (;;) {
            const int read = av_read_frame(format_.get(), packet_.get());
            if (read == AVERROR_EOF) return false;
            if (read < 0) throw Failure(path_, "cannot read (" + av_text(read) + ")");
            const int at = packet_->stream_index;
            if (at == index) {
                av_packet_move_ref(out, packet_.get());
                return true;
            }
            auto other = queued_.find(at);
            if (other != queued_.end()) {
                AVPacket* keep = av_packet_alloc();
                if (!keep) throw std::bad_alloc();
                av_packet_move_ref(keep, packet_.get());
                other->second.push_back(keep);
            }
            av_packet_unref(packet_.get());
        }
    }

private:
    std::string path_;
    FormatPtr format_;
    PacketPtr packet_;
    int fd_ = -1;
    std::map<int, std::deque<AVPacket*>> queued_;  // the streams wanted, with their packets read ahead
    // A pipe's pictures are read on the video coder's thread, its sound on the chunks'.
    std::mutex lock_;
};

// The demuxer of a path: a file gets one of its own for each stream, so each
// is read at its own pace; a pipe or a FIFO the one all its streams share
// (kept for the process: what it has read cannot be read again).
std::shared_ptr<Demuxer> demuxer_for(const std::string& path, bool* shared) {
    struct stat st;
    *shared = is_pipe_name(path) || (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    if (!*shared) return std::make_shared<Demuxer>(path);
    static std::map<std::string, std::shared_ptr<Demuxer>> pipes;
    const std::string key = path == "-" ? "pipe:0" : path;
    std::shared_ptr<Demuxer>& d = pipes[key];
    if (!d) d = std::make_shared<Demuxer>(path);
    return d;
}

// The best stream of a kind with an open decoder.
CodecPtr open_stream(AVFormatContext* f, AVMediaType type, const std::string& path, int* index) {
    const AVCodec* codec = nullptr;
    const int at = av_find_best_stream(f, type, -1, -1, &codec, 0);
    if (at < 0) {
        *index = -1;
        return nullptr;
    }
    if (!codec) throw Failure(path, "no decoder for its " + std::string(av_get_media_type_string(type)) + " stream");
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) throw std::bad_alloc();
    int err = avcodec_parameters_to_context(c.get(), f->streams[at]->codecpar);
    if (err >= 0) {
        c->thread_count = 2;
        c->pkt_timebase = f->streams[at]->time_base;
        err = avcodec_open2(c.get(), codec, nullptr);
    }
    if (err < 0) throw Failure(path, "cannot start its decoder (" + av_text(err) + ")");
    *index = at;
    return c;
}

// Packets of one stream through its decoder, frame by frame.
class Decoder {
public:
    Decoder(Demuxer& d, AVCodecContext* c, int index, std::string path)
        : d_(d), c_(c), index_(index), path_(std::move(path)), packet_(new_packet()) {}

    // The next decoded frame into `frame`; false at the end.
    bool next(AVFrame* frame) {
        for (;;) {
            const int got = avcodec_receive_frame(c_, frame);
            if (got == 0) return true;
            if (got == AVERROR_EOF) return false;
            if (got != AVERROR(EAGAIN)) throw Failure(path_, "cannot decode (" + av_text(got) + ")");
            if (flushed_) return false;
            if (!d_.next(index_, packet_.get())) {
                flushed_ = true;
                avcodec_send_packet(c_, nullptr);
                continue;
            }
            const int sent = avcodec_send_packet(c_, packet_.get());
            // A damaged packet is left out, as players do; a broken stream ends with no frames.
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
                throw Failure(path_, "cannot decode (" + av_text(sent) + ")");
            av_packet_unref(packet_.get());
        }
    }

private:
    Demuxer& d_;
    AVCodecContext* c_;
    int index_;
    std::string path_;
    PacketPtr packet_;
    bool flushed_ = false;
};

// The file's time zero: where its earliest stream starts. Pictures and sound
// are placed against it, so a stream that starts late keeps its place.
double file_start(const AVFormatContext* f) {
    return f->start_time != AV_NOPTS_VALUE ? double(f->start_time) / AV_TIME_BASE : 0.0;
}

double stream_duration(const AVFormatContext* f, const AVStream* st) {
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return double(st->duration) * av_q2d(st->time_base);
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0) return double(f->duration) / AV_TIME_BASE;
    return 0;
}

// One stream of a file open for decoding: the file, the stream's decoder and
// a frame to decode into.
struct StreamInput {
    std::string path;
    std::shared_ptr<Demuxer> demuxer;
    bool shared = false;  // a pipe's: the other streams come through it too
    AVFormatContext* format = nullptr;
    CodecPtr codec;
    int index = -1;
    std::unique_ptr<Decoder> decoder;
    FramePtr frame = new_frame();

    // The file's best stream of `type`; Failure(path, missing) when it has none.
    StreamInput(const std::string& file, AVMediaType type, const char* missing) : path(file) {
        demuxer = demuxer_for(path, &shared);
        format = demuxer->format();
        codec = open_stream(format, type, path, &index);
        if (!codec) throw Failure(path, missing);
        demuxer->want(index, !shared);
        decoder.reset(new Decoder(*demuxer, codec.get(), index, path));
    }
    const AVStream* stream() const { return format->streams[index]; }
    double duration() const { return stream_duration(format, stream()); }
    // Moves a file's own reading to the key frame (or sound packet) at or
    // before `start` seconds after the file's start, so that decoding
    // `start` seconds in need not begin at the start. A pipe is not moved:
    // what lies before is decoded and left out.
    void seek_to(double start) {
        if (start <= 0 || shared) return;
        const AVStream* st = stream();
        const int64_t at =
            av_rescale_q(int64_t((file_start(format) + start) * AV_TIME_BASE), AV_TIME_BASE_Q, st->time_base);
        if (avformat_seek_file(format, index, INT64_MIN, at, at, 0) >= 0) avcodec_flush_buffers(codec.get());
    }
};

}  // namespace

// ---- Video -------------------------------------------------------------------

namespace {

// The clockwise turn, in quarter turns, that shows a stream's pictures as
// its display matrix asks; other angles and mirrorings are left alone.
int quarter_turns(const AVStream* st) {
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    const double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(ccw)) return 0;
    const long quarters = std::lround(-ccw / 90);
    if (std::fabs(-ccw - 90.0 * double(quarters)) > 1) return 0;
    return int(((quarters % 4) + 4) % 4);
}

// `in` turned clockwise by `quarters` into `out` (YUV 4:4:4, through `sws`
// at the stored size first).
void turn_picture(const AVFrame* in, int quarters, SwsContext*& sws, AVFrame* straight, AVFrame* out) {
    const int w = in->width, h = in->height;
    if (straight->width != w || straight->height != h) {
        av_frame_unref(straight);
        straight->format = AV_PIX_FMT_YUV444P;
        straight->width = w;
        straight->height = h;
        if (av_frame_get_buffer(straight, 0) < 0) throw std::bad_alloc();
    }
    sws = sws_getCachedContext(sws, w, h, AVPixelFormat(in->format), w, h, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr,
                               nullptr, nullptr);
    if (!sws) throw Failure("picture", "cannot turn the picture");
    sws_scale(sws, in->data, in->linesize, 0, h, straight->data, straight->linesize);
    const int ow = quarters % 2 ? h : w, oh = quarters % 2 ? w : h;
    if (out->width != ow || out->height != oh) {
        av_frame_unref(out);
        out->format = AV_PIX_FMT_YUV444P;
        out->width = ow;
        out->height = oh;
        if (av_frame_get_buffer(out, 0) < 0) throw std::bad_alloc();
    }
    for (int p = 0; p < 3; ++p) {
        const uint8_t* src = straight->data[p];
        const int ss = straight->linesize[p], ds = out->linesize[p];
        uint8_t* dst = out->data[p];
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                // The shown pixel (x, y) comes from the stored one a quarter turn back.
                int sx = x, sy = y;
                if (quarters == 1)
                    sx = y, sy = h - 1 - x;
                else if (quarters == 2)
                    sx = w - 1 - x, sy = h - 1 - y;
                else if (quarters == 3)
                    sx = w - 1 - y, sy = x;
                dst[size_t(y) * size_t(ds) + size_t(x)] = src[size_t(sy) * size_t(ss) + size_t(sx)];
            }
    }
    out->sample_aspect_ratio =
        quarters % 2 ? AVRational{in->sample_aspect_ratio.den, in->sample_aspect_ratio.num} : in->sample_aspect_ratio;
    out->best_effort_timestamp = in->best_effort_timestamp;
}

}  // namespace

struct VideoFile::State : StreamInput {
    State(const std::string& path, double from)
        : StreamInput(path, AVMEDIA_TYPE_VIDEO, "no video stream"), start(from) {
        turns = quarter_turns(stream());
        seek_to(start);
    }
    ~State() { sws_freeContext(turn_sws); }
    double start;           // seconds of the file left out
    double last_time = -1;  // of the last picture, from the file's start
    int turns = 0;
    SwsContext* turn_sws = nullptr;
    FramePtr straight = new_frame(), turned = new_frame();
};

VideoFile::VideoFile(const std::string& path, double start) : s_(new State(path, start)) {}

VideoFile::~VideoFile() = default;

int VideoFile::width() const { return s_->turns % 2 ? s_->codec->height : s_->codec->width; }
int VideoFile::height() const { return s_->turns % 2 ? s_->codec->width : s_->codec->height; }
int VideoFile::rotation() const { return 90 * s_->turns; }

Rational VideoFile::pixel_aspect() const {
    AVRational r = av_guess_sample_aspect_ratio(s_->format, s_->format->streams[s_->index], nullptr);
    if (r.num <= 0 || r.den <= 0) return {1, 1};
    if (s_->turns % 2) std::swap(r.num, r.den);
    return {r.num, r.den};
}

Rational VideoFile::frame_rate() const {
    const AVStream* st = s_->stream();
    AVRational r = st->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) return {0, 1};
    return {r.num, r.den};
}

double VideoFile::duration() const { return std::max(0.0, s_->duration() - s_->start); }

const AVFrame* VideoFile::next(double* time) {
    av_frame_unref(s_->frame.get());
    if (!s_->decoder->next(s_->frame.get())) return nullptr;
    const AVStream* st = s_->stream();
    const int64_t ts = s_->frame->best_effort_timestamp;
    double t;
    if (ts == AV_NOPTS_VALUE) {
        // No time stamps: one frame period after the last picture.
        const Rational r = frame_rate();
        t = s_->last_time < 0 ? 0 : s_->last_time + (r.num > 0 ? 1 / r.value() : 0.04);
    } else {
        t = std::max(0.0, double(ts) * av_q2d(st->time_base) - file_start(s_->format));
    }
    // Pictures never go back in time, whatever their stamps say.
    if (t < s_->last_time) t = s_->last_time;
    s_->last_time = t;
    *time = t - s_->start;
    // The container's pixel aspect, where it gives one, is what players show.
    const Rational par = pixel_aspect();
    const AVRational stored =
        s_->turns % 2 ? AVRational{int(par.den), int(par.num)} : AVRational{int(par.num), int(par.den)};
    s_->frame->sample_aspect_ratio = stored;
    if (s_->turns == 0) return s_->frame.get();
    turn_picture(s_->frame.get(), s_->turns, s_->turn_sws, s_->straight.get(), s_->turned.get());
    return s_->turned.get();
}

// ---- Sound -------------------------------------------------------------------

struct SoundFile::State : StreamInput {
    State(const std::string& path, double from)
        : StreamInput(path, AVMEDIA_TYPE_AUDIO, "no sound stream"), start(from) {
        seek_to(start);
    }
    double start;  // seconds of the file left out
    std::unique_ptr<SwrContext, SwrFree> swr;
    int rate = 0, channels = 0;
    std::vector<int16_t> pending;  // converted, not yet read
    size_t pending_at = 0;
    bool done = false;
    bool placed = false;      // the first sound has been put at its time
    int64_t skip = 0;         // sample frames before the file's start, left out
};

bool has_stream(const std::string& path, bool video) {
    bool shared = false;
    const std::shared_ptr<Demuxer> d = demuxer_for(path, &shared);
    return av_find_best_stream(d->format(), video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
}

bool has_sound_stream(const std::string& path) { return has_stream(path, false); }
bool has_video_stream(const std::string& path) { return has_stream(path, true); }

SoundFile::SoundFile(const std::string& path, int rate, double start) : s_(new State(path, start)) {
    AVCodecContext* c = s_->codec.get();
    if (c->ch_layout.nb_channels < 1 || c->sample_rate < 1) throw Failure(path, "sound stream without channels or rate");
    s_->rate = rate > 0 ? rate : c->sample_rate;
    s_->channels = c->ch_layout.nb_channels > 1 ? 2 : 1;
    AVChannelLayout in_layout{};  // copy() releases what the target held first
    if (c->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in_layout, c->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in_layout, &c->ch_layout);
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, s_->channels);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, s_->rate, &in_layout, c->sample_fmt,
                                  c->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (err >= 0) err = swr_init(swr);
    s_->swr.reset(swr);
    if (err < 0) throw Failure(path, "cannot convert its sound (" + av_text(err) + ")");
}

SoundFile::~SoundFile() = default;

int SoundFile::rate() const { return s_->rate; }
int SoundFile::channels() const { return s_->channels; }
double SoundFile::duration() const {
    const double d = s_->duration();
    return d > 0 ? std::max(0.0, d - s_->start) : 0.0;
}

int64_t SoundFile::read(int64_t frames, std::vector<int16_t>& out) {
    State& s = *s_;
    const size_t ch = size_t(s.channels);
    int64_t given = 0;
    while (given < frames) {
        const size_t have = (s.pending.size() - s.pending_at) / ch;
        if (have > 0) {
            const size_t take = std::min<size_t>(have, size_t(frames - given));
            out.insert(out.end(), s.pending.begin() + long(s.pending_at), s.pending.begin() + long(s.pending_at + take * ch));
            s.pending_at += take * ch;
            given += int64_t(take);
            continue;
        }
        if (s.done) break;
        s.pending.clear();
        s.pending_at = 0;
        const bool got = s.decoder->next(s.frame.get());
        const int64_t first_pts = got ? s.frame->best_effort_timestamp : AV_NOPTS_VALUE;
        const int in_count = got ? s.frame->nb_samples : 0;
        const int room = swr_get_out_samples(s.swr.get(), in_count);
        if (room < 0) throw Failure(s.path, "cannot convert its sound");
        s.pending.resize(size_t(room) * ch);
        uint8_t* dst = reinterpret_cast<uint8_t*>(s.pending.data());
        const int n = got ? swr_convert(s.swr.get(), &dst, room, const_cast<const uint8_t**>(s.frame->extended_data), in_count)
                          : swr_convert(s.swr.get(), &dst, room, nullptr, 0);
        if (got) av_frame_unref(s.frame.get());
        if (n < 0) throw Failure(s.path, "cannot convert its sound (" + av_text(n) + ")");
        s.pending.resize(size_t(n) * ch);
        if (!got) s.done = true;  // the resampler's tail is in `pending` now
        if (!s.placed && got && first_pts != AV_NOPTS_VALUE) {
            // Sound that starts after the file's start is preceded by silence.
            const AVStream* st = s.stream();
            const double lead = double(first_pts) * av_q2d(st->time_base) - file_start(s.format) - s.start;
            const int64_t frames_lead = std::llround(lead * s.rate);
            if (frames_lead > 0) s.pending.insert(s.pending.begin(), size_t(frames_lead) * ch, 0);
            if (frames_lead < 0) s.skip = -frames_lead;
        }
        if (got) s.placed = true;
        const size_t drop = std::min<size_t>(size_t(s.skip), s.pending.size() / ch);
        s.pending_at = drop * ch;
        s.skip -= int64_t(drop);
    }
    return given;
}

// ---- Stills ------------------------------------------------------------------

Image read_picture(const std::string& path, int limit, int target) {
    StreamInput in(path, AVMEDIA_TYPE_VIDEO, "not a picture");
    // The size the file declares, before the decoder makes a frame of it.
    const int w = in.codec->width, h = in.codec->height;
    if (w > limit || h > limit || (w > 0 && h > 0 && int64_t(w) * h > int64_t(limit) * limit))
        throw Failure(path, refused_size_text(w, h, limit, target));
    const FramePtr& frame = in.frame;
    if (!in.decoder->next(frame.get())) throw Failure(path, "not a picture (nothing decodes)");
    if (frame->width < 1 || frame->height < 1) throw Failure(path, "picture without pixels");
    if (frame->width > limit || frame->height > limit)
        throw Failure(path, refused_size_text(frame->width, frame->height, limit, target));
    frame->sample_aspect_ratio = AVRational{1, 1};  // read as stored
    // A picture larger than the movie may take is made smaller by a whole factor as it is converted.
    const int factor = std::max(1, (std::max(frame->width, frame->height) + target - 1) / target);
    PictureScaler to_rgb(std::max(1, frame->width / factor), std::max(1, frame->height / factor), false, false);
    to_rgb.convert(frame.get());
    return to_rgb.rgb();
}

// ---- Scaling -----------------------------------------------------------------

PictureScaler::PictureScaler(int width, int height, bool crop, bool yuv)
    : width_(width), height_(height), crop_(crop), yuv_(yuv) {
    if (yuv_) {
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        strides_[0] = width;
        strides_[1] = strides_[2] = cw;
        planes_[0].assign(size_t(width) * size_t(height), 16);
        planes_[1].assign(size_t(cw) * size_t(ch), 128);
        planes_[2].assign(size_t(cw) * size_t(ch), 128);
    } else {
        rgb_ = Image(width, height);
    }
}

PictureScaler::~PictureScaler() { sws_freeContext(sws_); }

kbw::I420View PictureScaler::yuv() const {
    return kbw::I420View{{planes_[0].data(), planes_[1].data(), planes_[2].data()}, {strides_[0], strides_[1], strides_[2]}};
}

void PictureScaler::convert(const Image& picture) {
    AVFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.format = AV_PIX_FMT_RGB24;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.data[0] = const_cast<uint8_t*>(picture.rgb.data());
    frame.linesize[0] = picture.width * 3;
    frame.sample_aspect_ratio = AVRational{1, 1};
    convert_into(&frame);
}

void PictureScaler::convert(const AVFrame* picture) { convert_into(picture); }

namespace {

// Cuts off the sides of the picture that stand out of the movie's aspect.
// `src` is a shallow copy of `in`: cropping moves only its plane pointers and size.
void crop_to_aspect(const AVFrame* in, double in_aspect, double out_aspect, AVFrame& src) {
    if (in_aspect > out_aspect * 1.001) {
        const int keep = std::max(1, int(std::lround(double(in->width) * out_aspect / in_aspect)));
        src.crop_left = size_t((in->width - keep) / 2);
        src.crop_right = size_t(in->width - keep) - src.crop_left;
    } else if (in_aspect < out_aspect / 1.001) {
        const int keep = std::max(1, int(std::lround(double(in->height) * in_aspect / out_aspect)));
        src.crop_top = size_t((in->height - keep) / 2);
        src.crop_bottom = size_t(in->height - keep) - src.crop_top;
    }
    if (av_frame_apply_cropping(&src, AV_FRAME_CROP_UNALIGNED) < 0) {
        src = *in;  // a format that cannot be cropped in place: scaled whole
    }
}

// The part of a width x height frame (x, y, w, h in `rect`) that the whole
// picture fills, centred, with borders where the aspects differ.
void fit_inside(int width, int height, double in_aspect, double out_aspect, bool yuv, int rect[4]) {
    int dst_w = width, dst_h = height;
    if (in_aspect > out_aspect * 1.001) {
        dst_h = std::max(1, int(std::lround(double(width) / in_aspect)));
    } else if (in_aspect < out_aspect / 1.001) {
        dst_w = std::max(1, int(std::lround(double(height) * in_aspect)));
    }
    // Even offsets keep the chroma planes in step with the luma plane.
    if (yuv) {
        dst_w = std::min(width, dst_w + (dst_w & 1));
        dst_h = std::min(height, dst_h + (dst_h & 1));
    }
    rect[0] = ((width - dst_w) / 2) & ~1;
    rect[1] = ((height - dst_h) / 2) & ~1;
    rect[2] = dst_w;
    rect[3] = dst_h;
}

}  // namespace

void PictureScaler::convert_into(const AVFrame* in) {
    // A picture of the movie's size in RGB passes unchanged: the KV coding keeps its colours exactly.
    if (!yuv_ && in->format == AV_PIX_FMT_RGB24 && in->width == width_ && in->height == height_) {
        for (int y = 0; y < height_; ++y)
            std::memcpy(rgb_.at(0, y), in->data[0] + size_t(y) * size_t(in->linesize[0]), size_t(width_) * 3);
        return;
    }
    const double sar = in->sample_aspect_ratio.num > 0 && in->sample_aspect_ratio.den > 0
                           ? av_q2d(in->sample_aspect_ratio) : 1.0;
    const double in_aspect = double(in->width) * sar / double(in->height);
    const double out_aspect = double(width_) / double(height_);
    AVFrame src = *in;
    int rect[4] = {0, 0, width_, height_};
    if (crop_)
        crop_to_aspect(in, in_aspect, out_aspect, src);
    else
        fit_inside(width_, height_, in_aspect, out_aspect, yuv_, rect);
    clear_borders(rect);
    scale(src, rect);
}

void PictureScaler::clear_borders(const int rect[4]) {
    // Borders stay black from picture to picture; a new placement clears them.
    if (std::equal(rect, rect + 4, rect_)) return;
    std::copy(rect, rect + 4, rect_);
    if (yuv_) {
        std::fill(planes_[0].begin(), planes_[0].end(), 16);
        std::fill(planes_[1].begin(), planes_[1].end(), 128);
        std::fill(planes_[2].begin(), planes_[2].end(), 128);
    } else {
        std::fill(rgb_.rgb.begin(), rgb_.rgb.end(), 0);
    }
}

void PictureScaler::scale(const AVFrame& src, const int rect[4]) {
    const int dst_x = rect[0], dst_y = rect[1], dst_w = rect[2], dst_h = rect[3];
    sws_ = sws_getCachedContext(sws_, src.width, src.height, AVPixelFormat(src.format), dst_w, dst_h,
                                yuv_ ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                nullptr, nullptr, nullptr);
    if (!sws_) throw Failure("picture", format("cannot scale %dx%d %s pictures", src.width, src.height,
                                               av_get_pix_fmt_name(AVPixelFormat(src.format))));
    uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    if (yuv_) {
        for (int p = 0; p < 3; ++p) {
            const int sx = p ? dst_x / 2 : dst_x, sy = p ? dst_y / 2 : dst_y;
            dst[p] = planes_[p].data() + size_t(sy) * size_t(strides_[p]) + size_t(sx);
            stride[p] = strides_[p];
        }
    } else {
        dst[0] = rgb_.at(dst_x, dst_y);
        stride[0] = width_ * 3;
    }
    sws_scale(sws_, src.data, src.linesize, 0, src.height, dst, stride);
}

}  // namespace kbcli
