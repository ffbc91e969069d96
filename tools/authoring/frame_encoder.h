// Turns pictures into the coded video frames the stand-in decoders read
// (the format is described in decoders/codec/frame_format.h): intra frames
// that stand alone and delta frames against the picture coded before.
//
// The encoder keeps the picture the decoder will hold after each frame, so a
// delta frame codes only what changed. Colours are kept at 6 bits per component.
#ifndef KINOBEX_TOOLS_AUTHORING_FRAME_ENCODER_H
#define KINOBEX_TOOLS_AUTHORING_FRAME_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kbw {

// frame_flags for a frame record holding a coded frame: asks for decoding.
constexpr int32_t kVideoFrameFlags = 0x4;

enum class FrameKind { kIntra, kDelta };

enum class PictureLayout {
    kRgb24,   // 3 bytes a pixel: R, G, B
    kXrgb32,  // one 32-bit word a pixel, 0x??RRGGBB in host byte order
};

// A picture of the encoder's size; `stride` bytes from one row to the next
// (0: rows follow without padding).
struct PictureView {
    const uint8_t* pixels;
    size_t stride;
    PictureLayout layout;
};

class FrameEncoder {
public:
    // Sides of 1..4096 pixels; other sizes make an encoder that codes nothing.
    FrameEncoder(int32_t width, int32_t height);

    bool valid() const { return width_ > 0; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // The data part of one frame record; empty when the encoder is not valid
    // or there are no pixels. The first frame a decoder sees after its start
    // should be an intra frame.
    std::vector<uint8_t> encode(const PictureView& picture, FrameKind kind);
    // Tightly packed RGB24.
    std::vector<uint8_t> encode_rgb(const uint8_t* rgb, FrameKind kind);

    // The decoder's picture after the last coded frame: 18-bit colours,
    // R in bits 12..17, G 6..11, B 0..5.
    const std::vector<uint32_t>& reference() const { return reference_; }

private:
    void quantise(const PictureView& picture, std::vector<uint32_t>& out) const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint32_t> reference_;
};

}  // namespace kbw

#endif
