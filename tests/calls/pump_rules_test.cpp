// The pump's rules one at a time, the rewind, and the call sequences a host
// may get wrong: each with the decoder reporting the frames it is handed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calls/fake_decoder.h"
#include "kinobex.h"
#include "movie/movie_stream.h"
#include "stream/stream_buffer.h"
#include "support/host_loop.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"

namespace {

std::vector<uint32_t> g_tags;
void record_tag(const uint8_t* data) { g_tags.push_back(kbtest::frame_tag(data)); }
// One movie with a video channel and, if asked, a sound channel.
struct Player : kbtest::MovieHost {
    Player(const kbtest::SimpleMovie& m, int64_t buffer, bool with_video = true, bool with_sound = false)
        : MovieHost(setup(m, buffer, with_video, with_sound)) {
        EXPECT_EQ(status, 0);
    }
    // Writes the movie; buffer 0: the smallest safe one, -1: the whole movie's.
    static kbtest::HostSetup setup(const kbtest::SimpleMovie& m, int64_t buffer, bool with_video, bool with_sound) {
        kbw::MovieSpec spec;
        spec.frames_per_chunk = m.frames;
        kbtest::HostSetup s;
        s.path = kbtest::temp_path("rules.kbx");
        kbw::MovieLayout layout;
        EXPECT_TRUE(kbw::write_movie(s.path, spec, kbtest::simple_chunks(m), &layout));
        if (buffer == 0) buffer = kbw::min_safe_buffer_size(layout);
        if (buffer < 0) buffer = kbw::whole_movie_buffer_size(layout);
        s.buffer_size = int32_t(buffer);
        s.video = with_video;
        s.width = s.height = 8;
        s.sound = with_sound;
        s.sound_args = {400, 4, 0, 50, 1};
        fake::reset();
        fake::on_frame = record_tag;
        g_tags.clear();
        return s;
    }
    int32_t stream(int frames) { return Streamer_Stream(movie, video, sound, nullptr, frames, 0, 0, 0); }
    // Calls until the last frame is out (or the calls run out); returns the
    // calls made, -1 when the last frame never came. The host asks for halves
    // alternately until the sound ends.
    int play_to_end(int limit = 10000) {
        kbtest::HostTiming t;
        t.max_calls = limit;
        t.until_last_frame = true;
        const kbtest::HostRun run = play(t);
        return run.video_ended ? run.calls() : -1;
    }
};

std::vector<uint32_t> iota_tags(int n, uint32_t from = 0) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(from + uint32_t(i));
    return v;
}

kbtest::SimpleMovie movie(int chunks, int fpc, int frame_bytes = 200, int sound = 100) {
    kbtest::SimpleMovie m;
    m.chunks = chunks;
    m.frames = fpc;
    m.frame_bytes = frame_bytes;
    m.sound_bytes = sound;
    return m;
}

TEST(PumpRules, OneFramePerCallStartingInTheVideoState) {
    Player p(movie(3, 4), -1, true, true);
    Streamer_InitStreaming(p.movie, p.video, p.sound);
    EXPECT_EQ(p.movie->pump_state, kStateVideo);
    EXPECT_EQ(p.stream(1), 0);
    EXPECT_EQ(g_tags, iota_tags(1));
    EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 1);
    EXPECT_EQ(p.movie->pump_state, kStateSound);  // the sound and read states did not run in that call
}

TEST(PumpRules, ZeroFramesRunsOneSoundStepAndOneReadPass) {
    Player p(movie(3, 4), -1, true, true);
    Streamer_InitStreaming(p.movie, p.video, p.sound);
    Streamer_SetSoundDecodeMode(p.sound, 0);
    EXPECT_EQ(p.stream(0), 0);
    EXPECT_TRUE(g_tags.empty());
    EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 0);
    EXPECT_EQ(p.movie->pump_state, kStateRead);
}

TEST(PumpRules, SkippedFramesAreCountedButNotDecoded) {
    kbtest::SimpleMovie m = movie(2, 3);
    kbw::MovieSpec spec;
    spec.frames_per_chunk = 3;
    std::vector<kbw::Chunk> chunks = kbtest::simple_chunks(m);
    chunks[0].frames[1].flags = 0x8;  // none of the decode bits
    std::string path = kbtest::temp_path("skip.kbx");
    ASSERT_TRUE(kbw::write_movie(path, spec, chunks));
    fake::reset();
    fake::on_frame = record_tag;
    g_tags.clear();
    MovieStream* s;
    VideoHandle* v;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16), 0);
    Streamer_InitVideo(&v, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_InitStreaming(s, v, nullptr);
    kbtest::HostTiming t;
    t.max_calls = 20;
    EXPECT_TRUE(kbtest::drive_host(s, v, nullptr, nullptr, t).video_ended);
    EXPECT_EQ(g_tags, (std::vector<uint32_t>{0, 2, 3, 4, 5}));
    EXPECT_EQ(Movie_GetCurrentFrame(s), 6);
    Streamer_ShutDownVideo(v);
    Streamer_ShutDownMovie(s);
}

TEST(PumpRules, LastFrameReturns32AndSoDoesEveryLaterCall) {
    Player p(movie(2, 3), -1);
    Streamer_InitStreaming(p.movie, p.video, nullptr);
    EXPECT_EQ(p.stream(5), 0);
    EXPECT_EQ(p.stream(1), STREAMER_LAST_FRAME);  // frame 5, the last
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.stream(1), STREAMER_LAST_FRAME);
    EXPECT_EQ(g_tags, iota_tags(6));
}

TEST(PumpRules, ShortLastChunkEndsTheVideoAndHandsOutNothingPastIt) {
    // The last chunk's video part ends after one of its four frames: its
    // sound bytes must never be handed out as frames.
    kbtest::SimpleMovie m = movie(3, 4);
    m.short_every = 3;
    m.short_frames = 1;
    Player p(m, -1, true, true);
    Streamer_InitStreaming(p.movie, p.video, p.sound);
    EXPECT_GT(p.play_to_end(), 0);
    EXPECT_EQ(g_tags, iota_tags(9));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.stream(2), STREAMER_LAST_FRAME);
    EXPECT_EQ(g_tags.size(), 9u);
}

TEST(PumpRules, ReserveHoldsTheLastReadyFrameWhileReadsGoOn) {
    // Frames larger than a block: each read brings at most one more frame,
    // so the last ready frame is often the one held back.
    Player p(movie(4, 4, 12000, 100), 0);
    Streamer_InitStreaming(p.movie, p.video, nullptr);
    int held = 0;
    for (int i = 0; i < 2000; ++i) {
        int before = p.movie->current_frame;
        int32_t r = p.stream(1);
        if (r == STREAMER_LAST_FRAME) break;
        if (r == STREAMER_NO_FRAME_READY && p.movie->current_frame == p.movie->frames_ready - 1) ++held;
        if (r == 0) {
            // The frame just handed out was not the last ready one, unless
            // every frame was ready or the reads were held up.
            EXPECT_TRUE(before < p.movie->frames_ready - 1 || p.movie->frames_ready > p.movie->last_frame ||
                        p.movie->read_blocked)
                << "frame " << before;
        }
    }
    EXPECT_GT(held, 0);
    EXPECT_EQ(g_tags, iota_tags(16));
}

TEST(PumpRules, NoChannelsOrNoVideo) {
    Player p(movie(3, 2), -1, false, true);
    Streamer_InitStreaming(p.movie, nullptr, p.sound);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(p.movie), 999999);
    // Neither channel: nothing to feed, the call ends at once.
    EXPECT_EQ(Streamer_Stream(p.movie, nullptr, nullptr, nullptr, 5, 0, 0, 0), 0);
    // Frames asked for without a video channel: one sound step, one read.
    Streamer_SetSoundDecodeMode(p.sound, 0);
    const uint8_t* in = p.sound->channel->in_ptr;
    EXPECT_EQ(p.stream(7), 0);
    EXPECT_EQ(p.sound->channel->in_ptr - in, 50);  // one step of decode_bytes_max
    EXPECT_EQ(p.movie->pump_state, kStateRead);
    EXPECT_TRUE(g_tags.empty());
}

TEST(PumpRules, VideoOnlyReportsNoSoundChunk) {
    Player p(movie(2, 2), -1);
    Streamer_InitStreaming(p.movie, p.video, nullptr);
    EXPECT_EQ(Movie_GetCurrentAudioChunk(p.movie), 999999);
    EXPECT_GT(p.play_to_end(), 0);
    EXPECT_EQ(g_tags, iota_tags(4));
}

TEST(PumpRules, CallsInAWrongOrder) {
    Player p(movie(3, 2), -1, true, true);
    // Before Streamer_InitStreaming nothing has been read.
    EXPECT_EQ(p.stream(1), STREAMER_NO_FRAME_READY);
    EXPECT_TRUE(g_tags.empty());
    Streamer_InitStreaming(p.movie, p.video, p.sound);
    EXPECT_EQ(p.stream(1), 0);
    // The sound channel is shut down between calls and no longer passed.
    Streamer_ShutDownSound(p.sound);
    p.sound = nullptr;
    EXPECT_EQ(p.stream(2), 0);
    // A channel the stream was not started with is not trusted.
    VideoHandle* other;
    Streamer_InitVideo(&other, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Streamer_Stream(p.movie, other, nullptr, nullptr, 1, 0, 0, 0), 0);
    Streamer_ShutDownVideo(other);
    EXPECT_EQ(g_tags, iota_tags(3));
}

TEST(PumpRules, StreamingStartedTwiceStartsAfresh) {
    // Also with a small buffer, where the second start must not wait for a
    // read that never comes.
    for (int64_t buffer : {int64_t(-1), int64_t(0)}) {
        Player p(movie(8, 3, 2000, 500), buffer, true, true);
        Streamer_InitStreaming(p.movie, p.video, p.sound);
        for (int i = 0; i < 7; ++i) p.stream(1);
        Streamer_InitStreaming(p.movie, p.video, p.sound);
        EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 0);
        g_tags.clear();
        EXPECT_GT(p.play_to_end(), 0) << buffer;
        EXPECT_EQ(g_tags, iota_tags(24)) << buffer;
    }
}

TEST(PumpRules, RewindReplaysAMovieHeldInTheBuffer) {
    Player p(movie(4, 3), -1, true, true);
    Streamer_InitStreaming(p.movie, p.video, p.sound);
    const int ready = p.movie->frames_ready;
    ASSERT_GT(p.play_to_end(), 0);
    std::vector<uint32_t> first = g_tags;
    std::vector<uint8_t> half0 = p.halves[0];
    EXPECT_EQ(Streamer_ResetMovie(p.movie, p.video, p.sound), 0);
    EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 0);
    EXPECT_EQ(Movie_GetFramesInBuffer(p.movie), ready);
    EXPECT_EQ(p.movie->ticket->read_state, kTicketRequested);  // nothing more is read
    EXPECT_EQ(p.movie->pump_state, kStateVideo);
    EXPECT_EQ(Streamer_GetSoundDecodeMode(p.sound), -1);
    // A second rewind right away gives the same state.
    MovieStream before = *p.movie;
    EXPECT_EQ(Streamer_ResetMovie(p.movie, p.video, p.sound), 0);
    EXPECT_EQ(p.movie->current_frame, before.current_frame);
    EXPECT_EQ(p.movie->sound_chunk, before.sound_chunk);
    EXPECT_EQ(p.movie->sound_left, before.sound_left);
    EXPECT_EQ(p.movie->video_pos, before.video_pos);
    g_tags.clear();
    ASSERT_GT(p.play_to_end(), 0);
    EXPECT_EQ(g_tags, first);
}

TEST(PumpRules, RewindWithoutChannelsReportsNoChunks) {
    Player p(movie(2, 2), -1, true, false);
    Streamer_InitStreaming(p.movie, p.video, nullptr);
    Streamer_ResetMovie(p.movie, nullptr, nullptr);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(p.movie), 999999);
    EXPECT_EQ(Movie_GetCurrentAudioChunk(p.movie), 999999);
}

TEST(PumpRules, RewindAfterTheStartWasOverwrittenReadsTheMovieAgain) {
    // A small buffer has moved and overwritten the first chunks: the rewind
    // reads them again instead of walking stale frame records.
    for (int played : {5, 40}) {
        Player p(movie(10, 4, 2000, 400), 0, true, true);
        Streamer_InitStreaming(p.movie, p.video, p.sound);
        for (int i = 0; i < played; ++i) {
            if (Streamer_GetSoundDecodeMode(p.sound) == -1) Streamer_SetSoundDecodeMode(p.sound, i & 1);
            p.stream(1);
        }
        ASSERT_TRUE(p.movie->compactions > 0 || p.movie->scan_chunk <= p.movie->header.last_chunk);
        Streamer_ResetMovie(p.movie, p.video, p.sound);
        EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 0);
        g_tags.clear();
        EXPECT_GT(p.play_to_end(), 0) << played;
        EXPECT_EQ(g_tags, iota_tags(40)) << played;
        // And streaming can be started again after the rewind.
        Streamer_InitStreaming(p.movie, p.video, p.sound);
        g_tags.clear();
        EXPECT_GT(p.play_to_end(), 0);
        EXPECT_EQ(g_tags, iota_tags(40));
    }
}

TEST(PumpRules, StreamingAfterARewindOfAWholeMovieDoesNotWait) {
    Player p(movie(3, 2), -1);
    Streamer_InitStreaming(p.movie, p.video, nullptr);
    Streamer_ResetMovie(p.movie, p.video, nullptr);
    Streamer_InitStreaming(p.movie, p.video, nullptr);
    EXPECT_EQ(p.movie->ticket->read_state, kTicketIdle);
    EXPECT_GT(p.play_to_end(), 0);
    EXPECT_EQ(g_tags, iota_tags(6));
}

TEST(PumpRules, SyncAdjustChangesNothingThatIsHandedOut) {
    Player a(movie(3, 3), 0, true, false);
    Streamer_InitStreaming(a.movie, a.video, nullptr);
    Movie_SetSyncAdjust(a.movie, -3);
    Movie_SetFrameRate(a.movie, 1.0f);
    ASSERT_GT(a.play_to_end(), 0);
    EXPECT_EQ(g_tags, iota_tags(9));
    EXPECT_EQ(Movie_GetSyncAdjust(a.movie), -3);
}

TEST(PumpRules, PrimingGivesTheWrapFieldsDefinedValues) {
    Player p(movie(6, 4, 1500, 300), 2048 + 8192 + 1);
    Streamer_InitStreaming(p.movie, p.video, nullptr);
    EXPECT_EQ(p.movie->video_wrap_at, p.movie->buffer_end);
    EXPECT_EQ(p.movie->sound_wrap_at, p.movie->buffer_end);
    EXPECT_EQ(p.movie->wrap_chunk_ptr, 0);
    EXPECT_EQ(p.movie->wrap_sound_ptr, 0);
}

TEST(PumpRules, PartialChunkCountsOnlyFramesOfItsVideoPart) {
    // Chunk 1 holds two of its four frames; its sound bytes, read as frame
    // records, would claim more ready frames.
    kbtest::SimpleMovie m = movie(3, 4, 300, 4000);
    m.short_every = 2;
    m.short_frames = 2;
    kbw::MovieSpec spec;
    spec.frames_per_chunk = 4;
    std::vector<kbw::Chunk> chunks = kbtest::simple_chunks(m);
    // Sound that looks like small frame records.
    for (size_t i = 0; i + 8 <= chunks[1].sound.size(); i += 8) {
        uint32_t words[2] = {4, 8};
        std::memcpy(&chunks[1].sound[i], words, 8);
    }
    kbw::MovieLayout lay;
    std::string path = kbtest::temp_path("partial.kbx");
    ASSERT_TRUE(kbw::write_movie(path, spec, chunks, &lay));
    MovieStream* s;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16), 0);
    Streamer_InitStreaming(s, nullptr, nullptr);
    // Rescan with the data cut in the middle of chunk 1's sound.
    const int64_t origin = lay.chunks[0].offset;
    s->scan_chunk = 0;
    s->scan_chunk_ptr = 0;
    s->bytes_to_read = 1;
    MovieStream_Scan(s, lay.chunks[1].offset - origin + lay.chunks[1].video_size + 2000);
    EXPECT_EQ(s->scan_chunk, 1);
    EXPECT_EQ(s->frames_ready, 4 + 2);  // chunk 0, then chunk 1's two frames, no more
    Streamer_ShutDownMovie(s);
}

TEST(PumpRules, CatalogueThatPromisesMoreThanTheFileEndsThePlay) {
    // Chunk 2 is said to start at 2^31 - 1: chunk 1 can never be complete.
    // Once the file is read to its end the video ends (32) after what was
    // ready, and the sound ends (33), instead of waiting for ever.
    kbtest::SimpleMovie m = movie(3, 4, 300, 200);
    kbw::MovieSpec spec;
    spec.frames_per_chunk = 4;
    kbw::MovieLayout lay;
    std::vector<uint8_t> bytes = kbw::build_movie(spec, kbtest::simple_chunks(m), &lay);
    std::string cat;
    for (int k = 0; k < 3; ++k) {
        const kbw::ChunkLayout& c = lay.chunks[size_t(k)];
        cat += std::to_string(k == 2 ? 2147483647 : c.offset) + "," + std::to_string(c.video_size) + ";" +
               std::to_string(c.sound_size) + "\n";
    }
    bytes.resize(size_t(lay.catalogue_offset));
    bytes.insert(bytes.end(), cat.begin(), cat.end());
    kbtest::HostSetup setup;
    setup.path = kbtest::temp_path("promises.kbx");
    ASSERT_TRUE(kbtest::write_bytes(setup.path, bytes));
    setup.buffer_size = 1 << 16;
    setup.width = setup.height = 8;
    setup.sound_args = {400, 4, 0, 50, 1};
    fake::reset();
    fake::on_frame = record_tag;
    g_tags.clear();
    kbtest::MovieHost host(setup);
    ASSERT_EQ(host.status, 0);
    host.start();
    kbtest::HostTiming t;
    t.max_calls = 200;
    const kbtest::HostRun run = host.play(t);
    EXPECT_TRUE(run.video_ended);
    EXPECT_TRUE(run.sound_ended);
    // Chunk 0 whole, then the frames of chunk 1 that lie in the file: all
    // four of them, since the file holds chunk 2's bytes after them.
    EXPECT_EQ(g_tags, iota_tags(8));
}

}  // namespace
