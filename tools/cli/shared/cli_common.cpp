/*
 * Holds small helpers for the commands: guesses at mistyped words, path and directory handling, a
 * FIFO opened with a time limit, and text made ready for messages. They keep no state between
 * calls. System errors leave as a Failure with the text of with_errno(), format() builds the
 * longer messages, and printable() walks its input with utf8_length().
 */
#include "cli_common.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kbcli {

// Reads errno when called, so nothing that may change it can come between the failed call and
// this.
std::string with_errno(const std::string& what) { return what + " (" + std::strerror(errno) + ")"; }

namespace {

// Edits from one word to the other, a swap of neighbours counting as one.
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b, so row 0 and
    // column 0 are plain insertions and removals.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // "fsp" to "fps" costs two replacements by the line above; as a swap it is one edit on
            // top of d[i - 2][j - 2].
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

// The earliest of equally close candidates wins, and an exact match gives "". One edit needs a
// word of at least four characters, two edits at least seven.
std::string closest_word(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string& c : candidates) {
        const size_t d = edit_distance(word, c);
        if (best.empty() || d < best_distance) best = c, best_distance = d;
    }
    // Two edits at most, and fewer than a third of the word: "--fsp" is
    // "--fps", but "--x" is no option in particular.
    if (best.empty() || best_distance == 0 || best_distance > 2 || best_distance * 3 >= word.size()) return "";
    return best;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string strip_extension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // Without a slash, slash + 1 wraps round to 0, so ".profile" is left whole just as
    // "a/.profile" is. "v1.2/movie" has its last dot before the slash and stays whole too.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
    return path.substr(0, dot);
}

void make_directories(const std::string& dir) {
    if (dir.empty()) return;
    // Starting at 1 steps over a leading slash. "a/b" makes "a" at 1 and "a/b" at 3.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) throw Failure(part, with_errno("cannot create directory"));
    }
    // mkdir gives EEXIST for a plain file of that name as well, so the end result is checked.
    if (!is_directory(dir)) throw Failure(dir, "not a directory");
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int open_fifo(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    // Opened without waiting for a writer, then waited on with a limit.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Failure(path, with_errno("cannot open"));
    struct pollfd p = {fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, kFifoWaitSeconds * 1000);
    while (ready < 0 && errno == EINTR);
    // 0 means the time ran out. A writer that closed without writing raises POLLHUP, which counts
    // as ready.
    if (ready <= 0) {
        ::close(fd);
        throw Failure(path, format("a FIFO nothing was written to in %d s; start its writer first", kFifoWaitSeconds));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

size_t utf8_length(const std::string& s, size_t at, uint32_t* code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    // The lead byte gives its low bits, each later byte six more: E2 82 AC goes 2, 0x82, 0x20AC.
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    *code = c;
    return n;
}

std::string printable(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t n = utf8_length(text, at, &code);
        // Just the one bad byte is escaped and skipped, so reading falls back into step: E2 28 41
        // comes out as \xe2(A.
        if (n == 0) {
            out += format("\\x%02x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (code == '\n')
            out += "\\n";
        else if (code == '\r')
            out += "\\r";
        else if (code == '\t')
            out += "\\t";
        else if (code < 0x20 || code == 0x7F)
            out += format("\\x%02x", unsigned(code));
        else if (code >= 0x80 && code < 0xA0)
            out += format("\\u%04x", unsigned(code));
        else
            out.append(text, at, n);
        at += n;
    }
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char small[256];
    va_list copy;
    // vsnprintf uses up the list it is given, and a long text needs a second pass over args.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string out;
    // n leaves out the closing NUL: 255 characters fit, 256 take the second pass, and a negative n
    // gives an empty string.
    if (n < int(sizeof small)) {
        out.assign(small, n > 0 ? size_t(n) : 0);
    } else {
        out.resize(size_t(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, args);
        out.resize(size_t(n));
    }
    va_end(args);
    return out;
}

void warn(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "kinobex: warning: %s: %s\n", printable(file).c_str(), printable(what).c_str());
}

void note(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "kinobex: note: %s: %s\n", file.c_str(), what.c_str());
}

std::string count_of(long long n, const char* noun, const char* plural) {
    if (n == 1 || n == -1) return format("%lld %s", n, noun);
    return plural ? format("%lld %s", n, plural) : format("%lld %ss", n, noun);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool has_extension(const std::string& path, std::initializer_list<const char*> exts) {
    // Just the path is lowered, so exts must be in lower case. The path must also be longer than
    // the extension: ".png" alone does not match.
    const std::string p = lower(path);
    for (const char* e : exts) {
        const size_t n = std::strlen(e);
        if (p.size() > n && p.compare(p.size() - n, n, e) == 0) return true;
    }
    return false;
}

}  // namespace kbcli
