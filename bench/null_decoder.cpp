// Decoder libraries that do nothing, so that the streaming benchmarks time
// the library alone.
#include "kinobex_decoder.h"

extern "C" {

StreamerWord KINOBEX_CALL SC_BufferRequired(StreamerWord, StreamerWord, StreamerWord, StreamerWord) { return 64; }
StreamerWord KINOBEX_CALL EC_BufferRequired(StreamerWord, StreamerWord, StreamerWord, StreamerWord) { return 64; }

StreamerWord KINOBEX_CALL SC_Start(StreamerWord, StreamerWord, StreamerWord, StreamerWord, StreamerWord,
                                   StreamerWord, StreamerWord, StreamerWord, StreamerWord, void*, StreamerWord,
                                   StreamerWord, StreamerWord, VideoChannel*, StreamerWord, StreamerWord,
                                   StreamerWord) {
    return 0;
}
StreamerWord KINOBEX_CALL EC_Start(StreamerWord, StreamerWord, StreamerWord, StreamerWord, StreamerWord,
                                   StreamerWord, StreamerWord, StreamerWord, StreamerWord, void*, StreamerWord,
                                   StreamerWord, StreamerWord, VideoChannel*, StreamerWord, StreamerWord,
                                   StreamerWord) {
    return 0;
}

// Not inlined into the pump (it lives in another file without LTO), so a
// profile shows the call and nothing inside it.
StreamerWord KINOBEX_CALL SC_Frame(const uint8_t*, StreamerWord, void* const*, void*, void*, StreamerWord,
                                   StreamerWord, StreamerWord) {
    return 0;
}
StreamerWord KINOBEX_CALL EC_Frame(const uint8_t*, StreamerWord, void* const*, void*, void*, StreamerWord,
                                   StreamerWord, StreamerWord) {
    return 0;
}

StreamerWord KINOBEX_CALL EC_AlphaMapRequired(StreamerWord, StreamerWord, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    return 0;
}
StreamerWord KINOBEX_CALL EC_AlphaMapApply(void*, void*, StreamerWord, StreamerWord, StreamerWord, StreamerWord,
                                           StreamerWord, StreamerWord) {
    return 0;
}
StreamerWord KINOBEX_CALL EC_AlphaMapRemove(void*, void*, StreamerWord) { return 0; }

}  // extern "C"
