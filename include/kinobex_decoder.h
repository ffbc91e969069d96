/*
 * kinobex_decoder.h - the operations kinobex imports from its two decoder
 * libraries: the standard one (SC_) and the extended one (EC_, which also
 * applies alpha maps). A decoder library exports these with C linkage and
 * undecorated names in the caller-cleans convention; any library with the
 * same exports can replace the stand-ins that ship with kinobex.
 *
 * Every argument and result is one word. The library relies only on the
 * results of *_BufferRequired (the work buffer's byte size) and
 * EC_AlphaMapRequired (the map's byte size, plus the width and height stored
 * through its last two arguments); all other results are ignored.
 */
#ifndef KINOBEX_DECODER_H
#define KINOBEX_DECODER_H

#include "kinobex.h"

#if defined(_WIN32) && defined(KINOBEX_DECODER_BUILDING)
#define KINOBEX_DECODER_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(KINOBEX_DECODER_STATIC) /* linked with a decoder of its own */
#define KINOBEX_DECODER_API __declspec(dllimport)
#elif defined(KINOBEX_DECODER_BUILDING)
#define KINOBEX_DECODER_API __attribute__((visibility("default")))
#else
#define KINOBEX_DECODER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The standard and the extended library take the same words in the three
 * calls they share; each list below is written once and declares both. */
#define KINOBEX_DECODER_BUFFER_REQUIRED_ARGS \
    StreamerWord decoder_param_1, StreamerWord decoder_param_2, StreamerWord r11, StreamerWord r12
#define KINOBEX_DECODER_START_ARGS                                                                              \
    StreamerWord decoder_param_1, StreamerWord decoder_param_2, StreamerWord decoder_param_3,                   \
        StreamerWord decoder_param_4, StreamerWord decoder_param_5, StreamerWord decoder_param_6,               \
        StreamerWord decoder_param_7, StreamerWord decoder_param_8, StreamerWord flags, void* work_buffer,      \
        StreamerWord decoder_param_11, StreamerWord decoder_param_12, StreamerWord map_param_1,                 \
        VideoChannel* channel, StreamerWord map_param_2, StreamerWord zero_1, StreamerWord zero_2
#define KINOBEX_DECODER_FRAME_ARGS                                                                              \
    const uint8_t* data, StreamerWord frame_param_1, void* const* tables, void* work_buffer, void* map_buffer, \
        StreamerWord frame_param_2, StreamerWord frame_param_3, StreamerWord zero

/* Byte size of the decoder's work buffer; called once per channel by
 * Streamer_InitVideo with decoder_param_1, decoder_param_2, r11, r12. */
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL SC_BufferRequired(KINOBEX_DECODER_BUFFER_REQUIRED_ARGS);
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_BufferRequired(KINOBEX_DECODER_BUFFER_REQUIRED_ARGS);

/* Starts the decoder; called by every Streamer_MapVideo. `channel` is the
 * VideoChannel record (its PixelFormat in the first ten bytes). */
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL SC_Start(KINOBEX_DECODER_START_ARGS);
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_Start(KINOBEX_DECODER_START_ARGS);

/* Decodes one frame. `data` is the coded frame (behind its 8-byte record
 * header, in the stream buffer); no size is passed, so the coded format must
 * delimit itself. `tables` is the address of the channel's three table
 * addresses; `map_buffer` the overlay's map or NULL. */
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL SC_Frame(KINOBEX_DECODER_FRAME_ARGS);
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_Frame(KINOBEX_DECODER_FRAME_ARGS);

#undef KINOBEX_DECODER_BUFFER_REQUIRED_ARGS
#undef KINOBEX_DECODER_START_ARGS
#undef KINOBEX_DECODER_FRAME_ARGS

/* Byte size of an alpha map; stores its width and height through the last two arguments. */
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_AlphaMapRequired(StreamerWord effect_param_1,
                                                                  StreamerWord effect_param_2, int32_t* width,
                                                                  int32_t* height);
/* Applies a map at a position to the pictures decoded with work_buffer. */
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_AlphaMapApply(void* work_buffer, void* map_buffer,
                                                               StreamerWord apply_param, StreamerWord x_pos,
                                                               StreamerWord y_pos, StreamerWord width,
                                                               StreamerWord height, StreamerWord map_param);
/* Removes a map applied with work_buffer. */
KINOBEX_DECODER_API StreamerWord KINOBEX_CALL EC_AlphaMapRemove(void* work_buffer, void* map_buffer,
                                                                StreamerWord apply_param);

#ifdef __cplusplus
}
#endif

#endif /* KINOBEX_DECODER_H */
