#include "paced_play.h"

#include "sound/adpcm.h"

namespace kbtest {

PacedPlay play_paced(kbcli::PacedHostOptions o) {
    o.pictures = true;
    kbcli::PacedHost host(o);
    PacedPlay p;
    const long halves = o.half_size > 0 ? long((o.sound_out_bytes + o.half_size - 1) / o.half_size) : 0;
    // The decoder states run on from play to play; the tests' reference
    // decode starts from those of a loaded library.
    host.before_streaming = [] { *adpcm_mono_state() = *adpcm_stereo_state(0) = *adpcm_stereo_state(1) = AdpcmState{}; };
    host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t size) {
        p.sound.insert(p.sound.end(), half0, half0 + size);
        p.sound.insert(p.sound.end(), half1, half1 + size);
    };
    host.on_answer = [&](const kbcli::PacedAnswer& a) {
        if (a.half >= 0) p.sound.insert(p.sound.end(), a.bytes, a.bytes + a.size);
        return false;
    };
    host.on_tick = [&](const kbcli::PacedTick& t) {
        const long limit = 4 * (long(Movie_GetTotalFrames(t.movie)) + halves) + long(o.buffer / 8192) + 64;
        return t.tick + 1 < limit;
    };
    const kbcli::PacedHostRun r = host.play();
    p.open_status = r.open_status;
    p.sound_refused = r.sound_refused;
    p.total_frames = long(r.total_frames);
    p.frames = long(r.frames);
    p.first_frame_tick = long(r.first_frame_tick);
    p.late_halves = long(r.late_halves);
    p.frame_misses = long(r.frame_misses);
    p.ended_answers = long(r.ended_answers);
    p.unasked_answers = long(r.unasked_answers);
    p.answered = long(r.answered);
    if (p.sound.size() > size_t(o.sound_out_bytes)) p.sound.resize(size_t(o.sound_out_bytes));
    return p;
}

}  // namespace kbtest
