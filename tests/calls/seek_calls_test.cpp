// The seek's calls into the decoder: every frame between the stream's place
// and the target goes to the frame decode call, in order, with the frame
// words of the last Streamer_Stream call and no overlay map; and the
// seek's results at the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calls/fake_decoder.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/key_note.h"
#include "support/host_loop.h"
#include "support/movie_fixture.h"
#include "tools/authoring/movie_writer.h"

namespace {

constexpr int kChunks = 6;
constexpr int kFrames = 3;  // per chunk
constexpr int32_t kTotal = kChunks * kFrames;

std::vector<uint32_t> g_decoded;  // tags of the frames the decoder was handed
void on_frame(const uint8_t* data) { g_decoded.push_back(kbtest::frame_tag(data)); }
void KINOBEX_CALL ignore_half(SoundHandle*) {}

std::vector<uint32_t> tags(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t t = from; t < to; ++t) out.push_back(t);
    return out;
}

// The tests' movie: kChunks chunks of kFrames tagged frames and 90 sound bytes.
std::vector<kbw::Chunk> movie_chunks(kbw::MovieSpec* spec) {
    kbtest::SimpleMovie m;
    m.chunks = kChunks;
    m.frames = kFrames;
    m.sound_bytes = 90;
    spec->frames_per_chunk = kFrames;
    return kbtest::simple_chunks(m);
}

class SeekCalls : public ::testing::Test {
protected:
    void SetUp() override {
        kbw::MovieSpec spec;
        path_ = kbtest::temp_path("seek_calls.kbx");
        ASSERT_TRUE(kbw::write_movie(path_, spec, movie_chunks(&spec), &layout_));
        buffer_size_ = int32_t(kbw::min_safe_buffer_size(layout_));
        fake::reset();
        fake::on_frame = on_frame;
        g_decoded.clear();
        ASSERT_EQ(Streamer_InitMovie(&movie_, nullptr, 0, path_.c_str(), buffer_size_), STREAMER_OK);
        ASSERT_EQ(Streamer_InitVideo(&video_, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), STREAMER_OK);
        ASSERT_EQ(Streamer_InitSound(ignore_half, &sound_, 64, 4, 0, 16, 1), STREAMER_OK);
        sound_->channel->half_buffer[0] = halves_[0];
        sound_->channel->half_buffer[1] = halves_[1];
    }
    void TearDown() override {
        Streamer_ShutDownSound(sound_);
        Streamer_ShutDownVideo(video_);
        Streamer_ShutDownMovie(movie_);
        fake::reset();
    }

    // The frame calls recorded since the last clear.
    std::vector<fake::Call> frame_calls() const {
        std::vector<fake::Call> out;
        for (const fake::Call& c : fake::calls)
            if (c.name == "SC_Frame") out.push_back(c);
        return out;
    }

    struct Step {
        int32_t target;
        uint32_t first_decoded;  // frames first_decoded .. target - 1 go through the decoder
    };

    // Seeks to each step's target, one frame handed out after each: the
    // frames between went to the decoder with the last call's words (the
    // ones given here) and no overlay map, and the next frame is the target.
    void seek_steps(const std::vector<Step>& steps, const std::vector<StreamerWord>& words) {
        for (const Step& step : steps) {
            const std::string at = "seek to " + std::to_string(step.target);
            g_decoded.clear();
            fake::calls.clear();
            ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, step.target), STREAMER_OK) << at;
            EXPECT_EQ(g_decoded, tags(step.first_decoded, uint32_t(step.target))) << at;
            for (const fake::Call& c : frame_calls()) {
                EXPECT_EQ(c.args[1], words[0]) << at;  // frame_param_1
                EXPECT_EQ(c.args[4], 0) << at;         // no overlay map
                EXPECT_EQ(c.args[5], words[1]) << at;
                EXPECT_EQ(c.args[6], words[2]) << at;
            }
            EXPECT_EQ(Movie_GetCurrentFrame(movie_), step.target) << at;
            g_decoded.clear();
            Streamer_Stream(movie_, video_, sound_, nullptr, 1, words[0], words[1], words[2]);
            EXPECT_EQ(g_decoded, tags(uint32_t(step.target), uint32_t(step.target) + 1)) << at;
        }
    }

    std::string path_;
    kbw::MovieLayout layout_;
    int32_t buffer_size_ = 0;
    MovieStream* movie_ = nullptr;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    uint8_t halves_[2][64];
};


TEST_F(SeekCalls, EveryFrameBetweenGoesToTheDecoderWithTheLastFrameWords) {
    Streamer_InitStreaming(movie_, video_, sound_);
    ASSERT_EQ(Streamer_Stream(movie_, video_, sound_, nullptr, 1, 0x5000, 0x61, 0x72), STREAMER_OK);
    ASSERT_EQ(Streamer_Stream(movie_, video_, sound_, nullptr, 1, 0x5100, 0x62, 0x73), STREAMER_OK);
    ASSERT_EQ(g_decoded, tags(0, 2));

    // Each seek is followed by one frame. Forward across chunks; back (from
    // frame 0 again); to a chunk start; inside the same chunk; to the last frame.
    seek_steps({{10, 2}, {4, 0}, {9, 5}, {11, 10}, {kTotal - 1, 12}, {0, 0}}, {0x5100, 0x62, 0x73});
}

// In a movie that marks its key frames only the frames from the last key
// frame before the target go to the decoder; a seek forward whose key frame
// the stream has passed goes on from where it stands.
TEST_F(SeekCalls, AMarkedMovieDecodesFromTheKeyFrameBeforeTheTarget) {
    kbw::MovieSpec spec;
    std::vector<kbw::Chunk> chunks = movie_chunks(&spec);
    kbtest::mark_key_frames(spec, chunks, {0, 7, 12}, kNoteMono);  // 7 inside chunk 2, 12 starts chunk 4
    const std::string path = kbtest::temp_path("seek_calls_keys.kbx");
    kbw::MovieLayout layout;
    ASSERT_TRUE(kbw::write_movie(path, spec, chunks, &layout));
    Streamer_ShutDownMovie(movie_);
    ASSERT_EQ(Streamer_InitMovie(&movie_, nullptr, 0, path.c_str(), int32_t(kbw::min_safe_buffer_size(layout))),
              STREAMER_OK);
    Streamer_InitStreaming(movie_, video_, sound_);

    // Each seek is followed by one frame. Forward past a key frame; back
    // before the first key frame but 0; forward again, the key frame ahead;
    // forward, the key frame passed; far forward; back to the start.
    seek_steps({{10, 7}, {4, 0}, {9, 7}, {11, 10}, {kTotal - 1, 12}, {0, 0}}, {0, 0, 0});
}

TEST_F(SeekCalls, TheSoundPlaceAndItsRefusals) {
    int64_t place = -7;
    EXPECT_EQ(Streamer_GetSoundPlace(movie_, sound_, &place), STREAMER_NO_FRAME_READY);  // before streaming
    Streamer_InitStreaming(movie_, video_, sound_);
    EXPECT_EQ(Streamer_GetSoundPlace(nullptr, sound_, &place), STREAMER_NULL_HANDLE);
    EXPECT_EQ(Streamer_GetSoundPlace(movie_, nullptr, &place), STREAMER_NULL_HANDLE);
    EXPECT_EQ(Streamer_GetSoundPlace(movie_, sound_, nullptr), STREAMER_NULL_HANDLE);
    EXPECT_EQ(place, -7);
    ASSERT_EQ(Streamer_GetSoundPlace(movie_, sound_, &place), STREAMER_OK);
    EXPECT_EQ(place, 0);
    // Frame 4 is frame 1 of chunk 1: a third of chunk 1's 90 bytes after chunk 0's, 4 output bytes each.
    ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, 4), STREAMER_OK);
    ASSERT_EQ(Streamer_GetSoundPlace(movie_, sound_, &place), STREAMER_OK);
    EXPECT_EQ(place, (90 + 30) * 4);
    // A channel the stream was not started with.
    Streamer_InitStreaming(movie_, video_, nullptr);
    place = -7;
    EXPECT_EQ(Streamer_GetSoundPlace(movie_, sound_, &place), STREAMER_BAD_ARGUMENT);
    EXPECT_EQ(place, -7);
}

TEST_F(SeekCalls, WithoutAStreamCallTheFrameWordsAreNone) {
    Streamer_InitStreaming(movie_, video_, sound_);
    ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, 5), STREAMER_OK);
    ASSERT_EQ(frame_calls().size(), 5u);
    for (const fake::Call& c : frame_calls()) {
        EXPECT_EQ(c.args[1], 0);  // the stand-in decoders then write the work buffer only
        EXPECT_EQ(c.args[5], 0);
        EXPECT_EQ(c.args[6], 0);
    }
}

TEST_F(SeekCalls, ResultsAtTheEdges) {
    struct Edge {
        const char* what;
        bool stream;
        bool started;
        int32_t frame;
        StreamerStatus result;
    };
    const Edge edges[] = {
        {"before streaming", true, false, 0, STREAMER_NO_FRAME_READY},
        {"no stream", false, true, 0, STREAMER_NULL_HANDLE},
        {"negative frame", true, true, -1, STREAMER_BAD_ARGUMENT},
        {"one past the last frame", true, true, kTotal, STREAMER_LAST_FRAME},
        {"far past the end", true, true, INT32_MAX, STREAMER_LAST_FRAME},
        {"the last frame", true, true, kTotal - 1, STREAMER_OK},
    };
    for (const Edge& e : edges) {
        if (e.started) Streamer_InitStreaming(movie_, video_, sound_);
        g_decoded.clear();
        EXPECT_EQ(Streamer_SeekToFrame(e.stream ? movie_ : nullptr, video_, sound_, e.frame), e.result) << e.what;
        if (e.result != STREAMER_OK) {
            EXPECT_TRUE(g_decoded.empty()) << e.what << ": a refused seek decoded frames";
            if (e.started) {
                EXPECT_EQ(Movie_GetCurrentFrame(movie_), 0) << e.what << ": a refused seek moved";
            }
        }
    }
    // After the last frame the stream ends as after a play.
    EXPECT_EQ(Streamer_Stream(movie_, video_, sound_, nullptr, 1, 0, 0, 0), STREAMER_LAST_FRAME);
    EXPECT_EQ(g_decoded.back(), uint32_t(kTotal - 1));
}

TEST_F(SeekCalls, AfterTheEndASeekBackPlaysAgain) {
    Streamer_InitStreaming(movie_, video_, sound_);
    kbtest::HostTiming t;
    t.max_calls = 1000;
    t.until_last_frame = true;
    const kbtest::HostRun run = kbtest::drive_host(movie_, video_, sound_, nullptr, t);
    ASSERT_TRUE(run.video_ended);
    ASSERT_EQ(run.results.back(), STREAMER_LAST_FRAME);
    ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, 7), STREAMER_OK);
    g_decoded.clear();
    EXPECT_EQ(Streamer_Stream(movie_, video_, sound_, nullptr, 1, 0, 0, 0), STREAMER_OK);
    EXPECT_EQ(g_decoded, tags(7, 8));
}

TEST_F(SeekCalls, VideoOnlyAndSoundOnlyStreams) {
    // Video only: the frames move; the sound cursor is no part of it.
    Streamer_InitStreaming(movie_, video_, nullptr);
    ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, nullptr, 8), STREAMER_OK);
    EXPECT_EQ(g_decoded, tags(0, 8));
    EXPECT_EQ(Movie_GetCurrentAudioChunk(movie_), 999999);
    // Sound only: nothing is decoded, the sound cursor moves to the frame's chunk.
    g_decoded.clear();
    Streamer_InitStreaming(movie_, nullptr, sound_);
    ASSERT_EQ(Streamer_SeekToFrame(movie_, nullptr, sound_, 4 * kFrames), STREAMER_OK);
    EXPECT_TRUE(g_decoded.empty());
    EXPECT_EQ(Movie_GetCurrentFrame(movie_), 4 * kFrames);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(movie_), 999999);
    EXPECT_GE(Movie_GetCurrentAudioChunk(movie_), 4);
}

// A seek given only the sound of a stream that plays both moves the sound
// and the frame count, and leaves the video out from there, as a rewind
// does: the frame count and a video cursor left behind would disagree.
TEST_F(SeekCalls, ASeekWithTheSoundAloneLeavesTheVideoOut) {
    Streamer_InitStreaming(movie_, video_, sound_);
    ASSERT_EQ(Streamer_Stream(movie_, video_, sound_, nullptr, 1, 0, 0, 0), STREAMER_OK);
    ASSERT_EQ(Streamer_SeekToFrame(movie_, nullptr, sound_, 4 * kFrames + 1), STREAMER_OK);
    EXPECT_EQ(Movie_GetCurrentFrame(movie_), 4 * kFrames + 1);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(movie_), 999999);
    g_decoded.clear();
    EXPECT_EQ(Streamer_Stream(movie_, video_, sound_, nullptr, 1, 0, 0, 0), STREAMER_OK);
    EXPECT_TRUE(g_decoded.empty());
}

// Seeking back with one channel missing: the rewind leaves the missing one
// out and the one there starts again from the movie start.
TEST_F(SeekCalls, SeekBackWithOneChannel) {
    Streamer_InitStreaming(movie_, video_, nullptr);
    ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, nullptr, 8), STREAMER_OK);
    g_decoded.clear();
    ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, nullptr, 2), STREAMER_OK);
    EXPECT_EQ(g_decoded, tags(0, 2));
    EXPECT_EQ(Movie_GetCurrentFrame(movie_), 2);
    EXPECT_EQ(Movie_GetCurrentAudioChunk(movie_), 999999);

    Streamer_InitStreaming(movie_, nullptr, sound_);
    ASSERT_EQ(Streamer_SeekToFrame(movie_, nullptr, sound_, 4 * kFrames), STREAMER_OK);
    ASSERT_GE(Movie_GetCurrentAudioChunk(movie_), 4);
    g_decoded.clear();
    ASSERT_EQ(Streamer_SeekToFrame(movie_, nullptr, sound_, kFrames), STREAMER_OK);
    EXPECT_TRUE(g_decoded.empty());
    EXPECT_EQ(Movie_GetCurrentFrame(movie_), kFrames);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(movie_), 999999);
    EXPECT_GE(Movie_GetCurrentAudioChunk(movie_), 1);
    EXPECT_LT(Movie_GetCurrentAudioChunk(movie_), 4);
}

TEST_F(SeekCalls, WithNoChannelNothingMoves) {
    Streamer_InitStreaming(movie_, nullptr, nullptr);
    EXPECT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, 5), STREAMER_OK);
    EXPECT_TRUE(g_decoded.empty());
    EXPECT_EQ(Movie_GetCurrentFrame(movie_), 0);
}

// The file loses its end after opening: a seek past what is left decodes
// the frames of the complete chunks and ends there.
TEST_F(SeekCalls, SeekPastWhereTheFileWasCutEndsAtItsLastFrame) {
    std::ifstream in(path_, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), size_t(layout_.chunks[2].offset + 4));
    const size_t kept = size_t(layout_.chunks[2].offset + 4);
    ASSERT_TRUE(kbtest::write_bytes(path_, std::vector<uint8_t>(bytes.begin(), bytes.begin() + kept)));
    Streamer_InitStreaming(movie_, video_, sound_);
    EXPECT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, kTotal - 1), STREAMER_LAST_FRAME);
    EXPECT_EQ(g_decoded, tags(0, 2 * kFrames));
    EXPECT_EQ(Streamer_Stream(movie_, video_, sound_, nullptr, 1, 0, 0, 0), STREAMER_LAST_FRAME);

    // Sound alone: the file ends before the frame too, and the sound is left
    // at its end; the frame it reports stays.
    Streamer_InitStreaming(movie_, nullptr, sound_);
    EXPECT_EQ(Streamer_SeekToFrame(movie_, nullptr, sound_, kTotal - 1), STREAMER_LAST_FRAME);
    EXPECT_EQ(Movie_GetCurrentFrame(movie_), 0);
    EXPECT_LE(Movie_GetCurrentAudioChunk(movie_), 3);
    // A frame whose data arrived is still reached.
    Streamer_InitStreaming(movie_, nullptr, sound_);
    EXPECT_EQ(Streamer_SeekToFrame(movie_, nullptr, sound_, kFrames + 1), STREAMER_OK);
    EXPECT_EQ(Movie_GetCurrentFrame(movie_), kFrames + 1);
    int32_t r = STREAMER_OK;
    for (int n = 0; n < 50 && r == STREAMER_OK; ++n) {
        if (Streamer_GetSoundDecodeMode(sound_) == -1) Streamer_SetSoundDecodeMode(sound_, n & 1);
        r = Streamer_Stream(movie_, nullptr, sound_, nullptr, 0, 0, 0, 0);
    }
    EXPECT_EQ(r, STREAMER_SOUND_ENDED);
}

}  // namespace
