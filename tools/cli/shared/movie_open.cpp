/*
 * Opens a movie for playing and puts a failed open into words for the user. A path short enough
 * for the library goes to it directly; a longer one is opened here and handed over as a reader on
 * the descriptor, and both ways end in the same OpenResult. The reason and line from that result
 * are what open_failure_text expects. For faults in header values it reads the header from the
 * path again to quote the numbers, so its text describes the file as it is at that moment.
 */
#include "movie_open.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_common.h"
#include "movie/movie_format.h"
#include "movie/movie_header.h"

namespace kbcli {
namespace {

// The longest path Streamer_InitMovie takes.
constexpr size_t kMaxLibraryPath = kMaxPathLength;

// The file a reader reads at absolute offsets; the library closes it.
struct FileReader {
    int fd;

    // Uses pread, so no file position is kept between calls. A read interrupted by a signal is
    // repeated; otherwise the count goes back as it came: short near the end of the file, 0 at or
    // past it, -1 on an error.
    static int32_t KINOBEX_CALL read_at(void* user, int64_t offset, void* dst, int32_t count) {
        const int fd = static_cast<FileReader*>(user)->fd;
        for (;;) {
            const ssize_t got = ::pread(fd, dst, size_t(count), off_t(offset));
            if (got < 0 && errno == EINTR) continue;
            return got < 0 ? -1 : int32_t(got);
        }
    }
    static int64_t KINOBEX_CALL size(void* user) {
        struct stat st;
        return ::fstat(static_cast<FileReader*>(user)->fd, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    // Frees the reader as well as its descriptor, so it may run only once for each reader, and the
    // pointer is dead afterwards.
    static void KINOBEX_CALL close(void* user) {
        FileReader* r = static_cast<FileReader*>(user);
        ::close(r->fd);
        delete r;
    }
};

// The reason a path the tool opened itself gives, as the library would.
StreamerOpenFailure reason_of_open(int fd, int error) {
    if (fd < 0) return error == ENOENT || error == ENOTDIR ? STREAMER_OPEN_MISSING : STREAMER_OPEN_UNREADABLE;
    struct stat st;
    if (::fstat(fd, &st) != 0) return STREAMER_OPEN_UNREADABLE;
    return S_ISREG(st.st_mode) ? STREAMER_OPEN_NO_FAILURE : STREAMER_OPEN_NOT_REGULAR;
}

// The integer header lines, as the library reads them (lines of at most 255 bytes).
bool header_numbers(const std::string& path, int32_t values[22]) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[256];
    int n = 0;
    while (n < 21 && std::fgets(buf, sizeof buf, f)) values[++n] = movie_parse_int(buf);
    std::fclose(f);
    return n == 21;
}

}  // namespace

// Follows symbolic links; -1 when the path cannot be examined, so that 0 means a file that is
// really empty.
int64_t file_size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

OpenResult open_movie(const std::string& path, int32_t buffer_size, MovieStream** out) {
    *out = nullptr;
    OpenResult r = {STREAMER_OK, STREAMER_OPEN_NO_FAILURE, 0};
    if (path.size() <= kMaxLibraryPath) {
        r.status = Streamer_InitMovie(out, nullptr, 0, path.c_str(), buffer_size);
    } else {
        // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before
        // reason_of_open could refuse it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // errno must be taken straight after the open, before another call can change it.
        const StreamerOpenFailure own = reason_of_open(fd, errno);
        if (own != STREAMER_OPEN_NO_FAILURE) {
            if (fd >= 0) ::close(fd);
            return OpenResult{STREAMER_CANNOT_OPEN, own, 0};
        }
        FileReader* reader = new FileReader{fd};
        const StreamerReader fns = {FileReader::read_at, FileReader::size, FileReader::close};
        r.status = Streamer_InitMovieWithReader(out, nullptr, 0, &fns, reader, buffer_size);
        if (r.status != STREAMER_OK) FileReader::close(reader);  // a failed open leaves the reader to its host
    }
    if (r.status != STREAMER_OK) {
        // The library keeps the details of the failure apart from the status, so they are fetched
        // here.
        r.reason = Streamer_GetOpenFailure();
        r.line = Streamer_GetOpenFailureLine();
    }
    return r;
}

std::string open_failure_text(const std::string& path, StreamerOpenFailure reason, int32_t line, int64_t file_size) {
    int32_t v[22] = {};
    switch (reason) {
        case STREAMER_OPEN_MISSING:
            return "cannot open: no such file";
        case STREAMER_OPEN_NOT_REGULAR:
            return is_directory(path) ? "not a movie (a directory)" : "not a movie (not a regular file)";
        case STREAMER_OPEN_UNREADABLE:
            return "cannot read it";
        case STREAMER_OPEN_PATH_TOO_LONG:
            return "the path is too long for the library (80 characters or more)";
        case STREAMER_OPEN_NOT_A_MOVIE:
            // `line` is the first header line that could not be had: 8 gives "ends after 7 of 21
            // lines". At 1 or below nothing was read, and only the size tells an empty file from a
            // bad one.
            if (line <= 1) return file_size == 0 ? "not a movie (empty file)" : "not a movie (bad header)";
            return format("truncated: the header ends after %d of 21 lines", line - 1);
        case STREAMER_OPEN_FORMAT_NOT_124:
            header_numbers(path, v);
            return format("not a movie (video format %d; only 124 is played)", v[5]);
        case STREAMER_OPEN_CATALOGUE_PAST_END:
            header_numbers(path, v);
            // The order matters: a negative offset is a bad header, one at or past the end means
            // the catalogue is wholly absent, and what remains starts inside the file but does not
            // fit. Offset 5000 in a file of 4000 bytes takes the second case.
            if (v[18] < 0) return format("bad header: catalogue offset %d", v[18]);
            if (v[18] >= file_size)
                return format("truncated: the catalogue should start at byte %d but the file ends at %lld", v[18],
                              (long long)file_size);
            return format("truncated: the catalogue of %s runs past the end of the file",
                          count_of((long long)v[15] + 1, "line").c_str());
        case STREAMER_OPEN_BAD_COUNTS:
            header_numbers(path, v);
            if (v[15] < 0) return format("bad header: last chunk index %d", v[15]);
            return format("bad header: a catalogue of %s cannot fit in the %s from the catalogue offset on",
                          count_of((long long)v[15] + 1, "line").c_str(),
                          count_of((long long)(file_size - v[18]), "byte").c_str());
        case STREAMER_OPEN_BAD_CATALOGUE:
            return format("bad catalogue line for chunk %d: no comma, or no semicolon after it", line - 1);
        case STREAMER_OPEN_OUT_OF_MEMORY:
            return "no memory to open it";
        default:
            return "not a movie (header unreadable)";
    }
}

}  // namespace kbcli
