// Where make may write: never over one of its inputs, and over an existing
// file only when the user agrees (-y, or a yes on the terminal).
#ifndef KINOBEX_TOOLS_CLI_MAKE_OUTPUT_H
#define KINOBEX_TOOLS_CLI_MAKE_OUTPUT_H

#include <string>
#include <vector>

namespace kbcli {

// What to do when the output exists: ask on a terminal (and refuse when
// stdin is none, as the media tools do), overwrite (-y), or never (-n).
enum class Overwrite { kAsk, kYes, kNever };

// The file the movie goes to: the file a symbolic link names, so that the
// link stays and its file is replaced; else the path itself.
std::string output_target(const std::string& out);

// True when `out` exists and may be replaced; false when nothing is there.
// Throws Failure when `out` is one of `inputs` (the same file, compared by
// device and inode, so also through links and other spellings of its
// path), a directory, or an existing file that may not be replaced. Asks on
// stderr and reads the answer from stdin when `mode` is kAsk and stdin is a terminal.
bool check_output(const std::string& out, const std::vector<std::string>& inputs, Overwrite mode);

// Moves the finished temporary file to `target`; without `replace`, fails
// when a file has appeared there since check_output.
void move_into_place(const std::string& temp, const std::string& target, bool replace);

}  // namespace kbcli

#endif
