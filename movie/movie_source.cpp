/*
 * Adapts a movie held in the host's memory, or reached through the host's callbacks, to the read,
 * size and close functions of a MovieSource. memory_source and reader_source bind those functions
 * to a HostSource, which comes back to them as user and so must outlive the source. Separately,
 * the reason and line of a failed open are kept per thread, written by open_failed and read by the
 * exported getters.
 */
#include "movie/movie_source.h"

#include <cerrno>
#include <cstring>

namespace {

// Reads from the host are asked in pieces a 32-bit count holds.
constexpr int64_t kLargestHostRead = int64_t(1) << 30;

struct OpenFailure {
    int32_t reason;
    int32_t line;
};

// Per thread, so that two threads opening movies (each with its own
// streams) each learn why their own open failed.
thread_local OpenFailure t_failure = {STREAMER_OPEN_NO_FAILURE, 0};

int64_t memory_read_at(void* user, int64_t offset, void* dst, int64_t count) {
    const HostSource* h = static_cast<const HostSource*>(user);
    if (offset < 0 || count < 0) return -1;
    if (offset >= h->data_size) return 0;
    // Cuts the read at the end of the data: with 100 bytes, offset 90 and count 20 copy 10.
    // Subtracting avoids the overflow that offset + count could cause.
    const int64_t n = count < h->data_size - offset ? count : h->data_size - offset;
    std::memcpy(dst, h->data + offset, size_t(n));
    return n;
}

int64_t memory_size(void* user) { return static_cast<const HostSource*>(user)->data_size; }

int64_t reader_read_at(void* user, int64_t offset, void* dst, int64_t count) {
    const HostSource* h = static_cast<const HostSource*>(user);
    // read_at is null after reader_close, so a late read fails here instead of calling the host.
    if (!h->reader.read_at || offset < 0 || count < 0) return -1;
    if (count == 0) return 0;
    // A larger request comes back short, so the caller must continue from the returned count.
    if (count > kLargestHostRead) count = kLargestHostRead;
    const int32_t got = h->reader.read_at(h->user, offset, dst, int32_t(count));
    return got < 0 ? -1 : int64_t(got);
}

int64_t reader_size(void* user) {
    const HostSource* h = static_cast<const HostSource*>(user);
    if (!h->reader.size) return -1;
    const int64_t size = h->reader.size(h->user);
    return size < 0 ? -1 : size;
}

// After the close nothing reaches the host's functions any more.
void reader_close(void* user) {
    HostSource* h = static_cast<HostSource*>(user);
    // Saved before the table is cleared; a second close then finds null and does nothing.
    void(KINOBEX_CALL * close)(void*) = h->reader.close;
    h->reader = StreamerReader{nullptr, nullptr, nullptr};
    if (close) close(h->user);
}

}  // namespace

// No close function, since the bytes remain the host's; MovieStream_Destroy checks for null.
MovieSource memory_source(HostSource* host) { return MovieSource{memory_read_at, memory_size, nullptr, host}; }

MovieSource reader_source(HostSource* host) { return MovieSource{reader_read_at, reader_size, reader_close, host}; }

void open_failed(int32_t reason, int32_t line) { t_failure = OpenFailure{reason, line}; }

int32_t open_failure_of_file(int32_t status, int error) {
    // Decided by status alone; errno counts only for other failures.
    if (status == STREAMER_NOT_A_MOVIE) return STREAMER_OPEN_NOT_REGULAR;
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return STREAMER_OPEN_MISSING;
        case ENAMETOOLONG:
            return STREAMER_OPEN_PATH_TOO_LONG;
        case EISDIR:
            return STREAMER_OPEN_NOT_REGULAR;
        case ENOMEM:
            return STREAMER_OPEN_OUT_OF_MEMORY;
        default:
            return STREAMER_OPEN_UNREADABLE;
    }
}

extern "C" {

KINOBEX_API StreamerOpenFailure KINOBEX_CALL Streamer_GetOpenFailure(void) { return t_failure.reason; }

KINOBEX_API int32_t KINOBEX_CALL Streamer_GetOpenFailureLine(void) { return t_failure.line; }

}  // extern "C"
