// Pictures for the tool: RGB24 images, PNG files (libpng), a block font for
// numbers, box-filtered thumbnails.
#ifndef KINOBEX_TOOLS_CLI_SHARED_IMAGE_IO_H
#define KINOBEX_TOOLS_CLI_SHARED_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbcli {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // rows of width * 3 bytes

    Image() = default;
    Image(int w, int h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0);
    uint8_t* at(int x, int y) { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
    void fill_rect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
    void paste(const Image& src, int x, int y);
};

// Reads any PNG as 8-bit RGB (alpha composed over black); throws Failure.
// Its declared size is checked before anything is made for it: a side
// above `limit` is refused; one above `target` (up to `limit`) is made
// smaller by a whole factor as the rows are decoded, so that no side of the
// picture read is above `target`.
Image read_png(const std::string& path, int limit, int target);
// True unless the file is there and does not start as a PNG file does (a
// FIFO is not looked into: what is read of it cannot be read again).
bool is_png_file(const std::string& path);
// "picture is 8192x4320, larger than 4096 on a side; give --size (4096x2160
// keeps its shape)", for `side` 4096.
std::string too_large_text(int width, int height, int side);
// The refusal of a picture larger than `limit` (or `target` where both are
// the same: no --size to scale it).
std::string refused_size_text(int width, int height, int limit, int target);
// zlib's levels: 0 stores, 9 packs the most. Up to kPngFastLevels each row
// takes the one filter that costs least; above, libpng tries them all.
constexpr int kPngDefaultLevel = 1;
constexpr int kPngFastLevels = 3;
// Writes 8-bit RGB at a compression level 0..9; throws Failure.
void write_png(const std::string& path, const Image& image, int level = kPngDefaultLevel);

// An image from XRGB8888 pixels (0x00RRGGBB words, `pitch` bytes a row).
Image image_from_xrgb(const uint32_t* pixels, int width, int height, size_t pitch);

// Draws decimal digits in a 3x5 block font, each block `scale` pixels square.
// Returns the width drawn.
int draw_number(Image& image, int x, int y, int64_t value, int scale, uint8_t r, uint8_t g, uint8_t b);
int number_width(int64_t value, int scale);
constexpr int kDigitRows = 5;

// Box-filtered reduction to width x height (each at least 1).
Image shrink(const Image& src, int width, int height);

}  // namespace kbcli

#endif
