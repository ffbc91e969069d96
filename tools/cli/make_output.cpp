/*
 * Decides whether a movie may be written to a path, then puts the finished temporary file there by
 * renaming it. Questions about the path are settled by check_output, whose result fits the replace
 * flag of move_into_place: false means nothing was there, so a file found at the move is a
 * newcomer and is kept. Refusals and failed moves leave as Failure exceptions.
 */
#include "make_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli_common.h"

namespace kbcli {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A yes from the terminal: "y" or "yes", in any case; anything else, or the end of input, is a no.
bool user_agrees(const std::string& out) {
    std::fprintf(stderr, "kinobex: %s: already exists; overwrite? [y/N] ", out.c_str());
    std::fflush(stderr);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        std::fputc('\n', stderr);
        return false;
    }
    // Trailing line ends and spaces are stripped, so "y \r\n" becomes "y"; a leading space stays,
    // and " y" counts as a no.
    std::string answer = line;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

}  // namespace

std::string output_target(const std::string& out) {
    struct stat link;
    // lstat looks at the link itself; stat would follow it and never report one.
    if (::lstat(out.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return out;
    char resolved[PATH_MAX];
    // A link to nothing yet is replaced by the movie itself.
    if (!::realpath(out.c_str(), resolved)) return out;
    return resolved;
}

bool check_output(const std::string& out, const std::vector<std::string>& inputs, Overwrite mode) {
    struct stat target;
    if (::stat(out.c_str(), &target) != 0) return false;  // nothing there yet
    if (S_ISDIR(target.st_mode)) throw Failure(out, "is a directory; give the movie file's name");
    // Runs before the mode is looked at, so even kYes cannot replace an input. An input that stat
    // cannot reach is passed over here.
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
            if (!user_agrees(out)) throw Failure(out, "already exists; not overwritten");
            return true;
    }
    return false;
}

void move_into_place(const std::string& temp, const std::string& target, bool replace) {
    if (replace) {
        // rename replaces a symbolic link itself, not the file it names, so target should already
        // have gone through output_target. It also fails across file systems, so temp must be on
        // the target's.
        if (std::rename(temp.c_str(), target.c_str()) != 0) throw Failure(target, with_errno("cannot write"));
        return;
    }
    // The test for an existing file and the move are one step, leaving no gap between them.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) throw Failure(target, "appeared while the movie was made; not overwritten");
    // A file system without the no-replace rename: a new link fails just as well where a file is.
    if (errno != EINVAL && errno != ENOSYS) throw Failure(target, with_errno("cannot write"));
    if (::link(temp.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) throw Failure(target, "appeared while the movie was made; not overwritten");
        throw Failure(target, with_errno("cannot write"));
    }
    ::unlink(temp.c_str());
}

}  // namespace kbcli
