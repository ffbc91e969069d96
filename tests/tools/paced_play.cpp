#include "paced_play.h"

#include <algorithm>
#include <map>
#include <string>

#include "tool_support.h"

namespace kbtest {

kbcli::PacedHostOptions paced_options(const std::string& path, long buffer, int32_t half_size, int32_t out_per_in,
                                      int32_t raw, int32_t decode_bytes_max, int32_t channels, long sound_out_bytes) {
    // In the order of PacedHostOptions: path, buffer, pictures, then the sound.
    return kbcli::PacedHostOptions{path, buffer,           true,     half_size,      out_per_in,
                                   raw,  decode_bytes_max, channels, sound_out_bytes};
}

namespace {

// Output bytes a second of the movie's sound, from its header lines: 16-bit
// samples of each of at most two channels for ADPCM, the stored bytes for raw.
double out_rate_of(const MovieFile& m, bool raw) {
    if (m.header.size() < 13) return 0;
    const double rate = std::stod(m.header[10]), channels = std::stod(m.header[11]);
    if (raw) return rate * channels * (std::stod(m.header[12]) > 8 ? 2 : 1);
    return rate * 2 * std::min(channels, 2.0);
}

// Half j (from 2: halves 0 and 1 come primed) is late when the device, which
// starts half 0 in the frame time of the first frame and plays on by the
// clock, has reached its start by the frame time whose calls answered it.
int64_t count_late_by_clock(const MovieFile& m, const kbcli::PacedHostOptions& o, int64_t first_frame_tick,
                            const std::map<int64_t, int64_t>& answered_at, int64_t halves) {
    const double out_rate = out_rate_of(m, o.raw != 0), fps = m.header.size() > 8 ? std::stod(m.header[8]) : 0;
    if (out_rate <= 0 || fps <= 0 || first_frame_tick < 0) return halves > 2 ? halves - 2 : 0;
    int64_t late = 0;
    for (int64_t j = 2; j < halves; ++j) {
        const auto it = answered_at.find(j);
        late += it == answered_at.end() ||
                double(it->second - first_frame_tick) * out_rate >= double(j) * double(o.half_size) * fps;
    }
    return late;
}

}  // namespace

PacedPlay play_paced(kbcli::PacedHostOptions o) {
    o.pictures = true;
    kbcli::PacedHost host(o);
    PacedPlay p;
    const int64_t halves = o.half_size > 0 ? (o.sound_out_bytes + o.half_size - 1) / o.half_size : 0;
    host.on_primed = [&](const uint8_t* half0, const uint8_t* half1, int32_t size) {
        p.sound.insert(p.sound.end(), half0, half0 + size);
        p.sound.insert(p.sound.end(), half1, half1 + size);
        return false;
    };
    std::map<int64_t, int64_t> answered_at;  // half -> frame time of its answer
    int64_t first_frame_tick = -1;
    host.on_answer = [&](const kbcli::PacedAnswer& a) {
        if (a.half >= 0) p.sound.insert(p.sound.end(), a.bytes, a.bytes + a.size);
        if (a.half >= 0) answered_at.emplace(a.half, a.tick);
        return false;
    };
    host.on_tick = [&](const kbcli::PacedTick& t) {
        if (first_frame_tick < 0 && t.after > t.before) first_frame_tick = t.tick;
        const int64_t limit = 4 * (Movie_GetTotalFrames(t.movie) + halves) + o.buffer / 8192 + 64;
        return t.tick + 1 < limit;
    };
    static_cast<kbcli::PacedHostRun&>(p) = host.play();
    if (p.sound.size() > size_t(o.sound_out_bytes)) p.sound.resize(size_t(o.sound_out_bytes));
    if (o.half_size > 0 && !o.device_waits)
        p.late_by_clock = count_late_by_clock(read_movie_file(o.path), o, first_frame_tick, answered_at, halves);
    return p;
}

}  // namespace kbtest
