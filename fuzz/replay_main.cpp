// Runs a fuzz target's entry function once on every input it is given, as
// libFuzzer replays a file, without libFuzzer: so the kept inputs are tested
// by ctest in the ordinary and sanitizer builds. Arguments are files or
// folders (every regular file in them, in name order); a folder that does
// not exist holds nothing yet and is skipped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // libFuzzer hands the target its own copy of exactly the input's size.
    std::vector<uint8_t> copy(bytes);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(arg, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                std::printf("replay %s\n", f.c_str());
                std::fflush(stdout);  // a crash then shows which input it was
                ok = replay(f) && ok;
                ++replayed;
            }
        } else if (fs::exists(arg, ec)) {
            std::printf("replay %s\n", arg.c_str());
            std::fflush(stdout);
            ok = replay(arg) && ok;
            ++replayed;
        } else {
            std::printf("replay: %s does not exist, nothing kept there yet\n", arg.c_str());
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    return ok ? 0 : 1;
}
