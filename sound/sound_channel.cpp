// The sound channel: the record shared with the host and its four calls; and
// the host's reset of the library-wide decoder states.
#include "common/alloc.h"
#include "common/live_records.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "sound/adpcm.h"

namespace {

// The words that creation and rewind both give their first value; the
// reserved words are the host's to read, the library never reads them.
void set_channel_words(SoundChannel* c, int32_t half_size, int32_t out_per_in, int32_t raw,
                       int32_t decode_bytes_max, int32_t channels) {
    c->out_per_in = raw != 0 ? 1 : out_per_in;
    c->decode_bytes_max = decode_bytes_max;
    c->decode_bytes = decode_bytes_max;
    c->half_size = half_size;
    c->half_left = half_size;
    // Unsigned product: a host value out of range must not overflow a signed word.
    c->step_out_bytes = int32_t(uint32_t(c->out_per_in) * uint32_t(c->decode_bytes));
    c->raw = raw;
    c->decode_mode = 0;
    c->reserved_2 = 1;
    c->channels = channels;
    for (int32_t& w : c->reserved_words) w = 0;
    c->reserved_1 = 1;
    // in_ptr and out_ptr get their working values when the channel is
    // primed. Until then they point nowhere: a pump handed a channel it was
    // never started with must not find a cursor inside its buffer (memory of
    // an earlier channel may still hold one). half_buffer[] and reserved_3
    // are the host's.
    c->in_ptr = nullptr;
    c->out_ptr = nullptr;
}

}  // namespace

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_InitSound(StreamerHalfFullFn half_full_fn, SoundHandle** handle_out,
                                                           int32_t half_size, int32_t out_per_in, int32_t raw,
                                                           int32_t decode_bytes_max, int32_t channels) {
    auto* handle = static_cast<SoundHandle*>(kb::alloc(sizeof(SoundHandle)));
    auto* channel = handle ? static_cast<SoundChannel*>(kb::alloc(sizeof(SoundChannel))) : nullptr;
    if (!channel) {
        kb::release(handle);
        *handle_out = nullptr;
        return STREAMER_NO_SOUND_MEMORY;
    }
    handle->channel = channel;  // the second word is never used
    set_channel_words(channel, half_size, out_per_in, raw, decode_bytes_max, channels);
    // A channel that can never report a full half is refused, and no handle
    // is left behind for the host to misuse.
    if (!half_full_fn) {
        kb::release(channel);
        kb::release(handle);
        *handle_out = nullptr;
        return STREAMER_NO_CALLBACK;
    }
    channel->half_full_fn = half_full_fn;
    *handle_out = handle;
    kb::live_record_add(handle, kb::RecordKind::kSound);
    return STREAMER_OK;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetSoundDecodeMode(SoundHandle* handle, int32_t mode) {
    if (!handle) return STREAMER_NULL_HANDLE;
    // Stored as given; the sound step ignores anything but 0 and 1.
    handle->channel->decode_mode = mode;
    return STREAMER_OK;
}

KINOBEX_API int32_t KINOBEX_CALL Streamer_GetSoundDecodeMode(SoundHandle* handle) {
    if (!handle || !handle->channel) return -1;
    return handle->channel->decode_mode;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ShutDownSound(SoundHandle* handle) {
    if (!handle) return STREAMER_NULL_HANDLE;
    kb::live_record_remove(handle, kb::RecordKind::kSound, "Streamer_ShutDownSound");
    if (handle->channel) {
        kb::release(handle->channel);
        handle->channel = nullptr;
    }
    kb::release(handle);
    return STREAMER_OK;
}

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_ResetSoundDecoders(void) {
    AdpcmSnapshot::zero().restore();
    return STREAMER_OK;
}
