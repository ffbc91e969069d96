// Reading a movie when the file misbehaves: a walk over every open and read
// of whole plays, rewinds and re-primings with each read failing, cut short
// or coming back empty (once, and from then on), and files that change,
// vanish or are no files at all. The decoder records every frame it is
// handed and the host every half it plays; both must be the file's bytes,
// the frames in order and the sound an independent decode of what arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "calls/fake_decoder.h"
#include "common/alloc.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_file.h"
#include "movie/movie_header.h"
#include "movie/movie_stream.h"
#include "reliability_player.h"
#include "sound/adpcm.h"
#include "support/adpcm_reference.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"

namespace {

// ---- Movies whose every played byte can be told from silence ---------------

enum class Sound { None, Raw, Mono, Stereo };

// A movie file with what a host must get out of it: the frame records in
// order and the sound as the channel decodes it. No decoded sound byte is 0,
// so in a played half the real bytes are exactly those before the first 0.
struct TestMovie {
    std::string path;
    std::vector<uint8_t> bytes;
    kbw::MovieLayout layout;
    std::vector<std::vector<uint8_t>> records;  // every frame record, in order
    std::vector<int64_t> record_ends;           // file offset just past each record
    std::vector<uint8_t> decoded;               // the whole sound as played
    int out_per_in = 1;
    int channels = 1;

    // Frames whose records lie wholly below the file offset `end`.
    size_t frames_before(int64_t end) const {
        return size_t(std::count_if(record_ends.begin(), record_ends.end(), [&](int64_t e) { return e <= end; }));
    }
    // Decoded sound bytes of the sound stored below `end`.
    size_t sound_before(int64_t end) const {
        int64_t in = 0;
        for (const kbw::ChunkLayout& c : layout.chunks) {
            const int64_t start = c.offset + c.video_size;
            in += std::clamp<int64_t>(end - start, 0, c.sound_size);
        }
        return size_t(in * out_per_in);
    }
};

uint8_t nonzero(uint8_t b) { return b == 0 ? 0x5A : b; }

// ADPCM input whose decode from the zero state has no zero byte: each code is
// the first, from a varying start, whose sample has two non-zero bytes.
bool zero_free_adpcm(size_t count, bool stereo, uint32_t seed, kbtest::AdpcmReference state[2],
                     std::vector<uint8_t>* in, std::vector<uint8_t>* out) {
    const std::vector<uint8_t> start = kbtest::pattern_bytes(count * 2, seed);
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = 0;
        for (int half = 0; half < 2; ++half) {
            kbtest::AdpcmReference& st = state[stereo ? half : 0];
            int chosen = -1;
            kbtest::AdpcmReference next;
            int16_t sample = 0;
            for (int t = 0; t < 16 && chosen < 0; ++t) {
                const int code = (start[i * 2 + size_t(half)] + t) & 15;
                next = st;
                sample = next.code(code);
                if ((uint16_t(sample) & 0xFF) != 0 && (uint16_t(sample) >> 8) != 0) chosen = code;
            }
            if (chosen < 0) ok = false;
            st = next;
            byte = uint8_t(byte | (half == 0 ? chosen << 4 : chosen & 15));
            out->push_back(uint8_t(uint16_t(sample) & 0xFF));
            out->push_back(uint8_t(uint16_t(sample) >> 8));
        }
        in->push_back(byte);
    }
    return ok;
}

// Six chunks of four frames of 1800 to 3300 bytes and 1500 sound bytes each:
// frames and sound parts straddle the 8192-byte blocks.
TestMovie make_movie(const std::string& name, Sound kind, uint32_t seed = 0) {
    kbtest::SimpleMovie shape;
    shape.chunks = 6;
    shape.frames = 4;
    shape.frame_bytes = 1800 + int(seed % 7) * 50;
    shape.frame_vary = 1500;
    shape.sound_bytes = 1500;
    std::vector<kbw::Chunk> chunks = kbtest::simple_chunks(shape);
    TestMovie m;
    m.out_per_in = kind == Sound::Mono || kind == Sound::Stereo ? 4 : 1;
    m.channels = kind == Sound::Stereo ? 2 : 1;
    kbtest::AdpcmReference state[2];
    for (size_t c = 0; c < chunks.size(); ++c) {
        std::vector<uint8_t>& sound = chunks[c].sound;
        if (kind == Sound::Mono || kind == Sound::Stereo) {
            std::vector<uint8_t> in;
            EXPECT_TRUE(zero_free_adpcm(sound.size(), kind == Sound::Stereo, seed * 131 + uint32_t(c), state, &in,
                                        &m.decoded));
            sound = in;
        } else {
            for (uint8_t& b : sound) b = nonzero(uint8_t(b + seed));
            m.decoded.insert(m.decoded.end(), sound.begin(), sound.end());
        }
        for (kbw::FrameRecord& f : chunks[c].frames) {
            f.data[4] = uint8_t(seed);  // a movie of another seed differs in every frame
            m.records.push_back(kbw::frame_record_bytes(f));
        }
    }
    kbw::MovieSpec spec;
    spec.frames_per_chunk = shape.frames;
    spec.sound_channels = m.channels;
    spec.name = "movie " + std::to_string(seed);
    m.bytes = kbw::build_movie(spec, chunks, &m.layout);
    for (const kbw::ChunkLayout& c : m.layout.chunks)
        for (size_t i = 0; i < c.frame_offsets.size(); ++i)
            m.record_ends.push_back(c.frame_offsets[i] + int64_t(m.records[m.record_ends.size()].size()));
    m.path = kbtest::temp_path(name);
    EXPECT_TRUE(kbtest::write_bytes(m.path, m.bytes));
    return m;
}

// The library-wide ADPCM states, as the expected sound was decoded from.
void zero_adpcm_states() { AdpcmSnapshot::zero().restore(); }

// ---- Where the host reads the movie from --------------------------------------

enum class Open {
    kFile,         // Streamer_InitMovie with the path
    kMemory,       // Streamer_InitMovieFromMemory with the file's bytes
    kReader,       // a host reader over the file's descriptor: the file's faults reach it
    kShortReader,  // a host reader over the bytes that places a few bytes a call
};

const char* open_name(Open o) {
    switch (o) {
        case Open::kFile: return "File";
        case Open::kMemory: return "Memory";
        case Open::kReader: return "Reader";
        case Open::kShortReader: return "ShortReader";
    }
    return "?";
}

// The host's side of a reader: the descriptor or the bytes it reads, and how
// often the library closed it.
struct TestReader {
    int32_t fd = -1;
    MovieSource file{};
    const std::vector<uint8_t>* bytes = nullptr;
    int closes = 0;

    static int32_t KINOBEX_CALL file_read_at(void* user, int64_t offset, void* dst, int32_t count) {
        TestReader* r = static_cast<TestReader*>(user);
        return int32_t(r->file.read_at(r->file.user, offset, dst, count));
    }
    static int64_t KINOBEX_CALL file_size(void* user) {
        TestReader* r = static_cast<TestReader*>(user);
        return r->file.size(r->file.user);
    }
    // A few bytes a call, their number varying with the offset.
    static int32_t KINOBEX_CALL short_read_at(void* user, int64_t offset, void* dst, int32_t count) {
        const std::vector<uint8_t>& b = *static_cast<TestReader*>(user)->bytes;
        if (offset >= int64_t(b.size())) return 0;
        const int64_t n = std::min<int64_t>({int64_t(count), int64_t(b.size()) - offset, 1 + (offset * 7 + count) % 13});
        std::memcpy(dst, b.data() + offset, size_t(n));
        return int32_t(n);
    }
    static int64_t KINOBEX_CALL bytes_size(void* user) { return int64_t(static_cast<TestReader*>(user)->bytes->size()); }
    static void KINOBEX_CALL close(void* user) {
        TestReader* r = static_cast<TestReader*>(user);
        ++r->closes;
        if (r->fd >= 0) r->file.close(r->file.user);
    }
};

// Opens the movie the way `how` says; the status of the library's open.
int32_t open_movie(const TestMovie& m, Open how, int32_t buffer_size, TestReader* reader, MovieStream** movie) {
    switch (how) {
        case Open::kFile:
            return Streamer_InitMovie(movie, nullptr, 0, m.path.c_str(), buffer_size);
        case Open::kMemory:
            return Streamer_InitMovieFromMemory(movie, nullptr, 0, m.bytes.data(), m.bytes.size(), buffer_size);
        case Open::kReader:
        case Open::kShortReader: {
            StreamerReader fns = {TestReader::short_read_at, TestReader::bytes_size, TestReader::close};
            if (how == Open::kReader) {
                if (movie_file_open(&reader->fd, m.path.c_str()) != 0) return STREAMER_CANNOT_OPEN;
                reader->file = movie_file_source(&reader->fd);
                fns = {TestReader::file_read_at, TestReader::file_size, TestReader::close};
            }
            reader->bytes = &m.bytes;
            const int32_t r = Streamer_InitMovieWithReader(movie, nullptr, 0, &fns, reader, buffer_size);
            if (r != 0) {
                // The reader stays the host's when the open fails.
                EXPECT_EQ(reader->closes, 0) << "a failed open closed the host's reader";
                if (reader->fd >= 0) reader->file.close(reader->file.user);
            }
            return r;
        }
    }
    return -1;
}

// ---- The host --------------------------------------------------------------

struct Config {
    const char* name;
    bool video;
    Sound sound;
    bool small_buffer;  // the smallest safe buffer: compactions on the way
};

constexpr int32_t kHalf = 1024;
constexpr int kMaxCalls = 6000;

class Host;
Host* g_host = nullptr;

// The reader outlives the stream that reads through it: a base made before
// the MovieHost's open.
struct ReaderOfHost {
    TestReader reader_;
};

// Plays one movie as a host does, one frame per call, asking for the next
// half as soon as the last one was answered.
class Host : private ReaderOfHost, public kbtest::MovieHost {
public:
    struct Play {
        std::vector<std::vector<uint8_t>> frames;  // each record handed to the decoder
        std::vector<uint8_t> played;               // the halves in playing order
        bool video_ended = false;
        bool sound_ended = false;
        bool waited_after_end = false;  // a 29 once nothing more could be read
        int calls = 0;
        int64_t arrived = -1;  // file offset the reading reached
    };

    Host(const TestMovie& m, const Config& c, Open how = Open::kFile)
        : MovieHost(setup(m, c, how, &reader_)), how_(how) {
        g_host = this;
        fake::reset();
        fake::on_frame = on_frame;
    }
    ~Host() {
        shut_down();
        if (movie && (how_ == Open::kReader || how_ == Open::kShortReader)) {
            EXPECT_EQ(reader_.closes, 1) << "the shut-down closes the host's reader once";
        }
        fake::reset();
        g_host = nullptr;
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    enum class Start { kFirst, kRewind, kPrimeAgain };

    // Starts the stream (the primed halves are the first sound played) and
    // plays it until both channels have ended.
    Play play(Start how) {
        g_host = this;  // the host that plays now gets the frames
        fake::on_frame = on_frame;
        zero_adpcm_states();
        p_ = Play{};
        start(how == Start::kRewind);
        kbtest::HostTiming t;
        t.max_calls = kMaxCalls;
        // Without video a call asks for no frame: one sound step and one read pass.
        t.frames_per_call = video ? 1 : 0;
        bool nothing_to_read = false;
        t.before_call = [&](int) {
            if (before_call) before_call(movie);
            nothing_to_read = movie->bytes_to_read == 0;
        };
        t.after_call = [&](int, int32_t r) {
            if (r == STREAMER_NO_FRAME_READY && nothing_to_read) p_.waited_after_end = true;
        };
        const kbtest::HostRun run = MovieHost::play(t);
        p_.played = played;
        p_.calls = run.calls();
        p_.video_ended = run.video_ended;
        p_.sound_ended = run.sound_ended;
        p_.arrived = movie->read_offset;
        return p_;
    }

    void (*before_call)(MovieStream*) = nullptr;

private:
    static kbtest::HostSetup setup(const TestMovie& m, const Config& c, Open how, TestReader* reader) {
        kbtest::HostSetup s;
        s.open = [&m, how, reader](MovieStream** movie, int32_t size) {
            return open_movie(m, how, size, reader, movie);
        };
        s.buffer_size =
            int32_t(c.small_buffer ? kbw::min_safe_buffer_size(m.layout) : kbw::whole_movie_buffer_size(m.layout));
        s.video = c.video;
        s.width = s.height = 8;
        s.sound = c.sound != Sound::None;
        s.sound_args = {kHalf, 4, c.sound == Sound::Raw, 64, m.channels};
        s.half_fill = 0xEE;
        s.keep_sound = true;
        return s;
    }
    static void on_frame(const uint8_t* data) {
        const MovieStream* s = g_host->movie;
        const uint8_t* record = data - 8;
        const uint32_t size = uint32_t(record[4]) | uint32_t(record[5]) << 8 | uint32_t(record[6]) << 16 |
                              uint32_t(record[7]) << 24;
        EXPECT_GE(record, s->buffer);
        EXPECT_LE(record + size, s->buffer + s->buffer_size);
        g_host->p_.frames.emplace_back(record, record + size);
    }

    Open how_;
    Play p_;
};

// The real sound bytes of the played halves: each half is real bytes and then
// silence. Returns how many matched the expected sound from its start, or -1
// when a half breaks the pattern or differs.
int64_t matched_sound(const std::vector<uint8_t>& played, const std::vector<uint8_t>& expected) {
    size_t pos = 0;
    for (size_t h = 0; h + size_t(kHalf) <= played.size(); h += size_t(kHalf)) {
        const auto begin = played.begin() + long(h), end = begin + kHalf;
        const auto zero = std::find(begin, end, uint8_t(0));
        if (!std::all_of(zero, end, [](uint8_t b) { return b == 0; })) return -1;
        const size_t real = size_t(zero - begin);
        if (pos + real > expected.size() || !std::equal(begin, zero, expected.begin() + long(pos))) return -1;
        pos += real;
    }
    return int64_t(pos);
}

// What a play must have given: every frame and sound byte the file's, in
// order; all of them (`whole`), or all that lie below the offset the reading
// reached; and the ends reported.
void check_play(const TestMovie& m, const Config& c, const Host::Play& p, bool whole, const std::string& at) {
    const int64_t end = whole ? int64_t(m.bytes.size()) : p.arrived;
    if (!whole) {
        EXPECT_GE(p.arrived, m.layout.chunks[0].offset) << at;
    }
    if (c.video) {
        EXPECT_TRUE(p.video_ended) << at << ": the video did not end";
        const size_t n = std::min(p.frames.size(), m.records.size());
        for (size_t i = 0; i < n; ++i) {
            if (p.frames[i] != m.records[i]) {
                ADD_FAILURE() << at << ": frame " << i << " differs from the file's";
                break;
            }
        }
        EXPECT_EQ(p.frames.size(), m.frames_before(end)) << at << " (reading reached " << p.arrived << ")";
    } else {
        EXPECT_TRUE(p.frames.empty()) << at;
    }
    if (c.sound != Sound::None) {
        EXPECT_TRUE(p.sound_ended) << at << ": the sound did not end";
        const int64_t real = matched_sound(p.played, m.decoded);
        EXPECT_GE(real, 0) << at << ": a played byte is not the file's sound";
        EXPECT_EQ(real, int64_t(m.sound_before(end))) << at << " (reading reached " << p.arrived << ")";
    }
    EXPECT_FALSE(p.waited_after_end) << at << ": 29 once nothing more could be read";
    EXPECT_LT(p.calls, kMaxCalls) << at << ": the play did not end";
}

// Nothing of a run may stay behind.
struct Leftovers {
#ifndef _WIN32
    int descriptor = kbtest::lowest_free_descriptor();
#endif
    Leftovers() {
        kb::alloc_reset_stats();
        kb::io_reset_stats();
    }
    void check(const std::string& at) const {
        EXPECT_EQ(kb::alloc_stats().live, 0) << at << ": memory left allocated";
        EXPECT_EQ(kb::io_stats().open_files, 0) << at << ": a file left open";
        EXPECT_EQ(ticket_list, nullptr) << at << ": a ticket left";
#ifndef _WIN32
        EXPECT_EQ(kbtest::lowest_free_descriptor(), descriptor) << at << ": a descriptor left open";
#endif
    }
};

// ---- The walk ----------------------------------------------------------------

enum class Scenario { kPlay, kRewind, kPrimeAgain };

struct WalkCase {
    Config config;
    Scenario scenario;
    Open open = Open::kFile;
};

void PrintTo(const WalkCase& w, std::ostream* os) { *os << open_name(w.open) << w.config.name; }

struct Fault {
    const char* name;
    kb::IoOp op;
    kb::IoFault fault;
    bool from_then_on;
};

const Fault kFaults[] = {
    {"read error once", kb::IoOp::kRead, kb::IoFault::kError, false},
    {"read error from then on", kb::IoOp::kRead, kb::IoFault::kError, true},
    {"empty read once", kb::IoOp::kRead, kb::IoFault::kEmpty, false},
    {"empty reads from then on", kb::IoOp::kRead, kb::IoFault::kEmpty, true},
    {"short read once", kb::IoOp::kRead, kb::IoFault::kShort, false},
    {"short reads from then on", kb::IoOp::kRead, kb::IoFault::kShort, true},
    {"interrupted read once", kb::IoOp::kRead, kb::IoFault::kInterrupt, false},
    {"open error once", kb::IoOp::kOpen, kb::IoFault::kError, false},
    {"open error from then on", kb::IoOp::kOpen, kb::IoFault::kError, true},
};

void arm(const Fault& f, uint64_t n) {
    if (f.from_then_on)
        kb::io_fault_from(f.op, n, f.fault);
    else
        kb::io_fault_at(f.op, n, f.fault);
}

void disarm() {
    kb::io_fault_at(kb::IoOp::kRead, 0, kb::IoFault::kError);
    kb::io_call_before(kb::IoOp::kRead, 0, nullptr);
}

// A fault that, once it fires, keeps the data from ever arriving whole.
bool loses_data(const Fault& f) {
    return f.from_then_on && (f.fault == kb::IoFault::kError || f.fault == kb::IoFault::kEmpty);
}

struct Tally {
    int runs = 0, whole = 0, ended_early = 0, refused = 0;
};

class IoWalk : public ::testing::TestWithParam<WalkCase> {
protected:
    void TearDown() override { disarm(); }
};

TEST_P(IoWalk, EveryFaultGivesTheFilesBytesAndEnds) {
    const WalkCase& w = GetParam();
    const Config& c = w.config;
    static int files = 0;
    const TestMovie m = make_movie("walk" + std::to_string(files++) + ".kbx", c.sound == Sound::None ? Sound::Raw : c.sound);

    // The operations of the segment the faults are walked over, in a clean run.
    uint64_t header_reads = 0, segment[2] = {0, 0};
    {
        Leftovers left;
        kb::io_reset_stats();
        Host h(m, c, w.open);
        ASSERT_EQ(h.status, 0);
        header_reads = kb::io_stats().reads;
        if (w.scenario != Scenario::kPlay) {
            check_play(m, c, h.play(Host::Start::kFirst), true, "clean first play");
            kb::io_reset_stats();
        }
        const Host::Play p = h.play(w.scenario == Scenario::kRewind ? Host::Start::kRewind
                                    : w.scenario == Scenario::kPrimeAgain ? Host::Start::kPrimeAgain
                                                                          : Host::Start::kFirst);
        check_play(m, c, p, true, "clean play");
        segment[0] = kb::io_stats().opens;
        segment[1] = kb::io_stats().reads;
        if (w.scenario == Scenario::kPlay) {
            ASSERT_EQ(segment[0], 1u);
        } else {
            ASSERT_GT(segment[1], 0u) << "the segment reads nothing: no fault could fire";
        }
    }

    Tally t;
    for (const Fault& f : kFaults) {
        if (f.op == kb::IoOp::kOpen && w.scenario != Scenario::kPlay) continue;  // only playing opens
        if (f.op == kb::IoOp::kOpen && w.open != Open::kFile) continue;         // the host opened the file
        const uint64_t ops = segment[f.op == kb::IoOp::kOpen ? 0 : 1];
        for (uint64_t n = 1; n <= ops + 1; ++n) {
            const std::string at = std::string(f.name) + " at " + std::to_string(n);
            Leftovers left;
            {
                if (w.scenario == Scenario::kPlay) arm(f, n);
                Host h(m, c, w.open);
                ++t.runs;
                const bool refusable = f.op == kb::IoOp::kOpen ? n == 1
                                       : (f.fault == kb::IoFault::kError || f.fault == kb::IoFault::kEmpty) &&
                                             n <= header_reads;
                if (h.status != 0) {
                    EXPECT_TRUE(refusable) << at << ": the open failed";
                    EXPECT_EQ(h.status, STREAMER_CANNOT_OPEN) << at;
                    EXPECT_EQ(h.movie, nullptr) << at;
                    ++t.refused;
                    disarm();
                    continue;
                }
                EXPECT_FALSE(refusable && f.op == kb::IoOp::kOpen) << at << ": opened through a failed open";
                if (w.scenario != Scenario::kPlay) {
                    h.play(Host::Start::kFirst);
                    arm(f, n);
                }
                const Host::Play p = h.play(w.scenario == Scenario::kRewind ? Host::Start::kRewind
                                            : w.scenario == Scenario::kPrimeAgain ? Host::Start::kPrimeAgain
                                                                                  : Host::Start::kFirst);
                const bool whole = !loses_data(f) || n > ops;
                check_play(m, c, p, whole, at);
                const bool short_of_whole =
                    (c.video && p.frames.size() < m.records.size()) ||
                    (c.sound != Sound::None && matched_sound(p.played, m.decoded) < int64_t(m.decoded.size()));
                (short_of_whole ? t.ended_early : t.whole) += 1;
                disarm();
                // The data that did not arrive is read again by a rewind once
                // the file reads again.
                if (short_of_whole) check_play(m, c, h.play(Host::Start::kRewind), true, at + ", rewound after");
            }
            left.check(at);
            if (HasFailure()) return;
        }
    }
    std::printf("[   walk   ] %s: %d runs: %d whole, %d ended at the bytes that arrived, %d refused with 17\n", c.name,
                t.runs, t.whole, t.ended_early, t.refused);
    EXPECT_EQ(t.runs, t.whole + t.ended_early + t.refused);
}

const WalkCase kWalks[] = {
    {{"PlayVideoOnlyWholeBuffer", true, Sound::None, false}, Scenario::kPlay},
    {{"PlaySoundOnlyStereo", false, Sound::Stereo, true}, Scenario::kPlay},
    {{"RewindSoundOnlyRaw", false, Sound::Raw, true}, Scenario::kRewind},
    {{"RewindBothStereo", true, Sound::Stereo, true}, Scenario::kRewind},
    {{"PrimeAgainVideoOnly", true, Sound::None, true}, Scenario::kPrimeAgain},
    {{"PrimeAgainBothMonoWholeBuffer", true, Sound::Mono, false}, Scenario::kPrimeAgain},
    {{"PlayVideoOnly", true, Sound::None, true}, Scenario::kPlay},
    {{"PlaySoundOnlyRaw", false, Sound::Raw, true}, Scenario::kPlay},
    {{"PlaySoundOnlyMono", false, Sound::Mono, true}, Scenario::kPlay},
    {{"PlayBothRaw", true, Sound::Raw, true}, Scenario::kPlay},
    {{"PlayBothMono", true, Sound::Mono, true}, Scenario::kPlay},
    {{"PlayBothStereoWholeBuffer", true, Sound::Stereo, false}, Scenario::kPlay},
    {{"RewindBothMono", true, Sound::Mono, true}, Scenario::kRewind},
    {{"RewindVideoOnly", true, Sound::None, true}, Scenario::kRewind},
    {{"PrimeAgainBothRaw", true, Sound::Raw, true}, Scenario::kPrimeAgain},
    {{"PrimeAgainSoundOnlyStereo", false, Sound::Stereo, true}, Scenario::kPrimeAgain},
};

INSTANTIATE_TEST_SUITE_P(Plays, IoWalk, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.config.name); });

// The same walk with the movie read through a host reader over the file: the
// reader's failures, empty and short results are the file's, and must play
// out as they do for the file.
std::vector<WalkCase> through_reader(const WalkCase* begin, const WalkCase* end) {
    std::vector<WalkCase> cases(begin, end);
    for (WalkCase& w : cases) w.open = Open::kReader;
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ReaderPlays, IoWalk, ::testing::ValuesIn(through_reader(std::begin(kWalks), std::end(kWalks))),
                         [](const ::testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.config.name); });

// ---- The same movie from a file, from memory and through readers -----------

// Every Movie_ query's answer, as text.
std::vector<std::string> answers(const MovieStream* s) {
    auto text = [](const char* t) { return t ? "'" + std::string(t) + "'" : std::string("null"); };
    return {text(Movie_GetName(s)),
            text(Movie_GetCopyright(s)),
            text(Movie_GetSoundFormatString(s)),
            text(Movie_GetAuthor(s)),
            std::to_string(Movie_GetFormat(s)),
            std::to_string(Movie_GetColourDepth(s)),
            std::to_string(Movie_GetXSize(s)),
            std::to_string(Movie_GetYSize(s)),
            std::to_string(Movie_GetSoundRate(s)),
            std::to_string(Movie_GetSoundPrecision(s)),
            std::to_string(Movie_GetSoundChannels(s)),
            std::to_string(Movie_GetMovieChunks(s)),
            std::to_string(Movie_GetFramesPerChunk(s)),
            std::to_string(Movie_GetFrameRate(s)),
            std::to_string(Movie_GetTotalFrames(s)),
            std::to_string(Movie_GetCurrentFrame(s)),
            std::to_string(Movie_GetFramesInBuffer(s)),
            std::to_string(Movie_GetCurrentVideoChunk(s)),
            std::to_string(Movie_GetCurrentAudioChunk(s)),
            std::to_string(Movie_GetSyncAdjust(s)),
            std::to_string(Movie_GetTotalTime(s))};
}

// What one way of opening gave: the queries after the open, the two plays
// and the queries and engine position after each.
struct OpenedRun {
    std::vector<std::string> opened;
    Host::Play first, second;
    std::vector<std::string> after_first, after_second;
    int32_t compactions = 0;
};

OpenedRun run_opened(const TestMovie& m, const WalkCase& w, Open how) {
    OpenedRun r;
    Host h(m, w.config, how);
    EXPECT_EQ(h.status, 0) << open_name(how);
    if (h.status != 0) return r;
    r.opened = answers(h.movie);
    r.first = h.play(Host::Start::kFirst);
    r.after_first = answers(h.movie);
    r.second = h.play(w.scenario == Scenario::kRewind ? Host::Start::kRewind : Host::Start::kPrimeAgain);
    r.after_second = answers(h.movie);
    r.compactions = h.movie->compactions;
    return r;
}

class EveryWayOfOpening : public ::testing::TestWithParam<WalkCase> {};

// Memory and readers go through the file's reading: the same frames, the same
// sound, the same calls to the end, the same answers to every query.
TEST_P(EveryWayOfOpening, GivesTheFilesFramesSoundAndAnswers) {
    const WalkCase& w = GetParam();
    static int files = 0;
    const TestMovie m = make_movie("ways" + std::to_string(files++) + ".kbx",
                                   w.config.sound == Sound::None ? Sound::Raw : w.config.sound, 5);
    const OpenedRun file = run_opened(m, w, Open::kFile);
    check_play(m, w.config, file.first, true, "file, first play");
    check_play(m, w.config, file.second, true, "file, second play");
    for (Open how : {Open::kMemory, Open::kReader, Open::kShortReader}) {
        const std::string at = open_name(how);
        Leftovers left;
        {
            const OpenedRun other = run_opened(m, w, how);
            EXPECT_EQ(other.opened, file.opened) << at;
            EXPECT_EQ(other.after_first, file.after_first) << at;
            EXPECT_EQ(other.after_second, file.after_second) << at;
            for (const auto& [mine, theirs] : {std::pair(&other.first, &file.first), std::pair(&other.second, &file.second)}) {
                EXPECT_TRUE(mine->frames == theirs->frames) << at << ": the frames differ";
                EXPECT_TRUE(mine->played == theirs->played) << at << ": the sound differs";
                EXPECT_EQ(mine->calls, theirs->calls) << at;
                EXPECT_EQ(mine->arrived, theirs->arrived) << at;
            }
            EXPECT_EQ(other.compactions, file.compactions) << at;
        }
        left.check(at);
    }
}

const WalkCase kWays[] = {
    {{"BothMonoRewound", true, Sound::Mono, true}, Scenario::kRewind},
    {{"BothStereoWholeBufferRewound", true, Sound::Stereo, false}, Scenario::kRewind},
    {{"BothRawPrimedAgain", true, Sound::Raw, true}, Scenario::kPrimeAgain},
    {{"VideoOnlyPrimedAgain", true, Sound::None, true}, Scenario::kPrimeAgain},
    {{"SoundOnlyStereoRewound", false, Sound::Stereo, true}, Scenario::kRewind},
};

INSTANTIATE_TEST_SUITE_P(Movies, EveryWayOfOpening, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.config.name); });

// A stream from memory or a reader takes its number and its ticket as a file
// does: numbers one after another, tickets in opening order, and a shut-down
// stream's ticket leaves the others in place.
TEST(EveryWayOfOpening, TakesPartInStreamNumbersAndTickets) {
    const TestMovie m = make_movie("numbers.kbx", Sound::Mono, 6);
    const Config config{"both", true, Sound::Mono, true};
    Leftovers left;
    {
        std::vector<std::unique_ptr<Host>> hosts;
        const Open ways[] = {Open::kFile, Open::kMemory, Open::kReader, Open::kShortReader};
        for (Open how : ways) {
            hosts.emplace_back(new Host(m, config, how));
            ASSERT_EQ(hosts.back()->status, 0) << open_name(how);
        }
        std::vector<int32_t> ids;
        for (const auto& h : hosts) ids.push_back(h->movie->stream_id);
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0] + int32_t(i)) << open_name(ways[i]);
        std::vector<int32_t> listed;
        for (ReadTicket* t = ticket_list; t; t = t->next) listed.push_back(t->stream_id);
        EXPECT_EQ(listed, ids);
        // Two streams of the four shut down: the other two keep their tickets, in order.
        Streamer_ShutDownMovie(hosts[1]->movie);
        hosts[1]->movie = nullptr;
        Streamer_ShutDownMovie(hosts[0]->movie);
        hosts[0]->movie = nullptr;
        listed.clear();
        for (ReadTicket* t = ticket_list; t; t = t->next) listed.push_back(t->stream_id);
        EXPECT_EQ(listed, std::vector<int32_t>({ids[2], ids[3]}));
        ReadTicket_MarkDone(ids[3]);
        EXPECT_EQ(hosts[3]->movie->ticket->read_state, kTicketDone);
        EXPECT_EQ(hosts[2]->movie->ticket->read_state, kTicketIdle);
        // The last two still play whole.
        while (hosts.size() > 2) {
            check_play(m, config, hosts.back()->play(Host::Start::kFirst), true, open_name(ways[hosts.size() - 1]));
            hosts.pop_back();
        }
    }
    left.check("numbers");
}

// ---- How long a failing read is tried -------------------------------------

void end_the_fault() { kb::io_fault_at(kb::IoOp::kRead, 0, kb::IoFault::kError); }

// A read that fails on 7 tries in a row is outlived: the whole movie plays.
// On the 8th failed try the movie ends at the bytes that arrived, and not one
// read more is tried.
TEST(FailingReads, AreTriedEightTimesInARow) {
    const Config config{"both", true, Sound::Mono, true};
    const TestMovie m = make_movie("tries.kbx", Sound::Mono, 4);
    uint64_t header_reads = 0;
    {
        kb::io_reset_stats();
        Host h(m, config);
        ASSERT_EQ(h.status, 0);
        header_reads = kb::io_stats().reads;
    }
    struct Row {
        kb::IoFault fault;
        uint64_t first;  // the first failing read, after the header's
        uint64_t tries;  // failing reads in a row
        bool whole;
    } rows[] = {
        {kb::IoFault::kError, 2, 7, true},  {kb::IoFault::kError, 2, 8, false}, {kb::IoFault::kEmpty, 1, 7, true},
        {kb::IoFault::kEmpty, 4, 8, false}, {kb::IoFault::kError, 6, 8, false},
    };
    for (const Row& r : rows) {
        const std::string at = "reads " + std::to_string(r.first) + " to " + std::to_string(r.first + r.tries - 1) +
                               (r.fault == kb::IoFault::kError ? " failing" : " empty");
        Leftovers left;
        {
            kb::io_fault_from(kb::IoOp::kRead, header_reads + r.first, r.fault);
            kb::io_call_before(kb::IoOp::kRead, header_reads + r.first + r.tries, end_the_fault);
            Host h(m, config);
            ASSERT_EQ(h.status, 0) << at;
            const Host::Play p = h.play(Host::Start::kFirst);
            check_play(m, config, p, r.whole, at);
            if (!r.whole) {
                EXPECT_LT(p.frames.size(), m.records.size()) << at;
                // The reading stopped at the last failed try.
                EXPECT_EQ(kb::io_stats().reads, header_reads + r.first + r.tries - 1) << at;
            }
            disarm();
        }
        left.check(at);
    }
}

#ifndef _WIN32

// ---- Files that change during play ----------------------------------------

enum class Change { kTruncate, kReplace, kGrow };

struct ChangeCase {
    const char* name;
    Change change;
    bool before_open;  // the change comes just before the open, else before each read in turn
    Sound sound;
    std::function<int64_t(const TestMovie&)> cut;  // where a truncation cuts the file
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

const TestMovie* g_movie = nullptr;
const TestMovie* g_other = nullptr;
const ChangeCase* g_change = nullptr;

void change_file() {
    const std::string& path = g_movie->path;
    switch (g_change->change) {
        case Change::kTruncate:
            ASSERT_EQ(::truncate(path.c_str(), off_t(g_change->cut(*g_movie))), 0);
            break;
        case Change::kReplace: {
            // A new file takes the name; the one opened lives on unnamed.
            const std::string fresh = path + ".new";
            ASSERT_TRUE(kbtest::write_bytes(fresh, g_other->bytes));
            ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
            break;
        }
        case Change::kGrow: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            const std::vector<uint8_t> more = kbtest::pattern_bytes(100000, 9);
            ASSERT_EQ(::write(fd, more.data(), more.size()), ssize_t(more.size()));
            ::close(fd);
            break;
        }
    }
}

class ChangedFile : public ::testing::TestWithParam<ChangeCase> {
protected:
    void TearDown() override {
        disarm();
        kb::io_call_before(kb::IoOp::kOpen, 0, nullptr);
    }
};

// A truncated file ends the play at the bytes that arrived before the cut
// (those read earlier included) and never decodes what is missing; a
// replaced or grown one plays as it was opened; one replaced before the
// open plays as the new file, header and all.
TEST_P(ChangedFile, PlaysTheFileThatWasOpened) {
    const ChangeCase& c = GetParam();
    const Config config{c.name, true, c.sound, true};
    const TestMovie m = make_movie("changed.kbx", c.sound, 1);
    const TestMovie other = make_movie("other.kbx", c.sound, 2);
    g_movie = &m;
    g_other = &other;
    g_change = &c;
    uint64_t header_reads = 0, reads = 0;
    {
        kb::io_reset_stats();
        Host h(m, config);
        ASSERT_EQ(h.status, 0);
        header_reads = kb::io_stats().reads;
        h.play(Host::Start::kFirst);
        reads = kb::io_stats().reads;
    }
    const uint64_t last = c.before_open ? 1 : reads + 1;
    for (uint64_t n = 1; n <= last; ++n) {
        const std::string at = std::string(c.name) + " before " + (c.before_open ? "the open" : "read " + std::to_string(n));
        ASSERT_TRUE(kbtest::write_bytes(m.path, m.bytes));
        Leftovers left;
        {
            if (c.before_open)
                kb::io_call_before(kb::IoOp::kOpen, 1, change_file);
            else
                kb::io_call_before(kb::IoOp::kRead, n, change_file);
            Host h(m, config);
            if (c.change == Change::kTruncate && n <= header_reads) {
                // Cut before the catalogue was read: no movie, or one that ends early.
                if (h.status != 0) continue;
            }
            ASSERT_EQ(h.status, 0) << at;
            const Host::Play p = h.play(Host::Start::kFirst);
            if (c.change == Change::kTruncate) {
                check_play(m, config, p, false, at);
                EXPECT_GE(p.arrived, std::min(c.cut(m), m.layout.catalogue_offset)) << at;
                if (n == header_reads + 1) {
                    // Cut before the first block: exactly the bytes before the cut arrive.
                    EXPECT_EQ(p.arrived, std::max(c.cut(m), m.layout.chunks[0].offset)) << at;
                    EXPECT_LT(p.frames.size(), m.records.size()) << at;
                }
            } else {
                check_play(c.before_open && c.change == Change::kReplace ? other : m, config, p, true, at);
                EXPECT_STREQ(Movie_GetName(h.movie), c.before_open && c.change == Change::kReplace ? "movie 2" : "movie 1");
            }
        }
        left.check(at);
        if (HasFailure()) return;
    }
}

int64_t in_a_frame(const TestMovie& m) { return m.layout.chunks[3].frame_offsets[1] + 300; }
int64_t in_the_sound(const TestMovie& m) { return m.layout.chunks[2].offset + m.layout.chunks[2].video_size + 700; }

const ChangeCase kChanges[] = {
    {"TruncatedInAFrame", Change::kTruncate, false, Sound::Mono, in_a_frame},
    {"TruncatedInTheSoundRaw", Change::kTruncate, false, Sound::Raw, in_the_sound},
    {"TruncatedInTheSoundStereo", Change::kTruncate, false, Sound::Stereo, in_the_sound},
    {"TruncatedToNothing", Change::kTruncate, false, Sound::Mono, [](const TestMovie&) { return int64_t(0); }},
    {"Replaced", Change::kReplace, false, Sound::Mono, nullptr},
    {"ReplacedBeforeTheOpen", Change::kReplace, true, Sound::Mono, nullptr},
    {"Grown", Change::kGrow, false, Sound::Raw, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Files, ChangedFile, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// The blocks are read where they lie in the file, wherever the descriptor's
// own position stands: here it is put back to the start of the file before
// every call, as a failed positioning would leave it, through a play and a
// rewind that reads the movie again.
TEST(FileLayer, TheDescriptorPositionHasNoSay) {
    const Config config{"both", true, Sound::Mono, true};
    const TestMovie m = make_movie("position.kbx", Sound::Mono, 3);
    Leftovers left;
    {
        Host h(m, config);
        ASSERT_EQ(h.status, 0);
        ASSERT_EQ(::lseek(*h.movie->file_handle, 0, SEEK_SET), 0);
        h.before_call = [](MovieStream* s) { ::lseek(*s->file_handle, 0, SEEK_SET); };
        check_play(m, config, h.play(Host::Start::kFirst), true, "play");
        ASSERT_GT(h.movie->compactions, 0) << "the rewind was meant to read the movie again";
        ::lseek(*h.movie->file_handle, 0, SEEK_SET);
        check_play(m, config, h.play(Host::Start::kRewind), true, "rewind");
    }
    left.check("position");
}

// ---- Paths that are no movie file -------------------------------------------

struct PathCase {
    const char* name;
    std::function<std::string()> make;  // the path, made ready
    int32_t header_status;              // what the header reader says
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Runs fn in a child process that is stopped if it has not ended within a
// minute: a call that blocks shows as a failure instead of a hung test.
// The child's exit code is fn's result.
int in_child(const std::function<int()>& fn, bool* blocked) {
    *blocked = false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);
        ::_exit(fn());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status)) {
        *blocked = WTERMSIG(status) == SIGALRM;
        return -1;
    }
    return WEXITSTATUS(status);
}

// 0 when the open is refused with 17 and leaves nothing, and the header
// reader gives `header_status`.
int refused_cleanly(const std::string& path, int32_t header_status) {
    Leftovers left;
    MovieStream* s = reinterpret_cast<MovieStream*>(&s);
    const int32_t r = Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16);
    left.check(path);
    MovieHeader h;
    MovieHeader_Init(&h);
    const int32_t header = MovieHeader_Read(&h, path.c_str());
    MovieHeader_Release(&h);
    if (r != STREAMER_CANNOT_OPEN) return 1;
    if (s != nullptr) return 2;
    if (header != header_status) return 3;
    if (kb::alloc_stats().live != 0 || kb::io_stats().open_files != 0) return 4;
    return ::testing::Test::HasFailure() ? 5 : 0;
}

class NotAMovieFile : public ::testing::TestWithParam<PathCase> {};

TEST_P(NotAMovieFile, IsRefusedWith17WithoutBlocking) {
    const PathCase& c = GetParam();
    const std::string path = c.make();
    ASSERT_FALSE(path.empty());
    bool blocked = false;
    const int r = in_child([&] { return refused_cleanly(path, c.header_status); }, &blocked);
    EXPECT_FALSE(blocked) << c.name << ": the open blocked";
    EXPECT_EQ(r, 0) << c.name << " (1: not 17, 2: a handle stored, 3: the header reader's status, 4: left behind)";
}

std::string fifo() {
    const std::string path = kbtest::temp_path("pipe.kbx");
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0644) == 0 ? path : std::string();
}

std::string directory() {
    const std::string path = kbtest::temp_path("folder.kbx");
    ::mkdir(path.c_str(), 0755);
    return path;
}

const PathCase kPaths[] = {
    {"FifoWithoutWriter", fifo, STREAMER_NOT_A_MOVIE},
    {"Directory", directory, STREAMER_NOT_A_MOVIE},
    {"DevNull", [] { return std::string("/dev/null"); }, STREAMER_NOT_A_MOVIE},
    {"DevZero", [] { return std::string("/dev/zero"); }, STREAMER_NOT_A_MOVIE},
    {"Missing", [] { return kbtest::temp_path("none.kbx"); }, STREAMER_HEADER_UNREADABLE},
};

INSTANTIATE_TEST_SUITE_P(Paths, NotAMovieFile, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// A file its user may not read is refused; one it may read, in the same
// folder, opens. Run as root, the check runs in a child as user nobody.
TEST(NotAMovieFile, UnreadableFileIsRefused) {
    const TestMovie m = make_movie("readable.kbx", Sound::Raw);
    const std::string locked = kbtest::temp_path("locked.kbx");
    ASSERT_TRUE(kbtest::write_bytes(locked, m.bytes));
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::chmod(m.path.c_str(), 0644), 0);
    const bool root = ::geteuid() == 0;
    bool blocked = false;
    const int r = in_child(
        [&] {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 7;
            MovieStream* s = nullptr;
            if (Streamer_InitMovie(&s, nullptr, 0, m.path.c_str(), 1 << 16) != 0) return 6;
            Streamer_ShutDownMovie(s);
            return refused_cleanly(locked, STREAMER_HEADER_UNREADABLE);
        },
        &blocked);
    ::chmod(locked.c_str(), 0644);
    if (r == 7 || r == 6) GTEST_SKIP() << "no other user can reach the test folder here";
    EXPECT_FALSE(blocked);
    EXPECT_EQ(r, 0);
}

#endif  // !_WIN32

}  // namespace
