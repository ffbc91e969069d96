// The pictures a movie is made of: the files --frames names (a directory, a
// printf pattern, a glob or one file), and the sources make reads them from,
// one picture a frame: stills, the test pattern, a video file.
#ifndef KINOBEX_TOOLS_CLI_MAKE_PICTURE_SOURCES_H
#define KINOBEX_TOOLS_CLI_MAKE_PICTURE_SOURCES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "make_command.h"
#include "make_video.h"
#include "media_input.h"
#include "pattern.h"
#include "shared/image_io.h"

namespace kbcli {

constexpr int64_t kMaxFrames = 10 * 1000 * 1000;

struct Size {
    int width = 0, height = 0;
};

// A picture of --frames: PNG through libpng, the rest through FFmpeg.
// `scaled`: --size scales the pictures, so larger ones than the movie may
// take are read, made smaller as they are decoded.
Image read_still(const std::string& path, bool scaled);

// The picture files --frames names, in the movie's order; warns of files a
// directory holds that are named unlike the rest and of a numbered
// sequence with a gap.
std::vector<std::string> still_files(const MakeOptions& o);

class StillSource : public PictureSource {
public:
    // `first`: the first file's picture, read already (a FIFO gives it once).
    StillSource(std::vector<std::string> files, Image first, bool scaled)
        : files_(std::move(files)), first_(std::move(first)), scaled_(scaled) {}
    // The files from `skip` on, and at most `limit` (-1 every one), for --start and --duration.
    static std::vector<std::string> cut(std::vector<std::string> files, int64_t skip, int64_t limit) {
        files.erase(files.begin(), files.begin() + long(std::min<int64_t>(skip, int64_t(files.size()))));
        if (limit >= 0 && int64_t(files.size()) > limit) files.resize(size_t(limit));
        return files;
    }
    bool next(PictureScaler& scaler) override;
    int64_t expected() const override { return int64_t(files_.size()); }

private:
    std::vector<std::string> files_;
    Image first_;
    bool scaled_;
    size_t at_ = 0;
};

class PatternSource : public PictureSource {
public:
    PatternSource(Size size, int64_t count, double fps) : size_(size), count_(count), fps_(fps) {}
    bool next(PictureScaler& scaler) override {
        if (at_ >= count_) return false;
        scaler.convert(pattern_frame(size_.width, size_.height, at_++, count_, fps_));
        return true;
    }
    int64_t expected() const override { return count_; }

private:
    Size size_;
    int64_t count_, at_ = 0;
    double fps_;
};

// A video file's pictures at the movie's frame rate: each frame of the movie
// shows the picture that is on screen at the middle of its time, so pictures
// are repeated or left out evenly. The last picture lasts one period of the
// file's rate.
class VideoSource : public PictureSource {
public:
    // `limit`: frames at most; -1 none.
    VideoSource(VideoFile& file, double fps, int64_t limit) : file_(file), fps_(fps), limit_(limit) {
        const Rational in = file.frame_rate();
        period_ = in.num > 0 ? 1 / in.value() : 1 / fps;
    }
    bool next(PictureScaler& scaler) override;
    int64_t expected() const override {
        const int64_t n = std::max<int64_t>(1, std::llround(file_.duration() * fps_));
        return limit_ >= 0 ? std::min(n, limit_) : n;
    }

private:
    int64_t slot(double t) const { return std::llround(t * fps_); }
    void peek() { peeked_ = file_.next(&peeked_time_); }

    VideoFile& file_;
    double fps_, period_;
    int64_t limit_;
    bool started_ = false;
    const AVFrame* peeked_ = nullptr;
    double peeked_time_ = 0, last_start_ = 0;
    int64_t index_ = 0;
};

}  // namespace kbcli

#endif
