#include "common/alloc.h"

#include <cstdlib>

namespace kb {
namespace {

uint64_t g_countdown = 0;   // 0: no failure pending
bool g_fail_sticky = false;  // once the countdown fires, keep failing
bool g_failing = false;
AllocStats g_stats = {0, 0, 0};

bool should_fail() {
    if (g_failing) return true;
    if (g_countdown == 0) return false;
    if (--g_countdown != 0) return false;
    g_failing = g_fail_sticky;
    return true;
}

}  // namespace

void* alloc(size_t size) {
    if (should_fail()) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p) {
        ++g_stats.allocations;
        ++g_stats.live;
    }
    return p;
}

void* alloc_zeroed(size_t size) {
    if (should_fail()) return nullptr;
    void* p = std::calloc(size == 0 ? 1 : size, 1);
    if (p) {
        ++g_stats.allocations;
        ++g_stats.live;
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    ++g_stats.releases;
    --g_stats.live;
    std::free(p);
}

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
