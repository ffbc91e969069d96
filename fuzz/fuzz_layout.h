// How the fuzz targets read their inputs, shared by the targets and the
// seed generator so the seeds stay meaningful when the layout changes.
#ifndef KINOBEX_FUZZ_FUZZ_LAYOUT_H
#define KINOBEX_FUZZ_FUZZ_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace kbfuzz {

// ---- fuzz_play: [config][ops][movie file bytes] -----------------------------

constexpr size_t kPlayConfigBytes = 16;
constexpr size_t kPlayOpBytes = 48;
constexpr size_t kPlayPrefixBytes = kPlayConfigBytes + kPlayOpBytes;

// Config byte offsets.
enum PlayConfig : size_t {
    kCfgBufferMode = 0,   // low 3 bits: which buffer size family (see buffer_size())
    kCfgBufferArg = 1,    // 2 bytes, little-endian
    kCfgChannels = 3,     // low 2 bits: 0 both, 1 video, 2 sound, 3 none; bits 2-3 the open: 0 file,
                          // 1 memory, 2 reader, 3 a reader that fails and places few bytes (bits 4-5 how few,
                          // bit 6 every 5th read fails, bit 7 every 3rd is empty)
    kCfgVideo = 4,        // bit 0 extended, bit 1 double tables, bits 2-3 pixel format, bit 4 own picture size
    kCfgPicture = 5,      // 2 bytes: width, height when bit 4 of kCfgVideo is set
    kCfgSurface = 7,      // bits 0-1 pitch, bits 2-3 rows, bit 4 no surface
    kCfgHalfSize = 8,     // 2 bytes
    kCfgSound = 10,       // bit 0 raw, bit 1 stereo, bits 2-3 out_per_in choice
    kCfgStepBytes = 11,   // 2 bytes: decode_bytes_max
    kCfgOverlay = 13,     // bit 0 create an overlay
    kCfgMapSize = 14,     // map width (low 4 bits) and height (high 4 bits), in 3-pixel steps
    kCfgStartOps = 15,    // ops to run before Streamer_InitStreaming (low 2 bits)
};

// An op byte: low 3 bits the operation, high 5 bits its argument.
enum PlayOp : uint8_t {
    kOpStreamOne = 0,     // Streamer_Stream, 1 frame, the channels streaming was started with
    kOpStream = 1,        // Streamer_Stream, frames and channels from the argument
    kOpDecodeMode = 2,    // Streamer_SetSoundDecodeMode, the half or an odd value
    kOpReset = 3,         // Streamer_ResetMovie
    kOpInitStreaming = 4, // Streamer_InitStreaming again
    kOpOverlay = 5,       // apply, remove, move, pass or stop passing the overlay
    kOpVideo = 6,         // Streamer_MapVideo, pixel format, mappings, a new channel
    kOpQuery = 7,         // every Movie_ query (argument below 16), else Streamer_SeekToFrame
};

constexpr uint8_t play_op(PlayOp op, uint8_t arg) { return uint8_t(op | (arg << 3)); }

// ---- fuzz_decoder: [config][u16 length, frame bytes]... ---------------------

constexpr size_t kDecoderConfigBytes = 8;

enum DecoderConfig : size_t {
    kDecWidth = 0,     // picture width: byte % 65 (0: unusable)
    kDecHeight = 1,
    kDecMode = 2,      // bit 0 extended, bits 1-2 format, bit 3 no tables, bit 4 map, bit 5 never started,
                       // bit 6 each frame is one VP8 frame: wrapped in a 'P' record of the picture's size
    kDecSurface = 3,   // bits 0-1 pitch, bits 2-3 rows, bit 4 no surface
    kDecMapWidth = 4,  // byte % 40
    kDecMapHeight = 5,
    kDecMapX = 6,      // signed byte
    kDecMapY = 7,
};

constexpr size_t kDecoderMaxFrames = 8;
constexpr uint8_t kDecModeWrapVp8 = 0x40;

}  // namespace kbfuzz

#endif
