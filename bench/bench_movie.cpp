/*
 * Makes synthetic movies, plays them through the streaming library under a simulated display
 * clock, and reads the same files with bare read() calls for comparison. Movie content comes from
 * a seeded generator, so a given size yields the same chunks each time. Playing goes through a
 * MovieHost, whose callback decides when a sound half counts as played; time is counted in calls,
 * not taken from a real clock. The two plain readers each keep a static buffer between calls, so
 * neither may run on two threads at once.
 */
#include "bench_movie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kinobex.h"
#include "movie/chunk_layout.h"
#include "movie/movie_stream.h"
#include "support/host_loop.h"
#include "tools/authoring/movie_writer.h"

namespace kbench {
namespace {

constexpr int64_t kMegabyte = 1 << 20;

// Xorshift generator of cheap, repeatable bytes. x must not start at 0, which the shifts would
// leave at 0 for good.
struct Bytes {
    uint64_t x;
    uint8_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return uint8_t(x >> 24);
    }
};

kbw::Chunk make_chunk(int64_t k, Bytes& rng) {
    kbw::Chunk c;
    for (int32_t f = 0; f < kFramesPerChunk; ++f) {
        kbw::FrameRecord r;
        const int64_t frame = k * kFramesPerChunk + f;
        // Sizes run from 4608 to 7679 bytes: frames 0 to 4 get 4608, 5585, 6562, 7539 and 5444. As
        // 977 and 3072 share no factor, each size comes up once in 3072 frames.
        r.data.resize(size_t(kFrameBytesMin + (frame * 977) % kFrameBytesSpread));
        for (uint8_t& b : r.data) b = rng.next();
        c.frames.push_back(std::move(r));
    }
    c.sound.resize(size_t(kSoundPerFrame * kFramesPerChunk));
    for (uint8_t& b : c.sound) b = rng.next();
    return c;
}

// One call is one display tick, 1/25 s: half k has been played, and is asked
// for again, after k halves' worth of ticks.
constexpr int64_t kTicksPerHalf = kHalfSize / 4 / kSoundPerFrame;

}  // namespace

bool make_movie(const std::string& path, int32_t megabytes) {
    // Average size of a chunk, counting 8 bytes per frame beyond its data: 10 * 6152 + 4410 =
    // 65930, so 100 MB gives 1590 chunks.
    const int64_t chunk_bytes =
        kFramesPerChunk * (8 + kFrameBytesMin + kFrameBytesSpread / 2) + kSoundPerFrame * kFramesPerChunk;
    const int64_t chunk_count = megabytes * kMegabyte / chunk_bytes;
    std::vector<kbw::Chunk> chunks;
    chunks.reserve(size_t(chunk_count));
    Bytes rng{0x9E3779B97F4A7C15ull ^ uint64_t(megabytes)};
    for (int64_t k = 0; k < chunk_count; ++k) chunks.push_back(make_chunk(k, rng));
    kbw::MovieSpec spec;
    spec.name = "benchmark";
    spec.x_size = 320;
    spec.y_size = 240;
    spec.frame_rate = "25";
    spec.sound_rate = kSoundRate;
    spec.sound_channels = 1;
    spec.frames_per_chunk = kFramesPerChunk;
    return kbw::write_movie(path, spec, chunks);
}

int64_t movie_min_safe_buffer(const std::string& path) {
    MovieStream* s = nullptr;
    if (Streamer_InitMovie(&s, nullptr, 0, path.c_str(), kBlockSize) != 0) return -1;
    kbw::MovieLayout layout;
    // last_chunk is an index, not a count, hence <=.
    for (int32_t k = 0; k <= s->header.last_chunk; ++k) {
        kbw::ChunkLayout c{};
        c.offset = s->header.catalogue[k].offset;
        c.length = chunk_length(s, k);
        layout.chunks.push_back(c);
    }
    layout.catalogue_offset = s->header.catalogue_offset;
    // The layout holds copies of the offsets and lengths, so the stream can be closed before the
    // calculation.
    Streamer_ShutDownMovie(s);
    return kbw::min_safe_buffer_size(layout);
}

int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

PlayResult play_movie(const std::string& path, int32_t buffer_size, SoundMode mode) {
    PlayResult out;
    kbtest::HostSetup setup;
    setup.path = path;
    setup.buffer_size = buffer_size;
    setup.sound = mode != SoundMode::None;
    setup.sound_args = {half_size(mode), 4, mode == SoundMode::Raw, kStepBytes, 0};
    kbtest::MovieHost host(setup);
    if ((out.status = host.status) != 0) return out;
    out.total_frames = Movie_GetTotalFrames(host.movie);
    // Taken from the catalogue, so the total is the stored sound even when the mode plays none.
    for (int32_t k = 0; k <= host.movie->header.last_chunk; ++k)
        out.sound_bytes += host.movie->header.catalogue[k].sound_size;

    host.start();
    kbtest::HostTiming t;
    // A stream that stops making progress ends the play (status 29) rather than the benchmark.
    t.max_calls = int(4 * int64_t(out.total_frames) + 10000);
    // The host asks for a half once it has been played; after the last
    // frame it no longer waits for the ticks.
    t.half_played = [](const kbtest::HostRun& so_far) {
        // A half lasts 20 ticks, so the first request is met from call 20 on and the second from
        // call 40. A raw half is a quarter of the size but lasts as long, so the count holds for
        // both modes.
        return so_far.video_ended || so_far.calls() >= kTicksPerHalf * (so_far.requests + 1);
    };
    const kbtest::HostRun run = host.play(t);
    out.calls = run.calls();
    // Without a sound channel, the end of the video alone makes the play complete.
    if (!run.video_ended || (host.sound && !run.sound_ended)) out.status = STREAMER_NO_FRAME_READY;
    out.frames = Movie_GetCurrentFrame(host.movie);
    out.halves = host.answered;
    return out;
}

int64_t read_file_plain(const std::string& path, int64_t ring) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    static std::vector<uint8_t> buffer;
    // The ring is rounded down to whole blocks, and at least one is used.
    const int64_t blocks = ring >= kBlockSize ? ring / kBlockSize : 1;
    // The buffer only grows and is kept, so repeated calls do not pay for the allocation again.
    if (int64_t(buffer.size()) < blocks * kBlockSize) buffer.resize(size_t(blocks * kBlockSize));
    int64_t total = 0;
    for (int64_t k = 0;; k = k + 1 == blocks ? 0 : k + 1) {
        const ssize_t got = read(fd, buffer.data() + k * kBlockSize, kBlockSize);
        if (got <= 0) break;
        total += got;
    }
    close(fd);
    return total;
}

}  // namespace kbench

namespace kbench {

int64_t read_file_like_stream(const std::string& path, int64_t ring) {
    MovieStream* s = nullptr;
    if (Streamer_InitMovie(&s, nullptr, 0, path.c_str(), kBlockSize) != 0) return -1;
    // The stream is opened just to learn where chunk 0 starts.
    const int64_t start = s->header.catalogue[0].offset;
    Streamer_ShutDownMovie(s);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    static std::vector<uint8_t> buffer;
    if (int64_t(buffer.size()) < ring + kBlockSize) buffer.resize(size_t(ring + kBlockSize));
    int64_t total = 0;
    // Bytes up to the next 2048 boundary: a start of 5000 gives 1144, ending at 6144. A start
    // already on a boundary gives a full 2048.
    int64_t at = kAlignment - start % kAlignment;
    if (lseek(fd, start, SEEK_SET) < 0 || read(fd, buffer.data(), size_t(at)) != at) {
        close(fd);
        return -1;
    }
    total += at;
    for (;;) {
        // Wraps to the first block's place rather than to 0, which keeps the same offset within
        // 2048 bytes on each round.
        if (at + kBlockSize > ring) at = kAlignment - start % kAlignment;
        const ssize_t got = read(fd, buffer.data() + at, kBlockSize);
        if (got <= 0) break;
        total += got;
        at += kBlockSize;
    }
    close(fd);
    return total;
}

}  // namespace kbench
