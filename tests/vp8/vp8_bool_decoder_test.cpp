// The boolean decoder against an encoder written here from the arithmetic
// the format defines: every bool, literal and tree leaf comes back, and a
// partition cut short is reported once the decoder has used up its data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/vp8/vp8_bool_decoder.h"
#include "vp8/vp8_bool_encoder.h"

namespace {

using kbcodec::vp8::BoolDecoder;
using kbcodec::vp8::TreeIndex;
using kbtest::BoolEncoder;

struct Rng {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

struct Bool {
    int prob, bit;
};

// Bools skewed to their probability, with the extreme probabilities mixed in.
std::vector<Bool> random_bools(uint32_t seed, size_t n) {
    Rng r{seed};
    std::vector<Bool> v;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t k = r.next();
        const int prob = k % 7 == 0 ? (k % 2 ? 1 : 255) : static_cast<int>(k % 256);
        const int bit = static_cast<int>(r.next() % 256) >= prob ? 1 : 0;
        v.push_back(Bool{prob, bit});
    }
    return v;
}

class Vp8BoolDecoder : public ::testing::TestWithParam<size_t> {};

TEST_P(Vp8BoolDecoder, ReadsBackWhatWasWritten) {
    const std::vector<Bool> bools = random_bools(static_cast<uint32_t>(GetParam()) + 1, GetParam());
    BoolEncoder e;
    for (const Bool& b : bools) e.put(b.prob, b.bit);
    e.put_literal(0x2a5, 10);
    const std::vector<uint8_t> data = e.finish();
    BoolDecoder d;
    d.init(data.data(), data.size());
    for (size_t i = 0; i < bools.size(); ++i) ASSERT_EQ(d.read(bools[i].prob), bools[i].bit) << "bool " << i;
    EXPECT_EQ(d.read_literal(10), 0x2a5u);
    EXPECT_FALSE(d.overrun());
}

TEST_P(Vp8BoolDecoder, ACutPartitionIsOverrun) {
    const std::vector<Bool> bools = random_bools(static_cast<uint32_t>(GetParam()) + 7, GetParam());
    BoolEncoder e;
    for (const Bool& b : bools) e.put(b.prob, b.bit);
    const std::vector<uint8_t> data = e.finish();
    // Exactly the cut bytes, so reading past them would be a fault.
    const std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<ptrdiff_t>(data.size() / 2));
    BoolDecoder d;
    d.init(cut.data(), cut.size());
    for (const Bool& b : bools) d.read(b.prob);
    EXPECT_TRUE(d.overrun());
}

INSTANTIATE_TEST_SUITE_P(Lengths, Vp8BoolDecoder, ::testing::Values(size_t{200}, size_t{1000}, size_t{5000}));

TEST(Vp8BoolDecoderTree, ReadsEveryLeafAndSignedValue) {
    // A four-leaf tree with the leaf 0 written as -0, as the format does.
    const TreeIndex tree[6] = {2, 4, -0, -1, -2, -3};
    const uint8_t probs[3] = {100, 30, 220};
    BoolEncoder e;
    const int leaves[] = {3, 0, 2, 1, 1, 3};
    for (int leaf : leaves) {
        e.put(probs[0], leaf >> 1);
        e.put(probs[1 + (leaf >> 1)], leaf & 1);
    }
    e.put_literal(0x13, 5);  // magnitude 0x13 ...
    e.put(128, 1);           // ... negative
    e.put(128, 0);           // an absent optional value
    const std::vector<uint8_t> data = e.finish();
    BoolDecoder d;
    d.init(data.data(), data.size());
    for (int leaf : leaves) EXPECT_EQ(d.read_tree(tree, probs), leaf);
    EXPECT_EQ(d.read_signed(5), -0x13);
    EXPECT_EQ(d.read_optional_signed(4), 0);
}

TEST(Vp8BoolDecoderTree, AnEmptyPartitionReadsZeros) {
    BoolDecoder d;
    d.init(nullptr, 0);
    EXPECT_EQ(d.read_literal(16), 0u);
    EXPECT_TRUE(d.overrun());
}

}  // namespace
