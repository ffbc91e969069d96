// A movie made with the tool's default settings keeps pace: a host that calls
// Streamer_Stream exactly once per frame time on a simulated clock, with the
// buffer and sound halves `kinobex info` names, gets every frame in its frame
// time and every sound half, equal to an independent decode of the stored
// sound, before its device plays it. One buffer step less does not keep pace,
// so the size info names is the smallest; one step more does.
//
// The host is the tool's paced host (paced_host.h): frame time n first makes
// the sound request that has fallen due (the device, started in the frame
// time of the first frame, has played half j - 2, so the refill of that
// half-buffer is requested for half j), then makes its one call with frames
// 1. What it is held against is the test's own: the stored sound through the
// reference decoder, and the frames and halves counted in their time.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kinobex.h"
#include "paced_play.h"
#include "support/music.h"
#include "tool_support.h"

namespace {

using namespace kbtest;

constexpr long kBufferStep = 2048;

long json_long(const std::string& json, const std::string& key) {
    const std::string v = json_value(json, key);
    return std::strtol(v.c_str(), nullptr, 10);
}

// ---- Natural-looking input -----------------------------------------------------

uint32_t hash2(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
}

// Smooth value noise in 0..1 with lattice cells of `cell` pixels.
double value_noise(double x, double y, double cell, uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    double tx = fx - ix, ty = fy - iy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto v = [&](int dx, int dy) { return double(hash2(ix + dx, iy + dy, seed) & 0xFFFF) / 65535.0; };
    const double top = v(0, 0) + (v(1, 0) - v(0, 0)) * tx, bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * tx;
    return top + (bottom - top) * ty;
}

uint8_t clamp8(double v) { return uint8_t(std::min(255.0, std::max(0.0, v))); }

// Frame k: a sky gradient over textured ground that pans, two soft bright
// shapes on their own paths, and fine grain, so every frame changes
// everywhere a little and some places a lot.
std::vector<uint8_t> scene(int k, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    const double pan = 1.7 * k, horizon = h * (0.45 + 0.03 * std::sin(k * 0.05));
    const double bx = w * (0.5 + 0.35 * std::sin(k * 0.07)), by = h * (0.35 + 0.1 * std::cos(k * 0.11));
    const double cx = w * (0.2 + 0.01 * k), cy = h * 0.7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double r, g, b;
            if (y < horizon) {
                const double t = y / horizon;
                const double cloud = value_noise(x + pan * 0.3, y, 24, 7);
                r = 70 + 90 * t + 60 * cloud;
                g = 110 + 70 * t + 60 * cloud;
                b = 200 + 30 * t + 25 * cloud;
            } else {
                const double depth = (y - horizon) / (h - horizon);
                const double tex = 0.6 * value_noise(x + pan, y, 10, 3) + 0.4 * value_noise(x + pan, y, 3, 5);
                r = 60 + 80 * tex + 40 * depth;
                g = 90 + 100 * tex - 20 * depth;
                b = 40 + 40 * tex;
            }
            const double d1 = std::hypot(x - bx, y - by) / (0.12 * w), d2 = std::hypot(x - cx, y - cy) / (0.08 * w);
            const double glow = std::exp(-d1 * d1) * 140, shade = std::exp(-d2 * d2) * 90;
            const double grain = double(hash2(x, y, uint32_t(k)) & 15) - 7.5;
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = clamp8(r + glow - shade + grain);
            p[1] = clamp8(g + glow * 0.8 - shade + grain);
            p[2] = clamp8(b + glow * 0.5 - shade * 0.5 + grain);
        }
    return rgb;
}

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);  // the test writes many frames; size does not matter
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgb[size_t(y) * size_t(w) * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Music-like sound (support/music.h) as a WAV file.
bool write_wav(const std::string& path, int rate, int channels, size_t frames) {
    const std::vector<int16_t> s = kbtest::music(rate, channels, frames);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const bool ok = sf_write_short(f, s.data(), sf_count_t(s.size())) == sf_count_t(s.size());
    sf_close(f);
    return ok;
}

// ---- The stored sound, read and decoded independently -------------------------

// The decoded samples as the sound halves hold them: 16-bit little-endian.
std::vector<uint8_t> decoded_sound_bytes(const std::vector<uint8_t>& in, bool stereo) {
    std::vector<uint8_t> out;
    for (const int16_t s : decode_adpcm(in, stereo)) {
        out.push_back(uint8_t(uint16_t(s) & 0xFF));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

// ---- The paced host ----------------------------------------------------------------

// The tool's paced host with one call with frames 1 a frame time and
// ADPCM halves of the sizes info names.
struct PacedHost {
    int32_t half_size, decode_bytes_max, channels;
    PacedPlay play(const std::string& path, long buffer, long sound_out_bytes) const {
        return play_paced(paced_options(path, buffer, half_size, 4, 0, decode_bytes_max, channels, sound_out_bytes));
    }
};

// ---- The proof ---------------------------------------------------------------------

struct PaceCase {
    const char* name;
    int width, height;
    int channels;  // of the WAV; the movie stores as many
    int rate;
    int frames;
};

class PaceProof : public ::testing::TestWithParam<PaceCase> {};

// Pictures and sound for `frames` frames at `fps`, made into a movie with
// the tool's defaults and `options`; the movie's path.
std::string make_movie(const std::string& dir, const PaceCase& c, int fps, const std::string& options) {
    for (int k = 0; k < c.frames; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/f%04d.png", k);
        EXPECT_TRUE(write_png(dir + name, c.width, c.height, scene(k, c.width, c.height))) << name;
    }
    EXPECT_TRUE(write_wav(dir + "/in.wav", c.rate, c.channels, size_t(c.frames) * size_t(c.rate) / size_t(fps)));
    const std::string movie = dir + "/m.kbx";
    const Result r = run("make " + movie + " --frames " + dir + "/f%04d.png --sound " + dir + "/in.wav" + options, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return movie;
}

TEST_P(PaceProof, DefaultMovieKeepsPaceWithTheBufferInfoNames) {
    const PaceCase& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    const std::string movie = make_movie(dir, c, 25, "");  // 25 fps is the tool's default
    ASSERT_FALSE(HasFailure());

    Result r = run("info --json " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(json_value(r.out, "kept"), "true") << r.out;
    const long buffer = json_long(r.out, "buffer");
    const long half = json_long(r.out, "host_half_size"), step = json_long(r.out, "host_decode_bytes_max");
    ASSERT_EQ(buffer % kBufferStep, 0) << buffer;
    ASSERT_GT(half, 0);
    ASSERT_GT(step, 0);
    ASSERT_LE(step * 4, half);

    const std::vector<uint8_t> expected = decoded_sound_bytes(read_movie_file(movie).sound, c.channels == 2);
    ASSERT_EQ(long(expected.size()), json_long(r.out, "sound_bytes") * 4);

    PacedHost host{int32_t(half), int32_t(step), int32_t(c.channels)};
    const PacedPlay p = host.play(movie, buffer, long(expected.size()));
    ASSERT_EQ(p.open_status, 0);
    EXPECT_EQ(p.frames, json_long(r.out, "nb_frames"));
    EXPECT_EQ(p.frames, p.total_frames);
    EXPECT_EQ(p.frame_misses, 0) << "frame times after the first frame that returned 29";
    EXPECT_EQ(p.late_halves, 0) << "halves the device reached before they were answered";
    EXPECT_EQ(p.late_by_clock, 0) << "halves answered after the device reached them, by the test's own clock";
    EXPECT_EQ(p.ended_answers, 0);
    EXPECT_EQ(p.unasked_answers, 0);
    EXPECT_TRUE(p.sound == expected) << "the sound played differs from the stored sound's decode (silence answers?)";

    // Keeping pace is not monotonic in the buffer size, so info names a size
    // whose next larger sizes keep pace as well: a step more does.
    const PacedPlay more = host.play(movie, buffer + kBufferStep, long(expected.size()));
    EXPECT_TRUE(more.kept() && more.frames == more.total_frames && more.sound == expected)
        << "a buffer of " << buffer + kBufferStep << " bytes falls behind";

    // The size info names is the smallest: a step less falls behind somewhere.
    if (buffer > kBufferStep) {
        const PacedPlay less = host.play(movie, buffer - kBufferStep, long(expected.size()));
        EXPECT_FALSE(less.kept() && less.frames == less.total_frames && less.sound == expected)
            << "a buffer of " << buffer - kBufferStep << " bytes keeps pace too";
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, PaceProof,
                         ::testing::Values(PaceCase{"qvga_mono", 320, 240, 1, 22050, 125},
                                           PaceCase{"qvga_stereo", 320, 240, 2, 44100, 100},
                                           PaceCase{"vga_stereo", 640, 480, 2, 44100, 75}),
                         [](const ::testing::TestParamInfo<PaceCase>& i) { return std::string(i.param.name); });

// A movie made for a stream buffer keeps pace with it, however much rate is
// asked: the two passes' rein holds the chunks within what that buffer reads
// ahead, and the buffer info names (the smallest, as above: a step less falls
// behind) is at most it, and more than half of it: the rein lets the chunks
// use the buffer rather than a small part of it.
TEST(PaceProofBuffer, MovieKeepsPaceWithTheBufferItWasMadeFor) {
    const PaceCase c{"made_for", 320, 240, 2, 22050, 100};
    const long made_for = 256 * 1024;
    const std::string dir = tmp_dir("made_for");
    const std::string movie = make_movie(dir, c, 25, " --bitrate 6000 --buffer 256k");
    ASSERT_FALSE(HasFailure());
    const Result r = run("info --json " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(json_value(r.out, "kept"), "true") << r.out;
    const long named = json_long(r.out, "buffer");
    EXPECT_LE(named, made_for);
    EXPECT_GT(named, made_for / 2);
    const long half = json_long(r.out, "host_half_size"), step = json_long(r.out, "host_decode_bytes_max");
    const std::vector<uint8_t> expected = decoded_sound_bytes(read_movie_file(movie).sound, true);
    PacedHost host{int32_t(half), int32_t(step), int32_t(c.channels)};
    const PacedPlay p = host.play(movie, made_for, long(expected.size()));
    ASSERT_EQ(p.open_status, 0);
    EXPECT_TRUE(p.kept() && p.frames == p.total_frames && p.sound == expected)
        << "late frames " << p.frame_misses << ", late halves " << p.late_halves;
    const PacedPlay less = host.play(movie, named - kBufferStep, long(expected.size()));
    EXPECT_FALSE(less.kept() && less.frames == less.total_frames && less.sound == expected)
        << "a buffer of " << named - kBufferStep << " bytes keeps pace too";
}

// At 30 fps, 22050 Hz mono ADPCM chunks of one frame hold 367 or 368 bytes:
// the pace check's halves do not end where chunks end, each needs a step more than it
// has frame times, and info says no buffer keeps pace. Even the whole movie
// in the buffer lets a half come late.
TEST(PaceLimit, UnequalChunkSoundFallsBehindAtAnyBuffer) {
    const std::string dir = tmp_dir("unequal");
    const PaceCase c{"unequal", 64, 48, 1, 22050, 60};
    // One frame a chunk asked for: the tool's default takes two at this rate.
    const std::string movie = make_movie(dir, c, 30, " --fps 30 --frames-per-chunk 1");
    ASSERT_FALSE(HasFailure());
    const Result r = run("info --json " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(json_value(r.out, "kept"), "false");
    EXPECT_EQ(json_value(r.out, "buffer"), "null");
    const long half = json_long(r.out, "host_half_size"), step = json_long(r.out, "host_decode_bytes_max");
    ASSERT_GT(half, 0);
    PacedHost host{int32_t(half), int32_t(step), int32_t(c.channels)};
    const PacedPlay p = host.play(movie, json_long(r.out, "whole_movie_buffer") + kBufferStep,
                                  json_long(r.out, "sound_bytes") * 4);
    ASSERT_EQ(p.open_status, 0);
    EXPECT_EQ(p.frame_misses, 0) << "the frames are all in the buffer";
    EXPECT_GT(p.late_halves, 0);
    EXPECT_EQ(p.late_by_clock, p.late_halves);
}

}  // namespace
