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

// How a host paces its calls of Streamer_Stream.
struct HostTiming {
    int max_calls = 20000;
    // Frames asked for in call n (from 0); unset: frames_per_call every time.
    int32_t frames_per_call = 1;
    std::function<int32_t(int call)> frames_for;
    // Once the last half was answered, the next one is asked for on every
    // request_every-th chance (1: at once). A host that never asks does not
    // wait for the sound either.
    int request_every = 1;
    bool asks_for_sound = true;
    // Stop at the last frame instead of waiting for the sound as well.
    bool until_last_frame = false;
    // Called before each call, and right after each half is asked for.
    std::function<void(int call)> before_call;
    std::function<void(int half)> on_request;
    // Called after each call with its result.
    std::function<void(int call, int32_t result)> after_call;
    // Asked after each call (after after_call): false ends the play there,
    // for a host that found what it was looking for.
    std::function<bool(int call)> go_on;
    StreamerWord words[3] = {0, 0, 0};  // frame_param_1..3
};

struct HostRun {
    std::vector<int32_t> results;  // of every call, in order
    bool video_ended = false;
    bool sound_ended = false;
    int calls() const { return int(results.size()); }
};

// The host loop every play-to-the-end test shares: before each call the next
// half (0, 1, 0, ...) is asked for once the last one was answered, then one
// call, until every channel given has ended (or the calls run out).
inline HostRun drive_host(MovieStream* movie, VideoHandle* video, SoundHandle* sound, AlphaOverlay* overlay,
                          const HostTiming& t) {
    HostRun run;
    const bool awaits_sound = sound && t.asks_for_sound && !t.until_last_frame;
    int next_half = 0, chances = 0;
    for (int n = 0; n < t.max_calls; ++n) {
        const bool video_left = video && !run.video_ended;
        const bool sound_left = awaits_sound && !run.sound_ended;
        if (!video_left && !sound_left) break;
        if (sound && t.asks_for_sound && !run.sound_ended && Streamer_GetSoundDecodeMode(sound) == -1 &&
            ++chances % t.request_every == 0) {
            Streamer_SetSoundDecodeMode(sound, next_half);
            if (t.on_request) t.on_request(next_half);
            next_half ^= 1;
        }
        if (t.before_call) t.before_call(n);
        const int32_t frames = t.frames_for ? t.frames_for(n) : t.frames_per_call;
        const int32_t r = Streamer_Stream(movie, video, sound, overlay, frames, t.words[0], t.words[1], t.words[2]);
        run.results.push_back(r);
        if (r == STREAMER_LAST_FRAME) run.video_ended = true;
        if (r == STREAMER_SOUND_ENDED) run.sound_ended = true;
        if (t.after_call) t.after_call(n, r);
        if (t.go_on && !t.go_on(n)) break;
    }
    return run;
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
public:
    Player(const std::string& path, const PlayOptions& o) : o_(o) {
        g_player = this;
        open_status = Streamer_InitMovie(&movie, nullptr, 0, path.c_str(), o.buffer_size);
        if (open_status != 0) return;
        if (o.video) {
            const int32_t flags = o.video_flags | (o.overlay ? 0x20 : 0);
            Streamer_InitVideo(&video, kPictureWidth, kPictureHeight, 0, 0, 0, 0, 0, 0, flags, 0, 0);
            Streamer_MapVideo(video, 0, 0);
        }
        if (o.sound) {
            Streamer_InitSound(on_half_full, &sound, o.half_size, 4, o.raw, o.step_bytes, o.channels);
            halves_[0].assign(size_t(o.half_size), 0xEE);
            halves_[1].assign(size_t(o.half_size), 0xEE);
            sound->channel->half_buffer[0] = halves_[0].data();
            sound->channel->half_buffer[1] = halves_[1].data();
        }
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
        Streamer_ShutDownVideo(video);
        if (sound) Streamer_ShutDownSound(sound);
        Streamer_ShutDownMovie(movie);
        g_player = nullptr;
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Streamer_InitStreaming (or Streamer_ResetMovie), then the primed halves
    // are the first sound the host plays.
    void start(bool rewind = false) {
        if (rewind)
            Streamer_ResetMovie(movie, video, sound);
        else
            Streamer_InitStreaming(movie, video, sound);
        frames.clear();
        played.clear();
        results.clear();
        if (sound) {
            played.insert(played.end(), halves_[0].begin(), halves_[0].end());
            played.insert(played.end(), halves_[1].begin(), halves_[1].end());
        }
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
        const HostRun run = drive_host(movie, video, sound, overlay, t);
        results.insert(results.end(), run.results.begin(), run.results.end());
    }

    bool ended(int32_t code) const { return std::find(results.begin(), results.end(), code) != results.end(); }

    int32_t open_status = -1;
    MovieStream* movie = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    AlphaOverlay* overlay = nullptr;
    std::vector<uint32_t> frames;  // tag of each frame handed out, in order
    std::vector<uint8_t> played;   // the halves in playing order
    std::vector<int32_t> results;  // of every Streamer_Stream call

private:
    static void KINOBEX_CALL on_half_full(SoundHandle* h) {
        Player* p = g_player;
        const int32_t mode = h->channel->decode_mode;
        p->played.insert(p->played.end(), p->halves_[mode].begin(), p->halves_[mode].end());
    }

    static inline Player* g_player = nullptr;
    PlayOptions o_;
    std::vector<uint8_t> halves_[2];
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
