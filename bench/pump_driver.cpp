// The benchmarks' movie maker and a plain host loop, without the benchmark
// library, for callgrind:
//
//   kinobex_pump_driver make PATH MB          writes a movie of about MB MB
//   kinobex_pump_driver info PATH             frames, size, smallest safe buffer
//   kinobex_pump_driver play PATH BUFFER [N [adpcm|raw|none]]
//                                             plays the movie N times (default 1)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_movie.h"

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "make") == 0) {
        if (!kbench::make_movie(argv[2], std::atoi(argv[3]))) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "info") == 0) {
        const int64_t min_safe = kbench::movie_min_safe_buffer(argv[2]);
        if (min_safe < 0) return 1;
        const kbench::PlayResult r = kbench::play_movie(argv[2], int32_t(min_safe));
        std::printf("size %lld frames %d min_safe_buffer %lld sound_bytes %lld\n",
                    static_cast<long long>(kbench::file_size(argv[2])), r.total_frames,
                    static_cast<long long>(min_safe), static_cast<long long>(r.sound_bytes));
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "play") == 0) {
        const int times = argc >= 5 ? std::atoi(argv[4]) : 1;
        const std::string sound = argc >= 6 ? argv[5] : "adpcm";
        const kbench::SoundMode mode = sound == "raw"    ? kbench::SoundMode::Raw
                                       : sound == "none" ? kbench::SoundMode::None
                                                         : kbench::SoundMode::Adpcm;
        kbench::PlayResult r;
        for (int i = 0; i < times; ++i) {
            r = kbench::play_movie(argv[2], std::atoi(argv[3]), mode);
            if (r.status != 0 || r.frames != r.total_frames) {
                std::fprintf(stderr, "play stopped: status %d, %lld of %d frames\n", r.status,
                             static_cast<long long>(r.frames), r.total_frames);
                return 1;
            }
        }
        std::printf("frames %lld calls %lld halves %lld\n", static_cast<long long>(r.frames),
                    static_cast<long long>(r.calls), static_cast<long long>(r.halves));
        return 0;
    }
    std::fprintf(stderr, "usage: %s make PATH MB | info PATH | play PATH BUFFER [N [adpcm|raw|none]]\n", argv[0]);
    return 2;
}
