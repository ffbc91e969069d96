/*
 * Turns raw PCM bytes into samples and has libsndfile write them to a WAV file, throwing Failure
 * if opening, writing or closing fails.
 */
#include "wav_io.h"

#include <sndfile.h>

#include "cli_common.h"

namespace kbcli {

void write_wav(const std::string& path, int rate, int channels, int bits, const std::vector<uint8_t>& bytes) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw Failure(path, std::string("cannot write the sound (") + sf_strerror(nullptr) + ")");
    bool ok = true;
    if (bits == 8) {
        // libsndfile takes samples, not file bytes: an unsigned byte b is the sample (b - 128) << 8.
        std::vector<short> s(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) s[i] = short((int(bytes[i]) - 128) * 256);
        ok = sf_write_short(f, s.data(), sf_count_t(s.size())) == sf_count_t(s.size());
    } else {
        // The division drops an odd trailing byte.
        std::vector<short> s(bytes.size() / 2);
        // Low byte first whatever the host's byte order: FE FF becomes 0xFFFE, which is -2.
        for (size_t i = 0; i < s.size(); ++i) s[i] = short(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
        ok = sf_write_short(f, s.data(), sf_count_t(s.size())) == sf_count_t(s.size());
    }
    // sf_close stands first in the test so the handle is released even after a short write.
    if (sf_close(f) != 0 || !ok) throw Failure(path, "cannot write the sound");
}

}  // namespace kbcli
