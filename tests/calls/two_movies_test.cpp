// Two movies streamed in turns by one host: their reads share the ticket
// list, and each must still hand out its own frames exactly once, in order,
// and its own sound byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "calls/fake_decoder.h"
#include "kinobex.h"
#include "movie/movie_stream.h"
#include "support/adpcm_reference.h"
#include "support/host_loop.h"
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

// One movie's host, played a frame time at a time in turns with the other.
struct Host {
    std::unique_ptr<kbtest::MovieHost> host;
    std::unique_ptr<kbtest::HostLoop> loop;
    std::vector<uint32_t> frames;
    kbtest::HeardSound heard;     // the real bytes of the halves in playing order
    std::vector<uint8_t> stored;  // the movie's sound bytes in file order
    int authored = 0;
    Sound kind = Sound::Mono;

    bool shut() const { return host->is_shut(); }
    bool video_done() const { return loop->run().video_ended; }
    bool sound_done() const { return loop->run().sound_ended; }
};

Host* g_hosts[2];

void record_frame(const uint8_t* data) {
    for (Host* host : g_hosts) {
        const MovieStream* s = host ? host->host->movie : nullptr;
        if (s && !host->shut() && data >= s->buffer && data < s->buffer + s->buffer_size) {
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
    kbtest::HostSetup s;
    s.path = kbtest::temp_path(name);
    ASSERT_TRUE(kbw::write_movie(s.path, spec, chunks, &lay));
    s.buffer_size = int32_t(whole ? kbw::whole_movie_buffer_size(lay) : kbw::min_safe_buffer_size(lay));
    s.width = s.height = 8;
    s.sound_args = {m.half_size, 4, m.sound == Sound::Raw, m.step_bytes, kbtest::channels_of(m.sound)};
    s.half_fill = 0xEE;
    h.kind = m.sound;
    h.host = std::make_unique<kbtest::MovieHost>(s);
    ASSERT_EQ(h.host->status, 0);
    h.host->on_half = [&h](int) { h.heard.take_answered(h.host->movie, h.host->sound->channel); };
}

// A frame time of the movie, if it is still open and playing.
void call(Host& h) {
    if (!h.shut()) h.loop->step();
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
    const int strays = kbtest::MovieHost::stray_callbacks();
    Host a, b;
    g_hosts[0] = &a;
    g_hosts[1] = &b;
    open(a, c.a, "two-a.kbx", c.whole_buffers);
    open(b, c.b, "two-b.kbx", c.whole_buffers);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(a.host->movie->ticket, b.host->movie->ticket);
    EXPECT_NE(a.host->movie->stream_id, b.host->movie->stream_id);

    kbtest::AdpcmReference st[3];
    kbtest::reference_states(st);
    for (Host* h : {&a, &b}) {
        ASSERT_EQ(Streamer_InitStreaming(h->host->movie, h->host->video, h->host->sound), 0);
        h->heard.take_primed(h->host->movie, h->host->sound->channel);
        h->loop = std::make_unique<kbtest::HostLoop>(h->host->loop(kbtest::HostTiming{}));
    }
    int calls = 0;
    for (int turn = 0; turn < 20000; ++turn) {
        if ((a.shut() || a.loop->done()) && b.loop->done()) break;
        for (int i = 0; i < c.a_calls_per_turn; ++i, ++calls) {
            call(a);
            if (c.shut_a_after > 0 && calls + 1 == c.shut_a_after) a.host->shut_down();
        }
        call(b);
        ++calls;
    }

    for (Host* h : {&a, &b}) {
        const char* name = h == &a ? "movie a" : "movie b";
        if (h->shut() && h == &a && c.shut_a_after > 0) {
            // What it handed out before it was shut down came in order.
            EXPECT_EQ(h->frames, iota_tags(h->frames.size())) << name;
            EXPECT_FALSE(h->frames.empty()) << name;
            continue;
        }
        EXPECT_TRUE(h->video_done()) << name;
        EXPECT_TRUE(h->sound_done()) << name;
        EXPECT_EQ(h->frames, iota_tags(size_t(h->authored))) << name;
        const std::vector<uint8_t> want = kbtest::reference_decode(h->stored, h->kind, st);
        ASSERT_EQ(h->heard.bytes.size(), want.size()) << name;
        const auto diff = std::mismatch(want.begin(), want.end(), h->heard.bytes.begin());
        EXPECT_TRUE(diff.first == want.end()) << name << ": the sound differs from byte " << (diff.first - want.begin());
        EXPECT_TRUE(h->heard.zero_tails) << name << ": an unwritten part of a half was not silence";
    }
    EXPECT_EQ(kbtest::MovieHost::stray_callbacks(), strays) << "a callback for a channel neither movie has";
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
