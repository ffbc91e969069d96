// Movies played through libkinobex.dll as a Windows host plays them: the
// library loaded as a DLL, the frames decoded by libkinobex_sc.dll (or
// libkinobex_ec.dll with an overlay) onto the host's surface, the sound
// decoded into the host's halves. Every frame must reach the surface once,
// in order, and the sound must equal an independent decode of the file's.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "kinobex.h"
#include "reliability_player.h"
#include "support/adpcm_reference.h"
#include "support/movie_fixture.h"

namespace {

using kbtest::PlayOptions;
using kbtest::Player;

enum class Sound { Raw, Mono, Stereo };
enum class Buffer { Whole, Smallest };

// The three decoder states live in the DLL, zero when it is loaded and never
// reset; this process's plays keep a copy in step with them.
kbtest::AdpcmReference g_mono, g_left, g_right;

std::vector<uint8_t> decoded(const std::vector<uint8_t>& stored, Sound kind) {
    std::vector<uint8_t> out;
    auto put = [&out](int16_t v) {
        out.push_back(uint8_t(uint16_t(v) & 0xFF));
        out.push_back(uint8_t(uint16_t(v) >> 8));
    };
    for (uint8_t b : stored) {
        if (kind == Sound::Raw) {
            out.push_back(b);
        } else if (kind == Sound::Mono) {
            put(g_mono.code(b >> 4));
            put(g_mono.code(b & 15));
        } else {
            put(g_left.code(b >> 4));
            put(g_right.code(b & 15));
        }
    }
    return out;
}

struct Case {
    const char* name;
    int chunks;
    int frames;
    int sound_bytes;
    bool video;
    bool sound;
    Sound kind;
    Buffer buffer;
    bool overlay;
    int rewinds;  // plays again from the start after Streamer_ResetMovie
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    // name, chunks, frames, sound, video, sound, kind, buffer, overlay, rewinds
    {"BothRawWhole", 6, 3, 400, true, true, Sound::Raw, Buffer::Whole, false, 0},
    {"BothRawSmallest", 12, 4, 700, true, true, Sound::Raw, Buffer::Smallest, false, 0},
    {"VideoOnlySmallest", 20, 5, 0, true, false, Sound::Raw, Buffer::Smallest, false, 0},
    {"SoundOnlyMono", 8, 3, 500, false, true, Sound::Mono, Buffer::Whole, false, 0},
    {"SoundOnlyRawRewound", 6, 2, 400, false, true, Sound::Raw, Buffer::Whole, false, 1},
    {"BothMono", 8, 3, 500, true, true, Sound::Mono, Buffer::Whole, false, 0},
    {"BothStereo", 8, 3, 500, true, true, Sound::Stereo, Buffer::Whole, false, 0},
    {"MonoRewoundTwice", 5, 2, 300, true, true, Sound::Mono, Buffer::Whole, false, 2},
    {"RawRewoundSmallest", 10, 3, 600, true, true, Sound::Raw, Buffer::Smallest, false, 1},
    {"OverlayThroughTheExtendedDecoder", 6, 3, 200, true, true, Sound::Raw, Buffer::Whole, true, 0},
};

class DllPlay : public ::testing::TestWithParam<Case> {};

TEST_P(DllPlay, EveryFrameOnceInOrderAndTheSoundAsStored) {
    const Case& c = GetParam();
    std::vector<kbw::Chunk> chunks = kbtest::tagged_chunks(c.chunks, c.frames, c.sound_bytes);
    kbw::MovieSpec spec = kbtest::tagged_spec(c.frames);
    spec.sound_channels = c.kind == Sound::Stereo ? 2 : 1;
    spec.sound_format = c.kind == Sound::Raw ? "RAW" : "ADPCM";
    kbw::MovieLayout layout;
    const std::string path = kbtest::temp_path(std::string(c.name) + ".kbx");
    ASSERT_TRUE(kbw::write_movie(path, spec, chunks, &layout));

    PlayOptions o;
    o.buffer_size = int32_t(c.buffer == Buffer::Whole ? kbw::whole_movie_buffer_size(layout)
                                                      : kbw::min_safe_buffer_size(layout));
    o.video = c.video;
    o.sound = c.sound;
    o.overlay = c.overlay;
    o.raw = c.kind == Sound::Raw;
    o.channels = spec.sound_channels;
    Player p(path, o);
    ASSERT_EQ(p.open_status, 0);
    EXPECT_EQ(Movie_GetMovieChunks(p.movie), c.chunks - 1);  // the index of the last chunk
    EXPECT_EQ(Movie_GetFramesPerChunk(p.movie), c.frames);
    EXPECT_EQ(Movie_GetSoundChannels(p.movie), spec.sound_channels);

    std::vector<uint32_t> want_frames;
    if (c.video)
        for (int t = 0; t < c.chunks * c.frames; ++t) want_frames.push_back(uint32_t(t));
    const std::vector<uint8_t> stored = kbtest::all_sound(chunks);

    for (int play = 0; play <= c.rewinds; ++play) {
        p.start(play > 0);
        p.play();
        EXPECT_EQ(p.frames, want_frames) << "play " << play;
        if (c.video) {
            EXPECT_TRUE(p.ended(STREAMER_LAST_FRAME)) << "play " << play;
        }
        if (c.sound) {
            EXPECT_TRUE(p.ended(STREAMER_SOUND_ENDED)) << "play " << play;
            // In the smallest buffer a request can come before its sound is
            // read and is answered with silence; the whole buffer has it all.
            if (c.buffer == Buffer::Whole) {
                EXPECT_TRUE(kbtest::sound_is(p.played(), decoded(stored, c.kind))) << "play " << play;
            }
        }
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Movies, DllPlay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Two movies open at once, played in turns: each gets its own frames.
TEST(DllPlayTwo, MoviesInTurnsEachGetTheirFrames) {
    const std::vector<kbw::Chunk> a = kbtest::tagged_chunks(4, 3, 0), b = kbtest::tagged_chunks(3, 5, 0);
    kbw::MovieLayout la, lb;
    const std::string pa = kbtest::temp_path("two_a.kbx"), pb = kbtest::temp_path("two_b.kbx");
    ASSERT_TRUE(kbw::write_movie(pa, kbtest::tagged_spec(3), a, &la));
    ASSERT_TRUE(kbw::write_movie(pb, kbtest::tagged_spec(5), b, &lb));
    PlayOptions o;
    o.sound = false;
    o.buffer_size = int32_t(kbw::min_safe_buffer_size(la) > kbw::min_safe_buffer_size(lb)
                                ? kbw::min_safe_buffer_size(la)
                                : kbw::min_safe_buffer_size(lb));
    // Player keeps one current player for its sound callback; without sound
    // two can be alive together.
    Player first(pa, o), second(pb, o);
    ASSERT_EQ(first.open_status, 0);
    ASSERT_EQ(second.open_status, 0);
    first.start();
    second.start();
    for (int turn = 0; turn < 200; ++turn) {
        first.play(1);
        second.play(1);
    }
    std::vector<uint32_t> want_a, want_b;
    for (uint32_t t = 0; t < 12; ++t) want_a.push_back(t);
    for (uint32_t t = 0; t < 15; ++t) want_b.push_back(t);
    EXPECT_EQ(first.frames, want_a);
    EXPECT_EQ(second.frames, want_b);
}

// What cannot be opened as a movie is 17 through the DLL, with no stream.
TEST(DllOpen, WhatIsNotAMovieIs17) {
    const std::string dir = kbtest::temp_path("");
    const std::string empty = kbtest::temp_path("empty.kbx"), text = kbtest::temp_path("text.kbx");
    ASSERT_TRUE(kbtest::write_bytes(empty, std::string()));
    ASSERT_TRUE(kbtest::write_bytes(text, std::string("not a movie\r\n")));
    for (const std::string& path : {kbtest::temp_path("missing.kbx"), dir, empty, text}) {
        MovieStream* s = reinterpret_cast<MovieStream*>(&s);
        EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16), STREAMER_CANNOT_OPEN) << path;
        EXPECT_EQ(s, nullptr) << path;
    }
}

// The header's fields read back through the DLL's queries.
TEST(DllOpen, HeaderFieldsReadBack) {
    kbw::MovieSpec spec = kbtest::tagged_spec(3);
    spec.name = "Wine movie";
    spec.author = "kinobex";
    spec.sound_rate = 11025;
    spec.sound_channels = 2;
    const std::string path = kbtest::temp_path("fields.kbx");
    ASSERT_TRUE(kbw::write_movie(path, spec, kbtest::tagged_chunks(5, 3, 64)));
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16), 0);
    EXPECT_STREQ(Movie_GetName(s), "Wine movie");
    EXPECT_STREQ(Movie_GetAuthor(s), "kinobex");
    EXPECT_EQ(Movie_GetFormat(s), 124);
    EXPECT_EQ(Movie_GetXSize(s), kbtest::kPictureWidth);
    EXPECT_EQ(Movie_GetYSize(s), kbtest::kPictureHeight);
    EXPECT_EQ(Movie_GetSoundRate(s), 11025);
    EXPECT_EQ(Movie_GetSoundChannels(s), 2);
    EXPECT_EQ(Movie_GetMovieChunks(s), 4);
    EXPECT_EQ(Movie_GetTotalFrames(s), 15);
    Streamer_ShutDownMovie(s);
}

}  // namespace
