// The WAV files the tool writes, through libsndfile, as the sound comes.
#ifndef KINOBEX_TOOLS_CLI_PLAY_WAV_IO_H
#define KINOBEX_TOOLS_CLI_PLAY_WAV_IO_H

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace kbcli {

// A WAV file of 16-bit signed samples (bits 16, the bytes little-endian
// pairs) or 8-bit unsigned ones (bits 8), written piece by piece so that
// no more than a piece is held. Throws Failure.
class WavWriter {
public:
    WavWriter(const std::string& path, int rate, int channels, int bits);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    void write(const uint8_t* bytes, size_t n);
    // Writes the header's sizes and closes the file.
    void close();

private:
    std::string path_;
    int bits_;
    sf_private_tag* file_ = nullptr;
    std::vector<short> samples_;
    int pending_ = -1;  // a 16-bit sample's first byte, waiting for its second
};

}  // namespace kbcli

#endif
