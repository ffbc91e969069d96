#include "tools/authoring/pace_rate.h"

#include <algorithm>
#include <cmath>

namespace kbw {

void PaceBucket::add_chunk(double bytes, int frames) {
    level_ += bytes;
    peak_ = std::max(peak_, level_);
    level_ = std::max(0.0, level_ - drain_ * frames);
}

double pace_bucket_depth(int64_t buffer, double chunk, double block) {
    // The library holds the chunk it reads whole before it hands out its
    // frames, keeps one frame in reserve and reads whole blocks: a buffer of
    // the longest chunk and a few blocks keeps pace with chunks that never run
    // ahead of one block a frame; what is left is the bucket's.
    return std::max(0.0, double(buffer) - chunk - 4 * block);
}

double PaceRein::room(double open_chunk_bytes) const {
    return std::max(frame_budget_, tight() - bucket_.level_with(open_chunk_bytes));
}

void PaceRein::record_coded(double bytes) { largest_ = std::max(largest_, bytes); }

double PaceRein::tight() const {
    // Tight where the largest record so far (a key frame, or an alt-ref
    // frame with the one it precedes) and the few frames libvpx codes before
    // it feels the rein still fit below the depth.
    return bucket_.depth() - 4 * frame_budget_ - largest_;
}

int PaceRein::least_q(double open_chunk_bytes) const {
    const double level = bucket_.level_with(open_chunk_bytes);
    // The rein starts at a third of the room below the tight level.
    const double tight_at = tight(), loose = tight_at / 3;
    if (level <= loose) return base_q_;
    if (level >= tight_at || tight_at <= loose) return max_q_;
    const double t = (level - loose) / (tight_at - loose);
    return std::min(max_q_, base_q_ + int(std::lround(t * double(max_q_ - base_q_))));
}

}  // namespace kbw
