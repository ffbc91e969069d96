// The work buffer: a small state head and the picture the next delta frame
// builds on.
#include <cstring>

#include "codec/codec.h"

namespace kbcodec {
namespace {

bool usable_side(StreamerWord side) { return side >= 1 && side <= kMaxPictureSide; }

}  // namespace

size_t work_buffer_bytes(StreamerWord width, StreamerWord height) {
    if (!usable_side(width) || !usable_side(height)) return kPictureOffset;
    return kPictureOffset + static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint32_t);
}

void start(void* work_buffer, StreamerWord width, StreamerWord height, const VideoChannel* channel) {
    if (!work_buffer) return;
    DecoderState* state = static_cast<DecoderState*>(work_buffer);
    // Sizes the buffer was not made for leave the decoder without a picture,
    // exactly as work_buffer_bytes sized it.
    const bool usable = usable_side(width) && usable_side(height);
    state->width = usable ? static_cast<int32_t>(width) : 0;
    state->height = usable ? static_cast<int32_t>(height) : 0;
    state->channel = channel;
    state->lookup_table = nullptr;
    state->lookup_format = -1;
    // An applied map stays: the host applied it to the channel, not to one start.
    state->marker = kStateMarker;
    std::memset(picture_of(state), 0, static_cast<size_t>(state->width) * state->height * sizeof(uint32_t));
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
