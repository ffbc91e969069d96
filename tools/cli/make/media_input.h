// Pictures and sound from files FFmpeg's libraries read, and the scaling of
// pictures to the movie's size.
#ifndef KINOBEX_TOOLS_CLI_MAKE_MEDIA_INPUT_H
#define KINOBEX_TOOLS_CLI_MAKE_MEDIA_INPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/image_io.h"
#include "tools/authoring/vp8_encoder.h"

struct AVFrame;
struct SwsContext;

namespace kbcli {

struct Rational {
    int64_t num = 0, den = 1;
    double value() const { return den ? double(num) / double(den) : 0.0; }
};

// The video stream of a file, decoded picture by picture in display order,
// turned as its display rotation says (a phone's portrait video comes out
// upright): the sizes and the pixel aspect are those of the pictures as shown.
class VideoFile {
public:
    // From `start` seconds after the file's start on; throws Failure.
    explicit VideoFile(const std::string& path, double start = 0);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    int width() const;
    int height() const;
    int rotation() const;           // degrees the stored pictures are turned clockwise: 0, 90, 180 or 270
    Rational pixel_aspect() const;  // width : height of one pixel as shown; 1:1 when unknown
    Rational frame_rate() const;  // the stream's average rate; 0/1 when unknown
    double duration() const;      // seconds after the start; 0 when unknown
    // The next picture and its start in seconds from the start (below 0 for
    // those before it); null at the end. The picture stays valid until the
    // next call.
    const AVFrame* next(double* time);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The sound stream of a file as 16-bit samples at `rate` (0: the file's),
// with more than two channels mixed down to two, from `start` seconds after
// the file's start on.
class SoundFile {
public:
    SoundFile(const std::string& path, int rate, double start = 0);  // throws Failure
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    int rate() const;
    int channels() const;  // 1 or 2
    double duration() const;  // seconds; 0 when unknown
    // Appends up to `frames` interleaved sample frames; returns how many (fewer at the end).
    int64_t read(int64_t frames, std::vector<int16_t>& out);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// True when a file holds a sound (video) stream FFmpeg can open.
bool has_sound_stream(const std::string& path);
bool has_video_stream(const std::string& path);

// A still picture in any format FFmpeg reads (JPEG, BMP, TIFF, ...), as RGB,
// its size checked before it is decoded and made smaller as read_png does.
Image read_picture(const std::string& path, int limit, int target);

// Scales pictures to the movie's size: the whole picture with black borders,
// or (crop) filling the frame and cutting off what stands out. The output is
// I420 (for VP8) or RGB24 (for the KV coding).
class PictureScaler {
public:
    PictureScaler(int width, int height, bool crop, bool yuv);
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    void convert(const AVFrame* picture);  // throws Failure
    void convert(const Image& picture);
    const Image& rgb() const { return rgb_; }
    kbw::I420View yuv() const;

private:
    // Crops or fits the picture into its place, then scales it there.
    void convert_into(const AVFrame* picture);
    // Clears the borders when the picture's place (x, y, w, h) is not the last one's.
    void clear_borders(const int rect[4]);
    void scale(const AVFrame& src, const int rect[4]);

    int width_, height_;
    bool crop_, yuv_;
    SwsContext* sws_ = nullptr;
    Image rgb_;
    std::vector<uint8_t> planes_[3];
    int strides_[3] = {0, 0, 0};
    int rect_[4] = {-1, -1, -1, -1};  // where the last picture went: x, y, w, h
};

}  // namespace kbcli

#endif
