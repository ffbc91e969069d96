// The file layer: opening a movie file and reading it at absolute offsets.
//
// The header reader and the stream engine reach the bytes only through a
// MovieSource, so that something other than a file descriptor can stand in
// for the file without touching either of them.
#ifndef KINOBEX_MOVIE_MOVIE_FILE_H
#define KINOBEX_MOVIE_MOVIE_FILE_H

#include <cstdint>

struct MovieSource {
    // Reads up to count bytes at offset into dst: the bytes placed (possibly
    // fewer than asked), 0 at the end of the data, -1 on a failure that a
    // later read may not repeat.
    int64_t (*read_at)(void* user, int64_t offset, void* dst, int64_t count);
    // The bytes the source holds now; -1 when that cannot be told.
    int64_t (*size)(void* user);
    void (*close)(void* user);
    void* user;
};

// Opens path read-only without blocking, denying no other reader or writer;
// only a regular file is taken. 0 with the descriptor in *fd; 19 when the
// open fails, 20 when the path names something else (a directory, a device,
// a pipe); *fd is -1 on both.
int32_t movie_file_open(int32_t* fd, const char* path);

// movie_file_open with its failures folded into one: 0, or 17 (cannot open)
// with *file_handle -1.
int32_t MovieFile_Open(int32_t* file_handle, const char* path);
// Closes a descriptor movie_file_open gave; a negative one is ignored.
void MovieFile_Close(int32_t fd);

// The source reading the descriptor in the word fd points to; its close
// closes that descriptor and sets the word to -1.
MovieSource movie_file_source(int32_t* fd);

// Reads count bytes at offset, going on after short reads: the bytes that
// arrived. *failed is set when it stopped on a failure rather than at the end.
int64_t movie_source_read(const MovieSource& source, int64_t offset, void* dst, int64_t count, bool* failed);

namespace kb {

// Test hooks, like the allocator's (not exported from the shared library).
enum class IoOp { kOpen, kRead };
enum class IoFault {
    kError,      // the operation fails (an open of any fault but kInterrupt fails too)
    kInterrupt,  // the operation is interrupted before it did anything
    kShort,      // a read places half of what was asked (at least one byte)
    kEmpty,      // a read places nothing, as at the end of the file
};
// The nth operation of kind op from now (1 = the next one) meets the fault,
// once or from then on; 0 disables.
void io_fault_at(IoOp op, uint64_t nth, IoFault fault);
void io_fault_from(IoOp op, uint64_t nth, IoFault fault);
// Calls fn just before the nth operation of kind op from now; nullptr disables.
void io_call_before(IoOp op, uint64_t nth, void (*fn)());

struct IoStats {
    uint64_t opens;      // operations since the last reset, faults included
    uint64_t reads;
    int64_t open_files;  // descriptors opened and not yet closed
};
void io_reset_stats();
IoStats io_stats();

}  // namespace kb

#endif
