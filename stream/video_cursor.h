// The video consumer: the video cursor (video_pos, shown in the channel's
// frame_ptr), how it walks the chunks' video parts and follows a
// compaction's jump, and the pump's video state that hands out one frame.
#ifndef KINOBEX_STREAM_VIDEO_CURSOR_H
#define KINOBEX_STREAM_VIDEO_CURSOR_H

#include <cstdint>

#include "kinobex.h"
#include "movie/movie_stream.h"

// The channel's frame_ptr shows the video cursor, kept inside the buffer.
const uint8_t* video_shown_ptr(const MovieStream* stream);
void video_publish_pos(MovieStream* stream, VideoChannel* channel);

// The video cursor, once it reaches the data a compaction moved, follows it
// down by the distance it moved; the pump calls it on every pass.
void video_follow_compaction(MovieStream* stream, VideoChannel* channel);

// The pump's video state: hands out the next frame (decoding it when its
// record asks for it). 0 a frame handed out, STREAMER_NO_FRAME_READY none
// ready, STREAMER_LAST_FRAME the end of the video.
int32_t video_step(MovieStream* stream, VideoHandle* video, VideoChannel* channel, SoundChannel* sound,
                   AlphaOverlay* overlay, StreamerWord p1, StreamerWord p2, StreamerWord p3);

#endif
