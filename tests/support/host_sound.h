// What a test host does with the sound: the half-buffers it gives a
// channel, the sound it has heard, and an independent decode of the stored
// sound to hold that against. Header-only, so every test binary (the Wine
// ones too) has it without another support file.
#ifndef KINOBEX_TESTS_SUPPORT_HOST_SOUND_H
#define KINOBEX_TESTS_SUPPORT_HOST_SOUND_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kinobex.h"
#include "movie/movie_stream.h"
#include "sound/adpcm.h"
#include "support/adpcm_reference.h"

namespace kbtest {

// Gives the channel two half-buffers of `size` bytes, each filled with
// `fill`, kept in `halves` for as long as the channel plays into them.
inline void attach_halves(SoundHandle* sound, std::vector<uint8_t> (&halves)[2], size_t size, uint8_t fill = 0) {
    for (int h = 0; h < 2; ++h) {
        halves[h].assign(size, fill);
        sound->channel->half_buffer[h] = halves[h].data();
    }
}

// The stored sound of a movie: 4-bit ADPCM in one or two channels, or raw.
enum class SoundKind { Mono, Stereo, Raw };
inline int32_t channels_of(SoundKind k) { return k == SoundKind::Stereo ? 2 : 1; }
inline int32_t out_per_in(SoundKind k) { return k == SoundKind::Raw ? 1 : 4; }

// The reference decoder set to the library's three decoder states as they
// are now: mono, then stereo left and right.
inline void reference_states(AdpcmReference st[3]) {
    const AdpcmSnapshot now = AdpcmSnapshot::take();
    st[0] = {now.mono.predictor, now.mono.index};
    st[1] = {now.first.predictor, now.first.index};
    st[2] = {now.second.predictor, now.second.index};
}

inline void put_sample(std::vector<uint8_t>& out, int16_t v) {
    out.push_back(uint8_t(uint16_t(v) & 0xFF));
    out.push_back(uint8_t(uint16_t(v) >> 8));
}

// An independent decode of stored sound bytes from the given states (mono
// uses st[0], stereo st[1] and st[2]): 16-bit samples, low byte first.
inline std::vector<uint8_t> reference_decode(const std::vector<uint8_t>& stored, SoundKind kind, AdpcmReference st[3]) {
    std::vector<uint8_t> out;
    for (uint8_t b : stored) {
        if (kind == SoundKind::Raw) {
            out.push_back(b);
        } else if (kind == SoundKind::Mono) {
            put_sample(out, st[0].code(b >> 4));
            put_sample(out, st[0].code(b & 15));
        } else {
            put_sample(out, st[1].code(b >> 4));
            put_sample(out, st[2].code(b & 15));
        }
    }
    return out;
}

// The sound a host has heard, as real bytes only: each half is cut to what
// the stream decoded since the last half was taken, and the rest of it
// must be silence (the priming and a sound cursor waiting for reads answer
// with silence).
struct HeardSound {
    std::vector<int32_t> sizes;  // each chunk's stored sound bytes
    int32_t out_per_in = 4;
    int64_t produced = 0;        // output bytes decoded as of the last half taken
    std::vector<uint8_t> bytes;  // the real bytes in playing order
    bool zero_tails = true;      // every silence-answered part was zeros

    // Output bytes decoded so far: every chunk before the sound cursor's,
    // and how far the cursor has got into its own chunk's sound.
    int64_t produced_now(const MovieStream* s, const SoundChannel* c) const {
        int64_t in = 0;
        const int32_t last = s->header.last_chunk;
        for (int32_t k = 0; k <= last && k < s->sound_chunk; ++k) in += sizes[size_t(k)];
        if (s->sound_chunk <= last) {
            const BufPos start = s->sound_chunk_ptr + s->header.catalogue[s->sound_chunk].video_size;
            const BufPos at = c->in_ptr - s->buffer;
            in += std::min<int64_t>(std::max<int64_t>(at - start, 0), sizes[size_t(s->sound_chunk)]);
        }
        return in * out_per_in;
    }
    // Keeps the first `real` bytes of a half and checks the rest is silence.
    void take(const uint8_t* half, int64_t half_size, int64_t real) {
        real = std::min<int64_t>(std::max<int64_t>(real, 0), half_size);
        bytes.insert(bytes.end(), half, half + real);
        for (int64_t i = real; i < half_size; ++i)
            if (half[i] != 0) zero_tails = false;
    }
    // Right after the stream is started: the two primed halves.
    void take_primed(const MovieStream* s, const SoundChannel* c) {
        produced = produced_now(s, c);
        const int64_t first = std::min<int64_t>(produced, c->half_size);
        take(c->half_buffer[0], c->half_size, first);
        take(c->half_buffer[1], c->half_size, produced - first);
    }
    // In the callback: the half just filled.
    void take_answered(const MovieStream* s, const SoundChannel* c) {
        const int64_t now = produced_now(s, c);
        take(c->half_buffer[c->decode_mode], c->half_size, now - produced);
        produced = now;
    }
};

}  // namespace kbtest

#endif
