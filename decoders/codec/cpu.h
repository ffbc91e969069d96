// The processor's vector levels, read once, and the cap tests and benchmarks
// set to run the kernels of a lower level. Every kernel table (the VP8
// pixel kernels, the YUV rows) is built from this one answer: portable,
// then each level up to the one in force overriding the entries it
// improves.
#ifndef KINOBEX_DECODERS_CODEC_CPU_H
#define KINOBEX_DECODERS_CODEC_CPU_H

#include <cstdint>

namespace kbcodec {

// Cumulative: a level includes every one below it.
enum CpuLevel : int {
    kCpuPortable = 0,
    kCpuSse2 = 1,
    kCpuSsse3 = 2,
    kCpuAvx2 = 3,
};
constexpr int kCpuLevels = 4;

// The highest level both this build has kernels for and the processor (and
// its system, for AVX2's registers) runs. Asked of the processor once.
int cpu_detected_level();

// The level the tables are chosen at: the detected one, at most the cap.
// The cap starts as the environment's KINOBEX_CPU_LEVEL (0..3, where a
// host cannot call cpu_set_cap, as a program loading the decoder DLLs) or
// none, and applies to decoders started and channels begun after it is set.
int cpu_level();
void cpu_set_cap(int level);

const char* cpu_level_name(int level);

// A kernel table of every level the processor has, each built from the one
// below it with that level's entries over it (`init[level]`; none for a
// level without kernels of its own). The levels above stay unbuilt, so no
// kernel of theirs is ever reached; level 0 is the portable table itself.
template <class Table>
class CpuTables {
public:
    using Init = void (*)(Table&);
    CpuTables(const Table& portable, const Init (&init)[kCpuLevels])
        : portable_(portable), built_(cpu_detected_level()) {
        table_[kCpuPortable] = portable;
        for (int level = kCpuPortable + 1; level < kCpuLevels; ++level) {
            table_[level] = table_[level - 1];
            if (level <= built_ && init[level]) init[level](table_[level]);
        }
    }
    // The table of `level`, or none where the processor lacks that level.
    const Table* at(int level) const {
        if (level == kCpuPortable) return &portable_;
        return level > kCpuPortable && level <= built_ ? &table_[level] : nullptr;
    }

private:
    const Table& portable_;
    Table table_[kCpuLevels];
    int built_;
};

}  // namespace kbcodec

#endif
