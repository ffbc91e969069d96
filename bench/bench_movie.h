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

// How the host takes the movie's sound: decoded (as stored), through a raw
// channel (the bytes copied unchanged: the pump's sound handling without the
// decode), or not at all (video only).
enum class SoundMode { Adpcm, Raw, None };

// Opens the movie, plays it to its last frame and the end of its sound (one
// call per display tick, at most one frame a call), shuts everything down.
PlayResult play_movie(const std::string& path, int32_t buffer_size, SoundMode mode = SoundMode::Adpcm);

// Reads the file with plain 8192-byte read() calls into one block (ring 0)
// or into successive blocks of a ring of `ring` bytes, as the stream buffer
// is filled; returns the bytes read.
int64_t read_file_plain(const std::string& path, int64_t ring = 0);

// The stream's pattern of reads: from chunk 0's offset up to a 2048-byte
// boundary, then 8192-byte reads, landing in a ring of `ring` bytes at the
// buffer offset they have in the stream (file offset - chunk 0's offset),
// so neither the file offsets nor the memory are page-aligned.
int64_t read_file_like_stream(const std::string& path, int64_t ring);

// The host's half-buffers hold two chunks of decoded mono sound (0.8 s); a
// sound step takes two frames' worth, so a half is ready well before it
// plays. A raw channel's halves hold the same stretch of sound.
constexpr int32_t kHalfSize = 4 * kSoundPerFrame * kFramesPerChunk * 2;
constexpr int32_t kStepBytes = 2 * kSoundPerFrame;
constexpr int32_t half_size(SoundMode mode) { return mode == SoundMode::Raw ? kHalfSize / 4 : kHalfSize; }

}  // namespace kbench

#endif
