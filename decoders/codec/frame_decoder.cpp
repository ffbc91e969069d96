// Decoding a coded frame into the picture kept in the work buffer. Every read
// is checked against the bytes the frame really has: the smaller of the
// length its header claims and the length of the record that holds it.
#include <algorithm>
#include <cstring>

#include "codec/codec.h"

namespace kbcodec {
namespace {

class Reader {
public:
    Reader(const uint8_t* p, size_t size) : p_(p), left_(size) {}
    bool byte(uint8_t& out) {
        if (left_ < 1) return false;
        out = *p_++;
        --left_;
        return true;
    }
    bool u16(uint32_t& out) {
        if (left_ < 2) return false;
        out = uint32_t{p_[0]} | uint32_t{p_[1]} << 8;
        p_ += 2;
        left_ -= 2;
        return true;
    }
    bool u32(uint32_t& out) {
        if (left_ < 4) return false;
        out = read_u32_le(p_);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool colour(uint32_t& out) {
        if (left_ < kColourBytes) return false;
        out = pack_colour(p_[0], p_[1], p_[2]);
        p_ += kColourBytes;
        left_ -= kColourBytes;
        return true;
    }
    size_t left() const { return left_; }
    const uint8_t* at() const { return p_; }
    void limit(size_t size) { left_ = std::min(left_, size); }

private:
    const uint8_t* p_;
    size_t left_;
};

// The data follows the record's header, whose size word (the whole
// record's) bounds what the frame may use even when the coded header
// claims more.
size_t record_data_bytes(const uint8_t* data) {
    const uint32_t frame_size = read_u32_le(data - (kRecordHeaderBytes - kRecordSizeAt));
    return frame_size < kRecordHeaderBytes ? 0 : frame_size - kRecordHeaderBytes;
}

bool read_count(Reader& in, uint8_t op, uint32_t& count) {
    const uint8_t n = op & kCountMask;
    if (n != kCountEscape) {
        count = uint32_t{n} + 1;
        return true;
    }
    uint32_t extra;
    if (!in.u16(extra)) return false;
    count = kLongCountBase + extra;
    return true;
}

// Applies the operations to the picture; false when one is cut short or invalid.
bool run_operations(Reader& in, uint32_t* picture, size_t pixels) {
    size_t pos = 0;
    while (pos < pixels) {
        uint8_t op;
        // Operations may stop before the last pixel: the rest keep their colour.
        if (!in.byte(op)) return true;
        uint32_t count;
        if (!read_count(in, op, count)) return false;
        const size_t n = std::min<size_t>(count, pixels - pos);
        uint32_t colour;
        switch (op >> 6) {
            case kOpSkip:
                pos += n;
                break;
            case kOpRun:
                if (!in.colour(colour)) return false;
                std::fill(picture + pos, picture + pos + n, colour);
                pos += n;
                break;
            case kOpLiteral:
                for (size_t i = 0; i < n; ++i) {
                    if (!in.colour(picture[pos])) return false;
                    ++pos;
                }
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

intptr_t decode_frame(const uint8_t* data, void* work_buffer, void* const* tables, const Surface& surface,
                      const void* map) {
    DecoderState* state = started_state(work_buffer);
    if (!state || state->width == 0 || !data) return kFrameNotStarted;

    Reader in(data, record_data_bytes(data));
    uint8_t m0, m1, kind, reserved;
    uint32_t width, height, payload;
    if (!in.byte(m0) || !in.byte(m1) || !in.byte(kind) || !in.byte(reserved) || !in.u16(width) ||
        !in.u16(height) || !in.u32(payload))
        return kFrameBadHeader;
    if (m0 != kMarker0 || m1 != kMarker1 || (kind != kIntraFrame && kind != kDeltaFrame && kind != kVp8Frames) ||
        width != static_cast<uint32_t>(state->width) || height != static_cast<uint32_t>(state->height))
        return kFrameBadHeader;
    in.limit(payload);
    if (kind == kVp8Frames) return decode_vp8_frames(state, in.at(), in.left(), surface, map);

    uint32_t* picture = picture_of(state);
    const size_t pixels = static_cast<size_t>(state->width) * static_cast<size_t>(state->height);
    if (kind == kIntraFrame) std::memset(picture, 0, pixels * sizeof(uint32_t));
    const bool complete = run_operations(in, picture, pixels);
    write_surface(state, tables, surface, map);
    return complete ? kFrameDecoded : kFrameTruncated;
}

}  // namespace kbcodec
