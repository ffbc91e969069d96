// A host for the reliability tests: plays a movie through the public calls
// with the stand-in decoders, and records which frames reached the surface
// and what sound reached the halves.
//
// Frames are coded as solid 4 x 2 pictures whose colour carries the frame's
// tag, so the surface tells which frame the decoder was handed last.
#ifndef KINOBEX_TESTS_RELIABILITY_PLAYER_H
#define KINOBEX_TESTS_RELIABILITY_PLAYER_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoders/codec/frame_format.h"
#include "kinobex.h"
#include "support/host_loop.h"
#include "support/movie_fixture.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"

namespace kbtest {

constexpr int32_t kPictureWidth = 4;
constexpr int32_t kPictureHeight = 2;

inline std::vector<uint8_t> coded_frame(uint32_t tag) {
    kbw::FrameEncoder enc(kPictureWidth, kPictureHeight);
    const uint8_t r = kbcodec::expand_component(uint8_t(tag & 63));
    const uint8_t g = kbcodec::expand_component(uint8_t((tag >> 6) & 63));
    std::vector<uint8_t> rgb;
    for (int i = 0; i < kPictureWidth * kPictureHeight; ++i) rgb.insert(rgb.end(), {r, g, 0x40});
    return enc.encode_rgb(rgb.data(), kbw::FrameKind::kIntra);
}

inline uint32_t tag_of_pixel(uint32_t xrgb) { return ((xrgb >> 16 & 0xFF) >> 2) | ((xrgb >> 8 & 0xFF) >> 2) << 6; }

// chunks x frames coded frames (tags 0, 1, ...) and sound_bytes of raw sound
// per chunk (byte i of chunk c is c * 31 + i * 7 + 1).
inline std::vector<kbw::Chunk> tagged_chunks(int chunks, int frames, int sound_bytes) {
    std::vector<kbw::Chunk> out{size_t(chunks)};
    uint32_t tag = 0;
    for (int c = 0; c < chunks; ++c) {
        for (int f = 0; f < frames; ++f) {
            kbw::FrameRecord r;
            r.data = coded_frame(tag++);
            out[size_t(c)].frames.push_back(r);
        }
        for (int i = 0; i < sound_bytes; ++i) out[size_t(c)].sound.push_back(uint8_t(c * 31 + i * 7 + 1));
    }
    return out;
}

inline kbw::MovieSpec tagged_spec(int frames) {
    kbw::MovieSpec spec;
    spec.x_size = kPictureWidth;
    spec.y_size = kPictureHeight;
    spec.frames_per_chunk = frames;
    return spec;
}

inline std::vector<uint8_t> all_sound(const std::vector<kbw::Chunk>& chunks) {
    std::vector<uint8_t> out;
    for (const kbw::Chunk& c : chunks) out.insert(out.end(), c.sound.begin(), c.sound.end());
    return out;
}

// The lowest free descriptor: a descriptor left open moves it up.
inline int lowest_free_descriptor() {
#ifdef _WIN32
    int fd = ::open("NUL", O_RDONLY);
#else
    int fd = ::open("/dev/null", O_RDONLY);
#endif
    if (fd >= 0) ::close(fd);
    return fd;
}

struct PlayOptions {
    int32_t buffer_size = 1 << 20;
    bool video = true;
    bool sound = true;
    bool overlay = false;      // an applied overlay through the extended library
    int32_t video_flags = 0;   // 0x20 extended, 0x10 double tables
    int32_t half_size = 256;
    int32_t step_bytes = 32;
    int32_t raw = 1;
    int32_t channels = 1;
};

class Player {
    MovieHost host_;  // first: the handles below are its

public:
    Player(const std::string& path, const PlayOptions& o) : host_(setup(path, o)), open_status(host_.status) {
        movie = host_.movie;
        video = host_.video;
        sound = host_.sound;
        if (o.overlay) {
            overlay = Alpha_CreateEffects(2, 1);
            std::memset(Alpha_GetBuffer(overlay), 0, 8);  // fully transparent: the tags stay readable
            Streamer_AlphaApply(video, overlay, 0);
        }
    }
    ~Player() {
        if (overlay) {
            Streamer_AlphaRemove(video, overlay, 0);
            Alpha_FreeEffects(overlay);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Streamer_InitStreaming (or Streamer_ResetMovie), then the primed halves
    // are the first sound the host plays.
    void start(bool rewind = false) {
        host_.start(rewind);
        frames.clear();
        results.clear();
    }

    // One call per displayed frame, a refill requested as soon as the last
    // one was answered, until both channels have ended (or max_calls).
    void play(int max_calls = 20000) {
        HostTiming t;
        t.max_calls = max_calls;
        t.words[0] = intptr_t(surface_);
        t.words[1] = kPictureWidth * 4;
        int32_t before = 0;
        t.before_call = [&](int) { before = Movie_GetCurrentFrame(movie); };
        t.after_call = [&](int, int32_t) {
            if (Movie_GetCurrentFrame(movie) != before) frames.push_back(tag_of_pixel(surface_[0]));
        };
        const HostRun run = host_.play(t, overlay);
        results.insert(results.end(), run.results.begin(), run.results.end());
    }

    bool ended(int32_t code) const { return std::find(results.begin(), results.end(), code) != results.end(); }

private:
    static HostSetup setup(const std::string& path, const PlayOptions& o) {
        HostSetup s;
        s.path = path;
        s.buffer_size = o.buffer_size;
        s.video = o.video;
        s.width = kPictureWidth;
        s.height = kPictureHeight;
        s.video_flags = o.video_flags | (o.overlay ? 0x20 : 0);
        s.sound = o.sound;
        s.sound_args = {o.half_size, 4, o.raw, o.step_bytes, o.channels};
        s.half_fill = 0xEE;
        s.keep_sound = true;
        return s;
    }

public:
    const std::vector<uint8_t>& played() const { return host_.played; }  // the halves in playing order

    int32_t open_status = -1;  // 0 once the movie is open and its channels made
    MovieStream* movie = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    AlphaOverlay* overlay = nullptr;
    std::vector<uint32_t> frames;  // tag of each frame handed out, in order
    std::vector<int32_t> results;  // of every Streamer_Stream call

private:
    uint32_t surface_[kPictureWidth * kPictureHeight] = {};
};

// The sound as played must be `expected` followed by silence only.
inline bool sound_is(const std::vector<uint8_t>& played, const std::vector<uint8_t>& expected) {
    if (played.size() < expected.size()) return false;
    if (!std::equal(expected.begin(), expected.end(), played.begin())) return false;
    return std::all_of(played.begin() + long(expected.size()), played.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace kbtest

#endif
