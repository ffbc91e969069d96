// The video channel's per-frame call, used by the pump.
#ifndef KINOBEX_VIDEO_VIDEO_CHANNEL_H
#define KINOBEX_VIDEO_VIDEO_CHANNEL_H

#include "kinobex.h"

// Hands the frame record at the channel's frame_ptr (its data behind the
// 8-byte record header) to the channel's decoder library. Always 0.
int32_t VideoChannel_DecodeFrame(VideoHandle* video, AlphaOverlay* overlay, StreamerWord frame_param_1,
                                 StreamerWord frame_param_2, StreamerWord frame_param_3);

int32_t VideoChannel_Create(VideoHandle** handle_out, int32_t flags);
void VideoChannel_Destroy(VideoHandle* video);

#endif
