// Kind 'P' records: one or more VP8 frames, each behind its u32 length,
// decoded in order. Hidden frames (show_frame 0) only update the decoder's
// references; the surface gets the last shown picture once, after the
// record, and only if the record showed one.
#include "codec/codec.h"
#include "codec/vp8/vp8_decoder.h"

namespace kbcodec {

// `payload` holds `size` bytes, already bounded by the record and by the
// header's payload_bytes. A bad length or a frame the decoder refuses ends
// the record there: kFrameBadHeader when no frame had decoded (nothing
// changed), kFrameTruncated when some had (kept, and shown if one was shown).
intptr_t decode_vp8_frames(DecoderState* state, const uint8_t* payload, size_t size, const Surface& surface,
                           const void* map) {
    vp8::Decoder* decoder =
        vp8::decoder_at(reinterpret_cast<uint8_t*>(state) + vp8_offset(state->width, state->height));
    if (!decoder) return kFrameBadHeader;  // start() laid one out: none only if the host overwrote it

    size_t at = 0;
    bool decoded = false, shown = false, complete = true;
    while (at < size) {
        if (size - at < kVp8LengthBytes) {
            complete = false;
            break;
        }
        const size_t length = read_u32_le(payload + at);
        at += kVp8LengthBytes;
        if (length > size - at) {
            complete = false;
            break;
        }
        vp8::FrameInfo info{};
        if (vp8::decode(decoder, payload + at, length, &info) != vp8::Status::kDecoded) {
            complete = false;
            break;
        }
        at += length;
        decoded = true;
        shown = shown || info.shown;
    }

    vp8::Planes planes;
    // The decoder was laid out for the state's sides, so its picture always has them.
    if (shown && vp8::shown_picture(decoder, &planes) && planes.width == state->width &&
        planes.height == state->height)
        write_surface_yuv(state, YuvPicture{planes.y, planes.u, planes.v, planes.y_stride, planes.uv_stride},
                          surface, map);
    if (complete) return kFrameDecoded;
    return decoded ? kFrameTruncated : kFrameBadHeader;
}

}  // namespace kbcodec
