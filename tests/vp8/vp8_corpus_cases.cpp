/*
 * Builds the list of encoder settings as a table of named rows, returned in the order they are
 * pushed. Each row starts from a sized default, passes through a tweak that may overwrite
 * settings, and leaves with the stream features it must show. The sharpness and quantizer rows
 * come from loops that go on changing a case after it is built. The seed follows from width and
 * height, so rows of one size encode the same footage unless a tweak or a loop changes it.
 */
#include "vp8/vp8_corpus_cases.h"

namespace kbtest {

using namespace corpus_features;

VpxSettings corpus_sized(int width, int height, int frames) {
    VpxSettings s;
    s.width = width;
    s.height = height;
    s.frames = frames;
    // 64x64 gives 64 * 131 + 64 = 8448 and 176x144 gives 23200. The factor keeps width and height
    // apart, so 17x33 (2260) and 33x17 (4340) differ; the frame count plays no part.
    s.seed = static_cast<uint32_t>(width * 131 + height);
    s.cpu_used = 1;
    return s;
}

namespace {

// The settings arrive by value, so a tweak changes this row's copy alone. The tweak's type is a
// template parameter, which lets lambdas with captures through as well as plain ones. The
// quantizer index stays at -1 here; the quantizer loop sets it afterwards.
template <typename Tweak>
CorpusCase row(const char* name, VpxSettings s, unsigned wants, Tweak tweak) {
    tweak(s);
    return CorpusCase{name, s, wants, -1};
}

}  // namespace

std::vector<CorpusCase> conformance_cases() {
    std::vector<CorpusCase> t;
    auto none = [](VpxSettings&) {};
    // Rows that build on this call it first and then set their own fields, because it overwrites
    // cpu_used: RealtimeScreenContent ends with 6, where the other order would leave 8.
    auto realtime = [](VpxSettings& s) {
        s.realtime = true;
        s.end_usage = VpxEndUsage::kCbr;
        s.cpu_used = 8;
    };
    // Small key frames over a quantizer range give filter levels on both
    // sides of the key frames' hev thresholds.
    t.push_back(row("KeyFramesOnly", corpus_sized(64, 64, 40), 0, [](VpxSettings& s) {
        s.key_frames_only = true;
        s.min_q = 10;
        s.max_q = 40;
    }));
    t.push_back(row("KeyFramesOnlyCoarse", corpus_sized(64, 64, 30), 0, [](VpxSettings& s) {
        s.key_frames_only = true;
        s.min_q = 48;
        s.max_q = 58;
    }));
    t.push_back(row("LongInterRun", corpus_sized(176, 144, 90), kGoldenToAltRef, none));
    // Footage 1 is one libvpx places alt-ref frames in.
    t.push_back(row("AltRefHidden", corpus_sized(176, 144, 30), kHidden | kAltRefRefresh | kSignBias | kLastKept,
                    [](VpxSettings& s) {
                        // Without this line the size's seed, 176 * 131 + 144 = 23200, would stand,
                        // and the wanted bits would rest on other footage.
                        s.seed = 1;
                        s.auto_alt_ref = true;
                        s.lag_in_frames = 16;
                    }));
    t.push_back(row("GoldenRefreshNoAltRef", corpus_sized(160, 120, 30), kGoldenRefresh,
                    [](VpxSettings& s) { s.golden_every = 4; }));
    t.push_back(row("ReferencesVaried", corpus_sized(160, 120, 30),
                    kGoldenRefresh | kAltRefRefresh | kEntropyDropped | kLastKept,
                    [](VpxSettings& s) { s.vary_references = true; }));
    t.push_back(row("TwoPassLagNoAltRef", corpus_sized(160, 120, 30), 0, [](VpxSettings& s) {
        s.two_pass = true;
        s.lag_in_frames = 10;
    }));
    t.push_back(row("RealtimeCyclicRefresh", corpus_sized(320, 240, 40), kSegmentMap, realtime));
    t.push_back(row("RealtimeScreenContent", corpus_sized(320, 240, 30), kSegmentMap, [&](VpxSettings& s) {
        realtime(s);
        s.screen_content = 1;
        s.cpu_used = 6;
    }));
    t.push_back(row("SegmentsWithDeltas", corpus_sized(176, 144, 20), kSegmentMap | kMapCarried,
                    [](VpxSettings& s) { s.roi_segments = true; }));
    t.push_back(
        row("StaticThreshold", corpus_sized(176, 144, 30), 0, [](VpxSettings& s) { s.static_threshold = 800; }));
    t.push_back(row("NoiseSensitivity", corpus_sized(176, 144, 30), 0, [](VpxSettings& s) {
        s.noise_sensitivity = 4;
        s.realtime = true;
    }));
    t.push_back(row("ErrorResilient", corpus_sized(176, 144, 30), kEntropyDropped,
                    [](VpxSettings& s) { s.error_resilient = true; }));
    t.push_back(row("ConstrainedQuality", corpus_sized(176, 144, 20), 0, [](VpxSettings& s) {
        s.end_usage = VpxEndUsage::kCq;
        s.cq_level = 30;
    }));
    t.push_back(row("ConstantQuality", corpus_sized(176, 144, 20), 0, [](VpxSettings& s) {
        s.end_usage = VpxEndUsage::kQ;
        // With the bounds at the two ends of the scale, neither can clip the level of 12.
        s.min_q = 0;
        s.max_q = 63;
        s.cq_level = 12;
    }));
    t.push_back(row("TokenPartitions2", corpus_sized(320, 240, 12), 0, [](VpxSettings& s) { s.token_partitions = 2; }));
    t.push_back(row("TokenPartitions4", corpus_sized(320, 240, 12), 0, [](VpxSettings& s) { s.token_partitions = 4; }));
    t.push_back(row("TokenPartitions8", corpus_sized(320, 240, 12), 0, [](VpxSettings& s) { s.token_partitions = 8; }));
    // A height of 48 is three macroblock rows, so with eight partitions at least five hold no row
    // at all.
    t.push_back(
        row("TokenPartitions8FewRows", corpus_sized(176, 48, 8), 0, [](VpxSettings& s) { s.token_partitions = 8; }));
    t.push_back(row("Profile1", corpus_sized(176, 144, 20), kSimpleFilter, [](VpxSettings& s) { s.profile = 1; }));
    t.push_back(row("Profile2", corpus_sized(176, 144, 20), 0, [](VpxSettings& s) { s.profile = 2; }));
    t.push_back(row("Profile3", corpus_sized(176, 144, 20), 0, [](VpxSettings& s) { s.profile = 3; }));
    t.push_back(
        row("Profile1AltRefPartitions", corpus_sized(176, 144, 30), kHidden | kSimpleFilter, [](VpxSettings& s) {
            // The same seed, lag and alt-ref setting as AltRefHidden, since this row wants hidden
            // frames too.
            s.seed = 1;
            s.profile = 1;
            s.auto_alt_ref = true;
            s.lag_in_frames = 16;
            s.token_partitions = 4;
        }));
    t.push_back(row("Profile3AltRefPartitions", corpus_sized(176, 144, 30), kHidden, [](VpxSettings& s) {
        s.seed = 1;
        s.profile = 3;
        s.auto_alt_ref = true;
        s.lag_in_frames = 16;
        s.token_partitions = 4;
    }));
    t.push_back(row("Profile1Realtime", corpus_sized(176, 144, 30), kSegmentMap | kSimpleFilter, [&](VpxSettings& s) {
        realtime(s);
        s.profile = 1;
    }));
    t.push_back(row("Profile2Realtime", corpus_sized(176, 144, 30), kSegmentMap, [&](VpxSettings& s) {
        realtime(s);
        s.profile = 2;
    }));
    // Quantizers that keep the filter level low, where sharpness shows.
    static const char* const kSharpnessRows[] = {"Sharpness0", "Sharpness1", "Sharpness2", "Sharpness3",
                                                 "Sharpness4", "Sharpness5", "Sharpness6", "Sharpness7"};
    for (int k = 0; k < 8; ++k) {
        CorpusCase c = row(kSharpnessRows[k], corpus_sized(96, 80, 8), kSharpness, [](VpxSettings& s) {
            s.min_q = 12;
            s.max_q = 30;
        });
        // Set after row() has run, since the tweak captures nothing and cannot see k. The seed
        // moves with k as well: Sharpness3 encodes with 12656 + 3 = 12659, so the eight rows do
        // not share one seed.
        c.settings.sharpness = k;
        c.settings.seed += static_cast<uint32_t>(k);
        t.push_back(c);
    }
    // min = max quantizer, in libvpx's 0..63 scale; 0 and 63 are the
    // bitstream's 0 and 127.
    static const struct {
        const char* name;
        int q;
        // The index every frame must carry, or -1 where the row states none.
        int qi;
    } kQuantizers[] = {{"Quantizer0", 0, 0},    {"Quantizer5", 5, -1},   {"Quantizer16", 16, -1},
                       {"Quantizer31", 31, -1}, {"Quantizer47", 47, -1}, {"Quantizer63", 63, 127}};
    for (const auto& q : kQuantizers) {
        CorpusCase c = row(q.name, corpus_sized(128, 96, 8), 0, none);
        // Equal bounds leave the encoder a single quantizer to choose.
        c.settings.min_q = c.settings.max_q = q.q;
        c.wants_qi = q.qi;
        t.push_back(c);
    }
    // VP8 codes whole macroblocks and crops the picture: 1x1 and 2x2 take one macroblock, 17x33
    // takes 2 by 3 and 321x241 takes 21 by 16. In the last two the final column and row of
    // macroblocks show just one pixel of their width or height.
    t.push_back(row("Size1x1", corpus_sized(1, 1, 10), 0, none));
    t.push_back(row("Size2x2", corpus_sized(2, 2, 10), 0, none));
    t.push_back(row("Size17x33", corpus_sized(17, 33, 12), 0, none));
    t.push_back(
        row("Size33x17Profile1", corpus_sized(33, 17, 12), kSimpleFilter, [](VpxSettings& s) { s.profile = 1; }));
    t.push_back(row("Size321x241", corpus_sized(321, 241, 8), 0, none));
    t.push_back(row("Size640x480", corpus_sized(640, 480, 6), 0, none));
    t.push_back(row("Size1920x1080", corpus_sized(1920, 1080, 3), 0, none));
    // 256 macroblocks across and 4 down; the next row is a single column of 256, where no
    // macroblock has a neighbour to its left or right.
    t.push_back(row("Size4096x64", corpus_sized(4096, 64, 4), 0, none));
    t.push_back(row("Size16x4096", corpus_sized(16, 4096, 3), 0, none));
    return t;
}

}  // namespace kbtest
