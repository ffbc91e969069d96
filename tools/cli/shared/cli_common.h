// Shared pieces of the kinobex command-line tool: the one-line failure that
// ends a command, a progress bar for long work, small text helpers.
#ifndef KINOBEX_TOOLS_CLI_SHARED_CLI_COMMON_H
#define KINOBEX_TOOLS_CLI_SHARED_CLI_COMMON_H

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace kbcli {

// A fault that ends the command: main prints "kinobex: FILE: WHAT" and exits 1.
class Failure : public std::runtime_error {
public:
    Failure(std::string file, const std::string& what) : std::runtime_error(what), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

// A command line the command cannot take: an option value out of its range,
// or options that do not go together. main prints "kinobex: OPTION: WHAT"
// with a pointer to the command's help and exits 2, as for the parser's own errors.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

// The word among `candidates` a mistyped `word` most likely meant (letters
// left out, added, changed or swapped); "" when none is close.
std::string closest_word(const std::string& word, const std::vector<std::string>& candidates);

// "fault (strerror(errno))" for the last failed system call.
std::string with_errno(const std::string& what);

// Last path component, and the path without its extension.
std::string base_name(const std::string& path);
std::string strip_extension(const std::string& path);
// Creates a directory and its parents; throws Failure when it cannot.
void make_directories(const std::string& dir);
bool file_exists(const std::string& path);

// Seconds a FIFO is waited on for its writer to send something.
constexpr int kFifoWaitSeconds = 5;
// A FIFO at `path` opened for reading once its writer has sent something
// (or closed it), as a blocking descriptor; -1 when `path` is no FIFO.
// Throws Failure when nothing comes within kFifoWaitSeconds: a FIFO with
// no writer would otherwise block the tool for ever.
int open_fifo(const std::string& path);
bool is_directory(const std::string& path);

// The text as a terminal may be shown it: control characters (C0, DEL and
// C1: ESC, BEL, a line break, ...) as \n, \r, \t or \xHH, and bytes that are
// no UTF-8 as \xHH; a backslash stays itself. A header, or a file name, can
// then neither break a line nor steer the terminal.
std::string printable(const std::string& text);
// The length of the UTF-8 sequence at `at` and its code point; 0 where the
// bytes there are no UTF-8.
size_t utf8_length(const std::string& text, size_t at, uint32_t* code);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "kinobex: warning: FILE: WHAT" and "kinobex: note: FILE: WHAT" on stderr.
void warn(const std::string& file, const std::string& what);
void note(const std::string& file, const std::string& what);
// "1 frame", "2 frames": the count and the noun, in the plural where it is
// not 1 (`plural` where adding an s is wrong).
std::string count_of(long long n, const char* noun, const char* plural = nullptr);

std::string lower(std::string s);
// True when the path ends in one of `exts` (".png"), in any case.
bool has_extension(const std::string& path, std::initializer_list<const char*> exts);

}  // namespace kbcli

#endif
