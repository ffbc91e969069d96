#include "codec/vp8/vp8_bool_decoder.h"

namespace kbcodec {
namespace vp8 {

// Left shifts that bring a range of 1..255 back to 128..255.
const uint8_t BoolDecoder::kNorm[256] = {
    0, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

void BoolDecoder::init(const uint8_t* data, size_t size) {
    pos_ = data;
    end_ = data + size;
    value_ = 0;
    range_ = 254;
    bits_ = -8;
    zeros_ = 0;
    fill();
}

void BoolDecoder::fill() {
    // Keep 8 + bits_ significant bits within 64: add bytes while there is room.
    // (bits_ is below zero on every call: from the constructor and from refill.)
    if (end_ - pos_ >= 8 && bits_ < 0) {
        // The common case: seven whole bytes at once.
        uint64_t v = 0;
        for (int i = 0; i < 7; ++i) v = (v << 8) | pos_[i];
        pos_ += 7;
        value_ = (value_ << 56) | v;
        bits_ += 56;
        return;
    }
    while (bits_ <= 48) {
        uint64_t byte = 0;
        if (pos_ < end_) {
            byte = *pos_++;
        } else {
            ++zeros_;
        }
        value_ = (value_ << 8) | byte;
        bits_ += 8;
    }
}

}  // namespace vp8
}  // namespace kbcodec
