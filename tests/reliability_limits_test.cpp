// The edges of the format: no frames per chunk, an empty last chunk, sizes
// near 2^31 in frame records and in the catalogue, buffer sizes that cannot
// be allocated and a catalogue beyond 2 GiB. Each movie is played through the
// public calls with the stand-in decoders, in a buffer that holds it whole
// and in the smallest one that never stalls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/alloc.h"
#include "kinobex.h"
#include "movie/movie_stream.h"
#include "reliability_player.h"
#include "support/movie_fixture.h"

namespace {

using kbtest::tagged_chunks;
using kbtest::tagged_spec;

// ---- Changing a written movie ----------------------------------------------

// Offset of the start of line `line` (1-based) in text starting at `from`.
size_t line_start(const std::vector<uint8_t>& bytes, size_t from, int line) {
    size_t at = from;
    for (int l = 1; l < line; ++l) at = size_t(std::find(bytes.begin() + long(at), bytes.end(), '\n') - bytes.begin()) + 1;
    return at;
}

void replace_line(std::vector<uint8_t>& bytes, size_t from, int line, const std::string& text) {
    const size_t start = line_start(bytes, from, line);
    const size_t end = size_t(std::find(bytes.begin() + long(start), bytes.end(), '\n') - bytes.begin());
    bytes.erase(bytes.begin() + long(start), bytes.begin() + long(end));
    bytes.insert(bytes.begin() + long(start), text.begin(), text.end());
}

void put_word(std::vector<uint8_t>& bytes, int64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[size_t(at + i)] = uint8_t(value >> (8 * i));
}

// Catalogue line k (0-based) with other sizes; the offset stays.
void set_catalogue(std::vector<uint8_t>& bytes, const kbw::MovieLayout& layout, int k, const std::string& video,
                   const std::string& sound) {
    replace_line(bytes, size_t(layout.catalogue_offset), k + 1,
                 std::to_string(layout.chunks[size_t(k)].offset) + "," + video + ";" + sound);
}

// ---- Playing at the edges -----------------------------------------------------

struct Movie {
    std::vector<uint8_t> bytes;
    kbw::MovieLayout layout;
};

struct EdgeCase {
    const char* name;
    std::function<Movie()> make;
    std::vector<uint32_t> frames;  // tags handed out, in order
    std::function<std::vector<uint8_t>()> sound;  // the sound that plays before the silence
    bool raw_sound = true;
    // In the smallest buffer: a chunk as catalogued that cannot fit stops the
    // stream where it is after these frames (empty: the play ends as in the whole one).
    std::vector<uint32_t> stalled_frames = {};
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

Movie written(const kbw::MovieSpec& spec, const std::vector<kbw::Chunk>& chunks) {
    Movie m;
    m.bytes = kbw::build_movie(spec, chunks, &m.layout);
    return m;
}

std::vector<uint32_t> tags(std::initializer_list<uint32_t> t) { return t; }
std::vector<uint32_t> tags_upto(uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t t = 0; t < n; ++t) out.push_back(t);
    return out;
}

// Three chunks of three frames and 120 sound bytes each: the common shape.
std::vector<kbw::Chunk> three() { return tagged_chunks(3, 3, 120); }

// Three chunks of 2 frames and 100 sound bytes, then one of zero length.
std::vector<kbw::Chunk> with_empty_last() {
    std::vector<kbw::Chunk> c = tagged_chunks(2, 2, 100);
    c.emplace_back();
    return c;
}

// The movie in a file of its own, opened with a buffer of buffer_size and
// started; null where it could not be written or opened.
std::unique_ptr<kbtest::Player> started(const Movie& m, const std::string& name, int64_t buffer_size) {
    const std::string path = kbtest::temp_path(name);
    if (!kbtest::write_bytes(path, m.bytes)) return nullptr;
    kbtest::PlayOptions o;
    o.buffer_size = int32_t(buffer_size);
    auto p = std::make_unique<kbtest::Player>(path, o);
    if (p->open_status != 0) return nullptr;
    p->start();
    return p;
}

// three(), with the last chunk catalogued far past the end of the file.
Movie far_last_chunk() {
    Movie m = written(tagged_spec(3), three());
    replace_line(m.bytes, size_t(m.layout.catalogue_offset), 3,
                 "1900000," + std::to_string(m.layout.chunks[2].video_size) + ";120");
    return m;
}

const EdgeCase kEdges[] = {
    // frames_per_chunk 0: no frame is ever due, so the video ends at once;
    // the sound, all of it, still plays.
    {"NoFramesPerChunk", [] { return written(tagged_spec(0), tagged_chunks(3, 0, 300)); }, {},
     [] { return kbtest::all_sound(tagged_chunks(3, 0, 300)); }},
    // A negative frames_per_chunk is no more a count of frames than 0.
    {"NegativeFramesPerChunk", [] { return written(tagged_spec(-3), tagged_chunks(3, 0, 300)); }, {},
     [] { return kbtest::all_sound(tagged_chunks(3, 0, 300)); }},
    // A last chunk of zero length holds nothing: the frames and sound before it play.
    {"EmptyLastChunk", [] { return written(tagged_spec(2), with_empty_last()); }, tags_upto(4),
     [] { return kbtest::all_sound(with_empty_last()); }},
    // ... and its catalogue sizes, whatever they claim, are cut at its length 0.
    {"EmptyLastChunkClaimsHugeParts",
     [] {
         Movie m = written(tagged_spec(2), with_empty_last());
         set_catalogue(m.bytes, m.layout, 2, "2147483647", "2147483647");
         return m;
     },
     tags_upto(4), [] { return kbtest::all_sound(with_empty_last()); }},
    // A frame_size of 0x7FFFFFF0 cannot lie in its chunk: it ends the chunk's
    // video part (frames 4 and 5 are lost), the next chunk plays.
    {"FrameSizeNear2To31",
     [] {
         Movie m = written(tagged_spec(3), three());
         put_word(m.bytes, m.layout.chunks[1].frame_offsets[1] + 4, 0x7FFFFFF0u);
         return m;
     },
     tags({0, 1, 2, 3, 6, 7, 8}), [] { return kbtest::all_sound(three()); }},
    // The same with a size that is negative as a signed word.
    {"FrameSizeAbove2To31",
     [] {
         Movie m = written(tagged_spec(3), three());
         put_word(m.bytes, m.layout.chunks[1].frame_offsets[1] + 4, 0xFFFFFFF0u);
         return m;
     },
     tags({0, 1, 2, 3, 6, 7, 8}), [] { return kbtest::all_sound(three()); }},
    // A frame_size below the 8 bytes of its own header ends the video part too.
    {"FrameSizeBelowHeader",
     [] {
         Movie m = written(tagged_spec(3), three());
         put_word(m.bytes, m.layout.chunks[1].frame_offsets[1] + 4, 4);
         return m;
     },
     tags({0, 1, 2, 3, 6, 7, 8}), [] { return kbtest::all_sound(three()); }},
    // A sound_size of 2147483647 is cut at the chunk's end: the chunk's real
    // sound plays and none of the next chunk's bytes.
    {"SoundSizeInt32Max",
     [] {
         Movie m = written(tagged_spec(3), three());
         set_catalogue(m.bytes, m.layout, 1, std::to_string(m.layout.chunks[1].video_size), "2147483647");
         return m;
     },
     tags_upto(9), [] { return kbtest::all_sound(three()); }},
    // A video_size of 2147483647 makes the whole chunk its video part: its
    // frames play, its sound part starts past its end and is skipped. The
    // priming of the halves stops there (the rest of both is silence); the
    // requests after it go on with the next chunk.
    {"VideoSizeInt32Max",
     [] {
         Movie m = written(tagged_spec(3), three());
         set_catalogue(m.bytes, m.layout, 1, "2147483647", "120");
         return m;
     },
     tags_upto(9),
     [] {
         std::vector<kbw::Chunk> c = three();
         std::vector<uint8_t> played = c[0].sound;
         played.resize(2 * size_t(kbtest::PlayOptions{}.half_size), 0);
         played.insert(played.end(), c[2].sound.begin(), c[2].sound.end());
         return played;
     }},
    // The last chunk placed far past the end of the file: chunk 1 then runs
    // on past the data, which ends inside it. Its frames and sound that
    // arrived play; the video cursor, stepping on to chunk 2 far outside the
    // buffer, shows nothing from there, and both end. In the smallest buffer
    // chunk 1 is larger than the buffer: once its tail has moved down there
    // is no room for another block, and its last frame waits for it for ever.
    {"LastChunkFarPastTheFile", far_last_chunk,
     tags_upto(6),
     [] {
         // Chunk 1 is never complete: the priming of the halves stops before it.
         std::vector<kbw::Chunk> c = three();
         std::vector<uint8_t> played = c[0].sound;
         played.resize(2 * size_t(kbtest::PlayOptions{}.half_size), 0);
         played.insert(played.end(), c[1].sound.begin(), c[1].sound.end());
         return played;
     },
     true, tags_upto(5)},
    // frames_per_chunk 2147483647: each chunk's video part ends first; the
    // frame count saturates instead of overflowing.
    {"FramesPerChunkInt32Max", [] { return written(tagged_spec(INT32_MAX), tagged_chunks(2, 2, 80)); },
     tags_upto(4), [] { return kbtest::all_sound(tagged_chunks(2, 2, 80)); }},
};

enum class Buffer { Whole, Smallest };

class PlayEdge : public ::testing::TestWithParam<std::tuple<EdgeCase, Buffer>> {};

TEST_P(PlayEdge, PlaysWhatLiesInsideAndEnds) {
    const EdgeCase& c = std::get<0>(GetParam());
    const Buffer buffer = std::get<1>(GetParam());
    const Movie m = c.make();
    static int files = 0;  // short names: the path the library opens has at most 79 characters
    const auto player =
        started(m, "e" + std::to_string(files++) + ".kbx",
                buffer == Buffer::Whole ? kbw::whole_movie_buffer_size(m.layout) : kbw::min_safe_buffer_size(m.layout));
    ASSERT_TRUE(player);
    kbtest::Player& p = *player;
    p.play();

    if (buffer == Buffer::Smallest && !c.stalled_frames.empty()) {
        EXPECT_EQ(p.frames, c.stalled_frames);
        EXPECT_FALSE(p.ended(STREAMER_LAST_FRAME));
        EXPECT_EQ(p.results.back(), STREAMER_NO_FRAME_READY);
        return;
    }
    EXPECT_EQ(p.frames, c.frames);
    EXPECT_TRUE(p.ended(STREAMER_LAST_FRAME));
    EXPECT_TRUE(p.ended(STREAMER_SOUND_ENDED));
    if (c.frames.empty()) {
        EXPECT_EQ(p.results.front(), STREAMER_LAST_FRAME) << "the video ends at the first call";
    }
    // In the smallest buffer a request can come before its sound is read and
    // is answered with silence, so the bytes are compared in the whole one.
    if (buffer == Buffer::Whole) {
        EXPECT_TRUE(kbtest::sound_is(p.played(), c.sound()));
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, PlayEdge,
                         ::testing::Combine(::testing::ValuesIn(kEdges), ::testing::Values(Buffer::Whole, Buffer::Smallest)),
                         [](const ::testing::TestParamInfo<PlayEdge::ParamType>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Buffer::Whole ? "Whole" : "Smallest");
                         });

// A seek to a frame the stream can never reach comes back instead of
// waiting: past the end of the data it ends the video, in a buffer too small
// for the chunk as catalogued it reports that no frame is ready.
TEST(SeekEdge, ToAFrameThatNeverArrives) {
    const Movie m = far_last_chunk();
    struct Case {
        const char* what;
        int64_t buffer_size;
        int32_t result;
        int32_t frame_after;  // where the stream stands after the seek
    } cases[] = {
        {"whole buffer: chunk 2 lies past the data", kbw::whole_movie_buffer_size(m.layout), STREAMER_LAST_FRAME, 6},
        {"smallest buffer: chunk 1 does not fit", kbw::min_safe_buffer_size(m.layout), STREAMER_NO_FRAME_READY, 5},
    };
    for (const Case& c : cases) {
        const auto player = started(m, "seek-far.kbx", c.buffer_size);
        ASSERT_TRUE(player) << c.what;
        kbtest::Player& p = *player;
        EXPECT_EQ(Streamer_SeekToFrame(p.movie, p.video, p.sound, 7), c.result) << c.what;
        EXPECT_EQ(Movie_GetCurrentFrame(p.movie), c.frame_after) << c.what;
    }
}

// Once the data has ended inside chunk 1, the video hands out its last frame
// although the scan never counts it (a chunk's last frame waits for the whole
// chunk). A host that then goes on with the sound alone leaves the video
// cursor behind: it is dropped where it stopped, one frame past the count,
// and the sound plays on to its end.
TEST(PlayEdge, SoundAloneAfterTheVideoPassedTheCount) {
    const Movie m = far_last_chunk();
    const auto player = started(m, "far-sound.kbx", kbw::whole_movie_buffer_size(m.layout));
    ASSERT_TRUE(player);
    kbtest::Player& p = *player;
    uint32_t surface[kbtest::kPictureWidth * kbtest::kPictureHeight] = {};
    for (int n = 0; n < 50 && Movie_GetCurrentFrame(p.movie) < 6; ++n)
        Streamer_Stream(p.movie, p.video, p.sound, nullptr, 1, intptr_t(surface), kbtest::kPictureWidth * 4, 0);
    ASSERT_EQ(Movie_GetCurrentFrame(p.movie), 6) << "chunk 1's frames are out, the cursor still in it";

    kbtest::HostTiming t;
    t.max_calls = 200;
    const kbtest::HostRun run = kbtest::drive_host(p.movie, nullptr, p.sound, nullptr, t);
    EXPECT_TRUE(run.sound_ended);
    for (int32_t r : run.results) EXPECT_TRUE(r == 0 || r == STREAMER_NO_FRAME_READY || r == STREAMER_SOUND_ENDED) << r;
    EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 6) << "the video cursor stays where it was left";
    EXPECT_EQ(Movie_GetCurrentVideoChunk(p.movie), 999999) << "and takes no part in the reads";
}

// A seek given the sound alone places it at the frame's sound and leaves
// the video out, also where the reads have not reached that frame (a buffer
// too small for any block reads nothing): the frame count then stands ahead
// of the frames read. Here the chunks hold no sound, so the sound of every
// frame is where it already stands.
TEST(SeekEdge, SoundAloneAheadOfTheReads) {
    const Movie m = written(tagged_spec(3), tagged_chunks(3, 3, 0));
    for (int32_t buffer : {0, 100}) {
        const auto player = started(m, "seek-sound-ahead.kbx", buffer);
        ASSERT_TRUE(player) << buffer;
        kbtest::Player& p = *player;
        EXPECT_EQ(Streamer_SeekToFrame(p.movie, nullptr, p.sound, 2), STREAMER_OK) << buffer;
        EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 2) << buffer;
        EXPECT_EQ(Movie_GetCurrentVideoChunk(p.movie), 999999) << buffer;
        const int32_t r = Streamer_Stream(p.movie, nullptr, p.sound, nullptr, 1, 0, 0, 0);
        EXPECT_TRUE(r == STREAMER_OK || r == STREAMER_NO_FRAME_READY) << buffer << ": " << r;
    }
}

// Without frames per chunk there is no frame to seek to, and no chunk to
// divide a frame number into.
TEST(SeekEdge, NoFrameToSeekToWithoutFramesPerChunk) {
    for (int32_t fpc : {0, -3}) {
        const Movie m = written(tagged_spec(fpc), tagged_chunks(3, 0, 300));
        const auto player = started(m, "seek-fpc.kbx", kbw::whole_movie_buffer_size(m.layout));
        ASSERT_TRUE(player) << fpc;
        kbtest::Player& p = *player;
        for (int32_t frame : {0, 2})
            EXPECT_EQ(Streamer_SeekToFrame(p.movie, p.video, p.sound, frame), STREAMER_LAST_FRAME) << fpc << " " << frame;
        EXPECT_EQ(Movie_GetCurrentFrame(p.movie), 0);
    }
}

// ---- Opening at the edges -------------------------------------------------------

class OpenEdge : public ::testing::Test {
protected:
    void TearDown() override { kb::alloc_fail_at(0); }
    std::string movie_with_catalogue_at(const std::string& name, const std::string& offset) {
        Movie m = written(tagged_spec(2), tagged_chunks(2, 2, 50));
        replace_line(m.bytes, 0, 18, offset);
        std::string path = kbtest::temp_path(name);
        EXPECT_TRUE(kbtest::write_bytes(path, m.bytes));
        return path;
    }
};

// The integer reader saturates at 2147483647, where no catalogue of this file
// lies: the movie is refused and nothing is left behind.
TEST_F(OpenEdge, CatalogueOffsetAtOrPast2GiBIsRefused) {
    for (const char* offset : {"2147483647", "2147483648", "3000000000", "99999999999999999999"}) {
        const std::string path = movie_with_catalogue_at("cat2g.kbx", offset);
        kb::alloc_reset_stats();
        MovieStream* s = reinterpret_cast<MovieStream*>(&s);
        EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16), STREAMER_CANNOT_OPEN) << offset;
        EXPECT_EQ(s, nullptr) << offset;
        EXPECT_EQ(kb::alloc_stats().live, 0) << offset;
    }
}

// A real file of more than 2 GiB (sparse) whose catalogue lies past 2 GiB:
// refused all the same, on 32-bit builds as well. (Sparse files are written
// here with the POSIX large-file calls.)
#ifndef _WIN32
TEST_F(OpenEdge, CatalogueInAFileBeyond2GiBIsRefused) {
    const std::string path = movie_with_catalogue_at("big.kbx", "2200000000");
    const off64_t catalogue = 2200000000LL;
    const std::string line = "20,100;50\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_LARGEFILE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite64(fd, line.data(), line.size(), catalogue), ssize_t(line.size()));
    struct stat64 st;
    ASSERT_EQ(::fstat64(fd, &st), 0);
    ::close(fd);
    if (st.st_blocks * 512 > (1 << 20)) {
        ::unlink(path.c_str());
        GTEST_SKIP() << "the file system does not keep sparse files";
    }
    MovieStream* s = reinterpret_cast<MovieStream*>(&s);
    EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16), STREAMER_CANNOT_OPEN);
    EXPECT_EQ(s, nullptr);
    ::unlink(path.c_str());
}
#endif

// A stream buffer that cannot be had is 15, with nothing stored or left:
// INT32_MAX bytes when the allocation fails (the buffer is the third
// allocation), and negative sizes, which are never asked for.
TEST_F(OpenEdge, BufferThatCannotBeAllocatedIs15) {
    const std::string path = movie_with_catalogue_at("buf.kbx", "0");  // never read: the buffer comes first
    struct Row {
        int32_t size;
        uint64_t fail_at;
    } rows[] = {{INT32_MAX, 3}, {-1, 0}, {INT32_MIN, 0}};
    for (const Row& r : rows) {
        kb::alloc_reset_stats();
        kb::alloc_fail_at(r.fail_at);
        MovieStream* s = reinterpret_cast<MovieStream*>(&s);
        EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), r.size), STREAMER_NO_STREAM_MEMORY) << r.size;
        kb::alloc_fail_at(0);
        EXPECT_EQ(s, nullptr) << r.size;
        EXPECT_EQ(kb::alloc_stats().live, 0) << r.size;
        EXPECT_EQ(kb::alloc_stats().allocations, 2u) << r.size << ": the record and its descriptor word only";
    }
}

}  // namespace
