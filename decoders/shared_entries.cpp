// The calls the standard and the extended decoder library answer alike:
// SC_BufferRequired / EC_BufferRequired and SC_Start / EC_Start. This file is
// compiled into each library with KINOBEX_DECODER_PREFIX set to its prefix
// (SC or EC), so each exports its own names and nothing of the other's.
// The frame calls stay in standard.cpp and extended.cpp: only the extended
// library blends alpha maps.
#include "codec/codec.h"
#include "kinobex_decoder.h"

#ifndef KINOBEX_DECODER_PREFIX
#error "KINOBEX_DECODER_PREFIX names the library these calls are built into (SC or EC)"
#endif

#define KBCODEC_PASTE(prefix, name) prefix##_##name
#define KBCODEC_NAME(prefix, name) KBCODEC_PASTE(prefix, name)
#define KBCODEC_ENTRY(name) KBCODEC_NAME(KINOBEX_DECODER_PREFIX, name)

extern "C" {

KINOBEX_DECODER_API StreamerWord KINOBEX_CALL KBCODEC_ENTRY(BufferRequired)(StreamerWord decoder_param_1,
                                                                            StreamerWord decoder_param_2, StreamerWord,
                                                                            StreamerWord) {
    return static_cast<StreamerWord>(kbcodec::work_buffer_bytes(decoder_param_1, decoder_param_2));
}

KINOBEX_DECODER_API StreamerWord KINOBEX_CALL KBCODEC_ENTRY(Start)(
    StreamerWord decoder_param_1, StreamerWord decoder_param_2, StreamerWord, StreamerWord, StreamerWord, StreamerWord,
    StreamerWord, StreamerWord, StreamerWord, void* work_buffer, StreamerWord, StreamerWord, StreamerWord,
    VideoChannel* channel, StreamerWord, StreamerWord, StreamerWord) {
    kbcodec::start(work_buffer, decoder_param_1, decoder_param_2, channel);
    return 0;
}

}  // extern "C"
