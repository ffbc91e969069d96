// Helpers for tests that run coded frames through a video channel and the
// stand-in decoders: frame records, pictures, a channel and surfaces.
#ifndef KINOBEX_TESTS_SUPPORT_VIDEO_FIXTURE_H
#define KINOBEX_TESTS_SUPPORT_VIDEO_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decoders/codec/frame_format.h"
#include "decoders/codec/output_format.h"
#include "kinobex.h"
#include "tools/authoring/frame_encoder.h"
#include "video/video_channel.h"

namespace kbtest {

// The pixel formats and frame kinds the helpers below take, so that a test
// file has them with `using namespace kbtest`.
using kbcodec::kFormatArgb8888;
using kbcodec::kFormatRgb565;
using kbcodec::kFormatXrgb8888;
using kbw::FrameKind;

// A frame record laid out as in the stream buffer, in a heap block of
// exactly its size so a read past its end is caught.
class FrameRecord {
public:
    explicit FrameRecord(const std::vector<uint8_t>& data, int32_t flags = kbw::kVideoFrameFlags)
        : FrameRecord(data.data(), data.size(), flags) {}
    FrameRecord(const uint8_t* data, size_t size, int32_t flags = kbw::kVideoFrameFlags)
        : size_(8 + size), bytes_(new uint8_t[8 + size]) {
        const uint32_t words[2] = {static_cast<uint32_t>(flags), static_cast<uint32_t>(size_)};
        std::memcpy(bytes_.get(), words, 8);
        if (size) std::memcpy(bytes_.get() + 8, data, size);
    }
    const uint8_t* record() const { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get() + 8; }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // RGB24, rows without padding
    uint8_t* at(int32_t x, int32_t y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* at(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Gradients with a band of noise: gives the encoder skips, runs and literals.
inline Picture test_picture(int32_t width, int32_t height, uint32_t seed) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = p.at(x, y);
            const bool noisy = y % 7 == 3;
            px[0] = noisy ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(x * 255 / width);
            px[1] = noisy ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(y * 255 / height);
            px[2] = x < width / 3 ? 200 : static_cast<uint8_t>(seed * 40);
        }
    return p;
}

inline void fill_rect(Picture& p, int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    for (int32_t y = y0; y < y0 + h && y < p.height; ++y)
        for (int32_t x = x0; x < x0 + w && x < p.width; ++x) {
            uint8_t* px = p.at(x, y);
            px[0] = r;
            px[1] = g;
            px[2] = b;
        }
}

// Every layout of the decoders' table, for the tests to run each through.
inline std::vector<uint16_t> output_formats() {
    std::vector<uint16_t> out;
    for (const kbcodec::OutputFormatInfo& f : kbcodec::kOutputFormats) out.push_back(f.id);
    return out;
}
inline std::string format_name(uint16_t format) { return kbcodec::kOutputFormats[format].name; }

// The layouts as the decoders' documentation gives them, written apart from
// the decoders' own packing so that the tests check it: a layout the table
// gains needs its case here too.
inline size_t format_bytes(uint16_t format) {
    switch (static_cast<kbcodec::OutputFormat>(format)) {
        case kbcodec::kFormatXrgb8888: return 4;
        case kbcodec::kFormatRgb565: return 2;
        case kbcodec::kFormatArgb8888: return 4;
    }
    return 0;
}
inline uint32_t pack_pixel(uint32_t r8, uint32_t g8, uint32_t b8, uint16_t format) {
    switch (static_cast<kbcodec::OutputFormat>(format)) {
        case kbcodec::kFormatXrgb8888: return r8 << 16 | g8 << 8 | b8;
        case kbcodec::kFormatRgb565: return (r8 >> 3) << 11 | (g8 >> 2) << 5 | (b8 >> 3);
        case kbcodec::kFormatArgb8888: return 0xFF000000u | r8 << 16 | g8 << 8 | b8;
    }
    return 0;
}

// What an 8-bit colour looks like once coded at 6 bits and written in `format`.
inline uint8_t at_depth(uint8_t c8) { return kbcodec::expand_component(kbcodec::quantise_component(c8)); }
inline uint32_t expected_pixel(const uint8_t* rgb, uint16_t format) {
    return pack_pixel(at_depth(rgb[0]), at_depth(rgb[1]), at_depth(rgb[2]), format);
}

// A host surface in one exact heap block, prefilled with a marker byte.
class Surface {
public:
    static constexpr uint8_t kUntouched = 0xA5;
    Surface(intptr_t pitch, intptr_t rows)
        : pitch_(pitch), rows_(rows), size_(static_cast<size_t>(pitch > 0 ? pitch : 0) * (rows > 0 ? rows : 0)),
          bytes_(new uint8_t[size_ ? size_ : 1]) {
        std::memset(bytes_.get(), kUntouched, size_ ? size_ : 1);
    }
    uint8_t* data() { return bytes_.get(); }
    intptr_t pitch() const { return pitch_; }
    intptr_t rows() const { return rows_; }
    size_t size() const { return size_; }
    uint32_t pixel(int32_t x, int32_t y, uint16_t format) const {
        const uint8_t* p = bytes_.get() + y * pitch_ + x * format_bytes(format);
        if (format_bytes(format) == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    bool untouched(size_t offset) const { return bytes_[offset] == kUntouched; }
    bool all_untouched() const {
        for (size_t i = 0; i < size_; ++i)
            if (bytes_[i] != kUntouched) return false;
        return true;
    }

private:
    intptr_t pitch_, rows_;
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// How many of the top-left `columns` x `rows` pixels of the surface differ
// from the picture as `format` shows it.
inline int pixels_differing(const Surface& s, const Picture& p, uint16_t format, int32_t columns, int32_t rows) {
    int wrong = 0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x) wrong += s.pixel(x, y, format) != expected_pixel(p.at(x, y), format);
    return wrong;
}

// How many bytes of the surface outside its top-left `columns` x `rows`
// pixels were written.
inline int bytes_outside(const Surface& s, uint16_t format, int32_t columns, int32_t rows) {
    int outside = 0;
    const size_t bpp = format_bytes(format);
    for (size_t i = 0; i < s.size(); ++i) {
        const size_t y = i / static_cast<size_t>(s.pitch()), x = i % static_cast<size_t>(s.pitch());
        const bool inside = y < static_cast<size_t>(rows) && x < static_cast<size_t>(columns) * bpp;
        outside += !inside && !s.untouched(i);
    }
    return outside;
}

// A host surface for one decode: its pitch and rows against the picture's,
// and how much of it the decode must write.
struct SurfaceCase {
    const char* name;
    intptr_t pitch_extra;  // bytes added to one picture row
    intptr_t rows;         // frame_param_3
    intptr_t alloc_rows;   // rows the surface really has
    int32_t columns;       // expected columns written; -1: pitch / pixel size
    int32_t written_rows;  // expected rows written

    int32_t expected_columns(intptr_t pitch, uint16_t format) const {
        return columns == -1 ? static_cast<int32_t>(pitch / static_cast<intptr_t>(format_bytes(format))) : columns;
    }
};
inline void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.name; }

// The surface shapes every decoder is held to, for pictures of `width` x
// `height`: `fewer_rows` lies below the height, `more_rows` above it.
inline std::vector<SurfaceCase> surface_cases(int32_t width, int32_t height, intptr_t fewer_rows, intptr_t more_rows) {
    return {SurfaceCase{"padded", 10, height, height, width, height},
            SurfaceCase{"rows_zero_means_picture", 0, 0, height, width, height},
            SurfaceCase{"fewer_rows", 0, fewer_rows, fewer_rows, width, int32_t(fewer_rows)},
            SurfaceCase{"more_rows", 0, more_rows, more_rows, width, height},
            SurfaceCase{"narrow_pitch", -9, height, height, -1, height},
            SurfaceCase{"one_byte_pitch", 1 - intptr_t(width) * 4, 3, 3, 0, 0},
            SurfaceCase{"negative_rows", 0, -1, 2, 0, 0}};
}

// A started channel of either decoder library for pictures of one size.
class Channel {
public:
    Channel(int32_t width, int32_t height, bool extended, uint16_t format) {
        status_ = Streamer_InitVideo(&video_, width, height, 0, 0, 0, 0, 0, 0, extended ? 0x20 : 0, 0, 0);
        if (status_ != STREAMER_OK) return;
        Streamer_SetPixelFormat(video_, format, 0, 0, 0, 0, 0, 0, 0, 0);
        Streamer_MapVideo(video_, 0, 0);
    }
    ~Channel() { Streamer_ShutDownVideo(video_); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool ok() const { return status_ == STREAMER_OK; }
    VideoHandle* handle() { return video_; }
    VideoChannel* channel() { return video_->channel; }

    void decode(const FrameRecord& frame, uint8_t* surface, intptr_t pitch, intptr_t rows,
                AlphaOverlay* overlay = nullptr) {
        video_->channel->frame_ptr = frame.record();
        VideoChannel_DecodeFrame(video_, overlay, reinterpret_cast<StreamerWord>(surface), pitch, rows);
    }
    void decode(const FrameRecord& frame, Surface& surface, AlphaOverlay* overlay = nullptr) {
        decode(frame, surface.data(), surface.pitch(), surface.rows(), overlay);
    }

private:
    VideoHandle* video_ = nullptr;
    StreamerStatus status_ = STREAMER_NO_VIDEO_MEMORY;
};

// A kind 'P' record of a w x h picture: the header, then each VP8 frame
// behind its u32 length.
inline std::vector<uint8_t> vp8_record(int32_t w, int32_t h, const std::vector<const std::vector<uint8_t>*>& frames) {
    std::vector<uint8_t> out = {'K', 'V', 'P', 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0};
    for (const auto* f : frames) {
        const uint32_t n = static_cast<uint32_t>(f->size());
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
        out.insert(out.end(), f->begin(), f->end());
    }
    const uint32_t payload = static_cast<uint32_t>(out.size() - kbcodec::kFrameHeaderBytes);
    std::memcpy(&out[8], &payload, 4);
    return out;
}

}  // namespace kbtest

#endif
