/*
 * Turns a stream of sound bytes into 16-bit samples and passes them to libsndfile piece by piece.
 * Failures surface as Failure from the constructor, write() and close(); the destructor drops the
 * result of closing.
 */
#include "wav_io.h"

#include <sndfile.h>

#include "shared/cli_common.h"

namespace kbcli {

WavWriter::WavWriter(const std::string& path, int rate, int channels, int bits) : path_(path), bits_(bits) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) throw Failure(path, std::string("cannot write the sound (") + sf_strerror(nullptr) + ")");
}

WavWriter::~WavWriter() {
    if (file_) sf_close(file_);
}

void WavWriter::write(const uint8_t* bytes, size_t n) {
    samples_.clear();
    if (bits_ == 8) {
        // libsndfile takes samples, not file bytes: an unsigned byte b is the sample (b - 128) << 8.
        for (size_t i = 0; i < n; ++i) samples_.push_back(short((int(bytes[i]) - 128) * 256));
    } else {
        // A piece may end in the middle of a sample, so pending_ carries its first byte into the
        // next call.
        for (size_t i = 0; i < n; ++i) {
            if (pending_ < 0) {
                pending_ = bytes[i];
                continue;
            }
            // Low byte first: 0xFE then 0xFF gives 0xFFFE, which is -2.
            samples_.push_back(short(uint16_t(pending_ | bytes[i] << 8)));
            pending_ = -1;
        }
    }
    if (!samples_.empty() &&
        sf_write_short(file_, samples_.data(), sf_count_t(samples_.size())) != sf_count_t(samples_.size()))
        throw Failure(path_, std::string("cannot write the sound (") + sf_strerror(file_) + ")");
}

void WavWriter::close() {
    SNDFILE* f = file_;
    // Cleared before closing, so the destructor or a second close() can't close the handle again,
    // even after a throw.
    file_ = nullptr;
    if (f && sf_close(f) != 0) throw Failure(path_, "cannot write the sound");
}

}  // namespace kbcli
