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
        const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(prob)) >> 8);
        const uint64_t big_split = static_cast<uint64_t>(split) << bits_;
        int bit;
        if (value_ >= big_split) {
            range_ -= split;
            value_ -= big_split;
            bit = 1;
        } else {
            range_ = split;
            bit = 0;
        }
        const int shift = kNorm[range_];
        range_ <<= shift;
        bits_ -= shift;
        return bit;
    }

    int read_bit() { return read(128); }

    // An n-bit unsigned literal, high bit first.
    uint32_t read_literal(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | static_cast<uint32_t>(read(128));
        return v;
    }

    // A magnitude of n bits followed by a sign bit (1: negative).
    int read_signed(int n) {
        const int v = static_cast<int>(read_literal(n));
        return read(128) ? -v : v;
    }

    // An optional signed value: a flag, then read_signed(n) when it is set.
    int read_optional_signed(int n) { return read(128) ? read_signed(n) : 0; }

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

    static const uint8_t kNorm[256];

    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t value_ = 0;  // the current 8-bit window sits at bit bits_
    uint32_t range_ = 255;
    int bits_ = -8;
    uint32_t zeros_ = 0;  // bytes read past the end
};

}  // namespace vp8
}  // namespace kbcodec

#endif
