// The stream buffer driven directly: reads, scan, priming, read step and
// compaction, with a fake consumer position.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kinobex.h"
#include "movie/chunk_layout.h"
#include "movie/movie_stream.h"
#include "stream/buffer_bounds.h"
#include "stream/stream_buffer.h"
#include "support/movie_fixture.h"

namespace {

struct OpenMovie {
    MovieStream* s = nullptr;
    std::vector<uint8_t> bytes;
    kbw::MovieLayout layout;
    OpenMovie(const std::string& name, const kbw::MovieSpec& spec, const std::vector<kbw::Chunk>& chunks,
              int32_t buffer_size, StreamerProgressFn fn = nullptr, int32_t interval = 0) {
        bytes = kbw::build_movie(spec, chunks, &layout);
        std::string path = kbtest::temp_path(name);
        EXPECT_TRUE(kbtest::write_bytes(path, bytes));
        EXPECT_EQ(Streamer_InitMovie(&s, fn, interval, path.c_str(), buffer_size), 0);
    }
    ~OpenMovie() { Streamer_ShutDownMovie(s); }
    int64_t start() const { return layout.chunks.front().offset; }
};

kbw::MovieSpec spec_with(int fpc, int64_t first_chunk_offset = 0) {
    kbw::MovieSpec spec;
    spec.frames_per_chunk = fpc;
    spec.first_chunk_offset = first_chunk_offset;
    return spec;
}

// What the scan must find with the chunk data [base, limit) of the movie in
// the buffer, counted from the writer's layout alone.
struct Expected {
    int32_t scan_chunk;
    int32_t frames_ready;
};

Expected expected_scan(const kbw::MovieLayout& lay, int fpc, int64_t base, int64_t limit, bool all_read) {
    const int64_t origin = lay.chunks.front().offset;
    const int last = int(lay.chunks.size()) - 1;
    Expected e{0, 0};
    for (; e.scan_chunk <= last; ++e.scan_chunk) {
        const kbw::ChunkLayout& c = lay.chunks[size_t(e.scan_chunk)];
        int64_t end = c.offset + c.length - origin;
        bool complete = end < base + limit || (all_read && e.scan_chunk == last && end <= base + limit);
        if (!complete) break;
    }
    e.frames_ready = e.scan_chunk * fpc;
    if (e.scan_chunk > last) return e;
    const kbw::ChunkLayout& p = lay.chunks[size_t(e.scan_chunk)];
    int64_t chunk_pos = p.offset - origin - base;  // where the partial chunk lies in the buffer
    if (chunk_pos <= 0 || limit - chunk_pos < 16) return e;
    for (size_t i = 0; i < p.frame_offsets.size(); ++i) {
        int64_t f = p.frame_offsets[i] - origin - base;
        int64_t next = i + 1 < p.frame_offsets.size() ? p.frame_offsets[i + 1] - origin - base
                                                      : p.offset + p.video_size - origin - base;
        if (next + 16 >= limit) break;
        if (int(i) + 1 >= fpc) break;
        (void)f;
        e.frames_ready += 1;
    }
    return e;
}

// The bytes the buffer must hold: the file from chunk 0 on, zeros past its end.
void expect_buffer_holds_file(const OpenMovie& m, int64_t base) {
    const MovieStream* s = m.s;
    for (int64_t i = 0; i < s->fill_ptr; ++i) {
        int64_t at = m.start() + base + i;
        uint8_t want = at < int64_t(m.bytes.size()) ? m.bytes[size_t(at)] : 0;
        if (s->buffer[i] != want) {
            ADD_FAILURE() << "buffer byte " << i << " (file " << at << ") differs";
            return;
        }
    }
}

std::vector<kbw::Chunk> varied_chunks(int chunks, int fpc, int frame_bytes, int vary, int sound) {
    kbtest::SimpleMovie m;
    m.chunks = chunks;
    m.frames = fpc;
    m.frame_bytes = frame_bytes;
    m.frame_vary = vary;
    m.sound_bytes = sound;
    return kbtest::simple_chunks(m);
}

TEST(StreamBuffer, FirstReadStopsAtTheAlignmentBoundary) {
    struct Case {
        int64_t first_chunk;
        int32_t buffer_size;
        int64_t fill;  // after the first read alone
    } cases[] = {{5000, 4096, 1144}, {6144, 4096, 2048}, {5000, 1000, 1000}, {6144, 100, 100}};
    for (const Case& c : cases) {
        OpenMovie m("first.kbx", spec_with(4, c.first_chunk), varied_chunks(2, 4, 3000, 0, 100), c.buffer_size);
        BufPos fill = 0;
        MovieStream_FirstRead(m.s, c.first_chunk, &fill);
        EXPECT_EQ(fill, c.fill) << c.first_chunk << " " << c.buffer_size;
        EXPECT_TRUE(std::equal(m.s->buffer, m.s->buffer + fill, m.bytes.begin() + c.first_chunk));
    }
    // No read before the file start, and none with the buffer already full.
    OpenMovie m("first-none.kbx", spec_with(4, 5000), varied_chunks(2, 4, 3000, 0, 100), 4096);
    std::fill(m.s->buffer, m.s->buffer + m.s->buffer_size, uint8_t(0xA5));
    for (BufPos start_fill : {BufPos(0), BufPos(4096)}) {
        const int64_t offset = start_fill == 0 ? -1 : 5000;
        BufPos fill = start_fill;
        MovieStream_FirstRead(m.s, offset, &fill);
        EXPECT_EQ(fill, start_fill) << offset;
        EXPECT_EQ(m.s->read_offset, offset);
    }
    EXPECT_TRUE(std::all_of(m.s->buffer, m.s->buffer + m.s->buffer_size, [](uint8_t b) { return b == 0xA5; }));
}

TEST(StreamBuffer, PrimingReadsBlocksAndCountsProgress) {
    static int calls;
    static std::vector<int32_t> countdowns;
    static MovieStream* current;
    calls = 0;
    countdowns.clear();
    auto progress = []() {
        ++calls;
        countdowns.push_back(current->progress_countdown);
    };
    // chunk 0 at 6144: the first read takes 2048 bytes, then blocks of 8192.
    OpenMovie m("progress.kbx", spec_with(4, 6144), varied_chunks(12, 4, 2000, 0, 500), 2048 + 8192 * 6 + 1,
                progress, 20000);
    current = m.s;
    MovieStream_Prime(m.s);
    // Six blocks fit: 2048 + 6 * 8192 + 8192 < end only while fill <= 2048 + 5 * 8192.
    EXPECT_EQ(m.s->fill_ptr, 2048 + 6 * 8192);
    EXPECT_EQ(m.s->bytes_to_read, (m.layout.catalogue_offset - 6144) - 6 * 8192);
    // 20000 - 8192 = 11808, 3616 -> call (23616), 15424, 7232 -> call (27232), 19040, 10848.
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(countdowns.size(), 2u);
    EXPECT_EQ(countdowns[0], 23616);
    EXPECT_EQ(countdowns[1], 27232);
    EXPECT_EQ(m.s->progress_countdown, 10848);
    expect_buffer_holds_file(m, 0);
    Expected e = expected_scan(m.layout, 4, 0, m.s->fill_ptr, false);
    EXPECT_EQ(m.s->scan_chunk, e.scan_chunk);
    EXPECT_EQ(m.s->frames_ready, e.frames_ready);
}

TEST(StreamBuffer, NoProgressCallsWithoutIntervalOrFunction) {
    static int calls = 0;
    auto progress = []() { ++calls; };
    OpenMovie a("p0.kbx", spec_with(4), varied_chunks(8, 4, 2000, 0, 500), 65536, progress, 0);
    OpenMovie b("p1.kbx", spec_with(4), varied_chunks(8, 4, 2000, 0, 500), 65536, nullptr, 10000);
    MovieStream_Prime(a.s);
    MovieStream_Prime(b.s);
    EXPECT_EQ(calls, 0);
}

TEST(StreamBuffer, WholeMovieIsReadDuringPriming) {
    OpenMovie m("whole.kbx", spec_with(4), varied_chunks(5, 4, 700, 300, 900), 1 << 20);
    MovieStream_Prime(m.s);
    EXPECT_EQ(m.s->bytes_to_read, 0);
    EXPECT_EQ(m.s->scan_chunk, 5);
    EXPECT_EQ(m.s->frames_ready, m.s->last_frame + 1);
    expect_buffer_holds_file(m, 0);
    // Nothing is left to do for the read step.
    BufPos fill = m.s->fill_ptr;
    MovieStream_ReadStep(m.s);
    EXPECT_EQ(m.s->fill_ptr, fill);
}

TEST(StreamBuffer, SmallMovieEndingBeforeTheFirstBoundaryIsComplete) {
    // The whole file is shorter than the first read: its last chunk still
    // counts as complete, so its last frame and sound can play.
    OpenMovie m("tiny.kbx", spec_with(2), varied_chunks(2, 2, 20, 0, 10), 1 << 16);
    ASSERT_LT(m.bytes.size(), 2048u);
    MovieStream_Prime(m.s);
    EXPECT_EQ(m.s->scan_chunk, 2);
    EXPECT_EQ(m.s->frames_ready, 4);
}

// A chunk is complete with one byte after it; a frame of the partial chunk
// is ready with 17 bytes after it.
TEST(StreamBuffer, ScanThresholds) {
    OpenMovie m("thresholds.kbx", spec_with(4), varied_chunks(3, 4, 200, 0, 100), 1 << 16);
    MovieStream_Prime(m.s);
    const int64_t origin = m.start();
    const kbw::ChunkLayout& c0 = m.layout.chunks[0];
    const kbw::ChunkLayout& c1 = m.layout.chunks[1];
    auto scan_at = [&](int64_t limit) {
        m.s->scan_chunk = 0;
        m.s->scan_chunk_ptr = 0;
        m.s->bytes_to_read = 1;  // not at the end of the file
        MovieStream_Scan(m.s, limit);
        return std::make_pair(m.s->scan_chunk, m.s->frames_ready);
    };
    int64_t end0 = c0.offset + c0.length - origin;
    EXPECT_EQ(scan_at(end0).first, 0);
    EXPECT_EQ(scan_at(end0 + 1).first, 1);
    // Chunk 1's first frame ends at its second frame's start.
    int64_t f1_end = c1.frame_offsets[1] - origin;
    EXPECT_EQ(scan_at(f1_end + 16), std::make_pair(1, 4));
    EXPECT_EQ(scan_at(f1_end + 17), std::make_pair(1, 5));
    // At most frames_per_chunk - 1 frames of a partial chunk count.
    int64_t end1 = c1.offset + c1.length - origin;
    EXPECT_EQ(scan_at(end1), std::make_pair(1, 7));
    EXPECT_EQ(scan_at(end1 + 1), std::make_pair(2, 8));
    // Chunk 0 starts at the buffer start: none of its frames count early.
    EXPECT_EQ(scan_at(end0 - 1), std::make_pair(0, 0));
}

TEST(StreamBuffer, PartialChunkWithOneFramePerChunk) {
    OpenMovie m("fpc1.kbx", spec_with(1), varied_chunks(3, 1, 500, 0, 50), 1 << 16);
    MovieStream_Prime(m.s);
    m.s->scan_chunk = 0;
    m.s->scan_chunk_ptr = 0;
    m.s->bytes_to_read = 1;
    const kbw::ChunkLayout& c1 = m.layout.chunks[1];
    MovieStream_Scan(m.s, c1.offset + c1.length - m.start());  // chunk 1 all there but not complete
    EXPECT_EQ(m.s->scan_chunk, 1);
    EXPECT_EQ(m.s->frames_ready, 1);
}

// Drives priming and the read step with a consumer that has taken
// everything counted so far, checking after each step that the counts match
// the layout and that the buffer holds the right file bytes.
using ::testing::Test;
struct SweepResult {
    bool finished;
    int compactions;
};

SweepResult drive(OpenMovie& m, int fpc) {
    MovieStream* s = m.s;
    MovieStream_Prime(s);
    int64_t base = 0;
    int compactions = 0;
    bool just_compacted = false;
    int idle = 0;
    for (int step = 0; step < 100000 && idle < 50; ++step) {
        Expected e = expected_scan(m.layout, fpc, base, s->fill_ptr, s->bytes_to_read == 0);
        // A compaction runs no scan: the counts are checked after the next read.
        if (!just_compacted) {
            EXPECT_EQ(s->scan_chunk, e.scan_chunk) << "step " << step;
            EXPECT_EQ(s->frames_ready, e.frames_ready) << "step " << step;
        }
        if (::testing::Test::HasFailure()) return {false, compactions};
        if (s->scan_chunk > s->header.last_chunk && s->bytes_to_read == 0) return {true, compactions};
        // The consumer has taken everything counted and followed any compaction.
        s->consume_ptr = s->scan_frame_ptr;
        s->consume_free = 0;
        s->video_wrap_at = s->sound_wrap_at = s->buffer_end;
        int before = s->compactions;
        BufPos fill = s->fill_ptr;
        MovieStream_ReadStep(s);
        idle = (s->fill_ptr == fill && s->compactions == before) ? idle + 1 : 0;
        just_compacted = s->compactions != before;
        if (just_compacted) {
            base += s->wrap_shift;
            ++compactions;
        }
        EXPECT_LE(s->fill_ptr, s->buffer_size);
        if (step % 7 == 0) expect_buffer_holds_file(m, base);
    }
    return {false, compactions};
}

TEST(StreamBuffer, SweepOfBufferSizesMatchesTheLayout) {
    const int fpc = 5;
    std::vector<kbw::Chunk> chunks = varied_chunks(9, fpc, 900, 700, 1500);
    kbw::MovieLayout lay;
    kbw::build_movie(spec_with(fpc, 3000), chunks, &lay);
    const int64_t smallest = kbw::min_safe_buffer_size(lay);
    const int64_t whole = kbw::whole_movie_buffer_size(lay);
    int with_compaction = 0, several = 0;
    // From a buffer that primes one block up to past the whole movie; at and
    // above the safe size the reading must also come to its end.
    for (int64_t size = 2048 + 8192 + 1; size <= whole + 4096; size += 211) {
        OpenMovie m("sweep.kbx", spec_with(fpc, 3000), chunks, int32_t(size));
        SweepResult r = drive(m, fpc);
        if (size >= smallest) {
            EXPECT_TRUE(r.finished) << "buffer " << size;
        }
        with_compaction += r.compactions > 0;
        several += r.compactions > 1;
        if (HasFailure()) break;
    }
    EXPECT_GT(with_compaction, 0);
    EXPECT_GT(several, 0);
}

TEST(StreamBuffer, BlocksEndingExactlyOnAChunkEnd) {
    // chunk 0 at 2048: the first read ends at 4096 in the file, the first
    // block 8192 later; a chunk 0 of 2048 + 8192 bytes ends exactly there.
    const int fpc = 2;
    std::vector<kbw::Chunk> chunks = varied_chunks(3, fpc, 100, 0, 0);
    int64_t video = 0;
    for (auto& f : chunks[0].frames) video += 8 + int64_t(f.data.size());
    chunks[0].sound = kbtest::pattern_bytes(size_t(2048 + 8192 - video), 5);
    {
        // Room for exactly that: the chunk is never complete and nothing can
        // be moved, so the stream stays where it is without reading over it.
        OpenMovie m("exact.kbx", spec_with(fpc, 2048), chunks, 2048 + 8192 + 8192);
        MovieStream_Prime(m.s);
        ASSERT_EQ(m.s->fill_ptr, 2048 + 8192);
        EXPECT_EQ(m.s->scan_chunk, 0);
        for (int i = 0; i < 3; ++i) {
            m.s->consume_ptr = 0;
            m.s->consume_free = 0;
            MovieStream_ReadStep(m.s);
            EXPECT_TRUE(m.s->read_blocked);
        }
        EXPECT_EQ(m.s->fill_ptr, 2048 + 8192);
        EXPECT_EQ(m.s->compactions, 0);
    }
    {
        // One byte more and priming reads on: the chunk becomes complete.
        OpenMovie m("exact.kbx", spec_with(fpc, 2048), chunks, 2048 + 8192 + 8193);
        MovieStream_Prime(m.s);
        EXPECT_GT(m.s->fill_ptr, 2048 + 8192);
        EXPECT_GE(m.s->scan_chunk, 1);
    }
}

TEST(StreamBuffer, ReadStepRules) {
    OpenMovie m("rules.kbx", spec_with(4), varied_chunks(30, 4, 1000, 0, 500), 2048 + 8192 * 3);
    MovieStream* s = m.s;
    MovieStream_Prime(s);
    const BufPos fill = s->fill_ptr;
    // A consumer at fill_ptr, holding what lies there: no read.
    s->consume_ptr = fill;
    s->consume_free = 0;
    MovieStream_ReadStep(s);
    EXPECT_EQ(s->fill_ptr, fill);
    EXPECT_TRUE(s->read_blocked);
    // A consumer less than a block above fill_ptr: no read either.
    s->consume_ptr = fill + 100;
    MovieStream_ReadStep(s);
    EXPECT_EQ(s->fill_ptr, fill);
    // No room at the end and a consumer too low for the tail: nothing moves.
    s->fill_ptr = s->buffer_end - 10;
    s->scan_frame_ptr = s->fill_ptr - 5000;
    s->consume_ptr = 4000;
    MovieStream_ReadStep(s);
    EXPECT_EQ(s->compactions, 0);
    EXPECT_TRUE(s->read_blocked);
}

// Broken catalogues and short files: priming and reading stay inside the
// buffer (the sanitizer build checks every access) and always end.
TEST(StreamBuffer, BrokenLayoutsStayInsideTheBuffer) {
    struct Case {
        const char* what;
        std::string catalogue;  // replaces the writer's catalogue
    } cases[] = {
        {"offsets out of order", "@2,100;10\n@0,100;10\n@1,100;10\n"},
        {"offsets past the end of the file", "@0,100;10\n900000,100;10\n1900000,5;5\n"},
        {"negative offset", "-40,100;10\n@1,100;10\n@2,100;10\n"},
        {"sizes larger than the chunk", "@0,999999;999999\n@1,-5;70000\n@2,3;2147483647\n"},
    };
    for (const Case& c : cases) {
        std::vector<kbw::Chunk> chunks = varied_chunks(3, 2, 300, 0, 40);
        kbw::MovieLayout lay;
        std::vector<uint8_t> bytes = kbw::build_movie(spec_with(2), chunks, &lay);
        std::string cat = c.catalogue;
        for (size_t at; (at = cat.find('@')) != std::string::npos;)
            cat.replace(at, 2, std::to_string(lay.chunks[size_t(cat[at + 1] - '0')].offset));
        bytes.resize(size_t(lay.catalogue_offset));
        bytes.insert(bytes.end(), cat.begin(), cat.end());
        std::string path = kbtest::temp_path("broken-layout.kbx");
        ASSERT_TRUE(kbtest::write_bytes(path, bytes));
        for (int32_t size : {100, 3000, 2048 + 8193, 40000}) {
            MovieStream* s = nullptr;
            ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), size), 0) << c.what;
            MovieStream_Prime(s);
            for (int i = 0; i < 200; ++i) {
                s->consume_ptr = s->scan_frame_ptr;
                s->consume_free = 1;
                s->video_wrap_at = s->sound_wrap_at = s->buffer_end;
                MovieStream_ReadStep(s);
                EXPECT_GE(s->fill_ptr, 0) << c.what;
                EXPECT_LE(s->fill_ptr, s->buffer_size) << c.what;
            }
            EXPECT_LE(s->frames_ready, (s->header.last_chunk + 1) * s->header.frames_per_chunk);
            Streamer_ShutDownMovie(s);
        }
    }
}

TEST(StreamBuffer, FileCutShortAfterOpening) {
    // The file loses its chunk data after the header was read: the reads
    // come back short or empty, the data ends at the bytes that arrived
    // (nothing stands in for the rest), and the reading comes to an end.
    std::vector<kbw::Chunk> chunks = varied_chunks(6, 2, 3000, 0, 400);
    kbw::MovieLayout lay;
    std::vector<uint8_t> bytes = kbw::build_movie(spec_with(2), chunks, &lay);
    std::string path = kbtest::temp_path("cut-short.kbx");
    ASSERT_TRUE(kbtest::write_bytes(path, bytes));
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 2048 + 8192 * 2 + 1), 0);
    const size_t kept = size_t(lay.chunks[1].offset + 100);
    ASSERT_TRUE(kbtest::write_bytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + kept)));
    MovieStream_Prime(s);
    int steps = 0;
    for (; steps < 1000 && s->bytes_to_read != 0; ++steps) {
        s->consume_ptr = s->scan_frame_ptr;
        s->consume_free = 1;
        s->video_wrap_at = s->sound_wrap_at = s->buffer_end;
        MovieStream_ReadStep(s);
    }
    EXPECT_EQ(s->bytes_to_read, 0);
    EXPECT_EQ(s->scan_chunk, 1);
    EXPECT_EQ(s->fill_ptr, int64_t(kept) - lay.chunks[0].offset);
    EXPECT_TRUE(std::equal(s->buffer, s->buffer + s->fill_ptr, bytes.begin() + lay.chunks[0].offset));
    Streamer_ShutDownMovie(s);
}


// A source standing in for the file whose reads meet a scripted fault: the
// first `good` reads place what they are asked for, the next `faulty` ones
// fail (-1), come back empty (0) or place half and then fail, and the ones
// after that read the file again. `size` is what the source says it holds
// (kNoSize: it cannot tell).
struct FaultySource {
    enum Kind { kFail, kEmpty, kHalfThenFail };
    static constexpr int64_t kNoSize = -2;
    const std::vector<uint8_t>* bytes = nullptr;
    int good = 0;
    int faulty = 0;
    Kind kind = kFail;
    int64_t size = kNoSize;
    bool half_placed = false;
    int calls = 0;

    static int64_t read_at(void* user, int64_t offset, void* dst, int64_t count) {
        FaultySource* f = static_cast<FaultySource*>(user);
        f->calls += 1;
        const int64_t left = std::max<int64_t>(0, int64_t(f->bytes->size()) - offset);
        int64_t n = std::min(count, left);
        if (f->good > 0) {
            f->good -= 1;
        } else if (f->faulty > 0) {
            if (f->kind == kFail) {
                f->faulty -= 1;
                return -1;
            }
            if (f->kind == kEmpty) {
                f->faulty -= 1;
                return 0;
            }
            if (f->half_placed) {  // the second call of a try fails
                f->half_placed = false;
                f->faulty -= 1;
                return -1;
            }
            f->half_placed = true;
            n = std::max<int64_t>(1, n / 2);
        }
        std::copy(f->bytes->begin() + offset, f->bytes->begin() + offset + n, static_cast<uint8_t*>(dst));
        return n;
    }
    static int64_t size_of(void* user) { return static_cast<FaultySource*>(user)->size; }
    MovieSource source() {
        return MovieSource{read_at, size == kNoSize ? nullptr : size_of, nullptr, this};
    }
};

// Faults of the reads after the first one: a passing fault is tried again
// by later read passes and the whole movie arrives; a lasting one ends the
// data at what arrived after a fixed number of tries; an empty read ends it
// at once only when the source says the file ends there.
TEST(StreamBuffer, ReadFaultsAreTriedAgainOrEndTheData) {
    std::vector<kbw::Chunk> chunks = varied_chunks(6, 2, 3000, 0, 400);
    OpenMovie m("faulty-source.kbx", spec_with(2), chunks, 1 << 20);
    MovieStream* s = m.s;
    const int64_t file_size = int64_t(m.bytes.size());
    const int64_t first_read = kAlignment - m.start() % kAlignment;
    // The blocks after the first read cover the chunks' span again from its
    // end, stopping at the end of the file.
    const int64_t all_read = std::min(first_read + m.layout.catalogue_offset - m.start(), file_size - m.start());
    constexpr int kLasting = 1000;
    struct Case {
        const char* what;
        FaultySource::Kind kind;
        int faulty;         // faulty reads after the first read
        int64_t size;       // what the source says it holds
        bool whole;         // every chunk byte arrives in the end
        int read_passes;    // read passes after priming until the data ends at the first read
    } cases[] = {
        {"passing failure", FaultySource::kFail, 3, file_size, true, -1},
        {"passing empty reads, more in the file", FaultySource::kEmpty, 2, file_size, true, -1},
        {"passing empty reads, size unknown", FaultySource::kEmpty, 2, FaultySource::kNoSize, true, -1},
        {"half placed then failed, once", FaultySource::kHalfThenFail, 1, file_size, true, -1},
        {"lasting failure", FaultySource::kFail, kLasting, file_size, false, 7},
        {"lasting empty reads, more in the file", FaultySource::kEmpty, kLasting, file_size, false, 7},
        {"lasting empty reads, size unknown", FaultySource::kEmpty, kLasting, FaultySource::kNoSize, false, 7},
        {"empty read where the file now ends", FaultySource::kEmpty, kLasting, first_read + m.start(), false, 0},
    };
    const MovieSource file = s->source;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultySource f;
        f.bytes = &m.bytes;
        f.good = 1;  // the first read
        f.faulty = c.faulty;
        f.kind = c.kind;
        f.size = c.size;
        s->source = f.source();
        MovieStream_Prime(s);  // the first read arrives, the first block meets the fault
        ASSERT_EQ(s->fill_ptr, first_read);
        int passes = 0;
        for (int i = 0; i < 100 && s->bytes_to_read != 0; ++i) {
            s->consume_ptr = s->scan_frame_ptr;
            s->consume_free = 1;
            MovieStream_ReadStep(s);
            passes += 1;
        }
        EXPECT_EQ(s->bytes_to_read, 0);
        if (c.whole) {
            EXPECT_EQ(s->fill_ptr, all_read);
            EXPECT_EQ(s->scan_chunk, s->header.last_chunk + 1);
        } else {
            // A lasting fault ends the data at the eighth try: priming made the first.
            EXPECT_EQ(s->fill_ptr, first_read);
            EXPECT_EQ(passes, c.read_passes);
        }
        EXPECT_EQ(s->failed_reads, 0);
        EXPECT_TRUE(std::equal(s->buffer, s->buffer + s->fill_ptr, m.bytes.begin() + m.start()));
    }
    s->source = file;
}


// Where a chunk's parts lie, from catalogue entries a broken file may hold:
// every length stays inside the chunk and none is negative.
TEST(StreamBuffer, ChunkGeometryKeepsPartsInsideTheChunk) {
    struct Case {
        const char* what;
        int32_t offset, video, sound, next;  // chunk 0's entry and where chunk 1 starts
        int64_t length, video_part, sound_part;  // sound_part -1: not checked
    } cases[] = {
        {"parts as stored", 100, 600, 300, 1100, 1000, 600, 300},
        {"sound larger than the rest", 100, 600, 900, 1100, 1000, 600, 400},
        {"video fills the chunk", 100, 1000, 50, 1100, 1000, 1000, 0},
        {"video larger than the chunk", 100, 1500, 50, 1100, 1000, 1000, 0},
        {"negative video", 100, -5, 50, 1100, 1000, 0, -1},
        {"no sound", 100, 600, 0, 1100, 1000, 600, 0},
        {"negative sound", 100, 600, -7, 1100, 1000, 600, 0},
        {"offsets running backwards", 1100, 600, 300, 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CatalogueEntry cat[2] = {{c.offset, c.video, c.sound}, {c.next, 10, 10}};
        MovieStream s{};
        s.header.last_chunk = 1;
        s.header.catalogue = cat;
        s.header.catalogue_offset = c.next + 20;
        EXPECT_EQ(chunk_length(&s, 0), c.length) << c.what;
        EXPECT_EQ(chunk_step(&s, 1), c.length) << c.what;
        EXPECT_EQ(video_part_length(&s, 0), c.video_part) << c.what;
        EXPECT_EQ(sound_part_start(&s, 0), c.video_part) << c.what;
        if (c.sound_part >= 0) {
            EXPECT_EQ(sound_part_length(&s, 0), c.sound_part) << c.what;
        }
        EXPECT_GE(sound_part_length(&s, 0), 0) << c.what;
        EXPECT_LE(sound_part_start(&s, 0) + sound_part_length(&s, 0), c.length) << c.what;
        EXPECT_EQ(chunk_length(&s, 1), 20) << c.what;  // the last chunk ends at the catalogue
    }
}

TEST(StreamBuffer, BufferHoldsOnlyRangesInsideIt) {
    struct Case {
        BufPos pos;
        int64_t len;
        bool holds;
    } cases[] = {
        {0, 1000, true},          {999, 1, true},      {1000, 0, true},   {0, 0, true},
        {-1, 1, false},           {0, -1, false},      {1001, 0, false},  {999, 2, false},
        {0, 1001, false},         {500, INT64_MAX, false},
    };
    uint8_t bytes[1000] = {};
    MovieStream s{};
    s.buffer = bytes;
    s.buffer_size = 1000;
    for (const Case& c : cases) EXPECT_EQ(buffer_holds(&s, c.pos, c.len), c.holds) << c.pos << " " << c.len;
}

}  // namespace
