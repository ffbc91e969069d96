// Fixtures for the sound tests: a stream record laid out by hand around a
// buffer of chunks, a host with guarded half-buffers and a recording
// callback, and a guard for the library-wide ADPCM states.
#ifndef KINOBEX_TESTS_SUPPORT_SOUND_FIXTURE_H
#define KINOBEX_TESTS_SUPPORT_SOUND_FIXTURE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kinobex.h"
#include "movie/movie_stream.h"
#include "sound/adpcm.h"

namespace kbtest {

// Sets the three decoder states to zero (or to given values) for a test and
// puts back what was there before, so test order does not matter.
class AdpcmStateGuard {
public:
    AdpcmStateGuard();
    ~AdpcmStateGuard();
    AdpcmStateGuard(const AdpcmStateGuard&) = delete;
    AdpcmStateGuard& operator=(const AdpcmStateGuard&) = delete;

private:
    AdpcmSnapshot saved_;
};

struct ChunkSpec {
    int32_t video;
    int32_t sound;
    int32_t length = -1;  // bytes to the next chunk; -1: video + sound
};

// A MovieStream whose chunks lie in the buffer from offset 0 in file order,
// every chunk wholly read (scan_chunk past the last one), no jump pending.
// Video bytes are kVideoByte; sound byte i of chunk k is pattern(k, i).
class SoundStream {
public:
    static constexpr uint8_t kVideoByte = 0x5A;
    // buffer_size 0: exactly the chunks' bytes.
    explicit SoundStream(std::vector<ChunkSpec> chunks, int32_t buffer_size = 0);

    MovieStream* get() { return &s_; }
    uint8_t* buffer() { return buf_.get(); }
    // File offset (and, without compaction, buffer offset) of chunk k.
    int32_t offset(int32_t k) const { return catalogue_[size_t(k)].offset; }
    static uint8_t pattern(int32_t k, int32_t i) { return uint8_t((k + 1) * 37 + i * 3 + 1); }
    // Writes chunk k's sound pattern at buffer offset pos (as a compaction would move it).
    void put_sound(int32_t k, BufPos pos, int32_t count);

private:
    MovieStream s_{};
    std::vector<CatalogueEntry> catalogue_;
    std::unique_ptr<uint8_t[]> buf_;
};

// A host: a sound channel made by Streamer_InitSound, two half-buffers with
// guard bytes on both sides, and a callback that records each call.
class SoundHost {
public:
    static constexpr int32_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;

    SoundHost(int32_t half_size, int32_t out_per_in, int32_t raw, int32_t decode_bytes_max, int32_t channels,
              uint8_t fill = 0xEE);
    ~SoundHost();
    SoundHost(const SoundHost&) = delete;
    SoundHost& operator=(const SoundHost&) = delete;

    SoundHandle* handle() { return handle_; }
    SoundChannel* channel() { return handle_->channel; }
    uint8_t* half(int h) { return halves_[h].get() + kGuard; }
    std::vector<uint8_t> half_bytes(int h) const;
    void fill(uint8_t value);
    // True when nothing was written outside the two halves.
    bool guards_intact() const;

    struct Call {
        int32_t mode;               // decode_mode during the call
        std::vector<uint8_t> half;  // half_buffer[mode] as the callback saw it
    };
    std::vector<Call> calls;
    std::function<void(SoundHost&)> on_call;  // runs inside the callback

private:
    static void KINOBEX_CALL callback(SoundHandle* handle);

    SoundHandle* handle_ = nullptr;
    int32_t size_;
    std::unique_ptr<uint8_t[]> halves_[2];
};

// Sets the request and runs sound steps until the callback has run once
// more, at most max_steps. Returns the steps taken (max_steps + 1 when no
// callback came); the last step's result goes to *result.
int request(MovieStream* stream, SoundHost& host, int32_t mode, int max_steps = 10000, int32_t* result = nullptr);

}  // namespace kbtest

#endif
