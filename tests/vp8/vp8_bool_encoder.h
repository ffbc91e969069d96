// A boolean entropy encoder for tests, written from the arithmetic the
// format defines: it makes partitions that the decoder under test must read
// back, and small hand-made frames.
#ifndef KINOBEX_TESTS_VP8_VP8_BOOL_ENCODER_H
#define KINOBEX_TESTS_VP8_VP8_BOOL_ENCODER_H

#include <cstdint>
#include <vector>

namespace kbtest {

// Keeps the interval's low end in `low_` with `pending_` bits not yet
// output; a carry out of it adds one to the bytes already written.
class BoolEncoder {
public:
    void put(int prob, int bit) {
        const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(prob)) >> 8);
        if (bit) {
            low_ += split;
            range_ -= split;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            range_ <<= 1;
            if (low_ & 0x80000000u) carry();
            low_ <<= 1;
            if (--pending_ == 0) {
                out_.push_back(static_cast<uint8_t>(low_ >> 24));
                low_ &= 0xffffff;
                pending_ = 8;
            }
        }
    }
    void put_literal(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) put(128, (v >> i) & 1);
    }
    // Pads with enough even bools that every significant bit is out.
    std::vector<uint8_t> finish() {
        for (int i = 0; i < 32; ++i) put(128, 0);
        return out_;
    }

private:
    void carry() {
        for (size_t i = out_.size(); i-- > 0;) {
            if (++out_[i] != 0) break;
        }
    }
    std::vector<uint8_t> out_;
    uint32_t low_ = 0;
    uint32_t range_ = 255;
    int pending_ = 24;
};

}  // namespace kbtest

#endif
