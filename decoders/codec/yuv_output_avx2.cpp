// The AVX2 YUV rows: none yet, so the SSE2 ones stay at this level.
#include "codec/yuv_output.h"

namespace kbcodec {
void yuv_rows_init_avx2(YuvRows&) {}
}  // namespace kbcodec
