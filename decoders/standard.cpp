// The standard stand-in decoder library: decodes the kinobex coded frames
// (codec/frame_format.h: KV operations, or VP8 frames in kind 'P') into the
// host's surface.
//
// Words it gives a meaning to (all others are ignored):
//   BufferRequired / Start  decoder_param_1 = picture width, decoder_param_2 = height
//   Start                   the channel address: its PixelFormat format_word picks the
//                           output layout (0 XRGB8888, 1 RGB565, 2 ARGB8888)
//   Frame                   frame_param_1 = surface address (none: keep the picture only),
//                           frame_param_2 = pitch in bytes, frame_param_3 = surface rows
//                           (0: the picture's height); table 3 becomes the colour lookup
//                           of KV frames (VP8 frames do not use the tables)
// BufferRequired and Start, alike in both libraries, are in shared_entries.cpp.
#include "codec/codec.h"
#include "kinobex_decoder.h"

extern "C" {

// The standard library blends no maps, so the map argument is not used.
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL SC_Frame(const uint8_t* data, StreamerWord frame_param_1,
                                                       void* const* tables, void* work_buffer, void*,
                                                       StreamerWord frame_param_2, StreamerWord frame_param_3,
                                                       StreamerWord) {
    const kbcodec::Surface surface{reinterpret_cast<uint8_t*>(frame_param_1), frame_param_2, frame_param_3};
    return kbcodec::decode_frame(data, work_buffer, tables, surface, nullptr);
}

}  // extern "C"
