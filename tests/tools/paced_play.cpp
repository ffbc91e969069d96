#include "paced_play.h"

#include "sound/adpcm.h"

namespace kbtest {

kbcli::PacedHostOptions paced_options(const std::string& path, long buffer, int32_t half_size, int32_t out_per_in,
                                      int32_t raw, int32_t decode_bytes_max, int32_t channels, long sound_out_bytes) {
    // In the order of PacedHostOptions: path, buffer, pictures, then the sound.
    return kbcli::PacedHostOptions{path, buffer,           true,     half_size,      out_per_in,
                                   raw,  decode_bytes_max, channels, sound_out_bytes};
}

PacedPlay play_paced(kbcli::PacedHostOptions o) {
    o.pictures = true;
    kbcli::PacedHost host(o);
    PacedPlay p;
    const int64_t halves = o.half_size > 0 ? (o.sound_out_bytes + o.half_size - 1) / o.half_size : 0;
    // The decoder states run on from play to play; the tests' reference
    // decode starts from those of a loaded library.
    host.before_streaming = [] {
        *adpcm_mono_state() = *adpcm_stereo_state(0) = *adpcm_stereo_state(1) = AdpcmState{};
    };
    host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t size) {
        p.sound.insert(p.sound.end(), half0, half0 + size);
        p.sound.insert(p.sound.end(), half1, half1 + size);
        return false;
    };
    host.on_answer = [&](const kbcli::PacedAnswer& a) {
        if (a.half >= 0) p.sound.insert(p.sound.end(), a.bytes, a.bytes + a.size);
        return false;
    };
    host.on_tick = [&](const kbcli::PacedTick& t) {
        const int64_t limit = 4 * (Movie_GetTotalFrames(t.movie) + halves) + o.buffer / 8192 + 64;
        return t.tick + 1 < limit;
    };
    static_cast<kbcli::PacedHostRun&>(p) = host.play();
    if (p.sound.size() > size_t(o.sound_out_bytes)) p.sound.resize(size_t(o.sound_out_bytes));
    return p;
}

}  // namespace kbtest
