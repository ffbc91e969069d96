// The CPU time of whole plays of one movie through the library (the host
// of vp8_play_host.h), for comparing builds: the 64-bit library natively
// against the 32-bit DLLs under Wine (bench/vp8_play.sh runs both).
//
//   kinobex_vp8_play_time MOVIE [REPETITIONS]   prints "frames MS_PER_PLAY"
// (the CPU time of all the plays over their number: Windows counts thread
// time in ticks of about 16 ms, too coarse for one play)
#include <cstdio>
#include <cstdlib>

#include "vp8_play_host.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MOVIE [REPETITIONS]\n", argv[0]);
        return 2;
    }
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    int frames = 0;
    const double start = kbench::thread_cpu_seconds();
    for (int r = 0; r < reps; ++r) frames = kbench::play_movie_through_library(argv[1]).frames;
    std::printf("%d %.2f\n", frames, (kbench::thread_cpu_seconds() - start) * 1e3 / reps);
    return frames > 0 ? 0 : 1;
}
