// Where make may write: never over one of its inputs, never over anything but
// a regular file, and over an existing file only when the user agrees (-y, or
// a yes on the terminal); and the file the movie is written into until it is
// whole.
#ifndef KINOBEX_TOOLS_CLI_SHARED_MAKE_OUTPUT_H
#define KINOBEX_TOOLS_CLI_SHARED_MAKE_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

namespace kbcli {

// What to do when the output exists: ask on a terminal (and refuse when
// stdin is none, as the media tools do), overwrite (-y), or never (-n).
enum class Overwrite { kAsk, kYes, kNever };

// True when the user answers yes ("y" or "yes", any case) to `question` on
// stderr; the answer is read from stdin.
bool user_agrees(const std::string& question);

// The file the movie goes to: the file a symbolic link names, so that the
// link stays and its file is replaced; else the path itself.
std::string output_target(const std::string& out);

// True when `out` exists and may be replaced; false when nothing is there.
// Throws Failure when `out` is one of `inputs` (the same file, compared by
// device and inode, so also through links and other spellings of its
// path), anything but a regular file (a directory, a device, a FIFO, a
// socket: a movie never takes its place), or an existing file that may not
// be replaced. Asks on stderr and reads the answer from stdin when `mode` is
// kAsk and stdin is a terminal.
bool check_output(const std::string& out, const std::vector<std::string>& inputs, Overwrite mode);

// The movie's file while it is written, in the target's directory. Where
// the file system allows, it has no name at all (O_TMPFILE) until commit()
// links it in, so nothing of it stays behind whatever ends the process,
// SIGKILL included. Elsewhere it is a hidden file of a random name, created
// new (O_CREAT | O_EXCL | O_NOFOLLOW: never an existing file, never through
// a link), removed again by the destructor and by stop_signals().
class TempOutput {
public:
    // Throws Failure naming `target` when the file cannot be made.
    // `unnamed` false takes the hidden file even where O_TMPFILE works.
    explicit TempOutput(const std::string& target, bool unnamed = true);
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    // The stream to write the movie into; the caller closes it (the file
    // itself stays open here until commit).
    FILE* stream();
    bool unnamed() const { return unnamed_; }
    // The hidden file's path; "" for an unnamed file.
    const std::string& path() const { return path_; }
    // Puts the finished file at the target. Without `replace`, fails when a
    // file has appeared there meanwhile; with it, also when what is there
    // now is not a regular file.
    void commit(bool replace);

private:
    void link_unnamed(bool replace);
    void rename_named(bool replace);

    std::string target_, path_;
    int fd_ = -1;
    bool unnamed_ = false, committed_ = false;
};

// From now until the process ends: SIGINT, SIGTERM and SIGHUP remove the
// hidden temporary file of the moment (if any), say "kinobex: OUT:
// interrupted" and end the process by the signal.
void stop_signals(const std::string& out);

}  // namespace kbcli

#endif
