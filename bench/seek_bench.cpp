// Seek timings on a 10-minute movie: 25 frames a second, 10 frames a chunk,
// 320 x 240 delta-coded frames (an intra frame every 50) through the
// standard stand-in decoder, 22050 Hz mono ADPCM. Every seek passes each
// frame on its way through the decoder and the sound through the ADPCM
// decoder, so its cost is that of a play without the waiting.
//
//   kinobex_bench_seek [movie-path [minutes]]
//
// A movie at movie-path is used as it is (a VP8 one from
// `kinobex make --pattern --duration 600 --frames-per-chunk 10 out.kbx`,
// for one); a missing one is written first as described above.
// Prints, for each seek, the frames passed, the time and the frames per
// second of seeking; once with frame_param_1 none (the decoder keeps its
// picture in its work buffer) and once with a surface written for every
// frame passed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kinobex.h"
#include "kinobex_ext.h"
#include "support/host_loop.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr int32_t kFps = 25;
constexpr int32_t kFramesPerChunk = 10;
constexpr int32_t kSoundPerChunk = 22050 / kFps / 2 * kFramesPerChunk;  // ADPCM bytes: two samples a byte
constexpr int32_t kBufferSize = 1 << 20;

bool write_bench_movie(const std::string& path, int32_t minutes) {
    const int32_t frames = minutes * 60 * kFps;
    kbw::FrameEncoder encoder(kWidth, kHeight);
    std::vector<uint8_t> rgb(size_t(kWidth * kHeight * 3));
    std::vector<kbw::Chunk> chunks(size_t((frames + kFramesPerChunk - 1) / kFramesPerChunk));
    uint32_t noise = 12345;
    for (int32_t f = 0; f < frames; ++f) {
        // A still background with a 48 x 48 square that moves and changes colour,
        // so that delta frames are small and each one depends on the last.
        const int32_t sx = (f * 4) % (kWidth - 48), sy = (f * 3) % (kHeight - 48);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgb[size_t(3 * (y * kWidth + x))];
                const bool square = x >= sx && x < sx + 48 && y >= sy && y < sy + 48;
                p[0] = uint8_t(square ? 255 - (f & 127) : (x / 20) * 16);
                p[1] = uint8_t(square ? f * 5 : (y / 15) * 16);
                p[2] = uint8_t(square ? 40 : 128);
            }
        kbw::FrameRecord r;
        r.flags = kbw::kVideoFrameFlags;
        r.data = encoder.encode_rgb(rgb.data(), f % 50 == 0 ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta);
        kbw::Chunk& c = chunks[size_t(f / kFramesPerChunk)];
        c.frames.push_back(std::move(r));
        if (c.sound.empty()) {
            c.sound.resize(kSoundPerChunk);
            for (uint8_t& b : c.sound) b = uint8_t((noise = noise * 1103515245u + 12345u) >> 24);
        }
    }
    kbw::MovieSpec spec;
    spec.x_size = kWidth;
    spec.y_size = kHeight;
    spec.frames_per_chunk = kFramesPerChunk;
    spec.frame_rate = std::to_string(kFps);
    return kbw::write_movie(path, spec, chunks);
}

kbtest::HostSetup player_setup(const std::string& path) {
    kbtest::HostSetup s;
    s.path = path;
    s.buffer_size = kBufferSize;
    s.width = kWidth;
    s.height = kHeight;
    s.sound_args = {8192, 4, 0, 256, 1};
    return s;
}

struct Player : kbtest::MovieHost {
    std::vector<uint32_t> surface = std::vector<uint32_t>(size_t(kWidth * kHeight), 0);

    explicit Player(const std::string& path) : MovieHost(player_setup(path)) {
        if (status != 0) {
            std::fprintf(stderr, "seek bench: cannot open %s\n", path.c_str());
            std::exit(1);
        }
    }
    // Streaming from the start; with_surface: one frame shown, so that the
    // frame words the seek passes on name the surface.
    void start(bool with_surface) {
        MovieHost::start();
        if (with_surface) {
            Streamer_Stream(movie, video, sound, nullptr, 1, StreamerWord(surface.data()), kWidth * 4, kHeight);
        }
    }
};

double seek_seconds(Player& p, int32_t frame, int32_t* status) {
    const auto t0 = std::chrono::steady_clock::now();
    *status = Streamer_SeekToFrame(p.movie, p.video, p.sound, frame);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

void report(const char* what, int32_t from, int32_t to, int32_t passed, double seconds, int32_t status) {
    std::printf("  %-34s %6d -> %6d  %6d frames passed  %8.1f ms  %8.0f frames/s  (status %d)\n", what, from, to,
                passed, seconds * 1e3, seconds > 0 ? passed / seconds : 0.0, status);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/kinobex_seek_bench.kbx";
    const int32_t minutes = argc > 2 ? std::atoi(argv[2]) : 10;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f) {
            std::fclose(f);
        } else {
            std::printf("writing a %d-minute movie to %s ...\n", minutes, path.c_str());
            if (!write_bench_movie(path, minutes)) {
                std::fprintf(stderr, "seek bench: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    Player p(path);
    const int32_t total = Movie_GetTotalFrames(p.movie);
    const int32_t middle = total / 2, last = total - 1;
    std::printf("movie: %d frames (%.1f minutes), %dx%d, buffer %d bytes\n", total, total / double(kFps) / 60,
                Movie_GetXSize(p.movie), Movie_GetYSize(p.movie), kBufferSize);

    for (int surface = 0; surface < 2; ++surface) {
        std::printf(surface ? "surface written for every frame passed:\n" : "frame_param_1 none (work buffer only):\n");
        int32_t status = 0;
        const int32_t first = surface ? 1 : 0;  // a shown frame moves the start on by one
        double s;
        p.start(surface != 0);
        s = seek_seconds(p, middle, &status);
        report("start to the middle", first, middle, middle - first, s, status);
        p.start(surface != 0);
        s = seek_seconds(p, last, &status);
        report("start to the last frame", first, last, last - first, s, status);
        s = seek_seconds(p, middle, &status);
        report("last frame back to the middle", last, middle, middle, s, status);  // rewinds: frames from 0
        s = seek_seconds(p, middle + 10 * kFps, &status);
        report("middle forward 10 s", middle, middle + 10 * kFps, 10 * kFps, s, status);
        s = seek_seconds(p, middle + 10 * kFps + kFps, &status);
        report("forward 1 s", middle + 10 * kFps, middle + 11 * kFps, kFps, s, status);
    }
    return 0;
}
