// The extended stand-in decoder library: the standard decoder's frames and
// words (see standard.cpp; BufferRequired and Start are in shared_entries.cpp),
// plus alpha maps blended over every picture it writes while a map is applied.
//
// Alpha-map words:
//   AlphaMapRequired  effect_param_1 = map width, effect_param_2 = map height
//                     (1..4096 each, else an empty 0 x 0 map); the map is
//                     width x height 32-bit words 0xAARRGGBB, row by row
//   AlphaMapApply     x_pos, y_pos = picture pixel of the map's top left corner
//                     (the map is clipped to the picture); apply_param and
//                     map_param are ignored
//   Frame             blends only when the map that comes with the frame is the
//                     applied one, so a map the host no longer passes is never read
#include "codec/codec.h"
#include "kinobex_decoder.h"

extern "C" {

KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_Frame(const uint8_t* data, StreamerWord frame_param_1,
                                                       void* const* tables, void* work_buffer, void* map_buffer,
                                                       StreamerWord frame_param_2, StreamerWord frame_param_3,
                                                       StreamerWord) {
    const kbcodec::Surface surface{reinterpret_cast<uint8_t*>(frame_param_1), frame_param_2, frame_param_3};
    return kbcodec::decode_frame(data, work_buffer, tables, surface, map_buffer);
}

KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_AlphaMapRequired(StreamerWord effect_param_1,
                                                                  StreamerWord effect_param_2, int32_t* width,
                                                                  int32_t* height) {
    return static_cast<StreamerWord>(kbcodec::map_bytes(effect_param_1, effect_param_2, width, height));
}

KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_AlphaMapApply(void* work_buffer, void* map_buffer, StreamerWord,
                                                               StreamerWord x_pos, StreamerWord y_pos,
                                                               StreamerWord width, StreamerWord height,
                                                               StreamerWord) {
    kbcodec::apply_map(work_buffer, map_buffer, x_pos, y_pos, width, height);
    return 0;
}

KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_AlphaMapRemove(void* work_buffer, void*, StreamerWord) {
    kbcodec::remove_map(work_buffer);
    return 0;
}

}  // extern "C"
