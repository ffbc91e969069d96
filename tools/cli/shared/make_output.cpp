#include "make_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "cli_common.h"

namespace kbcli {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// A yes from the terminal: "y" or "yes", in any case; anything else, or the end of input, is a no.
bool user_agrees(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        std::fputc('\n', stderr);
        return false;
    }
    std::string answer = line;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

namespace {

// What a path that is no regular file is, in a user's words.
const char* kind_of(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Throws where something other than a regular file (or nothing) is at `path` now.
void check_replaceable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw Failure(path, "is a directory; give the movie file's name");
    throw Failure(path,
                  std::string("is ") + kind_of(st.st_mode) + ", not a regular file; a movie is written only to a file");
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ".NAME.1f3a9c02d4e5.part" beside `target`: twelve random hex digits.
std::string hidden_name(const std::string& target) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != ssize_t(sizeof r)) {
        std::random_device device;
        r = uint64_t(device()) << 32 ^ device();
    }
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return dir + "." + base_name(target) + format(".%012llx.part", (unsigned long long)(r & 0xFFFFFFFFFFFFull));
}

// The hidden file of the moment, for the signal handler.
char g_temp_path[PATH_MAX + 64];
volatile std::sig_atomic_t g_temp_active = 0;
// "kinobex: OUT: interrupted\n", made before any signal can come.
char g_stop_line[PATH_MAX + 64];
size_t g_stop_line_size = 0;

extern "C" void remove_temp_and_stop(int sig) {
    if (g_temp_active) ::unlink(g_temp_path);
    if (g_stop_line_size > 0) {
        const ssize_t ignored = ::write(2, g_stop_line, g_stop_line_size);
        (void)ignored;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void set_temp_path(const std::string& path) {
    g_temp_active = 0;
    if (path.empty() || path.size() >= sizeof g_temp_path) return;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_active = 1;
}

}  // namespace

std::string output_target(const std::string& out) {
    struct stat link;
    if (::lstat(out.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return out;
    char resolved[PATH_MAX];
    // A link to nothing yet is replaced by the movie itself.
    if (!::realpath(out.c_str(), resolved)) return out;
    return resolved;
}

bool check_output(const std::string& out, const std::vector<std::string>& inputs, Overwrite mode) {
    struct stat target;
    if (::stat(out.c_str(), &target) != 0) return false;  // nothing there yet
    // A device or a FIFO is never replaced by a file, not even with -y (as
    // root /dev/null would go): refused before anything is made beside it.
    check_replaceable(out);
    for (const std::string& in : inputs) {
        struct stat st;
        if (::stat(in.c_str(), &st) == 0 && same_file(st, target))
            throw Failure(out, in == out ? "is also an input; give another output file"
                                         : "is the same file as the input " + in + "; give another output file");
    }
    switch (mode) {
        case Overwrite::kYes: return true;
        case Overwrite::kNever: throw Failure(out, "already exists; not overwritten (-n)");
        case Overwrite::kAsk:
            if (!::isatty(0)) throw Failure(out, "already exists; give -y to overwrite it");
            if (!user_agrees("kinobex: " + printable(out) + ": already exists; overwrite?"))
                throw Failure(out, "already exists; not overwritten");
            return true;
    }
    return false;
}

TempOutput::TempOutput(const std::string& target, bool unnamed) : target_(target) {
    // An unnamed file needs O_TMPFILE from the file system and /proc to be
    // linked in by its descriptor.
    if (unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(directory_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unnamed_ = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw Failure(target, with_errno("cannot write"));
    }
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        path_ = hidden_name(target);
        fd_ = ::open(path_.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) throw Failure(target, with_errno("cannot write"));
    }
    if (fd_ < 0) throw Failure(target, "cannot write (no free name for a temporary file)");
    set_temp_path(path_);
}

TempOutput::~TempOutput() {
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
    if (!path_.empty()) g_temp_active = 0;
    if (fd_ >= 0) ::close(fd_);
}

FILE* TempOutput::stream() {
    const int fd = ::dup(fd_);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        throw Failure(target_, with_errno("cannot write"));
    }
    return f;
}

void TempOutput::commit(bool replace) {
    if (unnamed_)
        link_unnamed(replace);
    else
        rename_named(replace);
    committed_ = true;
    g_temp_active = 0;
    ::close(fd_);
    fd_ = -1;
}

void TempOutput::link_unnamed(bool replace) {
    const std::string self = format("/proc/self/fd/%d", fd_);
    if (!replace) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
        if (errno == EEXIST) throw Failure(target_, "appeared while the movie was made; not overwritten");
        throw Failure(target_, with_errno("cannot write"));
    }
    // A link cannot replace a file: the movie gets a hidden name for the
    // moment of a rename over the old one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hidden = hidden_name(target_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            throw Failure(target_, with_errno("cannot write"));
        }
        path_ = hidden;
        set_temp_path(path_);
        rename_named(true);
        return;
    }
    throw Failure(target_, "cannot write (no free name for a temporary file)");
}

void TempOutput::rename_named(bool replace) {
    if (replace) {
        // Something else may have taken the file's place since it was checked.
        check_replaceable(target_);
        if (std::rename(path_.c_str(), target_.c_str()) != 0) throw Failure(target_, with_errno("cannot write"));
        return;
    }
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) throw Failure(target_, "appeared while the movie was made; not overwritten");
    // A file system without the no-replace rename: a new link fails just as well where a file is.
    if (errno != EINVAL && errno != ENOSYS) throw Failure(target_, with_errno("cannot write"));
    if (::link(path_.c_str(), target_.c_str()) != 0) {
        if (errno == EEXIST) throw Failure(target_, "appeared while the movie was made; not overwritten");
        throw Failure(target_, with_errno("cannot write"));
    }
    ::unlink(path_.c_str());
}

void stop_signals(const std::string& out) {
    const std::string line = "kinobex: " + printable(out) + ": interrupted\n";
    // A progress line on the terminal is cleared first.
    const std::string clear = ::isatty(2) ? "\r\033[K" : "";
    const std::string text = clear + line;
    g_stop_line_size = text.size() < sizeof g_stop_line ? text.size() : 0;
    if (g_stop_line_size) std::memcpy(g_stop_line, text.data(), text.size());
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace kbcli
