// The SSE2 pixel kernels of the VP8 decoder (not written yet: none).
#include "codec/vp8/vp8_dsp.h"

namespace kbcodec {
namespace vp8 {

const Dsp* dsp_sse2() { return nullptr; }

}  // namespace vp8
}  // namespace kbcodec
