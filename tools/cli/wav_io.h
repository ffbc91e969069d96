// The WAV files the tool writes, through libsndfile.
#ifndef KINOBEX_TOOLS_CLI_WAV_IO_H
#define KINOBEX_TOOLS_CLI_WAV_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbcli {

// A WAV file of 16-bit signed samples (bits 16, `bytes` little-endian pairs)
// or 8-bit unsigned ones (bits 8); throws Failure.
void write_wav(const std::string& path, int rate, int channels, int bits, const std::vector<uint8_t>& bytes);

}  // namespace kbcli

#endif
