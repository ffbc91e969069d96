// Two movies streamed in turns by one host: their reads share the ticket
// list, and each must still hand out its own frames exactly once, in order,
// and its own sound byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "calls/fake_decoder.h"
#include "kinobex.h"
#include "movie/movie_stream.h"
#include "support/adpcm_reference.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"

namespace {

using Sound = kbtest::SoundKind;

struct MovieShape {
    kbtest::SimpleMovie movie;  // chunks, frames per chunk, frame bytes and their spread, sound bytes
    Sound sound;
    int half_size, step_bytes;
};

struct Case {
    const char* name;
    MovieShape a, b;
    bool whole_buffers;     // false: each movie's smallest safe buffer
    int a_calls_per_turn;   // calls to movie a before each call to movie b
    int shut_a_after;       // total calls after which movie a is shut down (0: never)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Host {
    MovieStream* s = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    std::vector<uint8_t> halves[2];
    std::vector<uint32_t> frames;
    kbtest::HeardSound heard;     // the real bytes of the halves in playing order
    std::vector<uint8_t> stored;  // the movie's sound bytes in file order
    int authored = 0;
    int next_half = 0;
    bool video_done = false, sound_done = false, shut = false;
    Sound kind = Sound::Mono;

    ~Host() { shut_down(); }
    void shut_down() {
        if (shut) return;
        Streamer_ShutDownSound(sound);
        Streamer_ShutDownVideo(video);
        Streamer_ShutDownMovie(s);
        shut = true;
    }
};

Host* g_hosts[2];

void KINOBEX_CALL keep_half(SoundHandle* sound) {
    for (Host* host : g_hosts) {
        if (host && host->sound == sound) {
            host->heard.take_answered(host->s, sound->channel);
            return;
        }
    }
    ADD_FAILURE() << "a callback for a channel neither movie has";
}

void record_frame(const uint8_t* data) {
    for (Host* host : g_hosts) {
        if (host && !host->shut && data >= host->s->buffer && data < host->s->buffer + host->s->buffer_size) {
            host->frames.push_back(kbtest::frame_tag(data));
            return;
        }
    }
    ADD_FAILURE() << "a frame from neither movie's buffer";
}

void open(Host& h, const MovieShape& m, const char* name, bool whole) {
    std::vector<kbw::Chunk> chunks = kbtest::simple_chunks(m.movie);
    for (const kbw::Chunk& c : chunks) {
        h.authored += int(c.frames.size());
        h.stored.insert(h.stored.end(), c.sound.begin(), c.sound.end());
        h.heard.sizes.push_back(int32_t(c.sound.size()));
    }
    h.heard.out_per_in = kbtest::out_per_in(m.sound);
    kbw::MovieSpec spec;
    spec.frames_per_chunk = m.movie.frames;
    spec.sound_channels = kbtest::channels_of(m.sound);
    kbw::MovieLayout lay;
    const std::string path = kbtest::temp_path(name);
    ASSERT_TRUE(kbw::write_movie(path, spec, chunks, &lay));
    const int64_t size = whole ? kbw::whole_movie_buffer_size(lay) : kbw::min_safe_buffer_size(lay);
    ASSERT_EQ(Streamer_InitMovie(&h.s, nullptr, 0, path.c_str(), int32_t(size)), 0);
    ASSERT_EQ(Streamer_InitVideo(&h.video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    Streamer_MapVideo(h.video, 0, 0);
    h.kind = m.sound;
    ASSERT_EQ(Streamer_InitSound(keep_half, &h.sound, m.half_size, 4, m.sound == Sound::Raw, m.step_bytes,
                                 kbtest::channels_of(m.sound)),
              0);
    kbtest::attach_halves(h.sound, h.halves, size_t(m.half_size), 0xEE);
}

void call(Host& h) {
    if (h.shut || (h.video_done && h.sound_done)) return;
    if (!h.sound_done && Streamer_GetSoundDecodeMode(h.sound) == -1) {
        Streamer_SetSoundDecodeMode(h.sound, h.next_half);
        h.next_half ^= 1;
    }
    int32_t r = Streamer_Stream(h.s, h.video, h.sound, nullptr, 1, 0, 0, 0);
    h.video_done |= r == STREAMER_LAST_FRAME;
    h.sound_done |= r == STREAMER_SOUND_ENDED;
}

std::vector<uint32_t> iota_tags(size_t n) {
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint32_t(i);
    return v;
}

class TwoMovies : public ::testing::TestWithParam<Case> {};

// Mono and stereo sound use separate decoder states, raw sound none, so
// each movie's sound here must equal its own independent decode.
TEST_P(TwoMovies, EachGetsItsOwnFramesAndSoundExactly) {
    const Case& c = GetParam();
    fake::reset();
    fake::on_frame = record_frame;
    Host a, b;
    g_hosts[0] = &a;
    g_hosts[1] = &b;
    open(a, c.a, "two-a.kbx", c.whole_buffers);
    open(b, c.b, "two-b.kbx", c.whole_buffers);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(a.s->ticket, b.s->ticket);
    EXPECT_NE(a.s->stream_id, b.s->stream_id);

    kbtest::AdpcmReference st[3];
    kbtest::reference_states(st);
    for (Host* h : {&a, &b}) {
        ASSERT_EQ(Streamer_InitStreaming(h->s, h->video, h->sound), 0);
        h->heard.take_primed(h->s, h->sound->channel);
    }
    int calls = 0;
    for (int turn = 0; turn < 20000; ++turn) {
        const bool a_left = !a.shut && !(a.video_done && a.sound_done);
        if (!a_left && b.video_done && b.sound_done) break;
        for (int i = 0; i < c.a_calls_per_turn; ++i, ++calls) {
            call(a);
            if (c.shut_a_after > 0 && calls + 1 == c.shut_a_after) a.shut_down();
        }
        call(b);
        ++calls;
    }

    for (Host* h : {&a, &b}) {
        const char* name = h == &a ? "movie a" : "movie b";
        if (h->shut && h == &a && c.shut_a_after > 0) {
            // What it handed out before it was shut down came in order.
            EXPECT_EQ(h->frames, iota_tags(h->frames.size())) << name;
            EXPECT_FALSE(h->frames.empty()) << name;
            continue;
        }
        EXPECT_TRUE(h->video_done) << name;
        EXPECT_TRUE(h->sound_done) << name;
        EXPECT_EQ(h->frames, iota_tags(size_t(h->authored))) << name;
        const std::vector<uint8_t> want = kbtest::reference_decode(h->stored, h->kind, st);
        ASSERT_EQ(h->heard.bytes.size(), want.size()) << name;
        const auto diff = std::mismatch(want.begin(), want.end(), h->heard.bytes.begin());
        EXPECT_TRUE(diff.first == want.end()) << name << ": the sound differs from byte " << (diff.first - want.begin());
        EXPECT_TRUE(h->heard.zero_tails) << name << ": an unwritten part of a half was not silence";
    }
    g_hosts[0] = g_hosts[1] = nullptr;
}

const MovieShape kMono = {{10, 4, 1500, 900, 1200}, Sound::Mono, 1600, 50};
const MovieShape kStereo = {{7, 3, 2600, 400, 1700}, Sound::Stereo, 2000, 100};
const MovieShape kRaw = {{9, 5, 700, 300, 900}, Sound::Raw, 1000, 64};

const Case kCases[] = {
    {"MonoAndStereoSmallestBuffers", kMono, kStereo, false, 1, 0},
    {"MonoAndStereoWholeBuffers", kMono, kStereo, true, 1, 0},
    {"RawAndMonoUnevenTurns", kRaw, kMono, false, 3, 0},
    {"StereoAndRawUnevenTurns", kStereo, kRaw, false, 2, 0},
    // The first ticket in the list goes while the second stream reads on.
    {"FirstShutDownHalfway", kMono, kStereo, false, 1, 40},
    {"FirstShutDownHalfwayWhole", kRaw, kMono, true, 2, 30},
};

INSTANTIATE_TEST_SUITE_P(Table, TwoMovies, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
