// Sound files for the tool, through libsndfile.
#ifndef KINOBEX_TOOLS_CLI_WAV_IO_H
#define KINOBEX_TOOLS_CLI_WAV_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbcli {

struct PcmSound {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Any sound file libsndfile reads, as 16-bit samples; throws Failure.
PcmSound read_sound(const std::string& path);

// A WAV file of 16-bit signed samples (bits 16, `bytes` little-endian pairs)
// or 8-bit unsigned ones (bits 8); throws Failure.
void write_wav(const std::string& path, int rate, int channels, int bits, const std::vector<uint8_t>& bytes);

}  // namespace kbcli

#endif
