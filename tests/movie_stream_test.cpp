// Opening and closing movies: the stream record, its ticket, its texts, and
// the queries that read them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>

#include "common/alloc.h"
#include "kinobex.h"
#include "movie/movie_stream.h"
#include "support/movie_fixture.h"

namespace {

std::string small_movie(const std::string& name, kbw::MovieSpec spec = {}) {
    std::string path = kbtest::temp_path(name);
    kbtest::SimpleMovie m;
    EXPECT_TRUE(kbw::write_movie(path, spec, kbtest::simple_chunks(m)));
    return path;
}

// Walks the library's global ticket list, so a stream left open by one test shows up in the next.
int ticket_count() {
    int n = 0;
    for (ReadTicket* t = ticket_list; t; t = t->next) ++n;
    return n;
}

TEST(MovieStream, OpensAndAnswersTheHeaderQueries) {
    kbw::MovieSpec spec;
    spec.name = "Night Train";
    spec.author = "A. Maker";
    spec.copyright = "(c) 2026";
    spec.sound_format = "ADPCM 4-bit";
    spec.x_size = 64;
    spec.y_size = 48;
    spec.colour_depth = 18;
    spec.frame_rate = "25";
    spec.sound_rate = 11025;
    spec.sound_channels = 2;
    spec.sound_precision = 16;
    spec.frames_per_chunk = 4;
    // The header record keeps the line feed of its texts, but a stream drops it, so with CR LF the
    // return is what remains: "Night Train\r" and not "Night Train\r\n".
    spec.line_end = "\r\n";
    std::string path = small_movie("queries.kbx", spec);
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 65536), 0);
    ASSERT_NE(s, nullptr);
    // With CR LF line ends the texts keep their carriage return.
    EXPECT_STREQ(Movie_GetName(s), "Night Train\r");
    EXPECT_STREQ(Movie_GetAuthor(s), "A. Maker\r");
    EXPECT_STREQ(Movie_GetCopyright(s), "(c) 2026\r");
    EXPECT_STREQ(Movie_GetSoundFormatString(s), "ADPCM 4-bit\r");
    EXPECT_EQ(Movie_GetFormat(s), 124);
    EXPECT_EQ(Movie_GetXSize(s), 64);
    EXPECT_EQ(Movie_GetYSize(s), 48);
    EXPECT_EQ(Movie_GetColourDepth(s), 18);
    EXPECT_EQ(Movie_GetSoundRate(s), 11025);
    EXPECT_EQ(Movie_GetSoundChannels(s), 2);
    EXPECT_EQ(Movie_GetSoundPrecision(s), 16);
    EXPECT_EQ(Movie_GetFramesPerChunk(s), 4);
    EXPECT_EQ(Movie_GetMovieChunks(s), 2);  // index of the last of three chunks
    // (2 + 1) chunks times 4 frames: the last index is one less than the count.
    EXPECT_EQ(Movie_GetTotalFrames(s), 12);
    EXPECT_FLOAT_EQ(Movie_GetTotalTime(s), 12.0f / 25.0f);
    EXPECT_EQ(Movie_GetCurrentFrame(s), 0);
    EXPECT_EQ(Movie_GetFramesInBuffer(s), 0);
    EXPECT_EQ(Movie_GetCurrentVideoChunk(s), 0);
    EXPECT_EQ(Movie_GetCurrentAudioChunk(s), 0);
    EXPECT_EQ(Movie_GetSyncAdjust(s), 0);  // before any set
    Movie_SetSyncAdjust(s, -3);
    EXPECT_EQ(Movie_GetSyncAdjust(s), -3);
    Movie_SetFrameRate(s, 12.5f);
    EXPECT_FLOAT_EQ(Movie_GetFrameRate(s), 12.5f);
    // The total is worked out from the rate in force at the time of the query: 12 frames take 0.48
    // s at 25 and 0.96 s at 12.5.
    EXPECT_FLOAT_EQ(Movie_GetTotalTime(s), 12.0f / 12.5f);
    Movie_SetFrameRate(s, 0.0f);
    // A rate of 0 is accepted, and dividing 12 frames by it gives infinity; a caller who sets such
    // a rate has to expect it.
    EXPECT_TRUE(std::isinf(Movie_GetTotalTime(s)));
    EXPECT_EQ(Streamer_ShutDownMovie(s), 0);
}

TEST(MovieStream, QueriesWithoutAStream) {
    EXPECT_EQ(Movie_GetName(nullptr), nullptr);
    EXPECT_EQ(Movie_GetCopyright(nullptr), nullptr);
    EXPECT_EQ(Movie_GetAuthor(nullptr), nullptr);
    EXPECT_EQ(Movie_GetSoundFormatString(nullptr), nullptr);
    // One table serves for these getters because they share a signature. Without a stream each
    // answers 0, which a fresh stream also gives for, say, its current frame, so 0 does not tell
    // the two apart.
    int32_t (*ints[])(const MovieStream*) = {
        Movie_GetFormat,        Movie_GetColourDepth,    Movie_GetXSize,          Movie_GetYSize,
        Movie_GetSoundRate,     Movie_GetSoundPrecision, Movie_GetSoundChannels,  Movie_GetMovieChunks,
        Movie_GetFramesPerChunk, Movie_GetTotalFrames,   Movie_GetCurrentFrame,   Movie_GetFramesInBuffer,
        Movie_GetCurrentVideoChunk, Movie_GetCurrentAudioChunk, Movie_GetSyncAdjust};
    for (auto f : ints) EXPECT_EQ(f(nullptr), 0);
    EXPECT_EQ(Movie_GetFrameRate(nullptr), 0.0f);
    EXPECT_EQ(Movie_GetTotalTime(nullptr), 0.0f);
    Movie_SetFrameRate(nullptr, 3.0f);
    Movie_SetSyncAdjust(nullptr, 3);
    EXPECT_EQ(Streamer_ShutDownMovie(nullptr), 0);
}

TEST(MovieStream, TotalsOfALongMovie) {
    // 10 chunks of 25 frames at 25 frames a second: 10 seconds.
    kbw::MovieSpec spec;
    spec.frames_per_chunk = 25;
    std::string path = kbtest::temp_path("ten.kbx");
    kbtest::SimpleMovie m;
    m.chunks = 10;
    m.frames = 25;
    m.frame_bytes = 8;
    ASSERT_TRUE(kbw::write_movie(path, spec, kbtest::simple_chunks(m)));
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 4096), 0);
    EXPECT_EQ(Movie_GetMovieChunks(s), 9);
    EXPECT_EQ(Movie_GetTotalFrames(s), 250);
    EXPECT_FLOAT_EQ(Movie_GetTotalTime(s), 10.0f);
    Streamer_ShutDownMovie(s);
}

TEST(MovieStream, FailuresStoreNoStreamAndReport17) {
    std::string ok = small_movie("ok.kbx");
    std::string bad = kbtest::temp_path("not-a-movie.kbx");
    ASSERT_TRUE(kbtest::write_bytes(bad, std::string("RIFF....WAVEfmt \n")));
    std::string format = kbtest::temp_path("format123.kbx");
    kbw::MovieSpec spec;
    spec.video_format = 123;
    ASSERT_TRUE(kbw::write_movie(format, spec, kbtest::simple_chunks({})));
    // The header reader tells a missing file (19) from a bad one (20), but the open folds both
    // into one code, so a caller cannot learn the reason from it.
    const std::string paths[] = {kbtest::temp_path("missing.kbx"), bad, format};
    for (const std::string& p : paths) {
        kb::alloc_reset_stats();
        // A non-null value that is never followed; it shows that the failing open writes null
        // instead of leaving the caller's pointer as it was.
        MovieStream* s = reinterpret_cast<MovieStream*>(&s);
        int32_t id = next_stream_id;
        EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, p.c_str(), 1024), STREAMER_CANNOT_OPEN) << p;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(next_stream_id, id + 1) << "a failed open uses up its number";
        EXPECT_EQ(kb::alloc_stats().live, 0) << p;
    }
    MovieStream* s = reinterpret_cast<MovieStream*>(&s);
    // The file is good, so the negative buffer size alone causes this, and it is reported as a
    // lack of memory.
    EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, ok.c_str(), -1), STREAMER_NO_STREAM_MEMORY);
    EXPECT_EQ(s, nullptr);
}

TEST(MovieStream, PathLengthLimit) {
    // 79 characters are accepted; 80 or more are refused, never cut short
    // (a cut name could open another file).
    // A short folder of its own, whatever the length of the build tree's path.
    std::string dir = "/tmp/kbx-path-test/";
    ::mkdir(dir.c_str(), 0755);
    // The folder takes 19 characters and ".kbx" 4, which leaves 56 for the letters: 75 before the
    // ending, 79 with it.
    std::string base = dir + std::string(79 - dir.size() - 4, 'p');
    std::string p79 = base + ".kbx";
    ASSERT_EQ(p79.size(), 79u);
    ASSERT_TRUE(kbw::write_movie(p79, {}, kbtest::simple_chunks({})));
    // This file exists and is written as a valid movie, so the refusal below comes from the length
    // of its name.
    std::string p80 = base + "p.kbx";
    ASSERT_TRUE(kbw::write_movie(p80, {}, kbtest::simple_chunks({})));
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, p79.c_str(), 1024), 0);
    Streamer_ShutDownMovie(s);
    kb::alloc_reset_stats();
    EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, p80.c_str(), 1024), STREAMER_CANNOT_OPEN);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(kb::alloc_stats().live, 0);
    EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, nullptr, 1024), STREAMER_CANNOT_OPEN);
}

TEST(MovieStream, TicketsOfSeveralStreams) {
    std::string path = small_movie("tickets.kbx");
    // The list must be empty before the first open, or the counts and the head checked below would
    // include another stream's ticket.
    ASSERT_EQ(ticket_list, nullptr);
    MovieStream* s[3];
    for (auto& x : s) ASSERT_EQ(Streamer_InitMovie(&x, nullptr, 0, path.c_str(), 1024), 0);
    EXPECT_EQ(s[1]->stream_id, s[0]->stream_id + 1);
    EXPECT_EQ(s[2]->stream_id, s[1]->stream_id + 1);
    ASSERT_EQ(ticket_count(), 3);
    // New tickets go to the end, so the head belongs to the oldest open stream.
    EXPECT_EQ(ticket_list, s[0]->ticket);
    EXPECT_EQ(ticket_list->next, s[1]->ticket);
    // Removing one from the middle keeps the others in order.
    Streamer_ShutDownMovie(s[1]);
    ASSERT_EQ(ticket_count(), 2);
    EXPECT_EQ(ticket_list->next, s[2]->ticket);
    // Takes the stream's number, not its ticket, so the number must pick out one ticket and leave
    // the others idle.
    ReadTicket_MarkDone(s[2]->stream_id);
    EXPECT_EQ(s[2]->ticket->read_state, kTicketDone);
    EXPECT_EQ(s[0]->ticket->read_state, kTicketIdle);
    ReadTicket_MarkDone(-77);  // no such stream: nothing changes
    EXPECT_EQ(s[0]->ticket->read_state, kTicketIdle);
    Streamer_ShutDownMovie(s[0]);
    // Removing the first ticket has to move the global head as well.
    EXPECT_EQ(ticket_list, s[2]->ticket);
    Streamer_ShutDownMovie(s[2]);
    EXPECT_EQ(ticket_list, nullptr);
    MovieStream* again;
    ASSERT_EQ(Streamer_InitMovie(&again, nullptr, 0, path.c_str(), 1024), 0);
    EXPECT_EQ(ticket_list, again->ticket);
    Streamer_ShutDownMovie(again);
}

// Every allocation of the open can fail; each gives its code, stores no
// stream and leaves nothing behind.
TEST(MovieStream, EveryAllocationFailureIsReleased) {
    std::string path = small_movie("alloc.kbx");
    kb::alloc_reset_stats();
    MovieStream* s;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1024), 0);
    uint64_t total = kb::alloc_stats().allocations;
    Streamer_ShutDownMovie(s);
    ASSERT_EQ(kb::alloc_stats().live, 0);
    // If this number changes, the boundary of 3 in the loop may have to move too.
    ASSERT_EQ(total, 9u);  // record, descriptor, buffer, four texts, catalogue, ticket
    for (uint64_t n = 1; n <= total; ++n) {
        kb::alloc_reset_stats();
        // One failure per run, at each step in turn; the release must then cope with whatever had
        // been built so far.
        kb::alloc_fail_at(n);
        s = reinterpret_cast<MovieStream*>(&s);
        int32_t r = Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1024);
        kb::alloc_fail_at(0);
        // The first three are the record, the descriptor and the buffer. From the fourth on the
        // failure lies in reading the header or making the ticket, and it appears as a failed
        // open.
        EXPECT_EQ(r, n <= 3 ? STREAMER_NO_STREAM_MEMORY : STREAMER_CANNOT_OPEN) << n;
        EXPECT_EQ(s, nullptr) << n;
        EXPECT_EQ(kb::alloc_stats().live, 0) << n;
        EXPECT_EQ(ticket_list, nullptr) << n;
    }
}

}  // namespace
