// The benchmarks' movies and host: a long movie shaped like a real one, and
// the loop a host runs to play it (one frame per call, sound halves
// requested in turn as they complete).
#ifndef KINOBEX_BENCH_BENCH_MOVIE_H
#define KINOBEX_BENCH_BENCH_MOVIE_H

#include <cstdint>
#include <string>

namespace kbench {

// 25 frames per second, 10 frames per chunk, frames of 4.5 to 7.5 KB and
// 22050 Hz mono ADPCM (441 bytes per frame): about 6.4 KB a frame, less
// than the one 8 KB block the pump reads per call, as a movie must be to
// play at its frame rate.
constexpr int32_t kFramesPerChunk = 10;
constexpr int32_t kSoundRate = 22050;
constexpr int32_t kSoundPerFrame = kSoundRate / 25 / 2;  // input bytes: two samples per byte
constexpr int32_t kFrameBytesMin = 4608;
constexpr int32_t kFrameBytesSpread = 3072;

// Writes a movie of about `megabytes` MB; false when it cannot be written.
bool make_movie(const std::string& path, int32_t megabytes);

// Smallest buffer with which the movie never stalls (kbw::min_safe_buffer_size
// of its catalogue), and the movie's file size; -1 when it cannot be opened.
int64_t movie_min_safe_buffer(const std::string& path);
int64_t file_size(const std::string& path);

struct PlayResult {
    int32_t status = 0;       // 0, or the Streamer_ status that stopped the setup
    int64_t frames = 0;       // frames handed to the decoder
    int64_t calls = 0;        // Streamer_Stream calls
    int64_t halves = 0;       // sound halves completed
    int64_t sound_bytes = 0;  // stored sound bytes of the movie (input bytes)
    int32_t total_frames = 0; // frames in the movie
};

// Opens the movie, plays it to its last frame and the end of its sound,
// shuts everything down.
PlayResult play_movie(const std::string& path, int32_t buffer_size);

// Reads the file with plain 8192-byte read() calls; returns the bytes read.
int64_t read_file_plain(const std::string& path);

// The half-buffer size the host uses: two chunks of mono sound, decoded.
constexpr int32_t kHalfSize = 4 * kSoundPerFrame * kFramesPerChunk * 2;

}  // namespace kbench

#endif
