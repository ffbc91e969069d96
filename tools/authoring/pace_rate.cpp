#include "tools/authoring/pace_rate.h"

#include <algorithm>
#include <cmath>

namespace kbw {

void PaceBucket::add_chunk(double bytes, int frames) {
    level_ += bytes;
    peak_ = std::max(peak_, level_);
    level_ = std::max(0.0, level_ - drain_ * frames);
}

double pace_bucket_depth(int64_t buffer, double chunk_budget, double block) {
    // The library reads whole blocks, holds the chunk being read and one
    // frame in reserve, and compacts only whole chunks: those it keeps.
    const double kept = 2 * chunk_budget + 4 * block;
    return std::max(0.0, double(buffer) - kept);
}

int PaceRein::least_q(double open_chunk_bytes) const {
    const double depth = bucket_.depth();
    const double level = bucket_.level_with(open_chunk_bytes);
    // The rein starts at the higher of half the bucket and 24 frames below
    // its depth, and is tight by 2 frames' budget below it: a key frame or a
    // cut then still fits.
    const double tight = depth - 2 * frame_budget_;
    const double loose = std::max(depth / 2, depth - 24 * frame_budget_);
    if (level <= loose) return base_q_;
    if (level >= tight || tight <= loose) return max_q_;
    const double t = (level - loose) / (tight - loose);
    // Frame sizes fall about exponentially with the quantizer: the rein
    // tightens slowly at first.
    return std::min(max_q_, base_q_ + int(std::lround(t * t * double(max_q_ - base_q_))));
}

}  // namespace kbw
