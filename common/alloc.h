// The library's one allocator. Every record and buffer goes through it so a
// test build can fail the Nth allocation and count allocations on hot paths.
#ifndef KINOBEX_COMMON_ALLOC_H
#define KINOBEX_COMMON_ALLOC_H

#include <cstddef>
#include <cstdint>

#include "kinobex_ext.h"

namespace kb {

// Uncleared memory; nullptr on failure or for sizes that do not fit.
void* alloc(size_t size);
// Zero-filled memory; nullptr on failure.
void* alloc_zeroed(size_t size);
// Accepts nullptr.
void release(void* p);

// The host's heap, which replaces malloc/calloc/free for every block. All
// function pointers null: the C library's heap. zalloc_fn may be null: then
// alloc_fn's block is cleared here.
struct HostHeap {
    StreamerAllocFn alloc_fn;
    StreamerAllocFn zalloc_fn;
    StreamerFreeFn free_fn;
    void* user;
};
constexpr int32_t kHeapInUse = 1;       // blocks of the current heap are still out
constexpr int32_t kHeapIncomplete = 2;  // alloc_fn without free_fn, or the reverse
// 0, kHeapInUse or kHeapIncomplete; the heap changes only on 0.
int32_t set_host_heap(const HostHeap& heap);
// Blocks handed out and not yet released, whatever the test statistics say.
int64_t alloc_outstanding();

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
