#include "play_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "kinobex_ext.h"
#include "movie/movie_format.h"
#include "shared/cli_common.h"
#include "shared/movie_open.h"

namespace kbcli {
namespace {

constexpr int kHalfsPerSecond = 10;  // each half-buffer holds 1/10 s of sound by default
// Calls in a row that read nothing new, hand out nothing and answer nothing
// before reading is given up: far more than the blocks of any chunk.
constexpr int64_t kStallCalls = 200000;

PlaySession* g_session = nullptr;  // the half-full callback gets only the sound handle

// What changes when reading gets somewhere.
struct Progress4 {
    int64_t ready, current, answers, requested;
    bool operator==(const Progress4& o) const {
        return std::tie(ready, current, answers, requested) == std::tie(o.ready, o.current, o.answers, o.requested);
    }
};

}  // namespace

void KINOBEX_CALL PlaySession::on_half_full(SoundHandle* handle) {
    PlaySession* s = g_session;
    if (!s || handle != s->sound_) return;
    const int32_t half = handle->channel->decode_mode;
    if (half == 0 || half == 1) s->ready[half] = true;
    s->requested_ = -1;
    ++s->answers;
}

PlaySession::PlaySession(const SessionSettings& settings)
    : path_(settings.path),
      buffer_size_(settings.buffer_size),
      safe_buffer_(settings.safe_buffer),
      pictures_(settings.pictures) {
    ready[0] = ready[1] = false;
    open_movie();
    g_session = this;
    read_picture();
    open_video();
    open_sound(settings);
}

void PlaySession::fail_setup(const std::string& why) {
    shut_down();
    throw Failure(path_, why);
}

void PlaySession::read_picture() {
    width_ = Movie_GetXSize(movie_);
    height_ = Movie_GetYSize(movie_);
    fps_ = Movie_GetFrameRate(movie_);
    total_frames_ = Movie_GetTotalFrames(movie_);
    frames_per_chunk_ = std::max(1, int(Movie_GetFramesPerChunk(movie_)));
    if (width_ < 1 || height_ < 1 || width_ > kMaxPictureSide || height_ > kMaxPictureSide)
        fail_setup(format("picture size %dx%d cannot be shown", width_, height_));
    surface_.assign(size_t(width_) * size_t(height_), 0);
}

void PlaySession::open_video() {
    // Without a picture size the decoder drops each frame at once.
    const int vw = pictures_ ? width_ : 0, vh = pictures_ ? height_ : 0;
    const StreamerStatus st = Streamer_InitVideo(&video_, vw, vh, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (st != STREAMER_OK) fail_setup(format("no video channel (result %d)", st));
    Streamer_SetPixelFormat(video_, 0 /* XRGB8888 */, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video_, 0, 0);
}

void PlaySession::open_sound(const SessionSettings& settings) {
    int64_t stored = 0;
    for (int64_t bytes : settings.chunk_sound) sound_end_.push_back(stored += bytes);
    rate_ = Movie_GetSoundRate(movie_);
    const int stored_channels = Movie_GetSoundChannels(movie_);
    if (!settings.sound || rate_ <= 0 || stored_channels <= 0 || (stored <= 0 && !sound_end_.empty())) return;
    size_halves(settings, stored_channels);
    const int32_t whole_half = half_size_ / out_per_in_;
    const int32_t step = settings.decode_bytes_max > 0 ? std::min(settings.decode_bytes_max, whole_half) : whole_half;
    const StreamerStatus st = Streamer_InitSound(&PlaySession::on_half_full, &sound_, half_size_, out_per_in_,
                                                 raw_ ? 1 : 0, step, stored_channels);
    if (st != STREAMER_OK) {
        sound_ = nullptr;
        fail_setup(format("no sound channel (result %d)", st));
    }
    sound_->channel->half_buffer[0] = halves_[0].data();
    sound_->channel->half_buffer[1] = halves_[1].data();
    out_total_ = sound_end_.empty() ? INT64_MAX : stored * out_per_in_;
}

void PlaySession::size_halves(const SessionSettings& settings, int stored_channels) {
    raw_ = settings.raw;
    // ADPCM decodes to 16-bit samples of one or two channels; raw bytes stay as stored.
    channels_ = raw_ ? stored_channels : std::min(stored_channels, 2);
    bits_ = raw_ ? (settings.raw_bits > 8 ? 16 : 8) : 16;
    out_per_in_ = raw_ ? 1 : 4;
    const int frame_bytes = channels_ * bits_ / 8;
    const int64_t unit = std::max(frame_bytes, out_per_in_);
    int64_t half = settings.half_size > 0 ? settings.half_size : int64_t(rate_ / kHalfsPerSecond) * frame_bytes;
    half = std::max<int64_t>(half - half % unit, unit);
    half_size_ = int(half);
    halves_[0].assign(size_t(half_size_), 0);
    halves_[1].assign(size_t(half_size_), 0);
}

PlaySession::~PlaySession() { shut_down(); }

void PlaySession::open_movie() {
    const int32_t buffer = int32_t(std::min<int64_t>(buffer_size_, INT32_MAX));
    const OpenResult opened = kbcli::open_movie(path_, buffer, &movie_);
    if (opened.status == STREAMER_NO_STREAM_MEMORY)
        throw Failure(path_, format("no memory for a stream buffer of %d bytes", buffer));
    if (opened.status != STREAMER_OK) {
        movie_ = nullptr;
        throw Failure(path_, open_failure_text(path_, opened.reason, opened.line, file_size_of(path_)));
    }
}

void PlaySession::shut_down() {
    if (sound_) Streamer_ShutDownSound(sound_);
    Streamer_ShutDownVideo(video_);
    Streamer_ShutDownMovie(movie_);
    sound_ = nullptr;
    video_ = nullptr;
    movie_ = nullptr;
    if (g_session == this) g_session = nullptr;
}

void PlaySession::start() {
    // The callback finds the session that plays now (another may have been
    // opened and closed since this one was).
    g_session = this;
    // The ADPCM decoders' states run on from movie to movie: each start goes
    // back to those of a freshly loaded library, so that a replay, a seek
    // and a second play decode the sound as the first play did.
    Streamer_ResetSoundDecoders();
    Streamer_InitStreaming(movie_, video_, sound_);
    video_ended_ = total_frames_ <= 0;
    reset_play_order();
    // Priming fills both halves, without calling back, from the chunks wholly
    // in the buffer: as far as those go, the rest of a half keeps what it held.
    if (sound_) set_primed_halves(0);
}

void PlaySession::reset_play_order() {
    requested_ = -1;
    released_.clear();
    front_ = 0;
    front_pos_ = 0;
}

int64_t PlaySession::primed_sound_end(int64_t place) const {
    // Without the chunks' sizes the halves are taken as full.
    if (sound_end_.empty()) return place + 2 * int64_t(half_size_);
    const int64_t limit = frames_ready() / frames_per_chunk_;
    if (limit <= 0) return 0;
    return sound_end_[size_t(std::min<int64_t>(limit, int64_t(sound_end_.size())) - 1)] * out_per_in_;
}

void PlaySession::set_primed_halves(int64_t place) {
    const int64_t end = std::max(place, std::min(primed_sound_end(place), out_total_));
    valid_[0] = int(std::min<int64_t>(half_size_, end - place));
    valid_[1] = int(std::max<int64_t>(0, std::min<int64_t>(half_size_, end - place - half_size_)));
    front_pos_ = place;
    out_requested_ = place + valid_[0] + valid_[1];
    ready[0] = ready[1] = true;
}

void PlaySession::restart() {
    Streamer_ShutDownMovie(movie_);
    movie_ = nullptr;
    open_movie();
    if (sound_) {
        std::memset(halves_[0].data(), 0, halves_[0].size());
        std::memset(halves_[1].data(), 0, halves_[1].size());
    }
    start();
}

StreamerStatus PlaySession::stream(int32_t frames) {
    ++calls_;
    const StreamerStatus r = Streamer_Stream(movie_, video_, sound_, nullptr, frames,
                                             reinterpret_cast<StreamerWord>(surface_.data()), StreamerWord(pitch()),
                                             StreamerWord(height_));
    if (r == STREAMER_LAST_FRAME) video_ended_ = true;
    return r;
}

void PlaySession::request_refill(int half) {
    // What the library leaves unwritten in a half (the end of the sound) plays as silence.
    std::memset(halves_[half].data(), 0, halves_[half].size());
    valid_[half] = int(std::max<int64_t>(0, std::min<int64_t>(half_size_, out_total_ - out_requested_)));
    out_requested_ += valid_[half];
    ready[half] = false;
    requested_ = half;
    Streamer_SetSoundDecodeMode(sound_, half);
}

int64_t PlaySession::frames_ready() const {
    return int64_t(Movie_GetFramesInBuffer(movie_)) + Movie_GetCurrentFrame(movie_);
}

int64_t PlaySession::current_frame() const { return Movie_GetCurrentFrame(movie_); }

int64_t PlaySession::next_request_last_chunk() const {
    if (sound_end_.empty()) return -1;
    const int64_t stored = sound_end_.back();
    const int64_t end = (out_requested_ + half_size_) / out_per_in_;
    // The last half also passes the chunks without sound after the last sound byte.
    if (end >= stored) return int64_t(sound_end_.size()) - 1;
    return int64_t(std::lower_bound(sound_end_.begin(), sound_end_.end(), end) - sound_end_.begin());
}

void PlaySession::drain() {
    while (sound_ && !sound_played_all() && ready[front_] && front_pos_ + valid_[front_] <= drain_to_) {
        if (sink_) sink_(halves_[front_].data(), valid_[front_]);
        pop_front();
    }
}

bool PlaySession::feed() {
    drain();
    if (!sound_ || request_pending() || released_.empty() || sound_requested_all()) return false;
    // The chunk whose sound the request ends in, and every one before it, must
    // lie wholly in the buffer; the scan counts whole chunks in frames_ready.
    if (frames_ready() / frames_per_chunk_ <= next_request_last_chunk()) return false;
    request_refill(released_.front());
    released_.pop_front();
    return true;
}

void PlaySession::pop_front() {
    released_.push_back(front_);
    front_pos_ += valid_[front_];
    ready[front_] = false;
    front_ ^= 1;
}

void PlaySession::stalled() const {
    const std::string smallest =
        safe_buffer_ > buffer_size_ ? format(" (the smallest that holds every chunk is %lld bytes)", (long long)safe_buffer_) : "";
    if (waiting_for_sound())
        throw Failure(path_, format("the stream buffer of %lld bytes cannot hold the sound of the next half ahead of "
                                    "the frames (at frame %lld): give a larger --buffer%s",
                                    (long long)buffer_size_, (long long)current_frame(), smallest.c_str()));
    throw Failure(path_, format("playing stalled at frame %lld: the stream buffer of %lld bytes is too small%s",
                                (long long)current_frame(), (long long)buffer_size_, smallest.c_str()));
}

bool PlaySession::next_frame() {
    if (video_ended_) return false;
    const int64_t before = current_frame();
    Progress4 last{-1, -1, -1, -1};
    for (int64_t idle = 0;; ++idle) {
        feed();
        stream(1);
        if (current_frame() > before) return true;
        if (video_ended_) return false;
        // Not ready: one read pass (and a sound step) before the next try.
        feed();
        stream(0);
        const Progress4 now{frames_ready(), current_frame(), answers, out_requested_};
        if (!(now == last)) idle = 0, last = now;
        if (idle > kStallCalls) stalled();
    }
}

void PlaySession::wait_for_half() {
    Progress4 last{-1, -1, -1, -1};
    for (int64_t idle = 0;; ++idle) {
        feed();
        if (!sound_ || sound_played_all() || (front_ready() && front_pos_ + valid_[front_] > drain_to_)) return;
        stream(0);
        const Progress4 now{frames_ready(), current_frame(), answers, out_requested_};
        if (!(now == last)) idle = 0, last = now;
        if (idle > kStallCalls) stalled();
    }
}

int PlaySession::seek(int64_t index) {
    index = std::max<int64_t>(0, std::min(index, total_frames_ - 1));
    // A frames-0 call first, so that the frames decoded on the way are drawn
    // on this surface: the decoder words of the last call go with them.
    stream(0);
    const StreamerStatus r = Streamer_SeekToFrame(movie_, video_, sound_, int32_t(index));
    if (r == STREAMER_NO_FRAME_READY) stalled();
    if (r != STREAMER_OK) throw Failure(path_, format("cannot seek to frame %lld (status %d)", (long long)index, int(r)));
    video_ended_ = false;
    reset_play_order();
    // Both halves hold the sound from the frame's place on, as far as the
    // chunks wholly in the buffer reach; the rest of them is silence.
    if (sound_) {
        int64_t place = 0;
        Streamer_GetSoundPlace(movie_, sound_, &place);
        set_primed_halves(std::min(place, out_total_));
    }
    next_frame();
    return 0;
}

}  // namespace kbcli
