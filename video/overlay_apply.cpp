// Putting an alpha overlay onto a channel of the extended decoder library and
// taking it off again. The channel only records that some overlay is applied;
// the overlay only records whether it was last applied or removed.
#include "kinobex.h"
#include "kinobex_decoder.h"

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_AlphaApply(VideoHandle* video, AlphaOverlay* overlay,
                                                            StreamerWord apply_param) {
    VideoChannel* c = video->channel;
    if (!c->extended) return STREAMER_NOT_EXTENDED;
    void* map = Alpha_GetBuffer(overlay);
    if (!map || c->alpha_applied) return STREAMER_OK;
    EC_AlphaMapApply(c->work_buffer, map, apply_param, Alpha_GetXPos(overlay), Alpha_GetYPos(overlay),
                     Alpha_GetWidth(overlay), Alpha_GetHeight(overlay), overlay->map_param);
    c->alpha_applied = 1;
    overlay->applied = 1;
    return STREAMER_OK;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_AlphaRemove(VideoHandle* video, AlphaOverlay* overlay,
                                                             StreamerWord apply_param) {
    VideoChannel* c = video->channel;
    if (!c->extended) return STREAMER_NOT_EXTENDED;
    void* map = Alpha_GetBuffer(overlay);
    if (!map || !c->alpha_applied) return STREAMER_OK;
    EC_AlphaMapRemove(c->work_buffer, map, apply_param);
    c->alpha_applied = 0;
    overlay->applied = 0;
    return STREAMER_OK;
}

}  // extern "C"
