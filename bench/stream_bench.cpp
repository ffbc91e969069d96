// Streaming: whole movies played through Streamer_Stream with a decoder that
// does nothing, against a plain loop of 8192-byte read() calls of the same
// file (both from the page cache).
//
//   kinobex_bench_stream MOVIE_DIR [benchmark flags]
//
// MOVIE_DIR holds movie-<MB>.kbx files (kinobex_pump_driver make writes
// them). Registered:
//   Stream/Length/<MB>MB/buffer:1048576   every movie, one buffer size
//   Stream/Buffer/<MB>MB/buffer:<bytes>   the largest movie, from its smallest
//                                         safe buffer to 16 MB
//   Read/<MB>MB                           the plain loop on each movie
// Counters: frames, and frame_time (seconds per frame, of CPU time).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_movie.h"

namespace {

struct Movie {
    int megabytes;
    std::string path;
};

std::vector<Movie> find_movies(const std::string& dir) {
    std::vector<Movie> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        int mb = 0;
        char tail = 0;
        if (std::sscanf(e->d_name, "movie-%d.kb%c", &mb, &tail) == 2 && tail == 'x')
            out.push_back(Movie{mb, dir + "/" + e->d_name});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Movie& a, const Movie& b) { return a.megabytes < b.megabytes; });
    return out;
}

void BM_Stream(benchmark::State& state, std::string path, int32_t buffer_size) {
    kbench::PlayResult r;
    for (auto _ : state) {
        r = kbench::play_movie(path, buffer_size);
        if (r.status != 0 || r.frames != r.total_frames) {
            state.SkipWithError("the movie did not play to its end");
            return;
        }
    }
    // Every half the host asked for was answered with the movie's sound,
    // not silence: the sound kept pace with the video.
    const int64_t want_halves = (r.sound_bytes * 4 + kbench::kHalfSize - 1) / kbench::kHalfSize;
    state.counters["halves_extra"] = double(r.halves - want_halves);
    state.counters["calls_per_frame"] = double(r.calls) / double(r.frames);
    state.SetBytesProcessed(int64_t(state.iterations()) * kbench::file_size(path));
    state.counters["frames"] = double(r.frames);
    state.counters["frame_time"] = benchmark::Counter(
        double(r.frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Read(benchmark::State& state, std::string path, int64_t frames) {
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = kbench::read_file_plain(path);
        if (bytes <= 0) {
            state.SkipWithError("the movie cannot be read");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["frames"] = double(frames);
    state.counters["frame_time"] = benchmark::Counter(
        double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr int32_t kLengthBuffer = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s MOVIE_DIR [benchmark flags]\n", argv[0]);
        return 2;
    }
    const std::vector<Movie> movies = find_movies(argv[1]);
    if (movies.empty()) {
        std::fprintf(stderr, "%s: no movie-<MB>.kbx in %s\n", argv[0], argv[1]);
        return 2;
    }
    for (const Movie& m : movies) {
        const int64_t frames = kbench::play_movie(m.path, kLengthBuffer).total_frames;
        const std::string tag = std::to_string(m.megabytes) + "MB";
        benchmark::RegisterBenchmark(("Stream/Length/" + tag + "/buffer:" + std::to_string(kLengthBuffer)).c_str(),
                                     BM_Stream, m.path, kLengthBuffer)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Read/" + tag).c_str(), BM_Read, m.path, frames)->Unit(benchmark::kMillisecond);
    }
    const Movie& big = movies.back();
    const int64_t min_safe = kbench::movie_min_safe_buffer(big.path);
    std::vector<int64_t> sizes = {min_safe, 128 << 10, 256 << 10, 4 << 20, 16 << 20};
    for (int64_t size : sizes) {
        if (size < min_safe) continue;
        benchmark::RegisterBenchmark(
            ("Stream/Buffer/" + std::to_string(big.megabytes) + "MB/buffer:" + std::to_string(size)).c_str(),
            BM_Stream, big.path, int32_t(size))
            ->Unit(benchmark::kMillisecond);
    }
    argv[1] = argv[0];
    int bench_argc = argc - 1;
    benchmark::Initialize(&bench_argc, argv + 1);
    if (benchmark::ReportUnrecognizedArguments(bench_argc, argv + 1)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
