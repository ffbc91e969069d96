/*
 * Codes a picture by cutting it to 18-bit colours, comparing it pixel by pixel in row order with a
 * base picture, and writing the differences as skip, run and literal operations behind a
 * fixed-size header. The base is black for an intra frame and the previously coded picture for a
 * delta frame. Each coded picture becomes the next reference, so delta frames only decode
 * correctly in the order they were encoded, with none left out.
 */
#include "tools/authoring/frame_encoder.h"

#include <cstring>

#include "decoders/codec/frame_format.h"

namespace kbw {
namespace {

using namespace kbcodec;

class OpWriter {
public:
    explicit OpWriter(std::vector<uint8_t>& out) : out_(out) {}

    void skip(size_t count) {
        // A count above kMaxCount is split over several operations, and a count of zero writes
        // nothing.
        for (size_t done = 0; done < count;) done += op(kOpSkip, count - done);
    }
    void run(size_t count, uint32_t colour) {
        for (size_t done = 0; done < count;) {
            done += op(kOpRun, count - done);
            // Each operation carries its own colour, so a split run repeats it.
            put_colour(colour);
        }
    }
    void literal(const uint32_t* colours, size_t count) {
        for (size_t done = 0; done < count;) {
            const size_t n = op(kOpLiteral, count - done);
            for (size_t i = 0; i < n; ++i) put_colour(colours[done + i]);
            done += n;
        }
    }

private:
    // Writes one operation byte (and long count) for up to kMaxCount pixels;
    // returns how many it covers.
    size_t op(uint8_t kind, size_t wanted) {
        // Clamped before narrowing, so a large size_t cannot wrap. Callers pass at least 1,
        // because the short form stores count - 1: five pixels are stored as 4.
        const uint32_t count = wanted > kMaxCount ? kMaxCount : static_cast<uint32_t>(wanted);
        if (count <= kShortCountMax) {
            out_.push_back(static_cast<uint8_t>(kind << 6 | (count - 1)));
        } else {
            // The long form puts the escape in the low bits and the remainder in two bytes, low
            // byte first: an extra of 300 (0x012C) becomes 2C 01.
            const uint32_t extra = count - kLongCountBase;
            out_.push_back(static_cast<uint8_t>(kind << 6 | kCountEscape));
            out_.push_back(static_cast<uint8_t>(extra & 0xFF));
            out_.push_back(static_cast<uint8_t>(extra >> 8));
        }
        return count;
    }
    void put_colour(uint32_t c) {
        out_.push_back(static_cast<uint8_t>(colour_r(c)));
        out_.push_back(static_cast<uint8_t>(colour_g(c)));
        out_.push_back(static_cast<uint8_t>(colour_b(c)));
    }

    std::vector<uint8_t>& out_;
};

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
}

// Overwrites four bytes that must already exist; it never grows the vector.
void put_u32_at(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i) & 0xFF);
}

// A run is worth an operation of its own from three equal pixels on; two
// equal pixels cost the same either way.
constexpr size_t kMinRun = 3;

size_t same_as_base(const uint32_t* cur, const uint32_t* base, size_t i, size_t n) {
    size_t j = i;
    while (j < n && cur[j] == base[j]) ++j;
    return j - i;
}

size_t same_colour(const uint32_t* cur, size_t i, size_t n) {
    size_t j = i;
    while (j < n && cur[j] == cur[i]) ++j;
    return j - i;
}

// Pixels from i that neither keep their colour nor start a run.
size_t literal_length(const uint32_t* cur, const uint32_t* base, size_t i, size_t n) {
    // Starts after i because the caller has already ruled out a skip or run there, so the result
    // is at least 1 and the caller's loop advances. The look-ahead stops at kMinRun pixels, which
    // keeps each check short.
    size_t j = i + 1;
    while (j < n && cur[j] != base[j] && same_colour(cur, j, j + kMinRun < n ? j + kMinRun : n) < kMinRun) ++j;
    return j - i;
}

// With a base of all 0, the pixels 0 0 5 5 5 7 0 0 give skip 2, run 3 of colour 5, literal 7, and
// nothing for the last two. An unchanged picture produces no operations.
void encode_operations(const uint32_t* cur, const uint32_t* base, size_t n, std::vector<uint8_t>& out) {
    OpWriter ops(out);
    size_t i = 0;
    while (i < n) {
        size_t len = same_as_base(cur, base, i, n);
        // Pixels after the last operation keep their colour, so a final skip is left out.
        if (len > 0 && i + len == n) break;
        if (len > 0) {
            ops.skip(len);
        } else if ((len = same_colour(cur, i, n)) >= kMinRun) {
            ops.run(len, cur[i]);
        } else {
            len = literal_length(cur, base, i, n);
            ops.literal(cur + i, len);
        }
        i += len;
    }
}

}  // namespace

FrameEncoder::FrameEncoder(int32_t width, int32_t height) {
    // Returning here leaves width_ at 0, which is what valid() tests.
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return;
    width_ = width;
    height_ = height;
    reference_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

void FrameEncoder::quantise(const PictureView& picture, std::vector<uint32_t>& out) const {
    const size_t bpp = picture.layout == PictureLayout::kRgb24 ? 3 : 4;
    const size_t stride = picture.stride ? picture.stride : bpp * static_cast<size_t>(width_);
    out.resize(reference_.size());
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t* row = picture.pixels + stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < width_; ++x) {
            uint8_t r, g, b;
            if (picture.layout == PictureLayout::kRgb24) {
                r = row[3 * x];
                g = row[3 * x + 1];
                b = row[3 * x + 2];
            } else {
                uint32_t v;
                // Copied rather than read through a cast pointer, since a row may start at any
                // byte address. The top byte is ignored.
                std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
                r = static_cast<uint8_t>(v >> 16);
                g = static_cast<uint8_t>(v >> 8);
                b = static_cast<uint8_t>(v);
            }
            out[static_cast<size_t>(y) * width_ + x] =
                pack_colour(quantise_component(r), quantise_component(g), quantise_component(b));
        }
    }
}

std::vector<uint8_t> FrameEncoder::encode(const PictureView& picture, FrameKind kind) {
    std::vector<uint8_t> out;
    if (!valid() || !picture.pixels) return out;
    std::vector<uint32_t> current;
    quantise(picture, current);
    // An intra frame starts from black, so black pixels cost nothing there either.
    const std::vector<uint32_t> black = kind == FrameKind::kIntra ? std::vector<uint32_t>(current.size(), 0)
                                                                  : std::vector<uint32_t>();
    const std::vector<uint32_t>& base = kind == FrameKind::kIntra ? black : reference_;

    out = {kMarker0, kMarker1, kind == FrameKind::kIntra ? kIntraFrame : kDeltaFrame, 0};
    put_u16(out, static_cast<uint32_t>(width_));
    put_u16(out, static_cast<uint32_t>(height_));
    // Zero-fills the rest of the header, including the length field at offset 8, which is only
    // known once the operations are written.
    out.resize(kFrameHeaderBytes);
    encode_operations(current.data(), base.data(), current.size(), out);
    put_u32_at(out, 8, static_cast<uint32_t>(out.size() - kFrameHeaderBytes));
    // Must follow encode_operations, because base may refer to reference_. Intra frames update it
    // too, so a following delta builds on them.
    reference_.swap(current);
    return out;
}

std::vector<uint8_t> FrameEncoder::encode_rgb(const uint8_t* rgb, FrameKind kind) {
    return encode(PictureView{rgb, 0, PictureLayout::kRgb24}, kind);
}

}  // namespace kbw
