// VP8 video for movies, through libvpx's encoder: I420 pictures in, the data
// of one frame record per picture out (kind 'P', see
// decoders/codec/frame_format.h).
//
// The encoder never drops a picture, so every picture comes back as its own
// record, in order. With look-ahead (lag_in_frames) libvpx may code hidden
// alt-ref frames: each goes first in the record of the shown frame it
// precedes, which is where the decoder needs it. Records then come out some
// pictures after theirs went in (take(), finish()).
//
// Two passes: a first-pass encoder gathers libvpx's statistics of every
// picture (stats()), and a last-pass encoder given them spends the rate where
// the pictures need it.
//
// Key frames come when the caller asks for them (a player can start only
// where a key frame is) and, with auto_key_frames, also where libvpx sees a
// change of scene.
#ifndef KINOBEX_TOOLS_AUTHORING_VP8_ENCODER_H
#define KINOBEX_TOOLS_AUTHORING_VP8_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kbw {

enum class Vp8RateMode {
    kBitrate,          // one pass: libvpx's constant-bitrate buffer model at bitrate_kbps
    kConstantQuality,  // cq_level, with bitrate_kbps as the ceiling
    kVariable,         // variable bitrate averaging bitrate_kbps (what the last pass uses)
};

enum class Vp8Pass { kOne, kFirst, kLast };

struct Vp8Settings {
    int width = 0, height = 0;   // 1..4096 (even sizes code best)
    int fps_num = 25, fps_den = 1;
    Vp8RateMode mode = Vp8RateMode::kBitrate;
    Vp8Pass pass = Vp8Pass::kOne;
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
    int key_frame_max_distance =
        0;                  // with auto_key_frames: libvpx keeps its key frames at most this far apart; 0 no limit
    int lag_in_frames = 0;  // pictures libvpx looks ahead (0..25)
    bool alt_ref = false;   // hidden alt-ref frames (needs look-ahead)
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
    // For the last pass, `first_pass` holds what a first-pass encoder's
    // stats() gave for the same pictures.
    explicit Vp8Encoder(const Vp8Settings& settings,
                        const std::vector<uint8_t>* first_pass = nullptr);  // throws Vp8Error
    ~Vp8Encoder();
    Vp8Encoder(const Vp8Encoder&) = delete;
    Vp8Encoder& operator=(const Vp8Encoder&) = delete;

    // Codes the next picture; `key` makes it a key frame. Its record comes
    // out of take() now or, with look-ahead, after later pictures.
    void add(const I420View& picture, bool key);
    // No more pictures: the records still held come out of take().
    void finish();
    // No more pictures: codes one more of those still held, so that the
    // caller can rein each; false once none is left.
    bool flush();
    // The next record's data, in picture order: the 12-byte header of kind
    // 'P' and the coded frames after their u32 lengths. False while none is
    // ready (and for the first pass, which gives none).
    bool take(std::vector<uint8_t>* record);
    // add() and take() for an encoder without look-ahead.
    std::vector<uint8_t> encode(const I420View& picture, bool key);

    // The first pass's statistics so far.
    const std::vector<uint8_t>& stats() const { return stats_; }
    // The least quantizer from the next coded frame on (0..63, at most max_q):
    // the caller's rein on frames a tight stream buffer cannot take.
    void set_min_q(int q);
    int min_q() const { return min_q_; }
    // A key frame's ceiling from the next coded frame on, in percent of an average frame.
    void set_max_intra_pct(int pct);

    const Vp8Settings& settings() const { return settings_; }

private:
    bool collect_any();  // true when libvpx gave out any packet

    struct Context;
    Vp8Settings settings_;
    std::unique_ptr<Context> context_;
    int64_t pts_ = 0;
    int min_q_ = 0;
    int max_intra_pct_ = 0;
    std::vector<uint8_t> stats_;
    std::vector<uint8_t> pending_;  // hidden frames waiting for the frame they precede
    int pending_frames_ = 0;
    std::deque<std::vector<uint8_t>> ready_;
};

// True when a VP8 frame (not a record) is a key frame: bit 0 of its first byte is clear.
inline bool vp8_is_key_frame(const uint8_t* frame, size_t size) { return size > 0 && (frame[0] & 1) == 0; }
// True when the first VP8 frame of a record's data (as take() gives it) is a key frame.
bool vp8_record_is_key_frame(const std::vector<uint8_t>& record_data);
// VP8 frames in a record's data.
int vp8_record_frames(const std::vector<uint8_t>& record_data);

}  // namespace kbw

#endif
