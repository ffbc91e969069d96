// The alpha overlay: a map sized by the extended decoder library, with a
// position that is fixed while the overlay is applied.
#include <cstdint>

#include "common/alloc.h"
#include "common/live_records.h"
#include "kinobex.h"
#include "kinobex_decoder.h"

extern "C" {

KINOBEX_API AlphaOverlay* KINOBEX_CALL Alpha_CreateEffects(StreamerWord effect_param_1, StreamerWord effect_param_2) {
    AlphaOverlay* overlay = static_cast<AlphaOverlay*>(kb::alloc_zeroed(sizeof(AlphaOverlay)));
    if (!overlay) return nullptr;
    overlay->effect_param_1 = effect_param_1;
    overlay->effect_param_2 = effect_param_2;
    StreamerWord size = EC_AlphaMapRequired(overlay->effect_param_1, overlay->effect_param_2, &overlay->width,
                                            &overlay->height);
    const size_t bytes = size == 0 ? 1 : static_cast<size_t>(static_cast<uintptr_t>(size));
    overlay->map_buffer = kb::alloc_zeroed(bytes);
    if (!overlay->map_buffer) {
        kb::release(overlay);
        return nullptr;
    }
    kb::live_record_add(overlay, kb::RecordKind::kOverlay);
    return overlay;
}

KINOBEX_API void KINOBEX_CALL Alpha_FreeEffects(AlphaOverlay* overlay) {
    if (!overlay) return;
    kb::live_record_remove(overlay, kb::RecordKind::kOverlay, "Alpha_FreeEffects");
    kb::release(overlay->map_buffer);
    kb::release(overlay);
}

KINOBEX_API void* KINOBEX_CALL Alpha_GetBuffer(AlphaOverlay* overlay) { return overlay ? overlay->map_buffer : nullptr; }

// The decoder library was given the position when the overlay was applied,
// so an applied overlay keeps it until it is removed.
KINOBEX_API int32_t KINOBEX_CALL Alpha_SetXPos(AlphaOverlay* overlay, int32_t x) {
    if (!overlay) return 0;
    if (!overlay->applied) overlay->x_pos = x;
    return overlay->x_pos;
}

KINOBEX_API int32_t KINOBEX_CALL Alpha_SetYPos(AlphaOverlay* overlay, int32_t y) {
    if (!overlay) return 0;
    if (!overlay->applied) overlay->y_pos = y;
    return overlay->y_pos;
}

KINOBEX_API int32_t KINOBEX_CALL Alpha_GetXPos(AlphaOverlay* overlay) { return overlay ? overlay->x_pos : 0; }
KINOBEX_API int32_t KINOBEX_CALL Alpha_GetYPos(AlphaOverlay* overlay) { return overlay ? overlay->y_pos : 0; }
KINOBEX_API int32_t KINOBEX_CALL Alpha_GetWidth(AlphaOverlay* overlay) { return overlay ? overlay->width : 0; }
KINOBEX_API int32_t KINOBEX_CALL Alpha_GetHeight(AlphaOverlay* overlay) { return overlay ? overlay->height : 0; }

}  // extern "C"
