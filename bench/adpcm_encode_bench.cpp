// The ADPCM encoder's beam search against the way it searched before (a
// vector of paths grown and partially sorted sample by sample, kept here as
// the reference): the same codes, CPU time side by side, interleaved
// repetitions in one run. Signals: 10 s of music-like sound (drifting
// partials with a beat and noise) and of noise, mono 22050 Hz and stereo
// 44100 Hz, coded in chunks of 0.15 s as `kinobex make` codes them.
//
//   kinobex_bench_adpcm_encode [REPETITIONS]   (default 5)
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "support/music.h"
#include "tools/authoring/adpcm_encoder.h"

namespace kbench {
namespace {

using kbw::AdpcmCodecState;

// ---- The search as it was --------------------------------------------------------

struct Path {
    AdpcmCodecState s;
    // Sum of squared differences so far. It is 64 bits wide because a single difference of 50000
    // already squares to 2.5e9, past int32_t.
    int64_t cost;
    // Slot, in the previous sample's beam, of the path this one extends; -1 at the root.
    int32_t parent;
    uint8_t code;
    // Position in grown. It settles equal costs, so the sorts, which are not stable, still give
    // one definite order.
    int32_t order;
};

// Beam search over one channel's n samples, taken every stride values from x. After each sample
// the beam holds at most width paths, cheapest first, and a row of links keeps the code and parent
// slot of each, from which the codes are read backwards at the end. codes needs room for n
// entries. s comes in as the state before the first sample and leaves as the state after the last.
void reference_codes(const int16_t* x, size_t stride, size_t n, AdpcmCodecState& s, uint8_t* codes, size_t width) {
    struct Link {
        int32_t parent;
        uint8_t code;
    };
    std::vector<Path> beam{Path{s, 0, -1, 0, 0}};
    std::vector<Path> grown;
    std::vector<Link> links(n * width);
    const auto cheaper = [](const Path& a, const Path& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.order < b.order;
    };
    for (size_t k = 0; k < n; ++k) {
        grown.clear();
        for (size_t j = 0; j < beam.size(); ++j)
            for (int code = 0; code < 16; ++code) {
                // Each code is tried on its own copy of the parent's state, because decoding moves
                // the state on.
                AdpcmCodecState t = beam[j].s;
                const int64_t d = int64_t(x[k * stride]) - kbw::adpcm_model_decode(t, code);
                grown.push_back(Path{t, beam[j].cost + d * d, int32_t(j), uint8_t(code), int32_t(grown.size())});
            }
        // Only the cheapest 2 * width candidates are put in order: a full beam of 8 grows 128 and
        // sorts 16.
        size_t sorted = std::min(grown.size(), 2 * width);
        std::partial_sort(grown.begin(), grown.begin() + std::ptrdiff_t(sorted), grown.end(), cheaper);
        beam.clear();
        for (size_t g = 0; g < grown.size() && beam.size() < width; ++g) {
            // Duplicates have used up the sorted part before the beam was full. The rest is no
            // cheaper than that part, so sorting it alone carries the order on.
            if (g == sorted) {
                std::sort(grown.begin() + std::ptrdiff_t(g), grown.end(), cheaper);
                sorted = grown.size();
            }
            // Paths with equal predictor and index decode all later codes alike, so the one
            // further down the order can never win and would waste a slot.
            bool seen = false;
            for (const Path& q : beam)
                seen = seen || (grown[g].s.predictor == q.s.predictor && grown[g].s.index == q.s.index);
            if (seen) continue;
            // Stored before the push, while beam.size() is still the slot this path will take.
            links[k * width + beam.size()] = Link{grown[g].parent, grown[g].code};
            beam.push_back(grown[g]);
        }
    }
    // Slot 0 is the cheapest path; the walk back through the parents starts there.
    s = beam[0].s;
    int32_t j = 0;
    for (size_t k = n; k-- > 0;) {
        codes[k] = links[k * width + size_t(j)].code;
        j = links[k * width + size_t(j)].parent;
    }
}

// The bytes the reference gives for interleaved samples, chunk by chunk, as AdpcmEncoder::encode packs them.
std::vector<uint8_t> reference_encode(const std::vector<int16_t>& pcm, int channels, size_t chunk) {
    // Kept outside the loop so that each channel's state carries over from chunk to chunk; mono
    // uses the first alone.
    AdpcmCodecState st[2];
    std::vector<uint8_t> out;
    for (size_t at = 0; at < pcm.size(); at += chunk) {
        const size_t count = std::min(chunk, pcm.size() - at);
        std::vector<int16_t> x(pcm.begin() + long(at), pcm.begin() + long(at + count));
        // Two codes share a byte, so an odd count is filled up by repeating the last sample.
        if (x.size() % 2) x.push_back(x.back());
        std::vector<uint8_t> codes(x.size());
        if (channels == 2) {
            std::vector<uint8_t> a(x.size() / 2), b(x.size() / 2);
            reference_codes(&x[0], 2, a.size(), st[0], a.data(), kbw::AdpcmEncoder::kDefaultWidth);
            reference_codes(&x[1], 2, b.size(), st[1], b.data(), kbw::AdpcmEncoder::kDefaultWidth);
            for (size_t f = 0; f < a.size(); ++f) codes[2 * f] = a[f], codes[2 * f + 1] = b[f];
        } else {
            reference_codes(x.data(), 1, x.size(), st[0], codes.data(), kbw::AdpcmEncoder::kDefaultWidth);
        }
        // The earlier code, or the first channel's, goes in the high four bits: codes 3 and 10
        // give 0x3A.
        for (size_t i = 0; i < codes.size(); i += 2) out.push_back(uint8_t(codes[i] << 4 | codes[i + 1]));
    }
    return out;
}

// One encoder serves all chunks, so its state runs on between them as st does in reference_encode.
std::vector<uint8_t> encoder_encode(const std::vector<int16_t>& pcm, int channels, size_t chunk,
                                    std::vector<int16_t>* decoded) {
    kbw::AdpcmEncoder enc(channels);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < pcm.size(); at += chunk)
        enc.encode(pcm.data() + at, std::min(chunk, pcm.size() - at), out, decoded);
    return out;
}

// ---- Signals and timing ---------------------------------------------------------------

std::vector<int16_t> music(int rate, int channels, double seconds) {
    return kbtest::music(rate, channels, size_t(rate * seconds));
}

std::vector<int16_t> noise(int rate, int channels, double seconds) {
    // The fixed seed gives the same samples in each run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-12000, 12000);
    std::vector<int16_t> s(size_t(rate * seconds) * size_t(channels));
    for (int16_t& v : s) v = int16_t(d(rng));
    return s;
}

// User time of the whole process; time spent in the kernel is not counted.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

// Takes a copy, so the caller's order stays. An even count gives the upper middle value: 1, 2, 3,
// 4 gives 3. v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace
}  // namespace kbench

int main(int argc, char** argv) {
    using namespace kbench;
    // Text that is not a number reads as 0 and is raised to 1, so median has a value to work on.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
        int rate, channels;
    };
    const double seconds = 10;
    Case cases[] = {{"music mono 22050", music(22050, 1, seconds), 22050, 1},
                    {"music stereo 44100", music(44100, 2, seconds), 44100, 2},
                    {"noise mono 22050", noise(22050, 1, seconds), 22050, 1}};
    std::printf("%-20s %12s %12s %8s %9s %s\n", "signal", "before s", "now s", "ratio", "SNR dB", "codes");
    for (const Case& c : cases) {
        // Rounded down to an even count, so that no chunk but the last can need padding and stereo
        // pairs stay whole: 22050 Hz mono gives 3307, then 3306.
        const size_t chunk = size_t(c.rate * 0.15) * size_t(c.channels) / 2 * 2;
        std::vector<double> before, now;
        std::vector<uint8_t> a, b;
        std::vector<int16_t> decoded;
        // Both searches run in each repetition, so a change in machine speed falls on both.
        for (int r = 0; r < reps; ++r) {
            double t0 = cpu_seconds();
            a = reference_encode(c.pcm, c.channels, chunk);
            before.push_back(cpu_seconds() - t0);
            decoded.clear();
            t0 = cpu_seconds();
            b = encoder_encode(c.pcm, c.channels, chunk, &decoded);
            now.push_back(cpu_seconds() - t0);
        }
        const double snr = kbw::adpcm_snr_db(c.pcm, decoded);
        std::printf("%-20s %12.3f %12.3f %7.2fx %9.2f %s\n", c.name, median(before), median(now),
                    median(before) / median(now), snr, a == b ? "the same" : "DIFFER");
    }
    return 0;
}
