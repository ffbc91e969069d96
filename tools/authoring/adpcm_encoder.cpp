#include "authoring/adpcm_encoder.h"

#include "sound/adpcm_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kbw {
namespace {

int64_t squared(int64_t d) { return d * d; }

// What each code does at each step index, worked out once.
struct CodeTables {
    int32_t delta[kAdpcmMaxIndex + 1][16];
    uint8_t next[kAdpcmMaxIndex + 1][16];
    CodeTables() {
        for (int i = 0; i <= kAdpcmMaxIndex; ++i)
            for (int c = 0; c < 16; ++c) {
                const AdpcmCodeStep step = adpcm_code_step(i, c);
                delta[i][c] = step.delta;
                next[i][c] = uint8_t(step.next_index);
            }
    }
};

const CodeTables& code_tables() {
    static const CodeTables tables;
    return tables;
}

struct Link {
    uint8_t parent;  // below kMaxWidth
    uint8_t code;
};

// A candidate's place in the order the beam keeps: its cost above the
// cheapest path's, then the order it was grown in (parent, then code), so
// that ties keep the earlier parent and the lower code. Costs this far above
// the cheapest never survive; they are held at the ceiling.
constexpr int kOrderBits = 12;  // kMaxWidth * 16 candidates
static_assert(AdpcmEncoder::kMaxWidth <= 256 && AdpcmEncoder::kMaxWidth * 16 <= (1 << kOrderBits),
              "links and keys hold the beam");
constexpr uint64_t kCostCeiling = (uint64_t(1) << (63 - kOrderBits)) - 1;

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
    const CodeTables& t = code_tables();
    const size_t width = size_t(width_);
    // The beam in the order it was chosen (cheapest first): each path's
    // decoder state and its error above the cheapest's.
    int16_t pred[kMaxWidth], grown_pred[kMaxWidth * 16];
    uint8_t index[kMaxWidth], grown_index[kMaxWidth * 16];
    uint64_t cost[kMaxWidth], grown_cost[kMaxWidth * 16], keys[kMaxWidth * 16];
    size_t beam = 1;
    pred[0] = s.predictor;
    index[0] = uint8_t(std::min<int>(s.index, kAdpcmMaxIndex));
    cost[0] = 0;
    // links[k * width + j]: how path j after sample k was reached.
    std::vector<Link> links(n * width);
    for (size_t k = 0; k < n; ++k) {
        const int32_t target = x[k * stride];
        size_t grown = 0;
        for (size_t j = 0; j < beam; ++j) {
            const int32_t* delta = t.delta[index[j]];
            const uint8_t* next = t.next[index[j]];
            for (int code = 0; code < 16; ++code, ++grown) {
                const int32_t p = std::min(std::max(int32_t(pred[j]) + delta[code], -32768), 32767);
                grown_pred[grown] = int16_t(p);
                grown_index[grown] = next[code];
                const uint64_t c = cost[j] + uint64_t(squared(int64_t(target) - p));
                grown_cost[grown] = c;
                keys[grown] = std::min(c, kCostCeiling) << kOrderBits | grown;
            }
        }
        // Only the cheapest few can survive: order those, and all only when
        // merged states leave the beam short.
        size_t sorted = std::min(grown, 2 * width);
        std::nth_element(keys, keys + sorted - 1, keys + grown);
        std::sort(keys, keys + sorted);
        size_t kept = 0;
        Link* link = &links[k * width];
        for (size_t g = 0; g < grown && kept < width; ++g) {
            if (g == sorted) {
                std::sort(keys + g, keys + grown);
                sorted = grown;
            }
            const size_t at = size_t(keys[g] & ((1u << kOrderBits) - 1));
            // Paths that meet in one state have the same future: keep the cheaper.
            bool seen = false;
            for (size_t q = 0; q < kept && !seen; ++q) seen = pred[q] == grown_pred[at] && index[q] == grown_index[at];
            if (seen) continue;
            link[kept] = Link{uint8_t(at / 16), uint8_t(at % 16)};
            pred[kept] = grown_pred[at];
            index[kept] = grown_index[at];
            cost[kept] = grown_cost[at];
            ++kept;
        }
        beam = kept;
        const uint64_t least = cost[0];
        for (size_t j = 0; j < beam; ++j) cost[j] -= least;
    }
    s.predictor = pred[0];
    s.index = index[0];
    size_t j = 0;
    for (size_t k = n; k-- > 0;) {
        const Link& l = links[k * width + j];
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
