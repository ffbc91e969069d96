// The boolean entropy decoder every VP8 partition is coded with. It keeps a
// window of a machine word (64 or 32 bits) so that it refills once every few
// bytes without wider arithmetic than the processor's, and reads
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

// The part of a decoder's state that every bool changes. Hot loops take it
// into a local (BoolDecoder::save) so that it lives in registers, read with
// the overloads that take it, and put it back (restore) when done.
using BoolWindow = size_t;
constexpr int kWindowBits = static_cast<int>(sizeof(BoolWindow) * 8);

struct BoolState {
    BoolWindow value;
    uint32_t range;
    int bits;
};

class BoolDecoder {
public:
    void init(const uint8_t* data, size_t size);

    BoolState save() const { return BoolState{value_, range_, bits_}; }
    void restore(const BoolState& s) {
        value_ = s.value;
        range_ = s.range;
        bits_ = s.bits;
    }

    int read(BoolState& s, int prob) {
        if (s.bits < 0) refill(s);
        return decide(s, (s.range * static_cast<uint32_t>(prob)) >> 8);
    }
    int read_bit(BoolState& s) {
        if (s.bits < 0) refill(s);
        return decide(s, s.range >> 1);
    }

    // One bool that is 0 with probability prob / 256.
    int read(int prob) {
        BoolState s = save();
        const int bit = read(s, prob);
        restore(s);
        return bit;
    }

    // A bool of probability 1/2 (literal bits and coefficient signs).
    int read_bit() {
        BoolState s = save();
        const int bit = read_bit(s);
        restore(s);
        return bit;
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

    int read_tree(const TreeIndex* tree, const uint8_t* probs) {
        int i = 0;
        while ((i = tree[i + read(probs[i >> 1])]) > 0) {
        }
        return -i;
    }

    // True once the window that decides bools lies wholly past the end of
    // the data, and a byte beyond it too: the partition was cut short.
    // (libvpx's encoder ends partitions where the window still reaches a few
    // bits past the data, bits it left as zeros; that is no overrun.)
    bool overrun() const { return static_cast<int64_t>(zeros_) * 8 > static_cast<int64_t>(bits_) + 16; }

private:
    void fill();

    void refill(BoolState& s) {
        restore(s);
        fill();
        s = save();
    }

    // `split` is the zero interval's size less one; range is held less one.
    static int decide(BoolState& s, uint32_t split) {
        const uint32_t window = static_cast<uint32_t>(s.value >> s.bits);
        int bit;
        uint32_t range;
        if (window > split) {
            range = s.range - split;
            s.value -= static_cast<BoolWindow>(split + 1) << s.bits;
            bit = 1;
        } else {
            range = split + 1;
            bit = 0;
        }
        // Back to a range of 128..255.
        const int shift = kNorm[range];
        s.range = (range << shift) - 1;
        s.bits -= shift;
        return bit;
    }

    static const uint8_t kNorm[256];

    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    BoolWindow value_ = 0;  // the current 8-bit window sits at bit bits_
    uint32_t range_ = 254;  // the range less one
    int bits_ = -8;
    uint32_t zeros_ = 0;  // bytes read past the end
};

}  // namespace vp8
}  // namespace kbcodec

#endif
