// The boolean entropy decoder every VP8 partition is coded with. It keeps a
// window of up to 64 bits so that it refills once every few bytes, and reads
// zeros past the end of its partition while counting them, so a truncated
// partition shows up as overrun() instead of a read outside the data.
#ifndef KINOBEX_DECODERS_CODEC_VP8_VP8_BOOL_DECODER_H
#define KINOBEX_DECODERS_CODEC_VP8_VP8_BOOL_DECODER_H

#include <cstddef>
#include <cstdint>

namespace kbcodec {
namespace vp8 {

// A tree as the format writes them: positive entries index the next node
// pair, the others are negated leaf values.
using TreeIndex = int8_t;

class BoolDecoder {
public:
    void init(const uint8_t* data, size_t size);

    // One bool that is 0 with probability prob / 256.
    int read(int prob) {
        if (bits_ < 0) fill();
        // range_ holds the range less one, which saves the format's "1 +"
        // and "- 1" around the split.
        const uint32_t split = (range_ * static_cast<uint32_t>(prob)) >> 8;
        return decide(split);
    }

    // A bool of probability 1/2 (literal bits and coefficient signs).
    int read_bit() {
        if (bits_ < 0) fill();
        return decide(range_ >> 1);
    }

    // An n-bit unsigned literal, high bit first.
    uint32_t read_literal(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | static_cast<uint32_t>(read_bit());
        return v;
    }

    // A magnitude of n bits followed by a sign bit (1: negative).
    int read_signed(int n) {
        const int v = static_cast<int>(read_literal(n));
        return read_bit() ? -v : v;
    }

    // An optional signed value: a flag, then read_signed(n) when it is set.
    int read_optional_signed(int n) { return read_bit() ? read_signed(n) : 0; }

    int read_tree(const TreeIndex* tree, const uint8_t* probs, int start = 0) {
        int i = start;
        while ((i = tree[i + read(probs[i >> 1])]) > 0) {
        }
        return -i;
    }

    // True once the decoder has consumed a whole byte it made up past the
    // end of its data: the partition was cut short.
    bool overrun() const { return static_cast<int64_t>(zeros_) * 8 > static_cast<int64_t>(bits_) + 16; }

private:
    void fill();

    // `split` is the zero interval's size less one.
    int decide(uint32_t split) {
        const uint32_t window = static_cast<uint32_t>(value_ >> bits_);
        int bit;
        uint32_t range;
        if (window > split) {
            range = range_ - split;
            value_ -= static_cast<uint64_t>(split + 1) << bits_;
            bit = 1;
        } else {
            range = split + 1;
            bit = 0;
        }
        // Back to a range of 128..255 (held less one).
        const int shift = kNorm[range];
        range_ = (range << shift) - 1;
        bits_ -= shift;
        return bit;
    }

    static const uint8_t kNorm[256];

    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t value_ = 0;  // the current 8-bit window sits at bit bits_
    uint32_t range_ = 254;  // the range less one
    int bits_ = -8;
    uint32_t zeros_ = 0;  // bytes read past the end
};

}  // namespace vp8
}  // namespace kbcodec

#endif
