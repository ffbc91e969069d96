#include "common/alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kb {
namespace {

uint64_t g_countdown = 0;   // 0: no failure pending
bool g_fail_sticky = false;  // once the countdown fires, keep failing
bool g_failing = false;
AllocStats g_stats = {0, 0, 0};

// Blocks handed out and not yet released. Unlike the test statistics it is
// never reset: a heap may only be replaced while it holds nothing, or a
// block would be released to a heap that never gave it.
int64_t g_outstanding = 0;
HostHeap g_host = {nullptr, nullptr, nullptr, nullptr};

bool should_fail() {
    if (g_failing) return true;
    if (g_countdown == 0) return false;
    if (--g_countdown != 0) return false;
    g_failing = g_fail_sticky;
    return true;
}

void* counted(void* p) {
    if (p) {
        ++g_stats.allocations;
        ++g_stats.live;
        ++g_outstanding;
    }
    return p;
}

void* host_zeroed(size_t size) {
    if (g_host.zalloc_fn) return g_host.zalloc_fn(g_host.user, size);
    void* p = g_host.alloc_fn(g_host.user, size);
    if (p) std::memset(p, 0, size);
    return p;
}

}  // namespace

// No object can be larger than PTRDIFF_MAX bytes: such a size is refused
// before any heap sees it.
bool impossible(size_t size) { return size > size_t(PTRDIFF_MAX); }

void* alloc(size_t size) {
    if (should_fail() || impossible(size)) return nullptr;
    const size_t n = size == 0 ? 1 : size;
    return counted(g_host.alloc_fn ? g_host.alloc_fn(g_host.user, n) : std::malloc(n));
}

void* alloc_zeroed(size_t size) {
    if (should_fail() || impossible(size)) return nullptr;
    const size_t n = size == 0 ? 1 : size;
    return counted(g_host.alloc_fn ? host_zeroed(n) : std::calloc(n, 1));
}

void release(void* p) {
    if (!p) return;
    ++g_stats.releases;
    --g_stats.live;
    --g_outstanding;
    if (g_host.free_fn)
        g_host.free_fn(g_host.user, p);
    else
        std::free(p);
}

int32_t set_host_heap(const HostHeap& heap) {
    if (g_outstanding != 0) return kHeapInUse;
    if ((heap.alloc_fn == nullptr) != (heap.free_fn == nullptr)) return kHeapIncomplete;
    if (heap.alloc_fn == nullptr && heap.zalloc_fn != nullptr) return kHeapIncomplete;
    g_host = heap;
    return 0;
}

int64_t alloc_outstanding() { return g_outstanding; }

void alloc_fail_at(uint64_t nth) {
    g_countdown = nth;
    g_fail_sticky = false;
    g_failing = false;
}

void alloc_fail_from(uint64_t nth) {
    g_countdown = nth;
    g_fail_sticky = true;
    g_failing = false;
}

void alloc_reset_stats() { g_stats = AllocStats{0, 0, 0}; }

AllocStats alloc_stats() { return g_stats; }

}  // namespace kb

extern "C" {

KINOBEX_API StreamerStatus KINOBEX_CALL Streamer_SetAllocator(StreamerAllocFn alloc_fn, StreamerAllocFn zalloc_fn,
                                                              StreamerFreeFn free_fn, void* user) {
    const int32_t r = kb::set_host_heap(kb::HostHeap{alloc_fn, zalloc_fn, free_fn, user});
    if (r == kb::kHeapInUse) return STREAMER_HEAP_IN_USE;
    if (r == kb::kHeapIncomplete) return STREAMER_BAD_ARGUMENT;
    return STREAMER_OK;
}

}  // extern "C"
