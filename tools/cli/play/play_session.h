// A movie opened for playing through the library's public interface only,
// as a host does: the stream, a video channel on the stand-in decoders
// drawing XRGB8888 into a surface, and a sound channel with two half-buffers.
//
// The session also keeps the sound exact: a half is requested only once
// every chunk its sound comes from lies wholly in the stream buffer, so the
// library never answers with silence while the movie still has sound, and
// each half's bytes are known to follow the previous half's without a gap.
#ifndef KINOBEX_TOOLS_CLI_PLAY_PLAY_SESSION_H
#define KINOBEX_TOOLS_CLI_PLAY_PLAY_SESSION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kinobex.h"

namespace kbcli {

struct SessionSettings {
    std::string path;
    int64_t buffer_size = 0;
    bool raw = false;          // sound bytes are copied unchanged
    int raw_bits = 8;          // sample size of raw sound (the header's precision)
    bool sound = true;         // false: no sound channel (the video alone)
    bool pictures = true;      // false: a video channel without a picture, frames are dropped undecoded
    int32_t half_size = 0;     // output bytes of a half; 0: about a tenth of a second
    int32_t decode_bytes_max = 0;  // input bytes a sound step; 0: a whole half
    // Stored sound bytes of each chunk, in chunk order (from the catalogue).
    std::vector<int64_t> chunk_sound;
    int64_t safe_buffer = 0;   // the smallest buffer that holds every chunk, for the stall message; 0: not known
};

class PlaySession {
public:
    // Opens the movie and sets up its channels; throws Failure.
    explicit PlaySession(const SessionSettings& settings);
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // Fills the stream buffer and primes both halves. Every start begins the
    // ADPCM decoders from the state a freshly loaded library has, so that
    // each play of the movie decodes the same sound.
    void start();
    // Opens the movie again and starts it from its first frame.
    void restart();

    // One Streamer_Stream call; frames 0 only reads and feeds sound.
    StreamerStatus stream(int32_t frames);
    int64_t calls() const { return calls_; }

    // Asks for the refill of a half; the previous request must have been
    // answered, since the channel holds one request at a time.
    void request_refill(int half);
    bool request_pending() const { return requested_ >= 0; }
    int requested_half() const { return requested_; }

    // ---- Exact reading --------------------------------------------------------
    // The consumer hands back halves it has played; they are requested again in
    // that order, each as soon as its sound is wholly in the buffer.
    void release(int half) { released_.push_back(half); }
    // Makes the next request where it is safe; true when one was made.
    bool feed();
    // A released half waits because its sound is not yet in the buffer.
    bool waiting_for_sound() const { return !released_.empty() && !request_pending() && !sound_requested_all(); }
    // Hands out the next frame, reading (calls with frames 0) until it is
    // there; false once the video has ended. Throws Failure when reading
    // stops getting anywhere (a stream buffer too small for this movie).
    bool next_frame();
    // Halves in play order that end at or below this output byte are played
    // by the session itself, as they come, through the sink (when set):
    // headless play writes them out, a seek skips them. -1: none.
    void drain_to(int64_t end, std::function<void(const uint8_t*, int)> sink = nullptr) {
        drain_to_ = end;
        sink_ = std::move(sink);
    }
    // Reads until a half is ready in play order that the session does not
    // play itself, or the sound is over.
    void wait_for_half();
    // Shows frame `index` (held to the movie's frames) through the library's
    // seek and sets the play order of the halves to the sound from there, as
    // the library primed it (Streamer_GetSoundPlace). The surface is written
    // during the frames decoded on the way too, as in a play. Returns the
    // byte offset into front_half() at which playing resumes: always 0, the
    // library primes the halves from the frame's place. Throws Failure when
    // the reads cannot reach the frame (a stream buffer too small).
    int seek(int64_t index);

    // The halves in play order: the one to play next, its first byte's place
    // in the whole output sound, and how many of its bytes hold sound.
    int front_half() const { return front_; }
    int64_t front_position() const { return front_pos_; }
    int front_bytes() const { return valid_[front_]; }
    bool front_ready() const { return ready[front_]; }
    // Moves on to the other half, giving this one back for its refill.
    void pop_front();
    // Every byte of the sound has been requested (and answered), and played.
    bool sound_requested_all() const { return out_requested_ >= out_total_; }
    bool sound_played_all() const { return front_pos_ >= out_total_; }
    int64_t sound_output_bytes() const { return out_total_; }

    bool video_ended() const { return video_ended_; }
    int64_t frames_ready() const;
    int64_t total_frames() const { return total_frames_; }
    int64_t current_frame() const;

    MovieStream* movie() const { return movie_; }
    bool has_sound() const { return sound_ != nullptr; }
    bool has_pictures() const { return pictures_; }
    int width() const { return width_; }
    int height() const { return height_; }
    float fps() const { return fps_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }   // of the decoded sound
    int sample_bits() const { return bits_; }
    bool raw() const { return raw_; }
    int half_size() const { return half_size_; }
    int64_t bytes_per_second() const { return int64_t(rate_) * channels_ * (bits_ / 8); }
    int sample_frame_bytes() const { return channels_ * (bits_ / 8); }
    int64_t buffer_size() const { return buffer_size_; }
    const uint32_t* surface() const { return surface_.data(); }
    size_t pitch() const { return size_t(width_) * 4; }
    uint8_t* half(int h) { return halves_[h].data(); }
    const uint8_t* half(int h) const { return halves_[h].data(); }
    // Bytes of each half that hold sound (the rest is silence past the end).
    int half_bytes(int h) const { return valid_[h]; }
    // Set by the library's half-full callback, cleared by whoever plays the half.
    std::atomic<bool> ready[2];
    int64_t answers = 0;  // callbacks so far

private:
    static void KINOBEX_CALL on_half_full(SoundHandle* handle);
    // The constructor's steps: the movie, its picture, the video channel,
    // the sound channel with its halves. A step that fails shuts down what
    // the earlier ones opened and throws.
    void open_movie();
    void read_picture();
    void open_video();
    void open_sound(const SessionSettings& settings);
    void size_halves(const SessionSettings& settings, int stored_channels);
    [[noreturn]] void fail_setup(const std::string& why);
    void shut_down();
    // The chunk that holds the last stored byte the next request decodes.
    int64_t next_request_last_chunk() const;
    [[noreturn]] void stalled() const;
    void drain();
    // The halves in play order from the first, nothing requested or released.
    void reset_play_order();
    // Sets both halves as primed, in play order from output byte `place`.
    void set_primed_halves(int64_t place);
    // The output byte up to which priming from output byte `place` finds the sound in the buffer.
    int64_t primed_sound_end(int64_t place) const;

    std::string path_, shown_path_;
    int64_t buffer_size_ = 0, safe_buffer_ = 0;
    MovieStream* movie_ = nullptr;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    bool pictures_ = true;
    int width_ = 0, height_ = 0;
    float fps_ = 0;
    int rate_ = 0, channels_ = 0, bits_ = 16;
    bool raw_ = false;
    int out_per_in_ = 1;
    int half_size_ = 0;
    int requested_ = -1;
    int valid_[2] = {0, 0};
    int64_t out_total_ = 0;      // output bytes of all the stored sound
    int64_t out_requested_ = 0;  // output bytes primed or requested so far
    int front_ = 0;
    int64_t front_pos_ = 0;
    std::deque<int> released_;
    int64_t drain_to_ = -1;
    std::function<void(const uint8_t*, int)> sink_;
    std::vector<int64_t> sound_end_;  // stored sound bytes up to the end of each chunk
    int64_t total_frames_ = 0;
    int frames_per_chunk_ = 1;
    bool video_ended_ = false;
    int64_t calls_ = 0;
    std::vector<uint32_t> surface_;
    std::vector<uint8_t> halves_[2];
};

}  // namespace kbcli

#endif
