// The movie file a fuzz target plays: one memory file per process, rewritten
// for every input and opened by the library through its /proc path, so no
// run touches the disk. Also the checks every target makes after a run.
#ifndef KINOBEX_FUZZ_FUZZ_TARGET_FILE_H
#define KINOBEX_FUZZ_FUZZ_TARGET_FILE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/alloc.h"
#include "movie/movie_stream.h"

namespace kbfuzz {

class TargetFile {
public:
    TargetFile() {
        fd_ = ::memfd_create("kinobex-fuzz", 0);
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const char* path() const { return path_.c_str(); }
    void write(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }

private:
    int fd_ = -1;
    std::string path_;
};

// The lowest free descriptor: a descriptor the library left open moves it up.
inline int lowest_free_descriptor() {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) ::close(fd);
    return fd;
}

// What every run must leave behind: nothing allocated, no descriptor open, no
// read ticket registered. A breach stops the fuzzer with a report.
class RunGuard {
public:
    RunGuard() : live_(kb::alloc_stats().live), fd_(lowest_free_descriptor()) {}
    ~RunGuard() {
        kb::alloc_fail_at(0);
        if (kb::alloc_stats().live != live_) fail("allocations left behind");
        if (lowest_free_descriptor() != fd_) fail("a file descriptor left open");
        if (ticket_list != nullptr) fail("a read ticket left registered");
    }
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "kinobex fuzz check failed: %s\n", what);
        __builtin_trap();
    }

private:
    int64_t live_;
    int fd_;
};

}  // namespace kbfuzz

#endif
