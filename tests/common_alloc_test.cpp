// The library's allocator and its test hooks: sizes of zero, the failure
// countdown once and from then on, and the counts.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/alloc.h"

namespace {

class Alloc : public ::testing::Test {
protected:
    void SetUp() override { kb::alloc_fail_at(0); kb::alloc_reset_stats(); }
    void TearDown() override { kb::alloc_fail_at(0); }
};

// Zero bytes are still a block of their own, released like any other.
TEST_F(Alloc, ZeroBytesGiveADistinctBlock) {
    void* a = kb::alloc(0);
    void* b = kb::alloc_zeroed(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(kb::alloc_stats().live, 2);
    kb::release(a);
    kb::release(b);
    kb::release(nullptr);
    EXPECT_EQ(kb::alloc_stats().live, 0);
    EXPECT_EQ(kb::alloc_stats().releases, 2u) << "a null release is not counted";
}

TEST_F(Alloc, ZeroedMemoryIsZero) {
    unsigned char* p = static_cast<unsigned char*>(kb::alloc_zeroed(4096));
    ASSERT_NE(p, nullptr);
    int nonzero = 0;
    for (int i = 0; i < 4096; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0);
    kb::release(p);
}

// The nth allocation from now fails; with fail_from every later one too,
// through both entry points, until the hook is cleared.
TEST_F(Alloc, CountdownFailsOnceOrFromThenOn) {
    struct Row {
        const char* name;
        bool sticky;
        bool expect_ok[6];  // allocations 1..6 with the countdown at 3
    } rows[] = {{"once", false, {true, true, false, true, true, true}},
                {"from then on", true, {true, true, false, false, false, false}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.sticky ? kb::alloc_fail_from(3) : kb::alloc_fail_at(3);
        void* blocks[6];
        for (int i = 0; i < 6; ++i) {
            blocks[i] = i % 2 ? kb::alloc_zeroed(16) : kb::alloc(16);
            EXPECT_EQ(blocks[i] != nullptr, r.expect_ok[i]) << "allocation " << i + 1;
        }
        kb::alloc_fail_at(0);
        void* after = kb::alloc(16);
        EXPECT_NE(after, nullptr) << "clearing the hook ends the failures";
        kb::release(after);
        for (void* b : blocks) kb::release(b);
        EXPECT_EQ(kb::alloc_stats().live, 0);
    }
}

// A size no allocator can give fails without counting, refused before any
// heap (or a sanitizer's or checker's) sees it.
TEST_F(Alloc, ImpossibleSizeFailsUncounted) {
    EXPECT_EQ(kb::alloc(SIZE_MAX - 64), nullptr);
    EXPECT_EQ(kb::alloc_zeroed(SIZE_MAX - 64), nullptr);
    EXPECT_EQ(kb::alloc(size_t(PTRDIFF_MAX) + 1), nullptr);
    EXPECT_EQ(kb::alloc_stats().allocations, 0u);
    EXPECT_EQ(kb::alloc_stats().live, 0);
}

}  // namespace
