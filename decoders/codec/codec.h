// The stand-in decoders' shared working: the work buffer, frame decoding,
// output to the host's surface and alpha maps.
#ifndef KINOBEX_DECODERS_CODEC_CODEC_H
#define KINOBEX_DECODERS_CODEC_CODEC_H

#include <cstddef>
#include <cstdint>

#include "codec/frame_format.h"
#include "codec/yuv_output.h"
#include "kinobex.h"

namespace kbcodec {

// An alpha map as applied: the map is only ever read through the address that
// comes with a frame, and only when it is the one recorded here.
struct AppliedMap {
    const void* map;
    int32_t x, y, width, height;
    int32_t active;
};

// The head of the work buffer. The picture kind 'I' and 'D' frames build on
// (width x height 18-bit colours in 32-bit words) follows at kPictureOffset,
// and the VP8 decoder (its references and shown picture) right after it: the
// two kinds of frame keep their own pictures, so either may follow the other.
struct DecoderState {
    uint32_t marker;               // kStateMarker once started
    int32_t width, height;         // 0 x 0 when the sizes were unusable
    const VideoChannel* channel;   // its PixelFormat selects the output layout
    const uint32_t* lookup_table;  // table the colour lookup was last built in
    int32_t lookup_format;         // the layout it holds
    int32_t cpu_level;             // the processor level chosen at start (codec/cpu.h)
    const YuvRows* rows;           // that level's YUV rows
    AppliedMap applied;
};

constexpr uint32_t kStateMarker = 0x4B425344;  // "KBSD"
// Each part of the work buffer (the head, the KV picture, the VP8 decoder)
// starts on a multiple of 16 bytes.
constexpr size_t work_aligned(size_t bytes) { return (bytes + 15) & ~size_t{15}; }
constexpr size_t kPictureOffset = work_aligned(sizeof(DecoderState));
constexpr size_t kLookupEntries = size_t{1} << 18;  // one per 18-bit colour
constexpr int32_t kMaxMapSide = kMaxPictureSide;

size_t work_buffer_bytes(StreamerWord width, StreamerWord height);
// Where the VP8 decoder lies in a work buffer for pictures of width x height.
size_t vp8_offset(int32_t width, int32_t height);
void start(void* work_buffer, StreamerWord width, StreamerWord height, const VideoChannel* channel);

// Host surface for one frame: frame_param_1..3.
struct Surface {
    uint8_t* pixels;  // none: decode into the work buffer only
    intptr_t pitch;   // bytes from one row to the next
    intptr_t rows;    // rows available, 0: the picture's height
};

// Decodes one frame record (any kind) and writes the picture (with the applied map when
// `map` is the applied one) to the surface. `tables` may be none.
intptr_t decode_frame(const uint8_t* data, void* work_buffer, void* const* tables, const Surface& surface,
                      const void* map);

// Alpha maps: 32-bit 0xAARRGGBB words, row by row, width x height.
size_t map_bytes(StreamerWord width, StreamerWord height, int32_t* width_out, int32_t* height_out);
void apply_map(void* work_buffer, const void* map, StreamerWord x, StreamerWord y, StreamerWord width,
               StreamerWord height);
void remove_map(void* work_buffer);

// Internal pieces.
DecoderState* started_state(void* work_buffer);
uint32_t* picture_of(DecoderState* state);
void write_surface(DecoderState* state, void* const* tables, const Surface& surface, const void* map);
// A YUV 4:2:0 picture of the state's size: chroma rows and columns at half
// the luma ones, rounded up.
struct YuvPicture {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    ptrdiff_t y_stride, uv_stride;
};
void write_surface_yuv(DecoderState* state, const YuvPicture& picture, const Surface& surface, const void* map);
intptr_t decode_vp8_frames(DecoderState* state, const uint8_t* payload, size_t size, const Surface& surface,
                           const void* map);

}  // namespace kbcodec

#endif
