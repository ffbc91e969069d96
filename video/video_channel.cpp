// The video channel: creation with its lookup tables and work buffer, the
// decoder words, the decoder start and the per-frame decode call.
#include "video/video_channel.h"

#include <cstddef>
#include <cstdint>

#include "common/alloc.h"
#include "common/live_records.h"
#include "common/never.h"
#include "kinobex.h"
#include "kinobex_decoder.h"
#include "movie/movie_format.h"

namespace {

// Library-wide channel numbers; a creation that fails with no channel left
// behind takes none.
int32_t next_channel_id = 0;

constexpr int32_t kFlagDoubleTables = 0x10;  // doubles the three table sizes
constexpr int32_t kFlagExtended = 0x20;      // selects the extended decoder library
constexpr uint32_t kTableFill = 0x0000FFFFu;
constexpr size_t kTableEntries[3] = {16384, 76800, 262144};

int32_t take_channel_id() {
    int32_t id = next_channel_id;
    // Unsigned step: the counter only ever grows and wraps rather than overflow.
    next_channel_id = static_cast<int32_t>(static_cast<uint32_t>(next_channel_id) + 1u);
    return id;
}

void* create_table(size_t entries) {
    uint32_t* table = static_cast<uint32_t*>(kb::alloc_zeroed(entries * sizeof(uint32_t)));
    if (!table) return nullptr;
    for (size_t i = 0; i < entries; ++i) table[i] = kTableFill;
    return table;
}

void release_field(void*& field) {
    kb::release(field);
    field = nullptr;
}

}  // namespace

int32_t VideoChannel_Create(VideoHandle** handle_out, int32_t flags) {
    const size_t scale = (flags & kFlagDoubleTables) ? 2 : 1;
    VideoHandle* handle = static_cast<VideoHandle*>(kb::alloc_zeroed(sizeof(VideoHandle)));
    *handle_out = handle;
    if (!handle) return STREAMER_NO_VIDEO_MEMORY;

    VideoChannel* channel = static_cast<VideoChannel*>(kb::alloc_zeroed(sizeof(VideoChannel)));
    handle->channel = channel;
    bool complete = channel != nullptr;
    for (int t = 0; complete && t < 3; ++t) {
        channel->tables[t] = create_table(kTableEntries[t] * scale);
        complete = channel->tables[t] != nullptr;
    }
    if (!complete) {
        VideoChannel_Destroy(handle);
        *handle_out = nullptr;
        return STREAMER_NO_VIDEO_MEMORY;
    }
    return STREAMER_OK;
}

void VideoChannel_Destroy(VideoHandle* video) {
    if (KB_NEVER(!video)) return;  // both callers pass a handle
    VideoChannel* channel = video->channel;
    if (channel) {
        release_field(channel->work_buffer);
        for (int t = 0; t < 3; ++t) release_field(channel->tables[t]);
        kb::release(channel);
        video->channel = nullptr;
    }
    kb::release(video);
}

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitVideo(VideoHandle** handle_out, StreamerWord p2, StreamerWord p3,
                                                           StreamerWord p4, StreamerWord p5, StreamerWord p6,
                                                           StreamerWord p7, StreamerWord p8, StreamerWord p9,
                                                           int32_t flags, StreamerWord r11, StreamerWord r12) {
    if (VideoChannel_Create(handle_out, flags) != STREAMER_OK) return STREAMER_NO_VIDEO_MEMORY;
    kb::live_record_add(*handle_out, kb::RecordKind::kVideo);  // from here on the host shuts it down
    VideoChannel* channel = (*handle_out)->channel;
    channel->channel_id = take_channel_id();
    channel->decoder_param_1 = p2;
    channel->decoder_param_2 = p3;
    channel->decoder_param_3 = p4;
    channel->decoder_param_4 = p5;
    channel->decoder_param_5 = p6;
    channel->decoder_param_6 = p7;
    channel->decoder_param_7 = p8;
    channel->decoder_param_8 = p9;
    channel->decoder_param_12 = p9;
    channel->flags = flags;

    StreamerWord size;
    if (channel->flags & kFlagExtended) {
        channel->extended = 1;
        channel->flags &= ~kFlagExtended;
        size = EC_BufferRequired(channel->decoder_param_1, channel->decoder_param_2, r11, r12);
    } else {
        channel->extended = 0;
        size = SC_BufferRequired(channel->decoder_param_1, channel->decoder_param_2, r11, r12);
    }
    // A decoder that needs nothing still gets a buffer, so work_buffer is never
    // none on success; a size that does not fit simply fails the allocation.
    const size_t bytes = size == 0 ? 1 : static_cast<size_t>(static_cast<uintptr_t>(size));
    channel->work_buffer = kb::alloc_zeroed(bytes);
    // The channel stays in place without its work buffer so the host can shut it down.
    if (!channel->work_buffer) return STREAMER_NO_WORK_BUFFER;
    return STREAMER_OK;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ShutDownVideo(VideoHandle* video) {
    kb::live_record_remove(video, kb::RecordKind::kVideo, "Streamer_ShutDownVideo");
    if (video) VideoChannel_Destroy(video);
    return STREAMER_OK;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_MapVideo(VideoHandle* video, StreamerWord map_param_1,
                                                          StreamerWord map_param_2) {
    VideoChannel* c = video->channel;
    auto start = c->extended ? EC_Start : SC_Start;
    start(c->decoder_param_1, c->decoder_param_2, c->decoder_param_3, c->decoder_param_4, c->decoder_param_5,
          c->decoder_param_6, c->decoder_param_7, c->decoder_param_8, c->flags, c->work_buffer, c->decoder_param_11,
          c->decoder_param_12, map_param_1, c, map_param_2, 0, 0);
    return STREAMER_OK;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetPixelFormat(VideoHandle* video, int32_t format_word, int32_t b1,
                                                                int32_t b2, int32_t b3, int32_t b4, int32_t b5,
                                                                int32_t b6, int32_t b7, int32_t b8) {
    VideoChannel* c = video->channel;
    const int32_t bytes[8] = {b1, b2, b3, b4, b5, b6, b7, b8};
    c->format_word = static_cast<uint16_t>(format_word & 0xFFFF);
    for (int i = 0; i < 8; ++i) c->format_bytes[i] = static_cast<uint8_t>(bytes[i] & 0xFF);
    return STREAMER_OK;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetVideoMappings(VideoHandle* video, StreamerWord m2, StreamerWord m3,
                                                                  StreamerWord m4, StreamerWord m5, StreamerWord m6,
                                                                  StreamerWord m7, int32_t m8) {
    VideoChannel* c = video->channel;
    c->decoder_param_3 = m2;
    c->decoder_param_4 = m3;
    c->decoder_param_5 = m4;
    c->decoder_param_6 = m5;
    c->decoder_param_7 = m6;
    c->decoder_param_8 = m7;
    c->decoder_param_12 = m7;
    // The library and table sizes were fixed at creation; the flags word here
    // only goes to the decoder's start, bit 0x20 and all.
    c->flags = m8;
    c->mapping_mode = m8 & 0xF;
    return STREAMER_OK;
}

}  // extern "C"

int32_t VideoChannel_DecodeFrame(VideoHandle* video, AlphaOverlay* overlay, StreamerWord frame_param_1,
                                 StreamerWord frame_param_2, StreamerWord frame_param_3) {
    VideoChannel* c = video->channel;
    void* map = Alpha_GetBuffer(overlay);
    auto decode = c->extended ? EC_Frame : SC_Frame;
    // The coded data lies behind the frame record's 8-byte header.
    decode(c->frame_ptr + kRecordHeaderBytes, frame_param_1, c->tables, c->work_buffer, map, frame_param_2, frame_param_3, 0);
    return STREAMER_OK;
}
