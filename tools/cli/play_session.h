// A movie opened for playing through the library's public interface only,
// as a host does: the stream, a video channel on the stand-in decoders
// drawing XRGB8888 into a surface, and a sound channel with two half-buffers.
#ifndef KINOBEX_TOOLS_CLI_PLAY_SESSION_H
#define KINOBEX_TOOLS_CLI_PLAY_SESSION_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kinobex.h"

namespace kbcli {

struct SessionSettings {
    std::string path;
    int64_t buffer_size = 0;
    bool raw = false;          // sound bytes are copied unchanged
    int raw_bits = 8;          // sample size of raw sound (the header's precision)
    int32_t half_size = 0;         // bytes of each sound half; 0: a tenth of a second
    int32_t decode_bytes_max = 0;  // input bytes a sound step; 0: a whole half
};

class PlaySession {
public:
    // Opens the movie and sets up its channels; throws Failure.
    explicit PlaySession(const SessionSettings& settings);
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // Fills the stream buffer and primes both halves.
    void start();

    // One Streamer_Stream call; frames 0 only reads and feeds sound.
    StreamerStatus stream(int32_t frames);
    // Asks for the refill of a played half; the half must be answered (ready)
    // before the next request, since the channel holds one request at a time.
    void request_refill(int half);
    bool request_pending() const { return requested_ >= 0; }
    int requested_half() const { return requested_; }

    MovieStream* movie() const { return movie_; }
    bool has_sound() const { return sound_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    float fps() const { return fps_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }   // of the decoded sound
    int sample_bits() const { return bits_; }
    bool raw() const { return raw_; }
    int half_size() const { return half_size_; }
    int64_t bytes_per_second() const { return int64_t(rate_) * channels_ * (bits_ / 8); }
    const uint32_t* surface() const { return surface_.data(); }
    size_t pitch() const { return size_t(width_) * 4; }
    uint8_t* half(int h) { return halves_[h].data(); }
    // Set by the library's half-full callback, cleared by whoever plays the half.
    std::atomic<bool> ready[2];
    int64_t answers = 0;  // callbacks so far

private:
    static void KINOBEX_CALL on_half_full(SoundHandle* handle);
    void shut_down();

    MovieStream* movie_ = nullptr;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    int width_ = 0, height_ = 0;
    float fps_ = 0;
    int rate_ = 0, channels_ = 0, bits_ = 16;
    bool raw_ = false;
    int half_size_ = 0;
    int requested_ = -1;
    std::vector<uint32_t> surface_;
    std::vector<uint8_t> halves_[2];
};

}  // namespace kbcli

#endif
