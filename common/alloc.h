// The library's one allocator. Every record and buffer goes through it so a
// test build can fail the Nth allocation and count allocations on hot paths.
#ifndef KINOBEX_COMMON_ALLOC_H
#define KINOBEX_COMMON_ALLOC_H

#include <cstddef>
#include <cstdint>

namespace kb {

// Uncleared memory; nullptr on failure or for sizes that do not fit.
void* alloc(size_t size);
// Zero-filled memory; nullptr on failure.
void* alloc_zeroed(size_t size);
// Accepts nullptr.
void release(void* p);

// Test hooks (not exported from the shared library).
struct AllocStats {
    uint64_t allocations;  // successful allocations since the last reset
    uint64_t releases;     // non-null releases since the last reset
    int64_t live;          // allocations not yet released
};
// Makes the nth allocation from now fail (1 = the next one); 0 disables.
void alloc_fail_at(uint64_t nth);
// Makes every allocation from the nth on fail.
void alloc_fail_from(uint64_t nth);
void alloc_reset_stats();
AllocStats alloc_stats();

}  // namespace kb

#endif
