// Why an open failed: every reason Streamer_GetOpenFailure gives, with the
// line it concerns, for movies opened from a file, from memory and through a
// host reader alike; the reasons only a path or a reader can have; and the
// reason kept per thread and left alone by an open that succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/alloc.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_file.h"
#include "movie/movie_stream.h"
#include "support/movie_fixture.h"

namespace {

// ---- Movies written line by line -----------------------------------------------

// A movie of two 100-byte chunks as text lines, to be spoilt one part at a time.
struct MovieText {
    std::vector<std::string> header;     // 21 lines, without their line feeds
    std::vector<std::string> catalogue;  // without line feeds; "@0", "@1" stand for the chunk offsets
    // The filler has no line feed, so a reader that takes it for text finds no line end until it
    // reaches the catalogue.
    std::string data = std::string(200, 'x');
    bool catalogue_offset_from_layout = true;  // line 18 is where the catalogue lands
    // A value at or past the end of the text, npos included, cuts nothing; 0 gives an empty file.
    size_t cut_after = std::string::npos;      // the file ends here

    MovieText() {
        header = {"Kinobex", "name", "copyright", "author", "124", "8", "8", "16", "25", "ADPCM", "22050",
                  "1", "16", "1", "1", "0", "0", "@catalogue", "0", "0", "0"};
        catalogue = {"@0,100;0", "@1,100;0"};
    }

    std::string bytes() const {
        // Line 18 is written with a fixed width, so its value does not move the chunks.
        auto header_text = [&](const std::string& line_18) {
            std::string t;
            // A line feed follows every line, the last one too, so the chunk data starts right
            // after the 21st feed. Only an untouched mark at index 17 gives way to line_18.
            for (size_t i = 0; i < header.size(); ++i)
                t += (i == 17 && header[i] == "@catalogue" ? line_18 : header[i]) + "\n";
            return t;
        };
        const size_t start = header_text("0000000000").size();
        const size_t catalogue_at = start + data.size();
        char offset[16];
        std::snprintf(offset, sizeof offset, "%010zu", catalogue_at);
        std::string t = header_text(catalogue_offset_from_layout ? offset : "0000000000") + data;
        for (const std::string& line : catalogue) {
            // The marks are replaced in a copy, which leaves the members as they were and lets
            // bytes() be called again with the same result.
            std::string l = line;
            // Both marks are looked for in every line, because CatalogueEndsEarly puts "@0" and
            // "@1" on a single one. With start at 86 they become 86 and 186. A mark is replaced
            // once per line.
            for (int c = 0; c < 2; ++c) {
                const std::string mark = "@" + std::to_string(c);
                const size_t at = l.find(mark);
                if (at != std::string::npos) l.replace(at, mark.size(), std::to_string(start + size_t(c) * 100));
            }
            t += l + "\n";
        }
        // The cut comes last, so the offsets written in the header still describe the whole file.
        return cut_after < t.size() ? t.substr(0, cut_after) : t;
    }
};

// ---- Opening the same bytes three ways -------------------------------------------

enum class Way { kFile, kMemory, kReader };

const char* way_name(Way w) { return w == Way::kFile ? "file" : w == Way::kMemory ? "memory" : "reader"; }

// The movie as a host would hold it, with callbacks that reach it through the user pointer. It has
// to outlive the stream that reads from it.
struct Bytes {
    std::string data;
    // Counts the library's close calls: one after a successful open and its shut-down, none after
    // a failed open.
    int closes = 0;
    static int32_t KINOBEX_CALL read_at(void* user, int64_t offset, void* dst, int32_t count) {
        const std::string& d = static_cast<Bytes*>(user)->data;
        // An offset at or past the end gives 0 bytes, not an error. This also keeps the
        // subtraction below above zero.
        if (offset >= int64_t(d.size())) return 0;
        // A read that crosses the end is shortened: the unspoilt movie has 305 bytes, so 65536
        // bytes asked for at offset 286 give 19.
        const int64_t n = std::min<int64_t>(count, int64_t(d.size()) - offset);
        std::memcpy(dst, d.data() + offset, size_t(n));
        return int32_t(n);
    }
    static int64_t KINOBEX_CALL size(void* user) { return int64_t(static_cast<Bytes*>(user)->data.size()); }
    static void KINOBEX_CALL close(void* user) { ++static_cast<Bytes*>(user)->closes; }
};

// What an open left behind.
struct Opened {
    int32_t status;
    // After a success the movie has already been shut down, so this pointer may be compared but
    // not used.
    MovieStream* stream;
    int32_t reason;
    int32_t line;
};

// Opens the bytes in the given way, records the outcome, and shuts down a movie that did open, so
// the caller can check that no memory stays allocated. The name appears only in failure messages.
Opened open_bytes(const std::string& bytes, Way way, const std::string& name) {
    // Gives each file its own name across all cases; its address also serves as the sentinel.
    static int files = 0;
    MovieStream* s = reinterpret_cast<MovieStream*>(&files);  // a sentinel a failed open must replace
    // Something else first, so that a reason left over from before cannot pass.
    MovieStream* other = nullptr;
    // An empty path fails with STREAMER_OPEN_MISSING, a reason no text case expects. A failing
    // open must therefore overwrite it, and a successful one must leave it there.
    Streamer_InitMovie(&other, nullptr, 0, "", 1 << 12);
    int32_t r = -1;
    // Declared outside the branches, because a movie opened from memory or through the reader may
    // use these bytes until it is shut down below.
    Bytes source{bytes};
    if (way == Way::kFile) {
        const std::string path = kbtest::temp_path("why" + std::to_string(files++) + ".kbx");
        EXPECT_TRUE(kbtest::write_bytes(path, bytes)) << name;
        r = Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16);
    } else if (way == Way::kMemory) {
        r = Streamer_InitMovieFromMemory(&s, nullptr, 0, source.data.data(), source.data.size(), 1 << 16);
    } else {
        // This table is gone once the branch ends, yet the shut-down below still has to reach
        // close, so the stream cannot depend on the host keeping the table.
        const StreamerReader reader = {Bytes::read_at, Bytes::size, Bytes::close};
        r = Streamer_InitMovieWithReader(&s, nullptr, 0, &reader, &source, 1 << 16);
    }
    // The reason is read before the shut-down, so nothing but the open can have set it.
    Opened o{r, s, Streamer_GetOpenFailure(), Streamer_GetOpenFailureLine()};
    if (r == 0) {
        Streamer_ShutDownMovie(s);
        if (way == Way::kReader) {
            EXPECT_EQ(source.closes, 1) << name;
        }
    } else if (way == Way::kReader) {
        // After a failed open the reader still belongs to the host, which may try again with it or
        // close it itself.
        EXPECT_EQ(source.closes, 0) << name << ": a failed open closed the reader";
    }
    return o;
}

struct TextCase {
    const char* name;
    // Changes a fresh MovieText before it is turned into bytes; null leaves the movie sound.
    std::function<void(MovieText&)> spoil;
    int32_t reason;
    int32_t line;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class OpenFailure : public ::testing::TestWithParam<TextCase> {};

// The header reader finds the fault wherever the bytes come from.
TEST_P(OpenFailure, GivesTheReasonAndTheLineForEveryWayOfOpening) {
    const TextCase& c = GetParam();
    MovieText text;
    if (c.spoil) c.spoil(text);
    // The bytes are made once, so all three ways of opening see the same fault and must report it
    // alike.
    const std::string bytes = text.bytes();
    for (Way way : {Way::kFile, Way::kMemory, Way::kReader}) {
        const std::string at = std::string(c.name) + " from " + way_name(way);
        // Reset before every way, so that a block left behind is charged to the open that took it.
        kb::alloc_reset_stats();
        const Opened o = open_bytes(bytes, way, at);
        EXPECT_EQ(kb::alloc_stats().live, 0) << at << ": memory left allocated";
        if (c.reason == STREAMER_OPEN_NO_FAILURE) {
            EXPECT_EQ(o.status, 0) << at;
            // The open before it (an empty path) failed, and a success leaves its reason.
            EXPECT_EQ(o.reason, STREAMER_OPEN_MISSING) << at;
            continue;
        }
        // Every fault in the text gives this one status; only the reason and the line tell them
        // apart.
        EXPECT_EQ(o.status, STREAMER_CANNOT_OPEN) << at;
        EXPECT_EQ(o.stream, nullptr) << at;
        EXPECT_EQ(o.reason, c.reason) << at;
        EXPECT_EQ(o.line, c.line) << at;
    }
}

// Lines count from 1, as in the failure reports. The line must still exist, since the index is not
// checked.
void set_line(MovieText& t, int line, const std::string& value) { t.header[size_t(line - 1)] = value; }

const TextCase kTextCases[] = {
    {"Sound", nullptr, STREAMER_OPEN_NO_FAILURE, 0},
    {"MagicOfAnotherCase", [](MovieText& t) { set_line(t, 1, "KINOBEX"); }, STREAMER_OPEN_NOT_A_MOVIE, 1},
    {"MagicCutShort", [](MovieText& t) { set_line(t, 1, "Kinobe"); }, STREAMER_OPEN_NOT_A_MOVIE, 1},
    {"Empty", [](MovieText& t) { t.cut_after = 0; }, STREAMER_OPEN_NOT_A_MOVIE, 1},
    {"TwentyHeaderLines",
     [](MovieText& t) {
         t.header.pop_back();
         t.data.clear();
         t.catalogue.clear();
     },
     STREAMER_OPEN_NOT_A_MOVIE, 21},
    {"EndsInLineSeven", [](MovieText& t) { t.cut_after = std::string("Kinobex\nname\ncopyright\nauthor\n124\n8\n").size(); },
     STREAMER_OPEN_NOT_A_MOVIE, 7},
    {"Format123", [](MovieText& t) { set_line(t, 5, "123"); }, STREAMER_OPEN_FORMAT_NOT_124, 5},
    // 255 bytes make a line, so the name's rest is line 3 and the author's line lands on 5.
    {"NameOf300CharactersShiftsTheFormat", [](MovieText& t) { set_line(t, 2, std::string(300, 'n')); },
     STREAMER_OPEN_FORMAT_NOT_124, 5},
    {"Format123AndNoCatalogue",
     [](MovieText& t) {
         set_line(t, 5, "123");
         t.catalogue.clear();
     },
     STREAMER_OPEN_FORMAT_NOT_124, 5},
    {"NegativeChunkCount", [](MovieText& t) { set_line(t, 15, "-1"); }, STREAMER_OPEN_BAD_COUNTS, 15},
    {"MoreChunksThanTheFileHolds", [](MovieText& t) { set_line(t, 15, "1000000"); }, STREAMER_OPEN_BAD_COUNTS, 15},
    {"LargestChunkCount", [](MovieText& t) { set_line(t, 15, "99999999999"); }, STREAMER_OPEN_BAD_COUNTS, 15},
    {"NegativeCatalogueOffset",
     [](MovieText& t) {
         t.catalogue_offset_from_layout = false;
         set_line(t, 18, "-5");
     },
     STREAMER_OPEN_CATALOGUE_PAST_END, 18},
    {"CatalogueOffsetPastTheEnd",
     [](MovieText& t) {
         t.catalogue_offset_from_layout = false;
         // Far past the end of a file of about 300 bytes.
         set_line(t, 18, "100000");
     },
     STREAMER_OPEN_CATALOGUE_PAST_END, 18},
    {"CatalogueOffsetSaturated",
     [](MovieText& t) {
         t.catalogue_offset_from_layout = false;
         // This is 2^32, which would become 0 if cut to 32 bits and so point inside the file. The
         // open must refuse it instead.
         set_line(t, 18, "4294967296");
     },
     STREAMER_OPEN_CATALOGUE_PAST_END, 18},
    // Bytes enough for two lines, but one line feed: the second line is missing.
    {"CatalogueEndsEarly", [](MovieText& t) { t.catalogue = {"@0,100;0 and @1,100;0"}; }, STREAMER_OPEN_CATALOGUE_PAST_END,
     18},
    {"CatalogueLineWithoutComma", [](MovieText& t) { t.catalogue[1] = "@1 100;0"; }, STREAMER_OPEN_BAD_CATALOGUE, 2},
    {"CatalogueLineWithoutSemicolon", [](MovieText& t) { t.catalogue[0] = "@0,100"; }, STREAMER_OPEN_BAD_CATALOGUE, 1},
    {"CatalogueSemicolonOnlyBeforeTheComma", [](MovieText& t) { t.catalogue[0] = "@0;5,100"; },
     STREAMER_OPEN_BAD_CATALOGUE, 1},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Movies, OpenFailure, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// ---- Reasons only a path has ----------------------------------------------------

struct PathCase {
    const char* name;
    // A function rather than a string, so that files and folders are made when the test runs and
    // not while the table is initialised.
    std::function<std::string()> path;
    int32_t reason;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathFailure : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathFailure, GivesTheReason) {
    const PathCase& c = GetParam();
    // The path is made before the counters are reset, so work done to prepare it is not counted
    // against the open.
    const std::string path = c.path();
    kb::alloc_reset_stats();
    // The variable's own address is a non-null value that no stream can have, so the null check
    // below proves that the open stored something.
    MovieStream* s = reinterpret_cast<MovieStream*>(&s);
    EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, path.c_str(), 1 << 16), STREAMER_CANNOT_OPEN);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(Streamer_GetOpenFailure(), c.reason);
    // A fault in the path concerns no line, which is reported as 0.
    EXPECT_EQ(Streamer_GetOpenFailureLine(), 0);
    EXPECT_EQ(kb::alloc_stats().live, 0);
}

std::string sound_movie_path() {
    // The movie is written on the first call and shared by all later ones, so tests must not
    // change or delete it.
    static const std::string path = [] {
        const std::string p = kbtest::temp_path("why_sound.kbx");
        kbtest::write_bytes(p, MovieText().bytes());
        return p;
    }();
    return path;
}

// A path of `length` characters naming the sound movie, through "./" repeats.
std::string path_of_length(size_t length) {
    // Adding slashes and "./" after the last slash still names the same file. A path of 30
    // characters brought to 79 lacks 49, an odd number: one slash makes it 31, then 24 times "./"
    // makes 79. A path already as long as asked, or longer, comes back unchanged.
    std::string p = sound_movie_path();
    const size_t slash = p.rfind('/');
    if (p.size() < length && (length - p.size()) % 2 == 1) p.insert(slash + 1, "/");  // a doubled slash
    while (p.size() < length) p.insert(slash + 1, "./");
    return p;
}

const PathCase kPathCases[] = {
    {"Missing", [] { return kbtest::temp_path("why_none.kbx"); }, STREAMER_OPEN_MISSING},
    {"MissingFolder", [] { return kbtest::temp_path("why_none/movie.kbx"); }, STREAMER_OPEN_MISSING},
    {"FileAsFolder", [] { return sound_movie_path() + "/movie.kbx"; }, STREAMER_OPEN_MISSING},
    {"EmptyPath", [] { return std::string(); }, STREAMER_OPEN_MISSING},
#ifndef _WIN32
    {"Directory",
     [] {
         const std::string p = kbtest::temp_path("why_folder.kbx");
         ::mkdir(p.c_str(), 0755);
         // The result of mkdir does not matter when the folder remains from an earlier run, since
         // any directory at this path serves the case.
         return p;
     },
     STREAMER_OPEN_NOT_REGULAR},
    {"Device", [] { return std::string("/dev/null"); }, STREAMER_OPEN_NOT_REGULAR},
#endif
    {"EightyCharacters", [] { return path_of_length(80); }, STREAMER_OPEN_PATH_TOO_LONG},
    {"FourHundredCharacters", [] { return path_of_length(400); }, STREAMER_OPEN_PATH_TOO_LONG},
};

INSTANTIATE_TEST_SUITE_P(Paths, PathFailure, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// 79 characters is the longest path that opens; the table has the first one refused, at 80. This
// plain test can share the suite's name because the parameterised ones run as Paths/PathFailure.
TEST(PathFailure, SeventyNineCharactersOpenAndNullIsMissing) {
    const std::string p = path_of_length(79);
    // Fails here if the temporary folder alone makes the path longer than 79, which would
    // otherwise look like a fault in the open.
    ASSERT_EQ(p.size(), 79u);
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, p.c_str(), 1 << 16), 0);
    Streamer_ShutDownMovie(s);
    s = reinterpret_cast<MovieStream*>(&s);
    EXPECT_EQ(Streamer_InitMovie(&s, nullptr, 0, nullptr, 1 << 16), STREAMER_CANNOT_OPEN);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(Streamer_GetOpenFailure(), STREAMER_OPEN_MISSING);
}

#ifndef _WIN32
// A file its user may not read: the open fails with EACCES. Run as root, the
// open runs in a child as user nobody, for whom the permissions hold.
TEST(PathFailure, FileWithoutReadPermissionIsUnreadable) {
    const std::string locked = kbtest::temp_path("why_locked.kbx");
    ASSERT_TRUE(kbtest::write_bytes(locked, MovieText().bytes()));
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Dropping to another user cannot be undone, so it happens in a child and the test process
    // keeps its rights.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to change first, because a process that has given up root may no longer
        // set it. The child leaves through _exit so that it runs none of the test framework's
        // clean-up and does not flush output copied from the parent.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        MovieStream* s = reinterpret_cast<MovieStream*>(&s);
        const int32_t r = Streamer_InitMovie(&s, nullptr, 0, locked.c_str(), 1 << 16);
        if (r == 0) ::_exit(11);  // the permissions do not hold here
        ::_exit(r == STREAMER_CANNOT_OPEN && s == nullptr ? Streamer_GetOpenFailure() : 12);
    }
    // The child answers through its exit status, which carries 8 bits: 10 means the user could not
    // be changed, 11 that the file opened all the same, 12 a wrong status or handle, and any other
    // value is the failure reason.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(locked.c_str(), 0644);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11) GTEST_SKIP() << "no user here lacks the permission";
    EXPECT_EQ(WEXITSTATUS(status), STREAMER_OPEN_UNREADABLE);
}
#endif

// ---- Failing opens, reads, sources and memory ---------------------------------

struct RunCase {
    const char* name;
    std::function<int32_t(MovieStream** out)> open;  // arms what fails and opens
    int32_t status;
    int32_t reason;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// One copy shared by all cases and never freed before the program ends, so streams may read from
// it freely. Its close count carries over from test to test unless it is set to zero.
Bytes& sound_bytes() {
    static Bytes b{MovieText().bytes()};
    return b;
}

int32_t KINOBEX_CALL failing_read(void*, int64_t, void*, int32_t) { return -1; }
// Claims one byte more than was asked for and writes none. The library must not take such a count
// as the amount it now holds.
int32_t KINOBEX_CALL too_much_read(void*, int64_t, void*, int32_t count) { return count + 1; }
int64_t KINOBEX_CALL unknown_size(void*) { return -1; }

int32_t with_reader(MovieStream** out, StreamerReader reader) {
    return Streamer_InitMovieWithReader(out, nullptr, 0, &reader, &sound_bytes(), 1 << 16);
}

int32_t from_memory(MovieStream** out) {
    const std::string& d = sound_bytes().data;
    return Streamer_InitMovieFromMemory(out, nullptr, 0, d.data(), d.size(), 1 << 16);
}

// Running out of memory gives STREAMER_NO_STREAM_MEMORY for the stream's record or buffer and
// STREAMER_CANNOT_OPEN for anything later; the reason is the same in both. The numbers passed to
// alloc_fail_at follow the order in which an open allocates, so a change to that order must be
// carried over here.
const RunCase kRunCases[] = {
    {"FileOpenFails",
     [](MovieStream** out) {
         kb::io_fault_at(kb::IoOp::kOpen, 1, kb::IoFault::kError);
         return Streamer_InitMovie(out, nullptr, 0, sound_movie_path().c_str(), 1 << 16);
     },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"FileHeaderReadFails",
     [](MovieStream** out) {
         // Every read from the first on fails, so trying again does not help the open.
         kb::io_fault_from(kb::IoOp::kRead, 1, kb::IoFault::kError);
         return Streamer_InitMovie(out, nullptr, 0, sound_movie_path().c_str(), 1 << 16);
     },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"ReaderFails", [](MovieStream** out) { return with_reader(out, {failing_read, Bytes::size, Bytes::close}); },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"ReaderPlacesMoreThanAsked", [](MovieStream** out) { return with_reader(out, {too_much_read, Bytes::size, nullptr}); },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"ReaderCannotTellItsSize",
     [](MovieStream** out) { return with_reader(out, {Bytes::read_at, unknown_size, Bytes::close}); },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"ReaderWithoutReadAt", [](MovieStream** out) { return with_reader(out, {nullptr, Bytes::size, Bytes::close}); },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"ReaderWithoutSize", [](MovieStream** out) { return with_reader(out, {Bytes::read_at, nullptr, Bytes::close}); },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"NoReader",
     [](MovieStream** out) { return Streamer_InitMovieWithReader(out, nullptr, 0, nullptr, nullptr, 1 << 16); },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"NoMemory",
     [](MovieStream** out) { return Streamer_InitMovieFromMemory(out, nullptr, 0, nullptr, 100, 1 << 16); },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_UNREADABLE},
    {"RecordCannotBeAllocated",
     [](MovieStream** out) {
         kb::alloc_fail_at(1);
         return from_memory(out);
     },
     STREAMER_NO_STREAM_MEMORY, STREAMER_OPEN_OUT_OF_MEMORY},
    {"BufferCannotBeAllocated",
     [](MovieStream** out) { return Streamer_InitMovie(out, nullptr, 0, sound_movie_path().c_str(), -1); },
     STREAMER_NO_STREAM_MEMORY, STREAMER_OPEN_OUT_OF_MEMORY},
    {"TextCannotBeAllocated",
     [](MovieStream** out) {
         kb::alloc_fail_at(4);  // record, descriptor word, buffer, then the name
         return with_reader(out, {Bytes::read_at, Bytes::size, Bytes::close});
     },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_OUT_OF_MEMORY},
    {"CatalogueCannotBeAllocated",
     [](MovieStream** out) {
         // Record, descriptor word and buffer are 1 to 3 and the four texts 4 to 7, which makes
         // the catalogue the eighth.
         kb::alloc_fail_at(8);
         return Streamer_InitMovie(out, nullptr, 0, sound_movie_path().c_str(), 1 << 16);
     },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_OUT_OF_MEMORY},
    {"TicketCannotBeAllocated",
     [](MovieStream** out) {
         // The read ticket comes last, when the header and the catalogue have already been
         // accepted, so this failure has the most to undo.
         kb::alloc_fail_at(9);
         return from_memory(out);
     },
     STREAMER_CANNOT_OPEN, STREAMER_OPEN_OUT_OF_MEMORY},
};

class FailingOpen : public ::testing::TestWithParam<RunCase> {
protected:
    // Disarms the faults once more, so that none reaches the next test if the body is left early.
    void TearDown() override {
        kb::alloc_fail_at(0);
        kb::io_fault_at(kb::IoOp::kRead, 0, kb::IoFault::kError);
    }
};

TEST_P(FailingOpen, GivesItsStatusAndReasonAndLeavesNothing) {
    const RunCase& c = GetParam();
    // The bytes are shared, so the count may hold closes from an earlier case.
    sound_bytes().closes = 0;
    MovieStream* first = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&first, nullptr, 0, "", 1 << 12), STREAMER_CANNOT_OPEN);  // MISSING before
    kb::alloc_reset_stats();
    kb::io_reset_stats();
    MovieStream* s = reinterpret_cast<MovieStream*>(&s);
    EXPECT_EQ(c.open(&s), c.status);
    // Disarmed before the checks, so that nothing after the open can run into the fault.
    kb::alloc_fail_at(0);
    kb::io_fault_at(kb::IoOp::kRead, 0, kb::IoFault::kError);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(Streamer_GetOpenFailure(), c.reason);
    EXPECT_EQ(Streamer_GetOpenFailureLine(), 0);
    EXPECT_EQ(kb::alloc_stats().live, 0);
    EXPECT_EQ(kb::io_stats().open_files, 0);
    EXPECT_EQ(sound_bytes().closes, 0) << "a failed open closed the host's reader";
    // No read ticket of the failed stream may stay in the global list, where it would outlive its
    // stream.
    EXPECT_EQ(ticket_list, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Opens, FailingOpen, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// ---- Per thread -------------------------------------------------------------------

// Each thread learns why its own open failed; one that has had no failure
// hears of none.
TEST(OpenFailureThreads, EachThreadKeepsItsOwnReason) {
    MovieStream* s = nullptr;
    ASSERT_EQ(Streamer_InitMovie(&s, nullptr, 0, path_of_length(90).c_str(), 1 << 16), STREAMER_CANNOT_OPEN);
    int32_t fresh = -1, own = -1, own_line = -1;
    std::thread other([&] {
        // Asked before this thread opens anything, while the main thread already has a failure on
        // record.
        fresh = Streamer_GetOpenFailure();
        MovieText t;
        set_line(t, 5, "125");
        const std::string bytes = t.bytes();
        MovieStream* m = nullptr;
        Streamer_InitMovieFromMemory(&m, nullptr, 0, bytes.data(), bytes.size(), 1 << 16);
        own = Streamer_GetOpenFailure();
        own_line = Streamer_GetOpenFailureLine();
    });
    // After the join the values written by the thread can be read without a lock.
    other.join();
    EXPECT_EQ(fresh, STREAMER_OPEN_NO_FAILURE);
    EXPECT_EQ(own, STREAMER_OPEN_FORMAT_NOT_124);
    EXPECT_EQ(own_line, 5);
    // The failure in the other thread came later and must not have replaced this thread's reason.
    EXPECT_EQ(Streamer_GetOpenFailure(), STREAMER_OPEN_PATH_TOO_LONG);
}

}  // namespace
