// Alpha maps of the extended decoder: 32-bit 0xAARRGGBB words, row by row.
#include <algorithm>

#include "codec/codec.h"

namespace kbcodec {
namespace {

int32_t usable_map_side(StreamerWord side) {
    return side >= 1 && side <= kMaxMapSide ? static_cast<int32_t>(side) : 0;
}

}  // namespace

size_t map_bytes(StreamerWord width, StreamerWord height, int32_t* width_out, int32_t* height_out) {
    int32_t w = usable_map_side(width);
    int32_t h = usable_map_side(height);
    if (w == 0 || h == 0) w = h = 0;
    if (width_out) *width_out = w;
    if (height_out) *height_out = h;
    return static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(uint32_t);
}

void apply_map(void* work_buffer, const void* map, StreamerWord x, StreamerWord y, StreamerWord width,
               StreamerWord height) {
    if (!work_buffer) return;
    AppliedMap& a = static_cast<DecoderState*>(work_buffer)->applied;
    // Positions far outside any picture are simply never visible; clamp them
    // so the clipping arithmetic stays in range.
    a.x = static_cast<int32_t>(std::clamp<StreamerWord>(x, -kMaxMapSide * 2, kMaxMapSide * 2));
    a.y = static_cast<int32_t>(std::clamp<StreamerWord>(y, -kMaxMapSide * 2, kMaxMapSide * 2));
    a.width = usable_map_side(width);
    a.height = usable_map_side(height);
    a.map = map;
    a.active = map && a.width > 0 && a.height > 0;
}

void remove_map(void* work_buffer) {
    if (!work_buffer) return;
    static_cast<DecoderState*>(work_buffer)->applied = AppliedMap{nullptr, 0, 0, 0, 0, 0};
}

}  // namespace kbcodec
