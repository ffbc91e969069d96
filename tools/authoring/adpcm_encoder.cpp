#include "authoring/adpcm_encoder.h"

#include "sound/adpcm_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kbw {
namespace {

int64_t squared(int64_t d) { return d * d; }

// One code sequence of the beam: its decoder state, its error so far, and
// where it came from (for the trace back).
struct Path {
    AdpcmCodecState s;
    int64_t cost;
    int32_t parent;
    uint8_t code;
    int32_t order;  // ties keep the earlier parent and the lower code
};

struct Link {
    int32_t parent;
    uint8_t code;
};

bool same_state(const AdpcmCodecState& a, const AdpcmCodecState& b) {
    return a.predictor == b.predictor && a.index == b.index;
}

}  // namespace

int16_t adpcm_model_decode(AdpcmCodecState& s, int code) {
    const AdpcmCodeStep step = adpcm_code_step(std::min<int>(s.index, kAdpcmMaxIndex), code);
    const int32_t p = std::min(std::max(int32_t(s.predictor) + step.delta, -32768), 32767);
    s.predictor = int16_t(p);
    s.index = uint8_t(step.next_index);
    return s.predictor;
}

AdpcmEncoder::AdpcmEncoder(int channels, AdpcmCodecState first, AdpcmCodecState second, int width)
    : stereo_(channels > 1), width_(std::min(std::max(width, 1), kMaxWidth)), state_{first, second} {}

void AdpcmEncoder::choose_codes(const int16_t* x, size_t stride, size_t n, AdpcmCodecState& s,
                                uint8_t* codes) const {
    if (n == 0) return;
    const size_t width = size_t(width_);
    std::vector<Path> beam{Path{s, 0, -1, 0, 0}};
    std::vector<Path> grown;
    grown.reserve(width * 16);
    // links[k * width + j]: how path j after sample k was reached.
    std::vector<Link> links(n * width);
    const auto cheaper = [](const Path& a, const Path& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.order < b.order;
    };
    for (size_t k = 0; k < n; ++k) {
        grown.clear();
        for (size_t j = 0; j < beam.size(); ++j) {
            for (int code = 0; code < 16; ++code) {
                AdpcmCodecState t = beam[j].s;
                const int64_t e = squared(int64_t(x[k * stride]) - adpcm_model_decode(t, code));
                grown.push_back(Path{t, beam[j].cost + e, int32_t(j), uint8_t(code), int32_t(grown.size())});
            }
        }
        // Only the cheapest few can survive: order those, and all only when
        // merged states leave the beam short.
        size_t sorted = std::min(grown.size(), 2 * width);
        std::partial_sort(grown.begin(), grown.begin() + std::ptrdiff_t(sorted), grown.end(), cheaper);
        beam.clear();
        for (size_t g = 0; g < grown.size() && beam.size() < width; ++g) {
            if (g == sorted) {
                std::sort(grown.begin() + std::ptrdiff_t(g), grown.end(), cheaper);
                sorted = grown.size();
            }
            // Paths that meet in one state have the same future: keep the cheaper.
            bool seen = false;
            for (const Path& q : beam) seen = seen || same_state(grown[g].s, q.s);
            if (seen) continue;
            links[k * width + beam.size()] = Link{grown[g].parent, grown[g].code};
            beam.push_back(grown[g]);
        }
    }
    s = beam[0].s;
    int32_t j = 0;
    for (size_t k = n; k-- > 0;) {
        const Link& l = links[k * width + size_t(j)];
        codes[k] = l.code;
        j = l.parent;
    }
}

size_t AdpcmEncoder::encode(const int16_t* pcm, size_t count, std::vector<uint8_t>& out,
                            std::vector<int16_t>* decoded) {
    if (count == 0) return 0;
    // Two samples per byte: an odd count repeats its last sample.
    std::vector<int16_t> x(pcm, pcm + count);
    if (x.size() % 2 != 0) x.push_back(x.back());
    const AdpcmCodecState begin[2] = {state_[0], state_[1]};
    std::vector<uint8_t> codes(x.size());
    if (stereo_) {
        const size_t frames = x.size() / 2;
        std::vector<uint8_t> second(frames);
        std::vector<uint8_t> first(frames);
        choose_codes(&x[0], 2, frames, state_[0], first.data());
        choose_codes(&x[1], 2, frames, state_[1], second.data());
        for (size_t f = 0; f < frames; ++f) {
            codes[2 * f] = first[f];
            codes[2 * f + 1] = second[f];
        }
    } else {
        choose_codes(x.data(), 1, x.size(), state_[0], codes.data());
    }
    const size_t bytes = x.size() / 2;
    out.reserve(out.size() + bytes);
    for (size_t b = 0; b < bytes; ++b) out.push_back(uint8_t(codes[2 * b] << 4 | codes[2 * b + 1]));
    if (decoded) {
        // Replay the codes through the model from the state this call began with.
        AdpcmCodecState replay[2] = {begin[0], begin[1]};
        for (size_t k = 0; k < codes.size(); ++k)
            decoded->push_back(adpcm_model_decode(replay[stereo_ ? k % 2 : 0], codes[k]));
    }
    return bytes;
}

std::vector<uint8_t> AdpcmEncoder::encode(const std::vector<int16_t>& pcm, std::vector<int16_t>* decoded) {
    std::vector<uint8_t> out;
    encode(pcm.data(), pcm.size(), out, decoded);
    return out;
}

double adpcm_snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    const size_t n = std::min(reference.size(), decoded.size());
    double signal = 0, noise = 0;
    for (size_t k = 0; k < n; ++k) {
        const double r = reference[k];
        signal += r * r;
        noise += (r - decoded[k]) * (r - decoded[k]);
    }
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

}  // namespace kbw
