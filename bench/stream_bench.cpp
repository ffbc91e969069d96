// Streaming: whole movies played through Streamer_Stream with a decoder that
// does nothing, against a plain loop of 8192-byte read() calls of the same
// file (both from the page cache).
//
//   kinobex_bench_stream MOVIE_DIR [benchmark flags]
//
// MOVIE_DIR holds movie-<MB>.kbx files (kinobex_pump_driver make writes
// them). Registered:
//   Stream/<sound>/Length/<MB>MB/buffer:1048576  every movie, one buffer size
//   Stream/<sound>/Buffer/<MB>MB/buffer:<bytes>  the largest movie, from its
//                                                smallest safe buffer to 16 MB
//   Read/<MB>MB                                  the plain loop on each movie
//   ReadRing/<MB>MB/buffer:1048576               the same reads into successive
//                                                blocks of a 1 MB buffer
//   ReadLikeStream/<MB>MB/buffer:1048576         the stream's read pattern: file
//                                                offsets and memory off the page
// <sound> is Adpcm (the sound decoded), Raw (a raw channel: the pump's sound
// handling with a copy for the decode) or None (video only, largest movie).
// Counters: frames, frame_time (seconds per frame, of CPU time),
// calls_per_frame (1: no call came back without a frame) and halves_extra
// (halves answered with silence because the sound was not in the buffer yet).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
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

void BM_Stream(benchmark::State& state, std::string path, int32_t buffer_size, kbench::SoundMode mode) {
    kbench::PlayResult r;
    for (auto _ : state) {
        r = kbench::play_movie(path, buffer_size, mode);
        if (r.status != 0 || r.frames != r.total_frames) {
            state.SkipWithError("the movie did not play to its end");
            return;
        }
    }
    // Every half the host asked for was answered with the movie's sound,
    // not silence: the sound kept pace with the video.
    // Both halves are primed without a callback; the request after the end is answered with one.
    if (mode != kbench::SoundMode::None) {
        const int64_t out_bytes = mode == kbench::SoundMode::Raw ? r.sound_bytes : r.sound_bytes * 4;
        const int64_t half = kbench::half_size(mode);
        const int64_t want_halves = (out_bytes + half - 1) / half - 2 + 1;
        state.counters["halves_extra"] = double(r.halves - want_halves);
    }
    state.counters["calls_per_frame"] = double(r.calls) / double(r.frames);
    state.SetBytesProcessed(int64_t(state.iterations()) * kbench::file_size(path));
    state.counters["frames"] = double(r.frames);
    state.counters["frame_time"] = benchmark::Counter(
        double(r.frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Read(benchmark::State& state, std::string path, int64_t frames, int64_t ring, bool like_stream) {
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = like_stream ? kbench::read_file_like_stream(path, ring) : kbench::read_file_plain(path, ring);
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
    using kbench::SoundMode;
    const std::pair<SoundMode, const char*> modes[] = {{SoundMode::Adpcm, "Adpcm"}, {SoundMode::Raw, "Raw"}};
    auto add_stream = [](const std::string& name, const std::string& path, int64_t buffer, SoundMode mode) {
        benchmark::RegisterBenchmark(name.c_str(), BM_Stream, path, int32_t(buffer), mode)
            ->Unit(benchmark::kMillisecond);
    };
    for (const Movie& m : movies) {
        const int64_t frames = kbench::play_movie(m.path, kLengthBuffer).total_frames;
        const std::string tag = std::to_string(m.megabytes) + "MB";
        for (const auto& mode : modes)
            add_stream(std::string("Stream/") + mode.second + "/Length/" + tag + "/buffer:" +
                           std::to_string(kLengthBuffer),
                       m.path, kLengthBuffer, mode.first);
        benchmark::RegisterBenchmark(("Read/" + tag).c_str(), BM_Read, m.path, frames, int64_t(0), false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ReadRing/" + tag + "/buffer:" + std::to_string(kLengthBuffer)).c_str(), BM_Read,
                                     m.path, frames, int64_t(kLengthBuffer), false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ReadLikeStream/" + tag + "/buffer:" + std::to_string(kLengthBuffer)).c_str(),
                                     BM_Read, m.path, frames, int64_t(kLengthBuffer), true)
            ->Unit(benchmark::kMillisecond);
    }
    const Movie& big = movies.back();
    const std::string big_tag = std::to_string(big.megabytes) + "MB";
    add_stream("Stream/None/Length/" + big_tag + "/buffer:" + std::to_string(kLengthBuffer), big.path, kLengthBuffer,
               SoundMode::None);
    const int64_t min_safe = kbench::movie_min_safe_buffer(big.path);
    const int64_t sizes[] = {min_safe, 128 << 10, 256 << 10, 4 << 20, 16 << 20};
    for (int64_t size : sizes) {
        if (size < min_safe) continue;
        for (const auto& mode : modes)
            add_stream(std::string("Stream/") + mode.second + "/Buffer/" + big_tag + "/buffer:" + std::to_string(size),
                       big.path, size, mode.first);
    }
    argv[1] = argv[0];
    int bench_argc = argc - 1;
    benchmark::Initialize(&bench_argc, argv + 1);
    if (benchmark::ReportUnrecognizedArguments(bench_argc, argv + 1)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
