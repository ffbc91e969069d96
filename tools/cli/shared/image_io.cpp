/*
 * Reads, writes, draws and scales RGB pictures held as packed rows of three bytes a pixel.
 * read_png learns a picture's size from the head of the PNG, then either has libpng decode it
 * whole or passes it to read_png_reduced, which averages blocks of pixels while the rows come in.
 * fill_rect and paste clip to the picture, and draw_number builds its digits from fill_rect. Where
 * libpng reports an error by a jump, the message is kept in a small state structure, the clean-up
 * follows the jump, and only then is Failure thrown.
 */
#include "image_io.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli_common.h"

namespace kbcli {

Image::Image(int w, int h, uint8_t r, uint8_t g, uint8_t b) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3) {
    fill_rect(0, 0, w, h, r, g, b);
}

void Image::fill_rect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // The rectangle is cut to the picture before a pixel is written, because at() checks nothing:
    // x -2 and w 5 on a picture 10 wide fill columns 0 to 2.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) {
            uint8_t* p = at(xx, yy);
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

void Image::paste(const Image& src, int x, int y) {
    for (int yy = 0; yy < src.height; ++yy) {
        if (y + yy < 0 || y + yy >= height) continue;
        for (int xx = 0; xx < src.width; ++xx) {
            if (x + xx < 0 || x + xx >= width) continue;
            std::memcpy(at(x + xx, y + yy), src.at(xx, yy), 3);
        }
    }
}

namespace {

png_image new_png() {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    return png;
}

// libpng's own words for what went wrong go after the tool's.
[[noreturn]] void png_failure(png_image& png, const std::string& path, const std::string& what) {
    const std::string why = png.message;
    png_image_free(&png);
    throw Failure(path, what + " (" + why + ")");
}

}  // namespace

std::string too_large_text(int width, int height, int side) {
    // The longer side is brought to `side` and the other follows. Each is rounded down to an even
    // number, at least 2: 8192x4323 for 4096 gives a factor of 0.5 and a height of 2161, so
    // 4096x2160 is offered.
    const double k = double(side) / std::max(width, height);
    const int w = std::max(2, int(width * k) & ~1), h = std::max(2, int(height * k) & ~1);
    return format("picture is %dx%d, larger than %d on a side; give --size (%dx%d keeps its shape)", width, height,
                  side, w, h);
}

std::string refused_size_text(int width, int height, int limit, int target) {
    if (width < 1 || height < 1) return format("picture is %dx%d: it has no pixels", width, height);
    if (limit == target) return too_large_text(width, height, target);
    return format("picture is %dx%d, larger than the %d a side make reads", width, height, limit);
}

bool is_png_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    unsigned char sig[8] = {0};
    FILE* f = std::fopen(path.c_str(), "rb");
    const bool read = f && std::fread(sig, 1, 8, f) == 8;
    if (f) std::fclose(f);
    return read && png_sig_cmp(sig, 0, 8) == 0;
}

namespace {

struct PngRead {
    std::string error;
    static void on_error(png_structp png, png_const_charp message) {
        static_cast<PngRead*>(png_get_error_ptr(png))->error = message ? message : "error";
        // libpng does not allow its error handler to return, and a C++ exception must not pass
        // through its C frames, so the jump goes back to the setjmp in the function that owns this
        // state.
        png_longjmp(png, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}
};

// A picture too large for the movie, read row by row and made `factor`
// times smaller on each side (a box filter over factor x factor pixels,
// alpha composed over black), so that only a row of it is ever held.
Image read_png_reduced(FILE* f, const std::string& path, int factor) {
    PngRead state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngRead::on_error, PngRead::on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw Failure(path, "cannot read the picture (no memory)");
    }
    // These are made before setjmp, so that a jump back skips no destructor and finds them still
    // alive.
    Image out;
    std::vector<uint8_t> row;
    std::vector<uint32_t> sums;
    // volatile, since a plain local changed after setjmp has no defined value once longjmp has
    // come back.
    volatile bool done = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        // Interlacing spreads the pixels of a row over several passes through the file, and a
        // single held row cannot gather them. png_error leaves through on_error, so this text
        // reaches the Failure.
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
            png_error(png, "an interlaced picture this large is not read; store it without interlacing");
        // Every kind of PNG as 8-bit RGBA.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        const int w = int(png_get_image_width(png, info)), h = int(png_get_image_height(png, info));
        // Sides are rounded down to whole boxes: 10000 pixels at factor 3 give 3333, and the last
        // column is left out.
        out = Image(std::max(1, w / factor), std::max(1, h / factor));
        row.resize(size_t(w) * 4);
        sums.assign(size_t(out.width) * 3, 0);
        for (int y = 0; y < h; ++y) {
            png_read_row(png, row.data(), nullptr);
            const int oy = y / factor;
            if (oy >= out.height) continue;  // the last rows that make no whole box
            for (int x = 0; x < out.width * factor; ++x) {
                const uint8_t* p = &row[size_t(x) * 4];
                // Alpha over black is a plain scaling: a value of 200 at alpha 128 adds 200 * 128
                // / 255 = 100.
                for (int c = 0; c < 3; ++c) sums[size_t(x / factor) * 3 + size_t(c)] += uint32_t(p[c]) * p[3] / 255;
            }
            // The sums hold one row of boxes and become pixels on its last source row: with factor
            // 3, at rows 2, 5 and 8.
            if (y % factor != factor - 1) continue;
            // Half of n is added below to round to nearest: a sum of 10 over 4 pixels gives 3.
            const uint32_t n = uint32_t(factor) * uint32_t(factor);
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < 3; ++c) out.at(x, oy)[c] = uint8_t((sums[size_t(x) * 3 + size_t(c)] + n / 2) / n);
            std::fill(sums.begin(), sums.end(), 0);
        }
        done = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!done) throw Failure(path, "cannot read the picture (" + state.error + ")");
    return out;
}

}  // namespace

Image read_png(const std::string& path, int limit, int target) {
    png_image png = new_png();
    // A FIFO is read once its writer has sent something.
    const int fifo = open_fifo(path);
    // From here the stream owns the descriptor, and fclose closes both. For a path that is no FIFO
    // it stays null, which sends the read to libpng by name.
    std::unique_ptr<FILE, int (*)(FILE*)> stream(fifo >= 0 ? ::fdopen(fifo, "rb") : nullptr, &std::fclose);
    if (fifo >= 0 && !stream) {
        ::close(fifo);
        throw Failure(path, with_errno("cannot open"));
    }
    const bool begun = stream ? png_image_begin_read_from_stdio(&png, stream.get())
                              : png_image_begin_read_from_file(&png, path.c_str());
    if (!begun) {
        if (file_exists(path)) png_failure(png, path, "not a PNG picture");
        png_image_free(&png);
        throw Failure(path, "cannot open (No such file or directory)");
    }
    // The size the file declares, before any buffer is made for it.
    const int64_t w = png.width, h = png.height;
    if (w > limit || h > limit) {
        png_image_free(&png);
        throw Failure(path, refused_size_text(int(std::min<int64_t>(w, INT32_MAX)),
                                              int(std::min<int64_t>(h, INT32_MAX)), limit, target));
    }
    if (w > target || h > target) {
        png_image_free(&png);
        // Made smaller as it is read again from its start, which a FIFO has no more.
        if (stream) throw Failure(path, too_large_text(int(w), int(h), target) + ", from a file, not a FIFO");
        // Rounded up so that the longer side ends within `target`: 8192 for 4096 gives 2, but 8193
        // gives 3 and a side of 2731.
        const int factor = int((std::max(w, h) + target - 1) / target);
        std::unique_ptr<FILE, int (*)(FILE*)> again(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!again) throw Failure(path, with_errno("cannot open"));
        return read_png_reduced(again.get(), path, factor);
    }
    png.format = PNG_FORMAT_RGB;
    Image image;
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgb.resize(size_t(w) * size_t(h) * 3);
    png_color black = {0, 0, 0};
    if (!png_image_finish_read(&png, &black, image.rgb.data(), 0, nullptr))
        png_failure(png, path, "cannot read the picture");
    return image;
}

namespace {

// libpng reports errors through longjmp; the message is kept for the Failure.
struct PngWrite {
    std::string error;
    int saved_errno = 0;  // of the failed write under libpng's "Write Error"
    static void on_error(png_structp png, png_const_charp message) {
        PngWrite* w = static_cast<PngWrite*>(png_get_error_ptr(png));
        // errno is taken at once, because the clean-up after the jump may change it.
        w->saved_errno = errno;
        w->error = message ? message : "error";
        png_longjmp(png, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}
};

}  // namespace

void write_png(const std::string& path, const Image& image, int level) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw Failure(path, with_errno("cannot write the picture"));
    PngWrite state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngWrite::on_error, PngWrite::on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        throw Failure(path, "cannot write the picture (no memory)");
    }
    volatile bool written = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Fast levels take one cheap filter for every row; the others let
        // libpng choose a filter row by row, which costs time and saves bytes.
        png_set_compression_level(png, level);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, level <= kPngFastLevels ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
        png_write_info(png, info);
        for (int y = 0; y < image.height; ++y) png_write_row(png, image.at(0, y));
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose writes out what is still buffered, so a full disk may show only here; the picture
    // counts as written when both steps went well.
    const bool closed = std::fclose(f) == 0;
    if (written && closed) return;
    // A failed write is said as the system says it (a full disk, a size limit).
    if (!written && state.saved_errno != 0) errno = state.saved_errno;
    if (!written && state.saved_errno == 0) throw Failure(path, "cannot write the picture (" + state.error + ")");
    // errno is here either the one on_error kept or the one fclose set.
    throw Failure(path, with_errno("cannot write the picture"));
}

Image image_from_xrgb(const uint32_t* pixels, int width, int height, size_t pitch) {
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        // pitch counts bytes and may exceed width * 4, so the step is made on a byte pointer.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + pitch * size_t(y));
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.at(x, y);
            p[0] = uint8_t(row[x] >> 16);
            p[1] = uint8_t(row[x] >> 8);
            p[2] = uint8_t(row[x]);
        }
    }
    return image;
}

namespace {

// Rows of three bits, the top row first.
constexpr uint8_t kDigits[10][kDigitRows] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// The sign is lost, as the font has no minus: -12 is drawn as 12.
std::string digits_of(int64_t value) { return std::to_string(value < 0 ? -value : value); }

}  // namespace

int number_width(int64_t value, int scale) {
    const int n = int(digits_of(value).size());
    // A digit is three blocks wide with one block of gap, and the last gap is not counted: three
    // digits at scale 2 take (4 * 3 - 1) * 2 = 22 pixels.
    return (4 * n - 1) * scale;
}

int draw_number(Image& image, int x, int y, int64_t value, int scale, uint8_t r, uint8_t g, uint8_t b) {
    const std::string text = digits_of(value);
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* rows = kDigits[text[i] - '0'];
        const int left = x + int(i) * 4 * scale;
        // In a font row 4 is the left column, 2 the middle and 1 the right: a row of 6 fills the
        // left and middle blocks. fill_rect cuts off what leaves the picture.
        for (int row = 0; row < kDigitRows; ++row)
            for (int col = 0; col < 3; ++col)
                if (rows[row] & (4 >> col)) image.fill_rect(left + col * scale, y + row * scale, scale, scale, r, g, b);
    }
    return number_width(value, scale);
}

// src must hold at least one pixel, because each box reads at least one.
Image shrink(const Image& src, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    Image out(width, height);
    for (int y = 0; y < height; ++y) {
        // Neighbouring boxes share their bounds, so no source row is missed or counted twice when
        // reducing: 10 rows made 3 are split 0-2, 3-5 and 6-9.
        const int sy0 = int(int64_t(y) * src.height / height);
        // When the result is taller than src a box could be empty; one row is then taken, which
        // repeats source rows and keeps n above 0.
        const int sy1 = std::max(sy0 + 1, int(int64_t(y + 1) * src.height / height));
        for (int x = 0; x < width; ++x) {
            const int sx0 = int(int64_t(x) * src.width / width);
            const int sx1 = std::max(sx0 + 1, int(int64_t(x + 1) * src.width / width));
            uint32_t sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += src.at(sx, sy)[c];
            const uint32_t n = uint32_t((sy1 - sy0) * (sx1 - sx0));
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return out;
}

}  // namespace kbcli
