// The work buffer: a small state head, the picture the next delta frame
// builds on, and the VP8 decoder.
#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "codec/cpu.h"
#include "codec/vp8/vp8_decoder.h"

namespace kbcodec {
namespace {

bool usable_side(StreamerWord side) { return side >= 1 && side <= kMaxPictureSide; }

// The whole work buffer for usable sizes, or 0 when its size is more than
// the result word can say (which would take a larger picture than 4096 x
// 4096 on a 32-bit host; checked all the same).
size_t full_bytes(int32_t width, int32_t height) {
    const size_t offset = vp8_offset(width, height);
    const size_t vp8 = vp8::decoder_bytes(width, height);
    const size_t limit = static_cast<size_t>(INTPTR_MAX);
    // Not reached for sides up to kMaxPictureSide: 4096 x 4096 needs about 197 MB.
    return offset > limit || vp8 > limit - offset ? 0 : offset + vp8;
}

bool usable_sizes(StreamerWord width, StreamerWord height) {
    // full_bytes is never 0 for usable sides (see there); the check stays for wider limits.
    return usable_side(width) && usable_side(height) &&
           full_bytes(static_cast<int32_t>(width), static_cast<int32_t>(height)) != 0;
}

}  // namespace

size_t vp8_offset(int32_t width, int32_t height) {
    const size_t picture = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint32_t);
    return kPictureOffset + work_aligned(picture);
}

size_t work_buffer_bytes(StreamerWord width, StreamerWord height) {
    if (!usable_sizes(width, height)) return kPictureOffset;
    return full_bytes(static_cast<int32_t>(width), static_cast<int32_t>(height));
}

void start(void* work_buffer, StreamerWord width, StreamerWord height, const VideoChannel* channel) {
    if (!work_buffer) return;
    DecoderState* state = static_cast<DecoderState*>(work_buffer);
    // Sizes the buffer was not made for leave the decoder without a picture,
    // exactly as work_buffer_bytes sized it.
    const bool usable = usable_sizes(width, height);
    state->width = usable ? static_cast<int32_t>(width) : 0;
    state->height = usable ? static_cast<int32_t>(height) : 0;
    state->channel = channel;
    state->lookup_table = nullptr;
    state->lookup_format = -1;
    // The processor level is chosen once for the channel: its YUV rows
    // here, the VP8 decoder's kernels below.
    state->cpu_level = cpu_level();
    state->rows = yuv_rows_at(state->cpu_level);
    // An applied map stays: the host applied it to the channel, not to one start.
    state->marker = kStateMarker;
    std::memset(picture_of(state), 0, static_cast<size_t>(state->width) * state->height * sizeof(uint32_t));
    // A new VP8 decoder every start: it waits for a key frame.
    if (usable)
        vp8::decoder_init(reinterpret_cast<uint8_t*>(state) + vp8_offset(state->width, state->height), state->width,
                          state->height, vp8::dsp_at(state->cpu_level));
}

DecoderState* started_state(void* work_buffer) {
    DecoderState* state = static_cast<DecoderState*>(work_buffer);
    if (!state || state->marker != kStateMarker) return nullptr;
    return state;
}

uint32_t* picture_of(DecoderState* state) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(state) + kPictureOffset);
}

}  // namespace kbcodec
