// Hosts that feed sound without a video channel, or hand the pump a sound
// channel it was never started with: the sound must go on in the first case
// and the channel must be left alone in the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "calls/fake_decoder.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_stream.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"

namespace {

constexpr int32_t kHalf = 400;
constexpr int32_t kStep = 50;

// What the host has heard: the halves in playing order.
struct Heard {
    std::vector<uint8_t> bytes;
    int callbacks = 0;
};
Heard* g_heard;

void KINOBEX_CALL keep_half(SoundHandle* h) {
    SoundChannel* c = h->channel;
    ASSERT_TRUE(c->decode_mode == 0 || c->decode_mode == 1);
    const uint8_t* half = c->half_buffer[c->decode_mode];
    g_heard->bytes.insert(g_heard->bytes.end(), half, half + c->half_size);
    g_heard->callbacks += 1;
}

int g_unasked;
void KINOBEX_CALL count_unasked(SoundHandle*) { ++g_unasked; }

struct Movie {
    std::string path;
    kbw::MovieLayout layout;
    std::vector<uint8_t> sound;  // every chunk's sound bytes in file order
};

Movie write_movie(const char* name, int chunks, int fpc, int frame_bytes, int sound_bytes) {
    kbtest::SimpleMovie m;
    m.chunks = chunks;
    m.frames = fpc;
    m.frame_bytes = frame_bytes;
    m.sound_bytes = sound_bytes;
    std::vector<kbw::Chunk> content = kbtest::simple_chunks(m);
    kbw::MovieSpec spec;
    spec.frames_per_chunk = fpc;
    Movie out;
    out.path = kbtest::temp_path(name);
    EXPECT_TRUE(kbw::write_movie(out.path, spec, content, &out.layout));
    for (const kbw::Chunk& c : content) out.sound.insert(out.sound.end(), c.sound.begin(), c.sound.end());
    return out;
}

// The small movie of the tests below (four chunks of two frames), written
// and opened with a buffer that holds all of it; the decoder's record is
// cleared.
int32_t open_small_movie(const char* name, Movie* movie, MovieStream** s) {
    *movie = write_movie(name, 4, 2, 300, 1000);
    fake::reset();
    return Streamer_InitMovie(s, nullptr, 0, movie->path.c_str(), int32_t(kbw::whole_movie_buffer_size(movie->layout)));
}

// ---- Sound fed without a video channel -------------------------------------

struct NoVideoCase {
    const char* name;
    bool whole_buffer;      // false: the smallest safe buffer, so the calls must read
    int frames_per_call;    // asked for in every call
    int video_calls;        // calls made with a video channel before it is shut down (0: never one)
};

void PrintTo(const NoVideoCase& c, std::ostream* os) { *os << c.name; }

class SoundWithoutVideo : public ::testing::TestWithParam<NoVideoCase> {};

// Every call that asks for frames but has no video channel to give them
// still takes one sound step (and one read pass): the raw sound the host
// hears is the movie's, to its end, and no requested half waits a call.
TEST_P(SoundWithoutVideo, EveryCallTakesOneSoundStep) {
    const NoVideoCase& c = GetParam();
    const Movie movie = write_movie("novideo.kbx", 6, 3, 500, 1000);
    const int64_t size =
        c.whole_buffer ? kbw::whole_movie_buffer_size(movie.layout) : kbw::min_safe_buffer_size(movie.layout);
    fake::reset();
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, movie.path.c_str(), int32_t(size)), 0);
    VideoHandle* video = nullptr;
    if (c.video_calls > 0) {
        ASSERT_EQ(Streamer_InitVideo(&video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        Streamer_MapVideo(video, 0, 0);
    }
    SoundHandle* sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(keep_half, &sound, kHalf, 1, 1, kStep, 1), 0);
    std::vector<uint8_t> halves[2];
    kbtest::attach_halves(sound, halves, kHalf, 0xEE);
    Heard heard;
    g_heard = &heard;
    ASSERT_EQ(Streamer_InitStreaming(s, video, sound), 0);
    for (const auto& h : halves) heard.bytes.insert(heard.bytes.end(), h.begin(), h.end());

    bool ended = false;
    int next_half = 0, stalled = 0;
    for (int call = 0; call < 2000 && !ended; ++call) {
        if (video && call == c.video_calls) {
            Streamer_ShutDownVideo(video);
            video = nullptr;
        }
        if (Streamer_GetSoundDecodeMode(sound) == -1) {
            Streamer_SetSoundDecodeMode(sound, next_half);
            next_half ^= 1;
        }
        const int32_t chunk = s->sound_chunk, answered = heard.callbacks;
        const uint8_t* in = sound->channel->in_ptr;
        int32_t r = Streamer_Stream(s, video, sound, nullptr, c.frames_per_call, 0, 0, 0);
        ended = r == STREAMER_SOUND_ENDED;
        if (!video && !ended && chunk == s->sound_chunk && in == sound->channel->in_ptr && answered == heard.callbacks)
            ++stalled;
    }
    EXPECT_TRUE(ended) << "the sound never ended";
    EXPECT_EQ(stalled, 0) << "calls without a video channel that took no sound step";
    EXPECT_EQ(s->bytes_to_read, 0) << "the file was not read to its end";
    ASSERT_GE(heard.bytes.size(), movie.sound.size());
    EXPECT_TRUE(std::equal(movie.sound.begin(), movie.sound.end(), heard.bytes.begin())) << "the sound differs";
    EXPECT_TRUE(std::all_of(heard.bytes.begin() + int64_t(movie.sound.size()), heard.bytes.end(),
                            [](uint8_t b) { return b == 0; }))
        << "the halves after the sound ended are not silence";
    Streamer_ShutDownSound(sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(s);
}

const NoVideoCase kNoVideoCases[] = {
    {"NoVideoWholeBuffer", true, 1, 0},
    {"NoVideoSmallestBuffer", false, 1, 0},
    {"NoVideoManyFrames", false, 7, 0},
    {"VideoShutDownWholeBuffer", true, 1, 5},
    {"VideoShutDownSmallestBuffer", false, 2, 5},
};

INSTANTIATE_TEST_SUITE_P(Table, SoundWithoutVideo, ::testing::ValuesIn(kNoVideoCases),
                         [](const ::testing::TestParamInfo<NoVideoCase>& i) { return std::string(i.param.name); });

// ---- A sound channel the stream was never started with ---------------------

// A new channel's cursors point nowhere until the channel is started.
TEST(SoundChannelNotStarted, ComesWithoutCursors) {
    SoundHandle* sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(count_unasked, &sound, kHalf, 4, 0, kStep, 1), 0);
    EXPECT_EQ(sound->channel->in_ptr, nullptr);
    EXPECT_EQ(sound->channel->out_ptr, nullptr);
    Streamer_ShutDownSound(sound);
}

// The host shuts its sound channel down and makes a new one, which the
// allocator may place in the old channel's memory, and passes it to the
// pump without starting streaming again. The pump must not adopt it: no
// write into the halves the old channel used, no callback.
TEST(SoundChannelNotStarted, IsNotFedByThePump) {
    Movie movie;
    MovieStream* s = nullptr;
    ASSERT_EQ(open_small_movie("unstarted.kbx", &movie, &s), 0);
    Heard heard;
    g_heard = &heard;
    SoundHandle* old_sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(keep_half, &old_sound, kHalf, 1, 1, kStep, 1), 0);
    std::vector<uint8_t> old_halves[2];
    kbtest::attach_halves(old_sound, old_halves, kHalf);
    ASSERT_EQ(Streamer_InitStreaming(s, nullptr, old_sound), 0);
    Streamer_SetSoundDecodeMode(old_sound, 0);
    ASSERT_EQ(Streamer_Stream(s, nullptr, old_sound, nullptr, 0, 0, 0, 0), 0);
    Streamer_ShutDownSound(old_sound);
    // The old halves stay readable here only so that a write into them shows.
    for (auto& h : old_halves) std::fill(h.begin(), h.end(), uint8_t(0x77));

    g_unasked = 0;
    SoundHandle* sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(count_unasked, &sound, kHalf, 1, 1, kStep, 1), 0);
    for (int mode : {0, 1, 0}) {
        Streamer_SetSoundDecodeMode(sound, mode);
        for (int frames : {0, 1}) EXPECT_EQ(Streamer_Stream(s, nullptr, sound, nullptr, frames, 0, 0, 0), 0);
    }
    EXPECT_EQ(g_unasked, 0) << "the callback of a channel that was never started ran";
    for (const auto& h : old_halves)
        EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0x77; }))
            << "the pump wrote into halves of a released channel";

    // Once started, the same channel is fed.
    std::vector<uint8_t> halves[2];
    kbtest::attach_halves(sound, halves, kHalf);
    ASSERT_EQ(Streamer_InitStreaming(s, nullptr, sound), 0);
    EXPECT_TRUE(std::equal(halves[0].begin(), halves[0].end(), movie.sound.begin()));
    Streamer_SetSoundDecodeMode(sound, 0);
    for (int i = 0; i < 20 && g_unasked == 0; ++i) Streamer_Stream(s, nullptr, sound, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(g_unasked, 1);
    Streamer_ShutDownSound(sound);
    Streamer_ShutDownMovie(s);
}

// ---- Handles and counts the pump cannot use ---------------------------------

int frame_calls() {
    return int(std::count_if(fake::calls.begin(), fake::calls.end(), [](const fake::Call& c) { return c.name == "SC_Frame"; }));
}

// Channels that are missing, were never given a channel record, or whose
// cursor the host moved out of the buffer take no part: the call does
// nothing for them and no frame or half goes out. A negative frame count
// is no count.
TEST(PumpHandles, UnusableChannelsAndCountsTakeNoPart) {
    Movie movie;
    MovieStream* s = nullptr;
    ASSERT_EQ(open_small_movie("unusable.kbx", &movie, &s), 0);
    VideoHandle* video = nullptr;
    ASSERT_EQ(Streamer_InitVideo(&video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    g_unasked = 0;
    SoundHandle* sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(count_unasked, &sound, kHalf, 1, 1, kStep, 1), 0);
    std::vector<uint8_t> halves[2];
    kbtest::attach_halves(sound, halves, kHalf);
    VideoHandle no_video_channel{nullptr, 0};
    SoundHandle no_sound_channel{nullptr, 0};
    EXPECT_EQ(Streamer_GetSoundDecodeMode(&no_sound_channel), -1);

    uint8_t elsewhere[16] = {};
    struct Case {
        const char* what;
        VideoHandle* video;
        SoundHandle* sound;
        int32_t frames;
        bool move_sound_cursor;  // the host points the sound cursor outside the buffer
    } cases[] = {
        {"no stream handles at all", nullptr, nullptr, 1, false},
        {"handles without channel records", &no_video_channel, &no_sound_channel, 1, false},
        {"sound cursor outside the buffer", nullptr, sound, 1, true},
        {"negative frame count", video, sound, -1, false},
        {"most negative frame count", video, sound, INT32_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Streamer_InitStreaming(s, video, sound), 0);
        Streamer_SetSoundDecodeMode(sound, 0);
        const uint8_t* in = sound->channel->in_ptr;
        if (c.move_sound_cursor) sound->channel->in_ptr = elsewhere;
        fake::calls.clear();
        g_unasked = 0;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Streamer_Stream(s, c.video, c.sound, nullptr, c.frames, 0, 0, 0), 0);
        EXPECT_EQ(frame_calls(), 0);
        EXPECT_EQ(Movie_GetCurrentFrame(s), 0);
        if (c.move_sound_cursor) {
            EXPECT_EQ(g_unasked, 0) << "a channel whose cursor left the buffer was fed";
            EXPECT_EQ(sound->channel->in_ptr, elsewhere);
            sound->channel->in_ptr = in;
        }
    }
    // Started without channel records, the stream has no consumer.
    ASSERT_EQ(Streamer_InitStreaming(s, &no_video_channel, &no_sound_channel), 0);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(s), 999999);
    EXPECT_EQ(Movie_GetCurrentAudioChunk(s), 999999);

    // The same stream with usable channels: a count of one decodes one
    // frame, and a count past INT32_MAX from there plays to the end.
    ASSERT_EQ(Streamer_InitStreaming(s, video, sound), 0);
    fake::calls.clear();
    EXPECT_EQ(Streamer_Stream(s, video, nullptr, nullptr, 0, 0, 0, 0), 0);  // video alone, no count: reads only
    EXPECT_EQ(frame_calls(), 0);
    EXPECT_EQ(Streamer_Stream(s, video, nullptr, nullptr, 1, 0, 0, 0), 0);
    EXPECT_EQ(frame_calls(), 1);
    EXPECT_EQ(Streamer_Stream(s, video, nullptr, nullptr, INT32_MAX, 0, 0, 0), STREAMER_LAST_FRAME);
    EXPECT_EQ(frame_calls(), 4 * 2);

    Streamer_ShutDownSound(sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(s);
}

// Rewinding a stream that was never started does nothing; a sound handle
// without a channel record is left out of a rewind.
TEST(PumpHandles, ResetMovieBeforeStreamingAndWithoutChannelRecords) {
    Movie movie;
    MovieStream* s = nullptr;
    ASSERT_EQ(open_small_movie("reset-unstarted.kbx", &movie, &s), 0);
    VideoHandle* video = nullptr;
    ASSERT_EQ(Streamer_InitVideo(&video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Streamer_ResetMovie(s, video, nullptr), 0);
    EXPECT_EQ(Streamer_Stream(s, video, nullptr, nullptr, 1, 0, 0, 0), STREAMER_NO_FRAME_READY);
    EXPECT_EQ(frame_calls(), 0);

    ASSERT_EQ(Streamer_InitStreaming(s, video, nullptr), 0);
    ASSERT_EQ(Streamer_Stream(s, video, nullptr, nullptr, 3, 0, 0, 0), 0);
    ASSERT_EQ(Movie_GetCurrentFrame(s), 3);
    SoundHandle no_sound_channel{nullptr, 0};
    EXPECT_EQ(Streamer_ResetMovie(s, video, &no_sound_channel), 0);
    EXPECT_EQ(Movie_GetCurrentFrame(s), 0);
    fake::calls.clear();
    EXPECT_EQ(Streamer_Stream(s, video, &no_sound_channel, nullptr, 1, 0, 0, 0), 0);
    EXPECT_EQ(frame_calls(), 1);
    EXPECT_EQ(Movie_GetCurrentFrame(s), 1);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(s);
}

// A call that leaves out the video while its cursor lies behind the sound's:
// the reads that follow the sound would overwrite the frames the video has
// still to hand out, so the video is left out from then on (as a rewind
// leaves out a channel it is not given) rather than handed stale bytes.
TEST(PumpHandles, AVideoLeftBehindByACallWithoutItIsLeftOut) {
    Movie movie;
    MovieStream* s = nullptr;
    ASSERT_EQ(open_small_movie("left_behind.kbx", &movie, &s), 0);
    VideoHandle* video = nullptr;
    ASSERT_EQ(Streamer_InitVideo(&video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    Streamer_MapVideo(video, 0, 0);
    SoundHandle* sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(count_unasked, &sound, kHalf, 1, 1, kStep, 1), 0);
    std::vector<uint8_t> halves[2];
    kbtest::attach_halves(sound, halves, kHalf);
    ASSERT_EQ(Streamer_InitStreaming(s, video, sound), 0);
    ASSERT_EQ(Streamer_Stream(s, video, sound, nullptr, 1, 0, 0, 0), STREAMER_OK);
    ASSERT_LE(Movie_GetCurrentVideoChunk(s), Movie_GetCurrentAudioChunk(s));  // the video is behind
    EXPECT_EQ(Streamer_Stream(s, nullptr, sound, nullptr, 1, 0, 0, 0), STREAMER_OK);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(s), 999999);
    const int32_t frame = Movie_GetCurrentFrame(s);
    fake::reset();
    EXPECT_EQ(Streamer_Stream(s, video, sound, nullptr, 1, 0, 0, 0), STREAMER_OK);
    EXPECT_EQ(Movie_GetCurrentFrame(s), frame);
    EXPECT_TRUE(fake::calls.empty()) << "a frame of the video left out went to the decoder";
    Streamer_ShutDownSound(sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(s);
}

// ---- Handles shut down twice --------------------------------------------------

// A stream shut down already, or an address that never was one, is refused
// unread: its ticket is gone from the list, and the record is not looked at
// (the sanitizer build would name the read).
TEST(ShutDownTwice, AStreamIsRefusedUnread) {
    Movie movie;
    MovieStream* s = nullptr;
    ASSERT_EQ(open_small_movie("twice.kbx", &movie, &s), 0);
    MovieStream* other = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&other, nullptr, 0, movie.path.c_str(), 1 << 16), 0);
    EXPECT_EQ(Streamer_ShutDownMovie(s), STREAMER_OK);
    EXPECT_EQ(Streamer_ShutDownMovie(s), STREAMER_NULL_HANDLE);
    int not_a_stream = 0;
    EXPECT_EQ(Streamer_ShutDownMovie(reinterpret_cast<MovieStream*>(&not_a_stream)), STREAMER_NULL_HANDLE);
    // The other stream is untouched and still plays.
    ASSERT_EQ(Streamer_InitStreaming(other, nullptr, nullptr), 0);
    EXPECT_GT(Movie_GetFramesInBuffer(other), 0);
    EXPECT_EQ(Streamer_ShutDownMovie(other), STREAMER_OK);
}

// A channel or an overlay shut down twice: a build that checks the rules
// stops at the second call, naming it, before it reads the freed record.
TEST(ShutDownTwice, AChannelOrAnOverlayAbortsNamingTheCallInCheckedBuilds) {
#ifndef KINOBEX_CHECK_INVARIANTS
    GTEST_SKIP() << "this build does not check the library's rules";
#else
    SoundHandle* sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(count_unasked, &sound, kHalf, 1, 1, kStep, 1), 0);
    EXPECT_EQ(Streamer_ShutDownSound(sound), STREAMER_OK);
    EXPECT_DEATH(Streamer_ShutDownSound(sound), "^kinobex: Streamer_ShutDownSound was given a handle that is not live");
    VideoHandle* video = nullptr;
    ASSERT_EQ(Streamer_InitVideo(&video, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Streamer_ShutDownVideo(video), STREAMER_OK);
    EXPECT_DEATH(Streamer_ShutDownVideo(video), "^kinobex: Streamer_ShutDownVideo was given a handle that is not live");
    AlphaOverlay* overlay = Alpha_CreateEffects(0, 0);
    ASSERT_NE(overlay, nullptr);
    Alpha_FreeEffects(overlay);
    EXPECT_DEATH(Alpha_FreeEffects(overlay), "^kinobex: Alpha_FreeEffects was given a handle that is not live");
#endif
}

}  // namespace
