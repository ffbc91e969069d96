// Why a frame or a half came late: each way a play can wait names its own
// reason, and the reason clears once a frame or a filled half comes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kinobex.h"
#include "kinobex_ext.h"
#include "reliability_player.h"
#include "support/movie_fixture.h"
#include "tools/authoring/movie_writer.h"

namespace {

using kbtest::HostRun;
using kbtest::HostTiming;
using kbtest::Player;
using kbtest::PlayOptions;

struct Reasons {
    StreamerLateReason frame = -1, sound = -1;
};

Reasons reasons_of(MovieStream* movie) {
    Reasons r;
    EXPECT_EQ(Streamer_GetLateReasons(movie, &r.frame, &r.sound), STREAMER_OK);
    return r;
}

// Six chunks of four tagged frames and 600 bytes of raw sound each.
struct Written {
    std::string path;
    kbw::MovieLayout layout;
};

Written write_tagged(const char* name, int chunks = 6) {
    Written w;
    w.path = kbtest::temp_path(name);
    EXPECT_TRUE(kbw::write_movie(w.path, kbtest::tagged_spec(4), kbtest::tagged_chunks(chunks, 4, 600), &w.layout));
    return w;
}

// The reasons the calls that handed out no frame gave, and those of the
// halves answered with silence.
struct Seen {
    std::set<StreamerLateReason> frame, sound;
};

Seen play_watching(Player& p, HostTiming t) {
    Seen seen;
    int32_t before = 0;
    t.before_call = [&](int) { before = Movie_GetCurrentFrame(p.movie); };
    t.after_call = [&](int, int32_t result) {
        const Reasons r = reasons_of(p.movie);
        if (result == STREAMER_NO_FRAME_READY) seen.frame.insert(r.frame);
        if (Movie_GetCurrentFrame(p.movie) != before) {
            EXPECT_EQ(r.frame, STREAMER_LATE_NONE);
        }
        if (r.sound != STREAMER_LATE_NONE) seen.sound.insert(r.sound);
    };
    kbtest::drive_host(p.movie, p.video, p.sound, nullptr, t);
    return seen;
}

TEST(LateReasons, NoneAfterTheStartAndRefusedBeforeIt) {
    const Written w = write_tagged("late_none.kbx");
    PlayOptions o;
    Player p(w.path, o);
    ASSERT_EQ(p.open_status, 0);
    StreamerLateReason frame = 77;
    EXPECT_EQ(Streamer_GetLateReasons(p.movie, &frame, nullptr), STREAMER_NO_FRAME_READY);
    EXPECT_EQ(frame, 77);
    EXPECT_EQ(Streamer_GetLateReasons(nullptr, &frame, nullptr), STREAMER_NULL_HANDLE);
    p.start();
    const Reasons r = reasons_of(p.movie);
    EXPECT_EQ(r.frame, STREAMER_LATE_NONE);
    EXPECT_EQ(r.sound, STREAMER_LATE_NONE);
    EXPECT_EQ(Streamer_GetLateReasons(p.movie, nullptr, nullptr), STREAMER_OK);
}

// A buffer too small for a chunk: every call hands out nothing, and says why.
TEST(LateReasons, AChunkLargerThanTheBufferCanTake) {
    const Written w = write_tagged("late_large.kbx");
    PlayOptions o;
    o.buffer_size = int32_t(w.layout.chunks[0].length);  // less than a chunk, a block and a byte
    Player p(w.path, o);
    ASSERT_EQ(p.open_status, 0);
    p.start();
    HostTiming t;
    t.max_calls = 40;
    const Seen seen = play_watching(p, t);
    EXPECT_EQ(seen.frame, (std::set<StreamerLateReason>{STREAMER_LATE_CHUNK_TOO_LARGE}));
}

// A host that never asks for sound holds up the reads with the sound it
// leaves in the buffer; one that never asks for frames, with the video.
TEST(LateReasons, TheConsumerThatHoldsTheReads) {
    const Written w = write_tagged("late_held.kbx", 12);
    PlayOptions o;
    o.buffer_size = int32_t(kbw::min_safe_buffer_size(w.layout));
    {
        Player p(w.path, o);
        ASSERT_EQ(p.open_status, 0);
        p.start();
        HostTiming t;
        t.max_calls = 200;
        t.asks_for_sound = false;
        t.until_last_frame = true;
        const Seen seen = play_watching(p, t);
        EXPECT_EQ(seen.frame, (std::set<StreamerLateReason>{STREAMER_LATE_HELD_BY_SOUND}));
    }
    {
        Player p(w.path, o);
        ASSERT_EQ(p.open_status, 0);
        p.start();
        HostTiming t;
        t.max_calls = 200;
        t.frames_per_call = 0;  // the sound is fed, no frame handed out
        const Seen seen = play_watching(p, t);
        EXPECT_TRUE(seen.sound.count(STREAMER_LATE_HELD_BY_VIDEO)) << "no half waited for the video";
        EXPECT_FALSE(seen.sound.count(STREAMER_LATE_NONE));
    }
}

// The sound after its end, and a file that ends before its catalogue does.
TEST(LateReasons, TheSoundOverAndTheDataEnded) {
    {
        const Written w = write_tagged("late_over.kbx");
        Player p(w.path, PlayOptions{});
        ASSERT_EQ(p.open_status, 0);
        p.start();
        p.play();
        ASSERT_TRUE(p.ended(STREAMER_SOUND_ENDED));
        EXPECT_EQ(reasons_of(p.movie).sound, STREAMER_LATE_SOUND_OVER);
    }
    const Written w = write_tagged("late_cut.kbx");
    std::ifstream in(w.path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PlayOptions o;
    o.buffer_size = int32_t(kbw::min_safe_buffer_size(w.layout));
    Player p(w.path, o);
    ASSERT_EQ(p.open_status, 0);
    // Cut inside chunk 3's sound, after the open has read the catalogue.
    const size_t kept = size_t(w.layout.chunks[3].offset + w.layout.chunks[3].video_size + 100);
    ASSERT_TRUE(kbtest::write_bytes(w.path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(kept))));
    p.start();
    HostTiming t;
    t.max_calls = 400;
    const Seen seen = play_watching(p, t);
    EXPECT_TRUE(seen.sound.count(STREAMER_LATE_DATA_ENDED)) << "the half after the cut";
}

// Reads that fail are named as such while they are tried again.
TEST(LateReasons, ReadsThatFail) {
    const Written w = write_tagged("late_fail.kbx", 12);
    std::ifstream in(w.path, std::ios::binary);
    static std::vector<uint8_t> bytes;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The chunks from 6 on cannot be read; the header, the catalogue and
    // what the priming reads can.
    static int64_t fail_from, fail_to;
    fail_from = w.layout.chunks[6].offset;
    fail_to = w.layout.catalogue_offset;
    StreamerReader reader{
        [](void*, int64_t offset, void* dst, int32_t count) -> int32_t {
            if (offset + count > fail_from && offset < fail_to) return -1;
            const int64_t n = std::min<int64_t>(count, int64_t(bytes.size()) - offset);
            if (n <= 0) return 0;
            std::memcpy(dst, bytes.data() + offset, size_t(n));
            return int32_t(n);
        },
        [](void*) -> int64_t { return int64_t(bytes.size()); }, nullptr};
    MovieStream* movie = nullptr;
    ASSERT_EQ(Streamer_InitMovieWithReader(&movie, nullptr, 0, &reader, nullptr,
                                           int32_t(kbw::min_safe_buffer_size(w.layout))),
              STREAMER_OK);
    VideoHandle* video = nullptr;
    Streamer_InitVideo(&video, kbtest::kPictureWidth, kbtest::kPictureHeight, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video, 0, 0);
    Streamer_InitStreaming(movie, video, nullptr);
    std::set<StreamerLateReason> seen;
    for (int n = 0; n < 200; ++n) {
        const int32_t r = Streamer_Stream(movie, video, nullptr, nullptr, 1, 0, 0, 0);
        if (r == STREAMER_NO_FRAME_READY) seen.insert(reasons_of(movie).frame);
        if (r == STREAMER_LAST_FRAME) break;
    }
    EXPECT_TRUE(seen.count(STREAMER_LATE_READ_FAILING)) << "no call named the failing reads";
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
}

}  // namespace
