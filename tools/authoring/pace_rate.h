// The pace a host that calls Streamer_Stream once a frame gives a movie, as
// the rate control sees it: a leaky bucket. Each chunk pours in its bytes
// (frame records, sound, key note) when its first frame is due, and every
// frame call drains one 8192-byte block, the read it makes; the bucket holds
// what the stream buffer has read ahead of the frames shown, so it may get as
// deep as the buffer the movie is made for (less what the library keeps for
// itself), and it never goes below empty (a full buffer reads nothing more).
//
// PaceRein turns the bucket's level into the least quantizer the video coder
// may use for the next frame: free while the bucket is low, tighter as it
// nears its depth, so that the average can follow the budget while no chunk
// overfills the buffer.
#ifndef KINOBEX_TOOLS_AUTHORING_PACE_RATE_H
#define KINOBEX_TOOLS_AUTHORING_PACE_RATE_H

#include <cstdint>

namespace kbw {

class PaceBucket {
public:
    // `depth`: bytes the bucket may hold; `drain`: bytes a frame call takes out.
    PaceBucket(double depth, double drain) : depth_(depth), drain_(drain) {}

    // A chunk of `bytes` holding `frames` frames: poured in at its first
    // frame, then drained by a block a frame.
    void add_chunk(double bytes, int frames);
    // The level the bucket would reach if the open chunk held `bytes` more.
    double level_with(double bytes) const { return level_ + bytes; }

    double level() const { return level_; }
    double peak() const { return peak_; }  // the highest level reached, before its frames drained it
    double depth() const { return depth_; }
    double drain() const { return drain_; }
    bool overflowed() const { return peak_ > depth_; }

private:
    double depth_, drain_;
    double level_ = 0, peak_ = 0;
};

// How much of a stream buffer of `buffer` bytes the bucket may fill: what is
// left beside a chunk of `chunk` bytes, which the library holds whole, and a
// few blocks for its reads and the frame it keeps in reserve.
double pace_bucket_depth(int64_t buffer, double chunk, double block);

class PaceRein {
public:
    // `base_q`: the coder's least quantizer when the bucket is low; `max_q`: its ceiling.
    PaceRein(const PaceBucket& bucket, int base_q, int max_q, double frame_budget)
        : bucket_(bucket), base_q_(base_q), max_q_(max_q), frame_budget_(frame_budget) {}

    // The least quantizer for the next frame, given the bytes the open chunk
    // holds already (frames coded, its sound and note to come).
    int least_q(double open_chunk_bytes) const;
    // The most the next frame may take before the rein is tight.
    double room(double open_chunk_bytes) const;
    // Each coded record's bytes, hidden frames and all.
    void record_coded(double bytes);

private:
    double tight() const;

    const PaceBucket& bucket_;
    int base_q_, max_q_;
    double frame_budget_;
    double largest_ = 0;
};

}  // namespace kbw

#endif
