// Where the tool writes and where it never does: make replaces nothing but a
// regular file, its movie file is never a link or a file that was there, a
// stopped make leaves nothing (even when killed), a file size limit is a
// write error, and output that cannot be written fails the command.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tool_support.h"
#include "tools/cli/shared/cli_common.h"
#include "tools/cli/shared/make_output.h"

namespace {

using namespace kbtest;

constexpr const char* kSmall = "--pattern --duration 0.3 --fps 10 --size 32x24";

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::vector<std::string> make_args(const std::string& extra, const std::string& out) {
    std::vector<std::string> a = {"make"};
    for (const std::string& w : words(std::string(kSmall) + (extra.empty() ? "" : " " + extra))) a.push_back(w);
    a.push_back(out);
    return a;
}

bool is_movie(const std::string& path) { return slurp(path).rfind("Kinobex\n", 0) == 0; }

mode_t kind_at(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// ---- Outputs that are no regular file ----------------------------------------------

struct Node {
    const char* name;
    const char* kind;  // "fifo", "null" (the null device's numbers), "full", "socket"
    bool through_link;
    const char* says;
};

void PrintTo(const Node& c, std::ostream* os) { *os << c.name; }

// Makes the node at `path`; false (with the test skipped) where only root may.
bool make_node(const std::string& kind, const std::string& path) {
    if (kind == "fifo") return ::mkfifo(path.c_str(), 0644) == 0;
    if (::geteuid() != 0) return false;
    const dev_t dev = kind == "null" ? makedev(1, 3) : makedev(1, 7);
    return ::mknod(path.c_str(), S_IFCHR | 0666, dev) == 0;
}

class MakeOverANode : public ::testing::TestWithParam<Node> {};

// Even with -y a device or FIFO keeps its place, and nothing is made beside it.
TEST_P(MakeOverANode, IsRefusedAndLeftAsItWas) {
    const Node& c = GetParam();
    const std::string dir = tmp_dir(std::string("node_") + c.name);
    const std::string node = dir + "/node";
    if (!make_node(c.kind, node)) GTEST_SKIP() << "making a device node needs root";
    const mode_t kind = kind_at(node);
    std::string out = node;
    if (c.through_link) {
        out = dir + "/link.kbx";
        ASSERT_EQ(::symlink("node", out.c_str()), 0);
    }
    const Ran r = run_args(make_args("-y", out), dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "kinobex: " + out + ": " + c.says + "\n");
    EXPECT_EQ(kind_at(node), kind);
    std::vector<std::string> want = {"node"};
    if (c.through_link) want.insert(want.begin(), "link.kbx");
    EXPECT_EQ(files_in(dir), want);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, MakeOverANode,
    ::testing::Values(Node{"fifo", "fifo", false, "is a FIFO, not a regular file; a movie is written only to a file"},
                      Node{"fifo_link", "fifo", true,
                           "is a FIFO, not a regular file; a movie is written only to a file"},
                      Node{"null_device", "null", false,
                           "is a character device, not a regular file; a movie is written only to a file"},
                      Node{"full_device_link", "full", true,
                           "is a character device, not a regular file; a movie is written only to a file"}),
    [](const ::testing::TestParamInfo<Node>& i) { return std::string(i.param.name); });

// A pipe cannot take a movie, whose header is settled after its last chunk.
TEST(MakeToAPipe, IsRefusedWithoutAFileNamedDash) {
    const std::string dir = tmp_dir("to_pipe");
    for (const char* out : {"-", "pipe:1"}) {
        const Ran r = run_args(make_args("", out), dir);
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_EQ(r.err, std::string("kinobex: ") + out +
                             ": a movie cannot be written to a pipe (its header is completed after the last chunk); "
                             "give a file name (kinobex make --help)\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
}

// ---- The temporary file --------------------------------------------------------------

// The process's open files that lie in `dir` (an unnamed file shows as
// "dir/#123 (deleted)").
int open_files_in(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    int n = 0;
    for (const std::string& fd : files_in(fds)) {
        char target[4096];
        const ssize_t len = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, size_t(len)).rfind(dir + "/", 0) == 0) ++n;
    }
    return n;
}

pid_t start_make(const std::string& dir, const std::string& movie) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::vector<std::string> args = {"make", "--pattern", "--duration", "3000", "--size", "64x48", movie};
        std::vector<char*> argv = {const_cast<char*>(kTool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        const int err = ::open((dir + "/../stderr_" + std::to_string(::getpid())).c_str(), O_WRONLY | O_CREAT, 0644);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execv(kTool.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

struct Stop {
    const char* name;
    int signal;
    bool says;  // "interrupted" on stderr
};

void PrintTo(const Stop& c, std::ostream* os) { *os << c.name; }

class MakeStopped : public ::testing::TestWithParam<Stop> {};

// The movie is written into a file without a name until it is whole, so a
// stopped make, even a killed one, leaves nothing in the directory.
TEST_P(MakeStopped, LeavesNothingBehind) {
    const Stop& c = GetParam();
    const std::string dir = tmp_dir(std::string("stopped_") + c.name);
    const pid_t pid = start_make(dir, dir + "/long.kbx");
    ASSERT_GT(pid, 0);
    // Wait until it writes its file there (which has no name in it).
    for (int i = 0; i < 3000 && open_files_in(pid, dir) == 0; ++i) ::usleep(10000);
    ASSERT_GT(open_files_in(pid, dir), 0);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
    ::usleep(200000);
    ::kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
    const std::string err_path = dir + "/../stderr_" + std::to_string(pid);
    const std::string err = slurp(err_path);
    ::unlink(err_path.c_str());
    if (c.says)
        EXPECT_NE(err.find("kinobex: " + dir + "/long.kbx: interrupted\n"), std::string::npos) << err;
    else
        EXPECT_EQ(err.find("interrupted"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, MakeStopped,
                         ::testing::Values(Stop{"kill", SIGKILL, false}, Stop{"interrupt", SIGINT, true},
                                           Stop{"terminate", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<Stop>& i) { return std::string(i.param.name); });

// A link planted where the old temporary file's name was (".OUT.PID.part",
// the PID being the tool's once the shell execs it) is neither followed
// nor moved into place.
TEST(MakeTemporary, AnyPlantedLinkIsLeftAlone) {
    const std::string dir = tmp_dir("planted_link");
    std::ofstream(dir + "/victim.txt") << "keep me";
    const std::string script = "cd '" + dir + "' && ln -s victim.txt .out.kbx.$$.part && exec '" + kTool + "' make " +
                               kSmall + " out.kbx >/dev/null 2>&1";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(slurp(dir + "/victim.txt"), "keep me");
    EXPECT_EQ(kind_at(dir + "/out.kbx"), mode_t(S_IFREG));
    EXPECT_TRUE(is_movie(dir + "/out.kbx"));
}

// Where there is no O_TMPFILE, the hidden file: a new file of a random
// name, removed unless it is committed, and moved into place when it is.
TEST(MakeTemporary, TheHiddenFileIsNewAndRandomAndGoesAway) {
    const std::string dir = tmp_dir("hidden_temp");
    const std::string target = dir + "/m.kbx";
    std::string first;
    {
        kbcli::TempOutput a(target, false), b(target, false);
        EXPECT_FALSE(a.unnamed());
        first = a.path();
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(kbcli::base_name(a.path()).rfind(".m.kbx.", 0), 0u) << a.path();
        EXPECT_NE(kbcli::base_name(a.path()), ".m.kbx." + std::to_string(::getpid()) + ".part") << "a name to guess";
        EXPECT_EQ(files_in(dir).size(), 2u);
    }
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
    {
        kbcli::TempOutput t(target, false);
        FILE* f = t.stream();
        std::fputs("movie", f);
        ASSERT_EQ(std::fclose(f), 0);
        t.commit(false);
    }
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"m.kbx"});
    EXPECT_EQ(slurp(target), "movie");
    // Without -y a file that appeared meanwhile stays; with it, it is replaced.
    for (bool unnamed : {false, true}) {
        const std::string before = slurp(target), text = unnamed ? "unnamed" : "hidden";
        kbcli::TempOutput t(target, unnamed);
        FILE* f = t.stream();
        std::fputs(text.c_str(), f);
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_THROW(t.commit(false), kbcli::Failure);
        EXPECT_EQ(slurp(target), before);
        t.commit(true);
        EXPECT_EQ(slurp(target), text);
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"m.kbx"});
    }
}

// ---- Writes that fail ----------------------------------------------------------------

// A file size limit (ulimit -f) is a write error like a full disk: one line,
// exit 1, no temporary left, where the tool used to die of SIGXFSZ unheard.
TEST(MakeFileSizeLimit, IsAWriteError) {
    const std::string dir = tmp_dir("size_limit");
    Launch how;
    how.file_size_limit = 16 * 1024;
    const Ran r = run_args({"make", "--pattern", "--duration", "2", "--size", "64x48", dir + "/m.kbx"}, dir, how);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kinobex: " + dir + "/m.kbx: cannot write (File too large)\n"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
}

struct Stdout {
    const char* name;
    const char* command;  // {m} the movie, {d} the directory
    const char* into;     // "limit": a file under a size limit; "full": a full device (root)
    const char* error;
};

void PrintTo(const Stdout& c, std::ostream* os) { *os << c.name; }

class UnwritableStdout : public ::testing::TestWithParam<Stdout> {};

// As `ls > /dev/full` does: the report that could not be written fails the command.
TEST_P(UnwritableStdout, ExitsOneSayingSo) {
    const Stdout& c = GetParam();
    const std::string dir = tmp_dir(std::string("stdout_") + c.name);
    const std::string movie = dir + "/m.kbx";
    ASSERT_EQ(run_args(make_args("", movie), dir).status, 0);
    Launch how;
    how.out = dir + "/report";
    if (std::string(c.into) == "limit")
        how.file_size_limit = 100;
    else if (!make_node("full", how.out))
        GTEST_SKIP() << "making a device node needs root";
    std::vector<std::string> args;
    for (std::string w : words(c.command)) {
        if (w == "{m}") w = movie;
        if (w == "{d}") w = dir + "/play";
        args.push_back(w);
    }
    const Ran r = run_args(args, dir, how);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("kinobex: stdout: cannot write (") + c.error + ")\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnwritableStdout,
    ::testing::Values(Stdout{"info_limit", "info {m}", "limit", "File too large"},
                      Stdout{"info_json_full", "info --json {m}", "full", "No space left on device"},
                      Stdout{"play_full", "play {m} --out {d}", "full", "No space left on device"}),
    [](const ::testing::TestParamInfo<Stdout>& i) { return std::string(i.param.name); });

}  // namespace
