// A VP8 decoder that lives entirely in memory its caller gives it: the
// decoder interface has no release call, so it never allocates. Frames come
// in file order; each decode either completes or leaves every reference and
// the shown picture exactly as they were (all or nothing for pictures). A
// refused frame whose header was read whole still leaves that header's
// lasting state (probabilities, segment features and map, loop-filter
// deltas) to the next frame, as libvpx does, which decodes such a frame on:
// the frames after it are coded against that state (keep_lasting_state in
// vp8_decoder.cpp).
#ifndef KINOBEX_DECODERS_CODEC_VP8_VP8_DECODER_H
#define KINOBEX_DECODERS_CODEC_VP8_VP8_DECODER_H

#include <cstddef>
#include <cstdint>

#include "codec/frame_format.h"

#include "codec/vp8/vp8_dsp.h"

namespace kbcodec {
namespace vp8 {

constexpr int32_t kMaxSide = kMaxPictureSide;  // codec/frame_format.h

struct Decoder;

// Bytes a decoder for frames of width x height needs, alignment slack
// included; 0 for sides outside 1..kMaxSide.
size_t decoder_bytes(int32_t width, int32_t height);

// Lays a decoder out in `memory` (decoder_bytes(width, height) bytes, any
// alignment, any contents) and returns it; none when the sizes are unusable.
// It has no picture until its first key frame. `dsp` none: dsp_best().
Decoder* decoder_init(void* memory, int32_t width, int32_t height, const Dsp* dsp = nullptr);

// The decoder decoder_init laid out in `memory` (the same address), or none
// if that memory holds none.
Decoder* decoder_at(void* memory);

enum class Status : int {
    kDecoded = 0,      // references updated; FrameInfo says whether it is shown
    kNoKeyFrame = 1,   // an inter frame before any key frame: ignored
    kWrongSize = 2,    // a key frame whose size is not the decoder's
    kCorrupt = 3,      // cut short or invalid: no picture changed
    kUnsupported = 4,  // a version above 3, or a bad start code
};

struct FrameInfo {
    bool key_frame;
    bool shown;  // show_frame: the shown picture is now this frame
};

// Decodes one compressed frame of `size` bytes. Reads nothing outside
// [data, data + size); on any status but kDecoded no picture changed, and
// only a kCorrupt frame whose header was whole changed the lasting state.
Status decode(Decoder* decoder, const uint8_t* data, size_t size, FrameInfo* info);

// The last shown picture: width x height luma, (width + 1) / 2 x
// (height + 1) / 2 chroma. False before the first shown frame.
struct Planes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    ptrdiff_t y_stride;
    ptrdiff_t uv_stride;
    int32_t width;
    int32_t height;
};
bool shown_picture(const Decoder* decoder, Planes* out);

}  // namespace vp8
}  // namespace kbcodec

#endif
