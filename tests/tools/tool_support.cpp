/*
 * Starts the tool as a child process, collects what it wrote, and reads movie files and pictures
 * back so that tests can check them without the library. Output passes through fixed file names in
 * the caller's directory, read once the child has ended and then removed, so two runs at the same
 * time need different directories. A movie file is parsed as text lines that point at raw bytes,
 * and the sound gathered from it can go on to the reference ADPCM decoder.
 */
#include "tool_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/adpcm_reference.h"

namespace kbtest {

// KINOBEX_TOOL_UNDER_TEST runs the tests against another build of the tool
// (an older one, to see a test fail before its change).
const std::string kTool =
    std::getenv("KINOBEX_TOOL_UNDER_TEST") ? std::getenv("KINOBEX_TOOL_UNDER_TEST") : KINOBEX_TOOL;

std::string tmp_dir(const std::string& name) {
    std::string dir = std::string(KINOBEX_TOOL_TEST_TMP);
    ::mkdir(dir.c_str(), 0755);
    // Executables sharing a scratch area keep apart by their letter.
    dir += "/" KINOBEX_TOOL_TEST_TAG + std::to_string(::getpid());
    // A process of an earlier run may have had this number: start empty, so
    // no output of that run is taken for one of this process.
    static const bool emptied = [&] {
        // The initialiser of a static runs once per process, so a later call does not wipe
        // directories that earlier calls handed out. The error code overload keeps a failed
        // removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return true;
    }();
    (void)emptied;
    ::mkdir(dir.c_str(), 0755);
    dir += "/" + name;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Result run(const std::string& args, const std::string& dir) {
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    // stdin is no terminal, as in a script: the tool asks nothing.
    const int rc = std::system((kTool + " " + args + " </dev/null >" + out + " 2>" + err).c_str());
    // system() returns a wait status, not an exit code, so it has to be unpacked. The files are
    // read here, before they are removed below.
    Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return r;
}

Ran run_args(const std::vector<std::string>& args, const std::string& dir, const Launch& how) {
    const std::string out = how.out.empty() ? dir + "/stdout.txt" : how.out, err = dir + "/stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The pointers refer to strings that stay alive until execv replaces the process, and
        // execv needs the closing null pointer.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kTool.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int in = ::open(how.in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child leaves with _exit, so it neither flushes stdio buffers copied from the test
        // process nor runs its exit handlers. Status 126 means a redirection failed, 127 that the
        // tool could not be started.
        if (in < 0 || o < 0 || e < 0) ::_exit(126);
        ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
        // Soft and hard limit are equal, so an unprivileged tool cannot raise its limit again. The
        // limit also covers stdout and stderr where they are files.
        if (how.file_size_limit >= 0) {
            const struct rlimit limit = {rlim_t(how.file_size_limit), rlim_t(how.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(kTool.c_str(), argv.data());
        ::_exit(127);
    }
    Ran r;
    r.status = -1;
    int status = 0;
    struct rusage use {};
    // Polls about 100 times a second: 120 seconds allow 12000 sleeps of 10 ms. After a kill, the
    // blocking wait4 reaps the child and fills in its status and usage.
    for (int waited = 0;; ++waited) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &use);
        if (done == pid) break;
        if (waited >= how.seconds * 100) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &use);
            ADD_FAILURE() << "the tool did not end within " << how.seconds << " s";
            break;
        }
        ::usleep(10000);
    }
    r.max_rss_kb = use.ru_maxrss;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    // A stdout file named by the caller is neither read nor removed, and out stays empty.
    if (how.out.empty()) r.out = slurp(out);
    r.err = slurp(err);
    if (how.out.empty()) ::unlink(out.c_str());
    ::unlink(err.c_str());
    return r;
}

std::string json_value(const std::string& json, const std::string& key) {
    // Finds the first match, with exactly one space after the colon. For "raw": 1 the value starts
    // 3 + 4 characters on, the 4 being two quotes, colon and space. A string value keeps its
    // quotes and ends early at a comma.
    const size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return "<missing " + key + ">";
    const size_t from = at + key.size() + 4;
    return json.substr(from, json.find_first_of(",\n}", from) - from);
}

MovieFile read_movie_file(const std::string& path) {
    MovieFile m;
    m.bytes = slurp(path);
    const std::string& bytes = m.bytes;
    size_t at = 0;
    for (int i = 0; i < 21 && at < bytes.size(); ++i) {
        const size_t nl = bytes.find('\n', at);
        m.header.push_back(bytes.substr(at, nl - at));
        at = nl + 1;
    }
    if (m.header.size() < 21) return m;
    const long last = std::stol(m.header[14]);
    at = size_t(std::stol(m.header[17]));
    for (long i = 0; i <= last && at < bytes.size(); ++i) {
        MovieFile::Chunk c;
        std::sscanf(bytes.c_str() + at, "%ld,%ld;%ld", &c.offset, &c.video, &c.sound);
        m.chunks.push_back(c);
        m.sound.insert(m.sound.end(), bytes.begin() + c.offset + c.video, bytes.begin() + c.offset + c.video + c.sound);
        at = bytes.find('\n', at) + 1;
    }
    return m;
}

std::vector<int16_t> decode_adpcm(const std::vector<uint8_t>& in, bool stereo) {
    kbtest::AdpcmReference a, b;
    std::vector<int16_t> out;
    for (uint8_t byte : in) {
        // Decoder state carries over from code to code: mono runs both nibbles through one
        // decoder, stereo keeps one for each channel. Byte 0x3A gives code 3, then code 10.
        out.push_back(a.code(byte >> 4));
        out.push_back((stereo ? b : a).code(byte & 15));
    }
    return out;
}

void write_png(const std::string& path, const Rgb& img) {
    png_image p;
    std::memset(&p, 0, sizeof p);
    p.version = PNG_IMAGE_VERSION;
    p.width = png_uint_32(img.w);
    p.height = png_uint_32(img.h);
    p.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&p, path.c_str(), 0, img.px.data(), 0, nullptr)) << path;
}

Rgb read_png(const std::string& path) {
    png_image p;
    std::memset(&p, 0, sizeof p);
    p.version = PNG_IMAGE_VERSION;
    Rgb img;
    if (!png_image_begin_read_from_file(&p, path.c_str())) return img;
    p.format = PNG_FORMAT_RGB;
    img.w = int(p.width);
    img.h = int(p.height);
    // PNG_IMAGE_SIZE depends on the format, so the format is set before the size is taken.
    img.px.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, img.px.data(), 0, nullptr)) img = Rgb{};
    return img;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir gives names in no fixed order; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kbtest
