// The processor's levels from cpuid, asked once, in code built without any
// vector extension so that it runs on every 32-bit processor.
#include "codec/cpu.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define KINOBEX_CPU_X86 1
#endif

namespace kbcodec {
namespace {

#ifdef KINOBEX_CPU_X86
// AVX2 also needs the system to save the upper halves of the registers.
bool os_saves_ymm() {
    unsigned eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (eax & 6) == 6;
}

int ask_processor() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return kCpuPortable;
    if (!(edx & bit_SSE2)) return kCpuPortable;
    if (!(ecx & bit_SSSE3)) return kCpuSse2;
    const bool xsave = (ecx & bit_OSXSAVE) && (ecx & bit_AVX);
    unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
    if (xsave && os_saves_ymm() && __get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) && (ebx7 & bit_AVX2))
        return kCpuAvx2;
    return kCpuSsse3;
}
#else
int ask_processor() { return kCpuPortable; }
#endif

int cap_from_environment() {
    const char* s = std::getenv("KINOBEX_CPU_LEVEL");
    if (!s || *s < '0' || *s > '0' + kCpuLevels - 1 || s[1]) return kCpuLevels - 1;
    return *s - '0';
}

std::atomic<int>& cap() {
    static std::atomic<int> c{cap_from_environment()};
    return c;
}

}  // namespace

// The highest level this build has kernels of its own for: a higher
// processor runs that level's tables. (The AVX2 file is built for AVX2
// only where the compiler can be trusted with it.)
#ifdef KINOBEX_CPU_AVX2_KERNELS
constexpr int kHighestLevelWithKernels = kCpuAvx2;
#else
constexpr int kHighestLevelWithKernels = kCpuSsse3;
#endif

int cpu_detected_level() {
    static const int level = std::min(ask_processor(), kHighestLevelWithKernels);
    return level;
}

int cpu_level() {
    const int c = cap().load(std::memory_order_relaxed);
    const int d = cpu_detected_level();
    return c < d ? c : d;
}

void cpu_set_cap(int level) {
    cap().store(level < kCpuPortable ? kCpuPortable : (level >= kCpuLevels ? kCpuLevels - 1 : level),
                std::memory_order_relaxed);
}

const char* cpu_level_name(int level) {
    static const char* const kNames[kCpuLevels] = {"portable", "sse2", "ssse3", "avx2"};
    return level >= 0 && level < kCpuLevels ? kNames[level] : "unknown";
}

}  // namespace kbcodec
