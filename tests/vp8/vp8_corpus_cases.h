// The conformance corpus: one libvpx encoder setting per row, for the
// features, sizes and quantizers a VP8 decoder must get right. The VP8
// conformance tests decode each row's stream against libvpx; the Wine step
// writes the same streams with libvpx's pictures (tests/wine) for the 32-bit
// DLL to decode.
#ifndef KINOBEX_TESTS_VP8_VP8_CORPUS_CASES_H
#define KINOBEX_TESTS_VP8_VP8_CORPUS_CASES_H

#include <vector>

#include "vp8/vpx_corpus.h"

namespace kbtest {
namespace corpus_features {

// Stream features a row is there to test; CorpusHasTheFeature checks that
// libvpx really wrote them.
enum Feature : unsigned {
    kHidden = 1 << 0,          // show_frame 0
    kSegmentMap = 1 << 1,      // a segment map update
    kMapCarried = 1 << 2,      // segmentation on, the previous map kept
    kGoldenRefresh = 1 << 3,   // refresh_golden_frame on an inter frame
    kAltRefRefresh = 1 << 4,   // refresh_alternate_frame on an inter frame
    kGoldenToAltRef = 1 << 5,  // copy_buffer_to_alternate 2
    kSignBias = 1 << 6,        // sign_bias_golden or sign_bias_alternate
    kEntropyDropped = 1 << 7,  // refresh_entropy_probs 0
    kLastKept = 1 << 8,        // refresh_last 0
    kSimpleFilter = 1 << 9,    // filter_type 1 with a filter level
    kSharpness = 1 << 10,      // the settings' sharpness with a filter level below 16
};

}  // namespace corpus_features

struct CorpusCase {
    const char* name;
    VpxSettings settings;
    unsigned wants = 0;  // corpus_features bits the stream must show
    int wants_qi = -1;   // every frame's y_ac_qi
};

// Good quality at cpu-used 1 (libvpx searches split vectors only below 4),
// footage seeded by the size.
VpxSettings corpus_sized(int width, int height, int frames);

std::vector<CorpusCase> conformance_cases();

}  // namespace kbtest

#endif
