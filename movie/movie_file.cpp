#include "movie/movie_file.h"

#include <cerrno>
#include <cstdio>  // SEEK_SET
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#define kb_open _open
#define kb_close _close
#define kb_read _read
#define kb_lseek _lseeki64
#define KB_OPEN_FLAGS (_O_RDONLY | _O_BINARY)
#else
#include <unistd.h>
#define kb_open ::open
#define kb_close ::close
#define kb_read ::read
#define kb_lseek ::lseek
#define KB_OPEN_FLAGS (O_RDONLY)
#endif

#include "movie/movie_stream.h"

int32_t MovieFile_Open(int32_t* file_handle, const char* path) {
    int fd = kb_open(path, KB_OPEN_FLAGS);
    *file_handle = fd < 0 ? -1 : fd;
    return fd < 0 ? STREAMER_CANNOT_OPEN : 0;
}

void MovieFile_Close(int32_t fd) {
    if (fd >= 0) kb_close(fd);
}

bool movie_file_seek(int32_t fd, int64_t offset) {
    if (fd < 0 || offset < 0) return false;
    return kb_lseek(fd, offset, SEEK_SET) == offset;
}

int64_t movie_file_read(int32_t fd, void* dst, int64_t count) {
    if (fd < 0) return 0;
    unsigned char* p = static_cast<unsigned char*>(dst);
    int64_t done = 0;
    while (done < count) {
        int64_t want = count - done;
        if (want > (1 << 30)) want = 1 << 30;
        auto got = kb_read(fd, p + done, static_cast<unsigned>(want));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}
