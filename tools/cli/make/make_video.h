// The video side of `kinobex make` for VP8: the pictures read on a thread of
// their own, key frames at cuts and at each new picture of a slideshow, and
// one or two coding passes whose rate is reined by the pace a host calling
// once a frame gives the movie (tools/authoring/pace_rate.h).
#ifndef KINOBEX_TOOLS_CLI_MAKE_MAKE_VIDEO_H
#define KINOBEX_TOOLS_CLI_MAKE_MAKE_VIDEO_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/authoring/pace_rate.h"
#include "tools/authoring/vp8_encoder.h"

namespace kbcli {

class PictureScaler;

class PictureSource {
public:
    virtual ~PictureSource() = default;
    // Puts the next frame's picture into the scaler; false after the last.
    virtual bool next(PictureScaler& scaler) = 0;
    // Frames expected (exact for pictures and the pattern, from the duration for files).
    virtual int64_t expected() const = 0;
    // True when the picture the last next() gave is a new one of a
    // slideshow (every frame until the next one shows it): it starts with a key frame.
    virtual bool new_still() const { return false; }
};

// The stream buffer the movie is made for, 1 MiB unless `--buffer` gives
// another: bytes with a k or M suffix, at least 64 KiB.
constexpr int64_t kDefaultBuffer = 1 << 20;
int64_t parse_buffer(const std::string& text);  // throws UsageError

// Opens the pictures from their start: the last pass reads them again.
using SourceOpener = std::function<std::unique_ptr<PictureSource>()>;
// Makes the scaler a reading of the pictures fills.
using ScalerMaker = std::function<std::unique_ptr<PictureScaler>()>;

// Pictures given at `picture_fps` and held, each for its time, in a movie
// of `movie_fps`: frame n shows the picture whose time it falls in.
std::unique_ptr<PictureSource> held_pictures(std::unique_ptr<PictureSource> pictures, double picture_fps,
                                             double movie_fps);

// Tells cuts from the luma of consecutive pictures: a picture that no small
// shift of the last one comes close to, block by block, starts a new scene.
class CutDetector {
public:
    CutDetector(int width, int height);
    // True when `picture` is a cut from the one before (never for the first).
    bool cut(const kbw::I420View& picture);

private:
    int width_, height_, cols_, rows_;
    std::vector<int> last_, now_;  // block means of the luma, 8x8 pixels each
    bool have_last_ = false;
};

struct VideoCoding {
    kbw::Vp8Settings vp8;  // the last (or only) pass's settings
    int passes = 2;
    int frames_per_chunk = 1;
    int keyframe_interval = 50;       // a key frame at the first chunk start at or after every N frames; 0 none
    int64_t buffer = kDefaultBuffer;  // the stream buffer the movie is made for
    double sound_bytes_per_chunk = 0;
    double frame_budget = 8192;  // bytes a frame call reads
};

// What the coding came to.
struct VideoCounts {
    int64_t frames = 0, key_frames = 0, cut_keys = 0, alt_refs = 0;
    int64_t filled = 0;  // copies of the last picture that fill the last chunk
    double video_bytes = 0;
};

// What a movie's chunks ask of a host that reads one block a frame call.
struct PaceNeeds {
    double bytes_per_frame = 0;  // the chunks' average
    double peak = 0;             // the bucket's highest level with one call a frame
    int64_t buffer = 0;          // about the stream buffer that keeps pace with one call a frame
    int calls = 1;               // calls a frame that keep pace with the buffer made for (0: more than 16)
};
PaceNeeds pace_needs(const std::vector<double>& chunk_bytes, int frames_per_chunk, int64_t buffer, double block);

class VideoCoder {
public:
    // `open` gives the pictures (twice for two passes); `scaler` makes the
    // scaler each reading fills.
    VideoCoder(const VideoCoding& coding, SourceOpener open, ScalerMaker scaler);  // throws Failure
    ~VideoCoder();
    VideoCoder(const VideoCoder&) = delete;
    VideoCoder& operator=(const VideoCoder&) = delete;

    // Runs the first pass over all pictures (two passes only); `progress`
    // hears of each picture read.
    void first_pass(const std::function<void(int64_t)>& progress);
    // The next frame's record data and whether it is a key frame; false
    // after the last (the last chunk filled up with the last picture).
    bool next(std::vector<uint8_t>* record, bool* key);
    // The chunk written holds `bytes` in all for `frames` frames.
    void chunk_done(double bytes, int frames);

    const VideoCounts& counts() const { return counts_; }
    const kbw::PaceBucket& bucket() const { return bucket_; }

private:
    struct Feed;
    bool key_for(int64_t frame, bool cut);
    bool feed_one();

    VideoCoding coding_;
    SourceOpener open_;
    ScalerMaker scaler_;
    std::vector<uint8_t> stats_;
    std::unique_ptr<Feed> feed_;
    std::unique_ptr<kbw::Vp8Encoder> encoder_;
    kbw::PaceBucket bucket_;
    std::unique_ptr<kbw::PaceRein> rein_;
    int64_t next_key_ = 0, fed_ = 0;
    bool fed_all_ = false;
    double open_bytes_ = 0;  // records handed out since the last chunk
    VideoCounts counts_;
};

}  // namespace kbcli

#endif
