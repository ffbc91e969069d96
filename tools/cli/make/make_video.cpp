#include "make_video.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "media_input.h"
#include "shared/cli_common.h"
#include "shared/cli_options.h"

namespace kbcli {

int64_t parse_buffer(const std::string& text) {
    double bytes = 0;
    if (!parse_byte_size(text, &bytes) || !(bytes >= 64 * 1024) || bytes > 1024.0 * 1024 * 1024)
        throw UsageError("--buffer", "'" + text + "' is not a stream buffer of 64k to 1024M bytes (k/M suffix)");
    return int64_t(bytes);
}

PaceNeeds pace_needs(const std::vector<double>& chunk_bytes, int frames_per_chunk, int64_t buffer, double block) {
    PaceNeeds n;
    double total = 0, largest = 0;
    for (double b : chunk_bytes) total += b, largest = std::max(largest, b);
    const double frames = double(chunk_bytes.size()) * frames_per_chunk;
    n.bytes_per_frame = frames > 0 ? total / frames : 0;
    const auto peak_with = [&](int calls) {
        kbw::PaceBucket bucket(0, block * calls);
        for (double b : chunk_bytes) bucket.add_chunk(b, frames_per_chunk);
        return bucket.peak();
    };
    n.peak = peak_with(1);
    // What the library keeps beside the bucket (pace_bucket_depth), the longest chunk.
    const double kept = double(buffer) - kbw::pace_bucket_depth(buffer, largest, block);
    n.buffer = int64_t(std::ceil((n.peak + kept) / 2048) * 2048);
    n.calls = 0;
    for (int calls = 1; calls <= 16 && n.calls == 0; ++calls)
        if (peak_with(calls) + kept <= double(buffer)) n.calls = calls;
    return n;
}

// ---- Slideshows ---------------------------------------------------------------

namespace {

class HeldPictures : public PictureSource {
public:
    HeldPictures(std::unique_ptr<PictureSource> pictures, double picture_fps, double movie_fps)
        : pictures_(std::move(pictures)), per_picture_(movie_fps / picture_fps) {}
    bool next(PictureScaler& scaler) override {
        // Frame n shows picture k while n < the start of picture k + 1.
        fresh_ = false;
        if (!started_ || frame_ >= start_of(shown_ + 1)) {
            if (!pictures_->next(scaler)) return false;
            shown_ += started_ ? 1 : 0;
            started_ = true;
            fresh_ = true;
        }
        ++frame_;
        return true;
    }
    int64_t expected() const override { return start_of(pictures_->expected()); }
    bool new_still() const override { return fresh_; }

private:
    int64_t start_of(int64_t picture) const { return std::llround(double(picture) * per_picture_); }

    std::unique_ptr<PictureSource> pictures_;
    double per_picture_;
    int64_t frame_ = 0, shown_ = 0;
    bool started_ = false, fresh_ = false;
};

}  // namespace

std::unique_ptr<PictureSource> held_pictures(std::unique_ptr<PictureSource> pictures, double picture_fps,
                                             double movie_fps) {
    return std::unique_ptr<PictureSource>(new HeldPictures(std::move(pictures), picture_fps, movie_fps));
}

// ---- Cuts -------------------------------------------------------------------

namespace {

constexpr int kCutBlock = 8;
// Shifts of the last picture tried, in blocks each way: pans and zooms of
// up to 16 pixels a frame still find the picture they continue.
constexpr int kCutShift = 2;
// A cut: the best shift's mean difference of the block means is more than
// this share of how much the new picture's block means vary about their
// mean (pans and zooms stay below a third of it, cuts come near it or above),
// and more than a few luma steps (flat pictures vary by little).
constexpr double kCutShare = 0.6, kCutFloor = 8;

}  // namespace

CutDetector::CutDetector(int width, int height)
    : width_(width),
      height_(height),
      cols_(std::max(1, width / kCutBlock)),
      rows_(std::max(1, height / kCutBlock)),
      last_(size_t(cols_) * size_t(rows_)),
      now_(last_.size()) {}

bool CutDetector::cut(const kbw::I420View& picture) {
    const int bw = std::max(1, std::min(kCutBlock, width_)), bh = std::max(1, std::min(kCutBlock, height_));
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) {
            int sum = 0;
            for (int y = 0; y < bh; ++y) {
                const uint8_t* row =
                    picture.planes[0] + size_t(r * bh + y) * size_t(picture.strides[0]) + size_t(c * bw);
                for (int x = 0; x < bw; ++x) sum += row[x];
            }
            now_[size_t(r * cols_ + c)] = sum / (bw * bh);
        }
    bool is_cut = false;
    if (have_last_) {
        double best = 1e9;
        for (int dy = -kCutShift; dy <= kCutShift; ++dy)
            for (int dx = -kCutShift; dx <= kCutShift; ++dx) {
                int64_t diff = 0, n = 0;
                for (int r = std::max(0, -dy); r < std::min(rows_, rows_ - dy); ++r)
                    for (int c = std::max(0, -dx); c < std::min(cols_, cols_ - dx); ++c) {
                        diff += std::abs(now_[size_t(r * cols_ + c)] - last_[size_t((r + dy) * cols_ + c + dx)]);
                        ++n;
                    }
                if (n > 0) best = std::min(best, double(diff) / double(n));
            }
        double mean = 0, spread = 0;
        for (int v : now_) mean += v;
        mean /= double(now_.size());
        for (int v : now_) spread += std::abs(v - mean);
        spread /= double(now_.size());
        is_cut = best > kCutFloor && best > kCutShare * spread;
    }
    std::swap(last_, now_);
    have_last_ = true;
    return is_cut;
}

// ---- Reading the pictures on a thread ----------------------------------------

namespace {

constexpr size_t kFeedDepth = 8;  // pictures read ahead of the coder

struct FeedPicture {
    std::vector<uint8_t> planes;  // Y, U, V one after the other
    bool cut = false;             // a new scene, or a new still of a slideshow
};

}  // namespace

struct VideoCoder::Feed {
    int width, height;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<FeedPicture> ready;
    bool ended = false, stopping = false;
    std::exception_ptr fault;
    FeedPicture last;  // the coder's: the picture that fills the last chunk
    std::thread thread;

    Feed(int w, int h, SourceOpener& open, ScalerMaker& make_scaler) : width(w), height(h) {
        thread = std::thread([this, &open, &make_scaler] { run(open, make_scaler); });
    }
    ~Feed() {
        {
            std::lock_guard<std::mutex> g(lock);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    void run(SourceOpener& open, ScalerMaker& make_scaler) {
        try {
            std::unique_ptr<PictureSource> source = open();
            std::unique_ptr<PictureScaler> scaler = make_scaler();
            CutDetector cuts(width, height);
            const int cw = (width + 1) / 2, ch = (height + 1) / 2;
            for (;;) {
                if (!source->next(*scaler)) break;
                const kbw::I420View v = scaler->yuv();
                FeedPicture p;
                p.planes.resize(size_t(width) * size_t(height) + 2 * size_t(cw) * size_t(ch));
                uint8_t* out = p.planes.data();
                for (int plane = 0; plane < 3; ++plane) {
                    const int w = plane ? cw : width, h = plane ? ch : height;
                    for (int y = 0; y < h; ++y, out += w)
                        std::memcpy(out, v.planes[plane] + size_t(y) * size_t(v.strides[plane]), size_t(w));
                }
                p.cut = cuts.cut(v) || source->new_still();
                std::unique_lock<std::mutex> g(lock);
                changed.wait(g, [this] { return stopping || ready.size() < kFeedDepth; });
                if (stopping) return;
                ready.push_back(std::move(p));
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> g(lock);
            fault = std::current_exception();
        }
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        changed.notify_all();
    }

    // The next picture; false at the end. Rethrows what stopped the reading.
    bool take(FeedPicture* p) {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [this] { return ended || !ready.empty(); });
        if (!ready.empty()) {
            *p = std::move(ready.front());
            ready.pop_front();
            changed.notify_all();
            return true;
        }
        if (fault) std::rethrow_exception(fault);
        return false;
    }

    kbw::I420View view(const FeedPicture& p) const {
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        const uint8_t* y = p.planes.data();
        const uint8_t* u = y + size_t(width) * size_t(height);
        const uint8_t* v = u + size_t(cw) * size_t(ch);
        return kbw::I420View{{y, u, v}, {width, cw, cw}};
    }
};

// ---- The coder --------------------------------------------------------------------

VideoCoder::VideoCoder(const VideoCoding& coding, SourceOpener open, ScalerMaker scaler)
    : coding_(coding),
      open_(std::move(open)),
      scaler_(std::move(scaler)),
      // A chunk of twice its budget is allowed for: a key frame's.
      bucket_(
          kbw::pace_bucket_depth(coding.buffer, 2 * coding.frame_budget * coding.frames_per_chunk, coding.frame_budget),
          coding.frame_budget) {}

VideoCoder::~VideoCoder() = default;

bool VideoCoder::key_for(int64_t frame, bool cut) {
    const int fpc = coding_.frames_per_chunk, every = coding_.keyframe_interval;
    const auto after = [every](int64_t i) { return every > 0 ? (i / every + 1) * every : INT64_MAX; };
    // The regular ones only at chunk starts, where a player can begin; cuts anywhere.
    // Two passes: libvpx places the regular key frames itself, at most an
    // interval apart, as it plans its groups of frames between them (a key
    // frame forced inside a group it planned can become the source of the
    // alt-ref frame before it, a second, hidden key frame); it is asked for
    // one at each cut, where it ends its groups as well.
    if (coding_.passes >= 2) return frame > 0 && cut;
    const bool regular = frame == 0 || (frame % fpc == 0 && frame >= next_key_);
    // After a cut the next regular one is a whole interval on.
    if (regular) next_key_ = after(frame);
    if (cut && !regular) next_key_ = every > 0 ? frame + every : INT64_MAX;
    // libvpx starts with a key frame on its own; asking for one there as
    // well makes it code the next frame as one too.
    return frame > 0 && (regular || cut);
}

void VideoCoder::first_pass(const std::function<void(int64_t)>& progress) {
    if (coding_.passes < 2) return;
    kbw::Vp8Settings s = coding_.vp8;
    s.pass = kbw::Vp8Pass::kFirst;
    s.alt_ref = false;
    s.lag_in_frames = 0;
    try {
        kbw::Vp8Encoder first(s);
        Feed feed(s.width, s.height, open_, scaler_);
        FeedPicture p, last;
        int64_t n = 0;
        next_key_ = 0;
        while (feed.take(&p)) {
            first.add(feed.view(p), key_for(n, p.cut));
            last = std::move(p);
            if (progress) progress(++n);
        }
        // The copies that fill the last chunk are coded in the last pass too.
        for (; n > 0 && n % coding_.frames_per_chunk != 0; ++n) first.add(feed.view(last), key_for(n, false));
        first.finish();
        stats_ = first.stats();
    } catch (const kbw::Vp8Error& e) {
        throw Failure("VP8", e.what());
    }
    next_key_ = 0;
}

bool VideoCoder::feed_one() {
    FeedPicture p;
    if (!fed_all_ && feed_->take(&p)) {
        const bool key = key_for(fed_, p.cut);
        counts_.cut_keys += p.cut && key;
        encoder_->add(feed_->view(p), key);
        ++fed_;
        feed_->last = std::move(p);
        return true;
    }
    fed_all_ = true;
    if (fed_ > 0 && fed_ % coding_.frames_per_chunk != 0) {
        encoder_->add(feed_->view(feed_->last), key_for(fed_, false));
        ++fed_;
        ++counts_.filled;
        return true;
    }
    return false;
}

bool VideoCoder::next(std::vector<uint8_t>* record, bool* key) {
    try {
        if (!encoder_) {
            kbw::Vp8Settings s = coding_.vp8;
            s.pass = coding_.passes >= 2 ? kbw::Vp8Pass::kLast : kbw::Vp8Pass::kOne;
            encoder_.reset(new kbw::Vp8Encoder(s, stats_.empty() ? nullptr : &stats_));
            rein_.reset(new kbw::PaceRein(bucket_, s.min_q, s.max_q, coding_.frame_budget));
            feed_.reset(new Feed(s.width, s.height, open_, scaler_));
        }
        bool ended = false;
        while (!encoder_->take(record)) {
            if (ended) return false;
            // The rein for the frame libvpx codes next: what the chunks so far
            // left in the bucket, the records handed out since, and the open chunk's sound.
            const double open = open_bytes_ + coding_.sound_bytes_per_chunk;
            encoder_->set_min_q(rein_->least_q(open));
            // A key frame, which libvpx may place on its own, is held to what the bucket has room for.
            const double frame_bytes =
                double(coding_.vp8.bitrate_kbps) * 1000 / 8 * coding_.vp8.fps_den / coding_.vp8.fps_num;
            encoder_->set_max_intra_pct(
                int(std::min(100000.0, std::max(100.0, 100 * rein_->room(open) / frame_bytes))));
            if (!feed_one() && !encoder_->flush()) ended = true;
        }
    } catch (const kbw::Vp8Error& e) {
        throw Failure("VP8", e.what());
    }
    *key = kbw::vp8_record_is_key_frame(*record);
    const int frames = kbw::vp8_record_frames(*record);
    counts_.alt_refs += frames - 1;
    counts_.key_frames += *key;
    ++counts_.frames;
    counts_.video_bytes += double(record->size());
    open_bytes_ += double(record->size());
    rein_->record_coded(double(record->size()));
    return true;
}

void VideoCoder::chunk_done(double bytes, int frames) {
    bucket_.add_chunk(bytes, frames);
    open_bytes_ = 0;
}

}  // namespace kbcli
