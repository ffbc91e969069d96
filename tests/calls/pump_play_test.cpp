// Playing whole movies as a host does, with a decoder that reports every
// frame it is handed: each authored frame exactly once, in order, and the
// sound in the halves equal to an independent decode of the stored sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstring>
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

using RefState = kbtest::AdpcmReference;
using Sound = kbtest::SoundKind;

// ---- The host ----------------------------------------------------------------

enum class Host { OnTime, Late, Never };

struct Case {
    const char* name;
    bool video;
    bool sound;
    Sound kind;
    int chunks;
    int fpc;
    int frame_bytes;
    int frame_vary;
    int sound_bytes;
    int buffer;  // 0: the smallest safe size; -1: the whole movie; else bytes
    Host host;
    int frames_per_call;  // 0: alternate 0 and 1
    int half_size;
    int step_bytes;
    int short_every = 0;
    int short_frames = 0;
    int silent_every = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Played {
    std::vector<uint32_t> frames;
    kbtest::HeardSound sound;  // the halves in playing order, real bytes only
    int results[40] = {};
    int calls = 0;
    bool video_done = false, sound_done = false;
};

MovieStream* g_stream;
Played* g_played;
int g_requested = -1;   // the half requested and not yet answered
int g_frames_authored;

void KINOBEX_CALL on_half_full(SoundHandle* h) {
    SoundChannel* c = h->channel;
    EXPECT_EQ(c->decode_mode, g_requested) << "callback for a half that was not requested";
    g_played->sound.take_answered(g_stream, c);
    g_requested = -1;
}

void on_frame(const uint8_t* data) {
    const MovieStream* s = g_stream;
    const uint8_t* record = data - 8;
    uint32_t size = uint32_t(record[4]) | uint32_t(record[5]) << 8 | uint32_t(record[6]) << 16 |
                    uint32_t(record[7]) << 24;
    // The whole record lies in the stream buffer.
    EXPECT_GE(record, s->buffer);
    EXPECT_LE(record + size, s->buffer + s->buffer_size);
    g_played->frames.push_back(kbtest::frame_tag(data));
}

kbtest::SimpleMovie shape_of(const Case& c) {
    kbtest::SimpleMovie m;
    m.chunks = c.chunks;
    m.frames = c.fpc;
    m.frame_bytes = c.frame_bytes;
    m.frame_vary = c.frame_vary;
    m.sound_bytes = c.sound_bytes;
    m.short_every = c.short_every;
    m.short_frames = c.short_frames;
    m.silent_every = c.silent_every;
    return m;
}

Played play(const Case& c, std::vector<uint8_t>* stored_sound) {
    std::vector<kbw::Chunk> chunks = kbtest::simple_chunks(shape_of(c));
    g_frames_authored = 0;
    for (auto& ch : chunks) g_frames_authored += int(ch.frames.size());
    kbw::MovieSpec spec;
    spec.frames_per_chunk = c.fpc;
    spec.sound_channels = kbtest::channels_of(c.kind);
    kbw::MovieLayout lay;
    std::string path = kbtest::temp_path("play.kbx");
    EXPECT_TRUE(kbw::write_movie(path, spec, chunks, &lay));
    Played out;
    stored_sound->clear();
    for (auto& ch : chunks) {
        stored_sound->insert(stored_sound->end(), ch.sound.begin(), ch.sound.end());
        out.sound.sizes.push_back(int32_t(ch.sound.size()));
    }
    out.sound.out_per_in = kbtest::out_per_in(c.kind);
    int64_t size = c.buffer == 0    ? kbw::min_safe_buffer_size(lay)
                   : c.buffer == -1 ? kbw::whole_movie_buffer_size(lay)
                                    : c.buffer;

    g_played = &out;
    fake::reset();
    fake::on_frame = on_frame;
    MovieStream* s = nullptr;
    EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), int32_t(size)), 0);
    g_stream = s;
    VideoHandle* video = nullptr;
    if (c.video) {
        EXPECT_EQ(Streamer_InitVideo(&video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        Streamer_MapVideo(video, 0, 0);
    }
    SoundHandle* sound = nullptr;
    std::vector<uint8_t> halves[2];
    if (c.sound) {
        EXPECT_EQ(Streamer_InitSound(on_half_full, &sound, c.half_size, 4, c.kind == Sound::Raw, c.step_bytes,
                                     kbtest::channels_of(c.kind)),
                  0);
        kbtest::attach_halves(sound, halves, size_t(c.half_size), 0xEE);  // stale bytes must not survive
    }
    EXPECT_EQ(Streamer_InitStreaming(s, video, sound), 0);
    if (sound) {
        out.sound.take_primed(s, sound->channel);
        g_requested = -1;
    }
    const int total = c.chunks * c.fpc;
    const int half_count = c.half_size > 0 ? c.sound_bytes * c.chunks * out.sound.out_per_in / c.half_size : 0;
    const int limit = 40 * (total + 10) + 20 * (half_count + 10);
    // The host asks for the next half once the previous request is answered:
    // at once, or on every fourth chance when it is late.
    kbtest::HostTiming t;
    t.max_calls = limit;
    t.asks_for_sound = c.host != Host::Never;
    t.request_every = c.host == Host::OnTime ? 1 : 4;
    t.on_request = [](int half) { g_requested = half; };
    t.frames_for = [&c](int call) {
        if (!c.video) return call % 3;  // frames without a video channel still end the call
        return c.frames_per_call == 0 ? (call & 1) : c.frames_per_call;
    };
    const kbtest::HostRun run = kbtest::drive_host(s, video, sound, nullptr, t);
    for (int32_t r : run.results) out.results[r < 40 && r >= 0 ? r : 0] += 1;
    out.calls = run.calls();
    out.video_done = run.video_ended;
    out.sound_done = run.sound_ended;
    Streamer_ShutDownSound(sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(s);
    return out;
}

class PumpPlay : public ::testing::TestWithParam<Case> {};

TEST_P(PumpPlay, EveryFrameOnceInOrderAndTheSoundByteForByte) {
    const Case& c = GetParam();
    RefState ref[3];
    kbtest::reference_states(ref);
    std::vector<uint8_t> stored;
    Played p = play(c, &stored);
    if (c.video) {
        EXPECT_TRUE(p.video_done) << "the video never reached its last frame; calls " << p.calls;
        std::vector<uint32_t> want(static_cast<size_t>(g_frames_authored));
        for (size_t i = 0; i < want.size(); ++i) want[i] = uint32_t(i);
        EXPECT_EQ(p.frames, want);
    } else {
        EXPECT_TRUE(p.frames.empty());
    }
    if (c.sound && c.host != Host::Never) {
        EXPECT_TRUE(p.sound_done) << "the sound never ended; calls " << p.calls;
        std::vector<uint8_t> want = kbtest::reference_decode(stored, c.kind, ref);
        ASSERT_EQ(p.sound.bytes.size(), want.size());
        EXPECT_TRUE(p.sound.bytes == want) << "decoded sound differs";
        EXPECT_TRUE(p.sound.zero_tails) << "an unwritten part of a half was not silence";
    }
}

const Case kCases[] = {
    // name, video, sound, kind, chunks, fpc, frame, vary, sound, buffer, host, frames/call, half, step
    {"VideoOnlyWhole", true, false, Sound::Mono, 6, 4, 300, 200, 0, -1, Host::OnTime, 1, 0, 0},
    {"VideoOnlySmallest", true, false, Sound::Mono, 12, 5, 900, 700, 0, 0, Host::OnTime, 1, 0, 0},
    {"VideoOnlyThreePerCall", true, false, Sound::Mono, 12, 5, 900, 700, 100, 0, Host::OnTime, 3, 0, 0},
    {"SoundOnlyMono", false, true, Sound::Mono, 10, 3, 500, 0, 1500, 0, Host::OnTime, 1, 2000, 100},
    {"SoundOnlyStereoWhole", false, true, Sound::Stereo, 4, 3, 500, 0, 1501, -1, Host::OnTime, 1, 2400, 60},
    {"BothMono", true, true, Sound::Mono, 10, 4, 700, 400, 1200, 0, Host::OnTime, 1, 1600, 50},
    {"BothStereo", true, true, Sound::Stereo, 10, 4, 700, 400, 1200, 0, Host::OnTime, 0, 3200, 200},
    {"BothRaw", true, true, Sound::Raw, 10, 4, 700, 400, 1200, 0, Host::OnTime, 1, 1000, 100},
    {"BothLateHost", true, true, Sound::Mono, 10, 4, 700, 400, 1200, 0, Host::Late, 1, 1600, 50},
    {"BothLateHostMidBuffer", true, true, Sound::Mono, 10, 4, 700, 400, 1200, 30000, Host::Late, 2, 800, 50},
    {"BothNeverAsksWhole", true, true, Sound::Mono, 6, 4, 700, 400, 1200, -1, Host::Never, 1, 1600, 50},
    {"OneChunk", true, true, Sound::Mono, 1, 6, 500, 100, 3000, 0, Host::OnTime, 1, 1200, 64},
    {"OneChunkOneFrame", true, true, Sound::Raw, 1, 1, 40, 0, 30, -1, Host::OnTime, 1, 16, 4},
    {"ManySmallChunks", true, true, Sound::Mono, 60, 2, 120, 50, 90, 0, Host::OnTime, 1, 400, 25},
    {"BigChunksSmallBuffer", true, true, Sound::Mono, 8, 6, 2500, 900, 4000, 0, Host::OnTime, 1, 4096, 256},
    {"HalfLargerThanChunks", true, true, Sound::Stereo, 12, 2, 300, 0, 200, 0, Host::OnTime, 1, 4000, 1000},
    {"ShortChunks", true, true, Sound::Mono, 12, 5, 900, 300, 700, 0, Host::OnTime, 1, 1600, 50, 3, 2},
    {"EmptyVideoParts", true, true, Sound::Mono, 12, 4, 900, 300, 700, 0, Host::OnTime, 2, 1600, 50, 4, 0},
    {"ShortChunksVideoOnly", true, false, Sound::Mono, 15, 6, 1500, 900, 300, 0, Host::OnTime, 1, 0, 0, 2, 1},
    {"ShortChunksWhole", true, true, Sound::Stereo, 9, 4, 500, 300, 700, -1, Host::Late, 1, 1600, 50, 2, 3},
    // Frames near a block in size: the reads barely keep ahead, so a count
    // of frames per chunk that short chunks inflate would let out frames
    // that are not yet read.
    {"ShortChunksBigFrames", true, false, Sound::Mono, 16, 4, 6000, 3000, 0, 0, Host::OnTime, 1, 0, 0, 2, 1},
    {"ShortChunksBigFramesSound", true, true, Sound::Mono, 16, 4, 6000, 3000, 900, 0, Host::OnTime, 2, 1600, 100, 2, 1},
};

// Every buffer from the smallest safe size up to the whole movie plays the
// movie through, whatever the alignment of its chunks to the blocks.
TEST(PumpPlaySweep, NoBufferAtOrAboveTheSafeSizeStalls) {
    Case shapes[] = {
        {"both", true, true, Sound::Mono, 14, 4, 700, 600, 1100, 0, Host::OnTime, 1, 1600, 50, 5, 2},
        {"video", true, false, Sound::Mono, 14, 4, 900, 800, 600, 0, Host::OnTime, 1, 0, 0, 3, 1},
        {"sound", false, true, Sound::Stereo, 14, 4, 900, 800, 1600, 0, Host::OnTime, 1, 2000, 100, 0, 0},
        // Chunks without sound whose video part ends where the next chunk
        // begins: the sound cursor must not take the next chunk's jump.
        {"silent chunks", true, true, Sound::Mono, 14, 3, 900, 800, 1600, 0, Host::OnTime, 1, 1600, 100, 0, 0, 2},
    };
    for (Case c : shapes) {
        kbw::MovieSpec spec;
        spec.frames_per_chunk = c.fpc;
        kbw::MovieLayout lay;
        kbw::build_movie(spec, kbtest::simple_chunks(shape_of(c)), &lay);
        const int64_t safe = kbw::min_safe_buffer_size(lay), whole = kbw::whole_movie_buffer_size(lay);
        for (int64_t size = safe; size <= whole; size += 97) {
            c.buffer = int(size);
            std::vector<uint8_t> stored;
            RefState ref[3];
            kbtest::reference_states(ref);
            Played p = play(c, &stored);
            if (c.sound && c.kind == Sound::Mono) {
                EXPECT_TRUE(p.sound.bytes == kbtest::reference_decode(stored, c.kind, ref))
                    << c.name << " buffer " << size;
            }
            if (c.video) {
                EXPECT_TRUE(p.video_done) << c.name << " buffer " << size;
                EXPECT_EQ(int(p.frames.size()), g_frames_authored) << c.name << " buffer " << size;
            }
            if (c.sound) {
                EXPECT_TRUE(p.sound_done) << c.name << " buffer " << size;
                EXPECT_EQ(p.sound.bytes.size(), stored.size() * size_t(p.sound.out_per_in))
                    << c.name << " buffer " << size;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Below the safe size the stream may stop making progress, but every call
// returns: the host is never hung.
TEST(PumpPlaySweep, TooSmallBuffersNeverHangACall) {
    Case c = {"tiny", true, true, Sound::Mono, 6, 4, 3000, 900, 2000, 0, Host::OnTime, 1, 1600, 50};
    for (int size : {64, 2048, 2048 + 8192, 2048 + 8192 + 100, 12000, 16000}) {
        c.buffer = size;
        std::vector<uint8_t> stored;
        Played p = play(c, &stored);
        EXPECT_GT(p.calls, 0);
        // Whatever was handed out came in order.
        for (size_t i = 0; i < p.frames.size(); ++i) EXPECT_EQ(p.frames[i], uint32_t(i)) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PumpPlay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
