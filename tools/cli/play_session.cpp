/*
 * Opens a movie through the library, owns the surface and the two sound halves it writes into, and
 * takes everything down again. The constructor makes the channels, start() fills both halves, and
 * stream() moves the movie on. A played half goes round a loop: request_refill() blanks it and
 * asks for it, streaming calls follow, and on_half_full() marks it ready and ends the request.
 * That callback finds its session through g_session, so the session constructed last is the one
 * that gets answers.
 */
#include "play_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cli_common.h"

namespace kbcli {
namespace {

constexpr size_t kMaxLibraryPath = 79;  // Streamer_InitMovie refuses longer paths
constexpr int kHalfsPerSecond = 10;     // each half-buffer holds 1/10 s of sound

PlaySession* g_session = nullptr;  // the half-full callback gets only the sound handle

}  // namespace

void KINOBEX_CALL PlaySession::on_half_full(SoundHandle* handle) {
    PlaySession* s = g_session;
    if (!s || handle != s->sound_) return;
    // The channel's decode mode names the half just filled. A value other than 0 or 1 marks no
    // half, yet still ends the request and counts as an answer.
    const int32_t half = handle->channel->decode_mode;
    if (half == 0 || half == 1) s->ready[half] = true;
    s->requested_ = -1;
    ++s->answers;
}

PlaySession::PlaySession(const SessionSettings& settings) {
    ready[0] = ready[1] = false;
    std::string path = settings.path;
    int fd = -1;
    if (path.size() > kMaxLibraryPath) {
        // The library takes short paths only: hand it the open file's short name.
        fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) throw Failure(settings.path, with_errno("cannot open"));
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    const int32_t buffer = int32_t(std::min<int64_t>(settings.buffer_size, INT32_MAX));
    const StreamerStatus opened = Streamer_InitMovie(&movie_, nullptr, 0, path.c_str(), buffer);
    // The /proc path names this descriptor, so it has to stay open until Streamer_InitMovie has
    // returned.
    if (fd >= 0) ::close(fd);
    if (opened == STREAMER_NO_STREAM_MEMORY)
        throw Failure(settings.path, format("no memory for a stream buffer of %d bytes", buffer));
    if (opened != STREAMER_OK) throw Failure(settings.path, format("the library cannot open it (result %d)", opened));
    g_session = this;

    width_ = Movie_GetXSize(movie_);
    height_ = Movie_GetYSize(movie_);
    fps_ = Movie_GetFrameRate(movie_);
    // Checked before the surface is allocated: at the limit, 4096 x 4096 pixels of 4 bytes take 64
    // MiB. Failures from here on call shut_down() by hand, since a constructor that throws never
    // reaches the destructor.
    if (width_ < 1 || height_ < 1 || width_ > 4096 || height_ > 4096) {
        shut_down();
        throw Failure(settings.path, format("picture size %dx%d cannot be shown", width_, height_));
    }
    surface_.assign(size_t(width_) * size_t(height_), 0);

    StreamerStatus st = Streamer_InitVideo(&video_, width_, height_, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (st != STREAMER_OK) {
        shut_down();
        throw Failure(settings.path, format("no video channel (result %d)", st));
    }
    Streamer_SetPixelFormat(video_, 0 /* XRGB8888 */, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video_, 0, 0);

    rate_ = Movie_GetSoundRate(movie_);
    const int stored_channels = Movie_GetSoundChannels(movie_);
    if (rate_ > 0 && stored_channels > 0) {
        raw_ = settings.raw;
        // ADPCM decodes to 16-bit samples of one or two channels; raw bytes stay as stored.
        channels_ = raw_ ? stored_channels : std::min(stored_channels, 2);
        bits_ = raw_ ? (settings.raw_bits > 8 ? 16 : 8) : 16;
        const int out_per_in = raw_ ? 1 : 4;
        const int frame_bytes = channels_ * bits_ / 8;
        int64_t half = int64_t(rate_ / kHalfsPerSecond) * frame_bytes;
        // Cuts the half to whole units of input. At 22050 Hz, stereo, 16 bits, 2205 frames of 4
        // bytes make 8820; a unit is 4 x 4 = 16 bytes, so 8816 remain, fed in steps of 2204 input
        // bytes. The maximum keeps one unit where the rate is very low.
        half = std::max<int64_t>(half - half % (frame_bytes * out_per_in), int64_t(frame_bytes) * out_per_in);
        half_size_ = settings.half_size > 0 ? settings.half_size : int(half);
        const int32_t step = settings.decode_bytes_max > 0 ? settings.decode_bytes_max : half_size_ / out_per_in;
        halves_[0].assign(size_t(half_size_), 0);
        halves_[1].assign(size_t(half_size_), 0);
        st = Streamer_InitSound(&PlaySession::on_half_full, &sound_, half_size_, out_per_in, raw_ ? 1 : 0, step,
                                stored_channels);
        if (st != STREAMER_OK) {
            shut_down();
            throw Failure(settings.path, format("no sound channel (result %d)", st));
        }
        // The library gets bare pointers, so halves_ must not be resized while the sound channel
        // lives.
        sound_->channel->half_buffer[0] = halves_[0].data();
        sound_->channel->half_buffer[1] = halves_[1].data();
    }
}

PlaySession::~PlaySession() { shut_down(); }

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
    Streamer_InitStreaming(movie_, video_, sound_);
    // Priming fills both halves without calling back.
    ready[0] = ready[1] = sound_ != nullptr;
}

StreamerStatus PlaySession::stream(int32_t frames) {
    return Streamer_Stream(movie_, video_, sound_, nullptr, frames, reinterpret_cast<StreamerWord>(surface_.data()),
                           StreamerWord(pitch()), StreamerWord(height_));
}

void PlaySession::request_refill(int half) {
    // What the library leaves unwritten in a half (the end of the sound) plays as silence.
    std::memset(halves_[half].data(), 0, halves_[half].size());
    ready[half] = false;
    // Noted before the library hears of it, so that an answer coming at once is not overwritten
    // and left pending.
    requested_ = half;
    Streamer_SetSoundDecodeMode(sound_, half);
}

}  // namespace kbcli
