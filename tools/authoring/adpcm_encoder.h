// The 4-bit ADPCM encoder for movie sound: 16-bit PCM in, the bitstream that
// the library's mono and stereo decoders read out.
//
// The encoder runs an exact model of the decoder beside itself, so the state
// it tracks is the state the decoder will have after the same bytes. The
// decoder's states are library-wide and run on from call to call (only a
// host's Streamer_ResetSoundDecoders puts them back to zero), so an encoder
// object keeps its state from call to call: encode a movie's sound chunk by
// chunk with one object, starting from the state the library will hold when
// the movie is played (zero for a freshly loaded library).
#ifndef KINOBEX_TOOLS_AUTHORING_ADPCM_ENCODER_H
#define KINOBEX_TOOLS_AUTHORING_ADPCM_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kbw {

// One channel of the decoder: the last sample and the step-table position.
struct AdpcmCodecState {
    int16_t predictor = 0;
    uint8_t index = 0;  // 0..88
};

// The decoder's arithmetic for one 4-bit code: updates s, returns the sample.
int16_t adpcm_model_decode(AdpcmCodecState& s, int code);

class AdpcmEncoder {
public:
    // The codes of one call are chosen by a beam search over the decoder's
    // states: the `width` cheapest code sequences so far (by squared error,
    // one per decoder state) are kept and extended sample by sample. Width 1
    // is greedy per sample; 16 gains about 1 dB over it.
    static constexpr int kDefaultWidth = 16;
    static constexpr int kMaxWidth = 256;

    // channels: 1 mono; 2 or more stereo (the first two channels; as the
    // library selects its decoder). Both states start at first / second.
    explicit AdpcmEncoder(int channels = 1, AdpcmCodecState first = {}, AdpcmCodecState second = {},
                          int width = kDefaultWidth);

    // Encodes count samples (interleaved first, second for stereo), appending
    // one byte per two samples to out: mono, two consecutive samples, the
    // first in the high nibble; stereo, one frame, the first channel in the
    // high nibble. An odd count is padded with its last sample. If decoded is
    // given, the samples the decoder will produce (padding included) are
    // appended to it. Returns the number of bytes appended.
    size_t encode(const int16_t* pcm, size_t count, std::vector<uint8_t>& out,
                  std::vector<int16_t>* decoded = nullptr);
    std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, std::vector<int16_t>* decoded = nullptr);

    bool stereo() const { return stereo_; }
    // 0: mono or first channel, 1: second channel.
    AdpcmCodecState state(int channel = 0) const { return state_[channel != 0 ? 1 : 0]; }
    void set_state(int channel, AdpcmCodecState s) { state_[channel != 0 ? 1 : 0] = s; }

private:
    // Codes for n samples of one channel (x[0], x[stride], ...) from state s;
    // s ends as the decoder will leave it.
    void choose_codes(const int16_t* x, size_t stride, size_t n, AdpcmCodecState& s, uint8_t* codes) const;

    bool stereo_;
    int width_;
    AdpcmCodecState state_[2];
};

// Signal-to-noise ratio of decoded against reference in dB (equal lengths;
// the shorter one decides otherwise). Infinity when they are identical.
double adpcm_snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

}  // namespace kbw

#endif
