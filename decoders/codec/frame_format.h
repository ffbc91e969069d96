// The coded frame format of the kinobex stand-in decoders, shared by the
// decoders and the frame encoder. Header-only: the standard library, and
// the movie's figures (movie/movie_format.h, which depends on nothing else).
//
// A coded frame is a 12-byte header followed by `payload_bytes` of operations:
//
//   offset 0  'K', 'V'        marker
//   offset 2  kind            'I' intra: starts from a black picture
//                             'D' delta: starts from the previous picture
//   offset 3  0               reserved
//   offset 4  width           u16 little-endian, must match the decoder's picture
//   offset 6  height          u16 little-endian
//   offset 8  payload_bytes   u32 little-endian, bytes of operations that follow
//
// Operations walk the picture's pixels in row order. Each starts with one byte:
// the top two bits are the operation, the low six bits n give the count,
// n + 1 (1..63), or for n = 63 the count is 64 plus the u16 that follows.
//
//   0 skip     count pixels keep their colour
//   1 run      count pixels take the colour that follows (3 bytes)
//   2 literal  count colours follow (3 bytes each)
//   3          invalid: decoding stops
//
// A colour is three bytes R, G, B of 6 bits each (the top two bits are
// ignored). Pixels that no operation reaches keep their colour; counts that
// run past the last pixel are cut there.
//
// Kind 'P' carries VP8 instead: its payload is one or more VP8 frames, each
// preceded by its length as a u32 little-endian. They are decoded in order,
// so a hidden frame (an alternate reference) travels in the record of the
// frame that shows it; the picture is the last shown one.
#ifndef KINOBEX_DECODERS_CODEC_FRAME_FORMAT_H
#define KINOBEX_DECODERS_CODEC_FRAME_FORMAT_H

#include <cstddef>
#include <cstdint>

// The frame record a coded frame comes in (its flags word, its size word)
// and the largest picture side are the movie's own figures: the library
// lays out the record the decoder reads back into, and the tools make
// movies of pictures the decoders take. Reached by its path from here, so
// the decoders' include path holds nothing of the library.
#include "../../movie/movie_format.h"

namespace kbcodec {

constexpr uint8_t kMarker0 = 'K';
constexpr uint8_t kMarker1 = 'V';
constexpr uint8_t kIntraFrame = 'I';
constexpr uint8_t kDeltaFrame = 'D';
constexpr uint8_t kVp8Frames = 'P';
constexpr size_t kVp8LengthBytes = 4;  // before each VP8 frame in a 'P' payload

// The little-endian u32 of frame sizes, payload sizes and VP8 frame lengths.
constexpr uint32_t read_u32_le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr size_t kFrameHeaderBytes = 12;

constexpr uint8_t kOpSkip = 0;
constexpr uint8_t kOpRun = 1;
constexpr uint8_t kOpLiteral = 2;
constexpr uint8_t kCountMask = 0x3F;
constexpr uint8_t kCountEscape = 63;        // the count continues in a u16
constexpr uint32_t kShortCountMax = 63;     // largest count held in the operation byte
constexpr uint32_t kLongCountBase = 64;
constexpr uint32_t kMaxCount = kLongCountBase + 0xFFFF;
constexpr size_t kColourBytes = 3;

// Largest picture side the decoders accept.
using ::kMaxPictureSide;

// An 18-bit colour as the decoders keep it: R in bits 12..17, G 6..11, B 0..5.
constexpr uint32_t pack_colour(uint32_t r6, uint32_t g6, uint32_t b6) {
    return ((r6 & 0x3F) << 12) | ((g6 & 0x3F) << 6) | (b6 & 0x3F);
}
constexpr uint32_t colour_r(uint32_t c) { return (c >> 12) & 0x3F; }
constexpr uint32_t colour_g(uint32_t c) { return (c >> 6) & 0x3F; }
constexpr uint32_t colour_b(uint32_t c) { return c & 0x3F; }

// 8 <-> 6 bits per component. expand(quantise(x)) is the nearest of the 64
// levels, and quantise(expand(c)) == c.
constexpr uint8_t quantise_component(uint8_t c8) { return static_cast<uint8_t>((c8 * 63 + 127) / 255); }
constexpr uint8_t expand_component(uint8_t c6) { return static_cast<uint8_t>(((c6 & 0x3F) << 2) | ((c6 & 0x3F) >> 4)); }

// Results of the frame call (the library ignores them; tools may not).
constexpr intptr_t kFrameDecoded = 0;
constexpr intptr_t kFrameNotStarted = 1;  // no work buffer, or not started, or no picture size
constexpr intptr_t kFrameBadHeader = 2;   // marker, kind or size do not match, or a 'P' record's first
                                          // VP8 frame was refused: nothing changed
constexpr intptr_t kFrameTruncated = 3;   // operations (or a later VP8 frame) ended early or were invalid:
                                          // decoded up to there

}  // namespace kbcodec

#endif
