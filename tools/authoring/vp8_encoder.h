// VP8 video for movies, through libvpx's encoder: I420 pictures in, the data
// of one frame record per picture out (kind 'P', see
// decoders/codec/frame_format.h).
//
// The encoder runs without look-ahead and never drops a picture, so every
// picture comes back as its own record and no hidden frame waits for a later
// one. Key frames come when the caller asks for them (a player can start at a
// chunk only where a key frame is) and, with auto_key_frames, also where libvpx
// sees a change of scene: for movies whose every frame starts a chunk.
#ifndef KINOBEX_TOOLS_AUTHORING_VP8_ENCODER_H
#define KINOBEX_TOOLS_AUTHORING_VP8_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kbw {

enum class Vp8RateMode {
    kBitrate,          // libvpx's constant-bitrate buffer model at bitrate_kbps
    kConstantQuality,  // cq_level, with bitrate_kbps as the ceiling
};

struct Vp8Settings {
    int width = 0, height = 0;   // 1..4096 (even sizes code best)
    int fps_num = 25, fps_den = 1;
    Vp8RateMode mode = Vp8RateMode::kBitrate;
    int bitrate_kbps = 800;
    int cq_level = 10;           // 0 (best) .. 63
    // The rate control's buffer model, in milliseconds of bitrate_kbps: its
    // size and the levels it starts at and aims for.
    int buffer_ms = 5000, buffer_initial_ms = 4000, buffer_optimal_ms = 4000;
    int undershoot_pct = 50, overshoot_pct = 25;
    // A key frame's ceiling, in percent of an average frame: a key frame much
    // poorer than the frames around it costs them all quality.
    int max_intra_pct = 1500;
    int min_q = 0, max_q = 63;
    int cpu_used = 0;            // 0 slowest and best .. 16; 0 also spends the rate best
    int threads = 1;
    int token_partitions = 0;    // log2 of the partitions (0..3); more lets threads decode in parallel
    bool auto_key_frames = false;  // libvpx may add key frames of its own (at cuts)
};

// libvpx refused the settings or a picture.
class Vp8Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct I420View {
    const uint8_t* planes[3];  // Y, U, V; chroma planes of (w+1)/2 x (h+1)/2
    int strides[3];
};

class Vp8Encoder {
public:
    explicit Vp8Encoder(const Vp8Settings& settings);  // throws Vp8Error
    ~Vp8Encoder();
    Vp8Encoder(const Vp8Encoder&) = delete;
    Vp8Encoder& operator=(const Vp8Encoder&) = delete;

    // The data part of one frame record: the 12-byte header of kind 'P' and
    // the coded frame after its u32 length. `key` makes it a key frame.
    std::vector<uint8_t> encode(const I420View& picture, bool key);

    const Vp8Settings& settings() const { return settings_; }

private:
    struct Context;
    Vp8Settings settings_;
    std::unique_ptr<Context> context_;
    int64_t pts_ = 0;
};

// True when a VP8 frame (not a record) is a key frame: bit 0 of its first byte is clear.
inline bool vp8_is_key_frame(const uint8_t* frame, size_t size) { return size > 0 && (frame[0] & 1) == 0; }
// True when the first VP8 frame of a record's data (as encode() returns it) is a key frame.
bool vp8_record_is_key_frame(const std::vector<uint8_t>& record_data);

}  // namespace kbw

#endif
