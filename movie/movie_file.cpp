// 64-bit file offsets on 32-bit POSIX builds as well: the reads past a
// catalogue near 2 GiB must not wrap.
#ifndef _WIN32
#define _FILE_OFFSET_BITS 64
#endif

#include "movie/movie_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "kinobex.h"

namespace kb {
namespace {

// One pending fault and one pending call, each counted in operations of its kind.
struct Pending {
    IoOp op = IoOp::kRead;
    uint64_t countdown = 0;  // 0: nothing pending
    bool sticky = false;     // once it fires, keep firing
    bool firing = false;
};

Pending g_fault;
IoFault g_fault_kind = IoFault::kError;
Pending g_call;
void (*g_call_fn)() = nullptr;
IoStats g_stats = {0, 0, 0};

// Operations of another kind pass without counting. With nth 3 the countdown goes 3, 2, 1, 0 and
// the third matching operation fires; after that the zero countdown keeps a one-shot entry quiet.
bool fires(Pending& p, IoOp op) {
    if (p.op != op) return false;
    if (p.firing) return true;
    if (p.countdown == 0) return false;
    if (--p.countdown != 0) return false;
    // A sticky entry has to latch here, because its countdown is now 0, which would otherwise read
    // as nothing pending.
    p.firing = p.sticky;
    return true;
}

// Replaces whatever fault was pending, a sticky one that is already firing included, so nth 0 is
// enough to stop it.
void arm(IoOp op, uint64_t nth, IoFault fault, bool sticky) {
    g_fault = Pending{op, nth, sticky, false};
    g_fault_kind = fault;
}

}  // namespace

void io_fault_at(IoOp op, uint64_t nth, IoFault fault) { arm(op, nth, fault, false); }
void io_fault_from(IoOp op, uint64_t nth, IoFault fault) { arm(op, nth, fault, true); }

void io_call_before(IoOp op, uint64_t nth, void (*fn)()) {
    // A null fn is stored with countdown 0, so it never fires. The entry is not sticky: fn runs
    // once per arming.
    g_call = Pending{op, fn ? nth : 0, false, false};
    g_call_fn = fn;
}

// Clears open_files too, so a descriptor still open at the reset takes the count below zero when
// it is closed.
void io_reset_stats() { g_stats = IoStats{0, 0, 0}; }
IoStats io_stats() { return g_stats; }

// The fault, if any, that the operation starting now meets.
bool io_operation(IoOp op, IoFault* fault) {
    if (op == IoOp::kOpen)
        ++g_stats.opens;
    else
        ++g_stats.reads;
    // Runs ahead of the fault test, so fn can arm a fault that this same operation then meets.
    if (fires(g_call, op) && g_call_fn) g_call_fn();
    if (!fires(g_fault, op)) return false;
    *fault = g_fault_kind;
    return true;
}

void io_opened() { ++g_stats.open_files; }
void io_closed() { --g_stats.open_files; }

}  // namespace kb

namespace {

#ifdef _WIN32

int open_descriptor(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }
void close_descriptor(int fd) { _close(fd); }

bool is_regular(int fd) {
    struct _stati64 st;
    return _fstati64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

int64_t descriptor_size(int fd) {
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

// ReadFile with the offset in an OVERLAPPED reads there without depending on
// (and regardless of) the handle's file position.
int64_t read_once(int fd, int64_t offset, void* dst, int64_t count) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at = {};
    // OVERLAPPED takes the offset as two 32-bit halves: 4294967312 (2^32 + 16) becomes Offset 16
    // and OffsetHigh 1.
    at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(h, dst, DWORD(count), &got, &at)) {
        // A synchronous handle reports the end of the file as a failure.
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return int64_t(got);
}

bool interrupted() { return false; }

#else

int open_descriptor(const char* path) {
    // Non-blocking, so that opening a pipe with no writer returns at once;
    // a regular file reads the same either way.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    return ::open(path, flags);
}

void close_descriptor(int fd) { ::close(fd); }

bool is_regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t descriptor_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

int64_t read_once(int fd, int64_t offset, void* dst, int64_t count) {
    return int64_t(::pread(fd, dst, size_t(count), off_t(offset)));
}

// Reads errno, so it must be asked straight after the failed read, before another call can change
// it.
bool interrupted() { return errno == EINTR; }

#endif

// One read as the source does it: interruptions are tried again at once.
int64_t file_read_at(void* user, int64_t offset, void* dst, int64_t count) {
    // user points at the descriptor word, not at a copy of it, so a read after file_close finds -1
    // and fails.
    const int fd = *static_cast<int32_t*>(user);
    if (fd < 0 || offset < 0 || count < 0) return -1;
    // Keeps the count within the DWORD that ReadFile takes. The caller sees a short read, and
    // movie_source_read asks for the rest.
    if (count > (1 << 30)) count = 1 << 30;
    for (;;) {
        kb::IoFault fault;
        if (kb::io_operation(kb::IoOp::kRead, &fault)) {
            if (fault == kb::IoFault::kError) {
                errno = EIO;
                return -1;
            }
            if (fault == kb::IoFault::kEmpty) return 0;
            if (fault == kb::IoFault::kInterrupt) continue;
            // 5 bytes become 2, but 1 stays 1: a count of 0 would return 0 and look like the end
            // of the data.
            if (count > 1) count /= 2;
        }
        const int64_t got = read_once(fd, offset, dst, count);
        if (got < 0 && interrupted()) continue;
        return got;
    }
}

int64_t file_size(void* user) {
    const int fd = *static_cast<int32_t*>(user);
    return fd < 0 ? -1 : descriptor_size(fd);
}

void file_close(void* user) {
    int32_t* fd = static_cast<int32_t*>(user);
    MovieFile_Close(*fd);
    *fd = -1;
}

}  // namespace

int32_t movie_file_open(int32_t* fd, const char* path) {
    *fd = -1;
    if (!path) return STREAMER_HEADER_UNREADABLE;
    int opened = -1;
    for (;;) {
        kb::IoFault fault;
        if (kb::io_operation(kb::IoOp::kOpen, &fault)) {
            if (fault == kb::IoFault::kInterrupt) continue;
            errno = EIO;
            return STREAMER_HEADER_UNREADABLE;
        }
        // Every retry passes io_operation again, so interrupted attempts count as opens in the
        // statistics.
        opened = open_descriptor(path);
        if (opened < 0 && errno == EINTR) continue;
        break;
    }
    if (opened < 0) return STREAMER_HEADER_UNREADABLE;
    // Must precede the regular-file test, since the refusal path closes through MovieFile_Close,
    // which takes one off open_files.
    kb::io_opened();
    // Asks the open descriptor rather than the path, so the answer concerns the very file that
    // will be read.
    if (!is_regular(opened)) {
        MovieFile_Close(opened);
        return STREAMER_NOT_A_MOVIE;
    }
    *fd = opened;
    return 0;
}

// The source keeps the pointer, so the word must stay valid and in place for as long as the source
// is used.
MovieSource movie_file_source(int32_t* fd) { return MovieSource{file_read_at, file_size, file_close, fd}; }

// A request for 8192 bytes answered with 5000 asks again at offset + 5000 for 3192. Bytes placed
// before a failure are still returned, so a caller has to look at both the result and *failed. A
// count of 0 reads nothing and is no failure.
int64_t movie_source_read(const MovieSource& source, int64_t offset, void* dst, int64_t count, bool* failed) {
    *failed = false;
    if (!source.read_at) {
        *failed = true;
        return 0;
    }
    unsigned char* p = static_cast<unsigned char*>(dst);
    int64_t done = 0;
    while (done < count) {
        const int64_t got = source.read_at(source.user, offset + done, p + done, count - done);
        if (got == 0) break;
        // Tested before done advances, so done never exceeds count and p + done stays inside dst.
        if (got < 0 || got > count - done) {
            *failed = true;
            break;
        }
        done += got;
    }
    return done;
}

int32_t MovieFile_Open(int32_t* file_handle, const char* path) {
    return movie_file_open(file_handle, path) == 0 ? 0 : STREAMER_CANNOT_OPEN;
}

void MovieFile_Close(int32_t fd) {
    // Returns before the counter is touched, which keeps open_files balanced when file_close runs
    // on a word already set to -1.
    if (fd < 0) return;
    close_descriptor(fd);
    kb::io_closed();
}
