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
    // Keep 8 + bits_ significant bits within the word: add bytes while there
    // is room. (bits_ is below zero on every call: from init and from refill.)
    constexpr int kWholeBytes = static_cast<int>(sizeof(BoolWindow)) - 1;
    if (end_ - pos_ > kWholeBytes && bits_ < 0) {
        // The common case: all the bytes that fit at once.
        BoolWindow v = 0;
        for (int i = 0; i < kWholeBytes; ++i) v = (v << 8) | pos_[i];
        pos_ += kWholeBytes;
        value_ = (value_ << (8 * kWholeBytes)) | v;
        bits_ += 8 * kWholeBytes;
        return;
    }
    while (bits_ <= kWindowBits - 16) {
        BoolWindow byte = 0;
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
