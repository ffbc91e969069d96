/*
 * Both functions go through libpng's simplified API, where one png_image carries size and format
 * between the calls.
 */
#include "support/png_writer.h"

#include <png.h>

namespace kbtest {

bool write_png_rgb(const std::string& path, const uint8_t* rgb, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    // The stride counts components, three per pixel: a picture 10 wide has rows of 30.
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb, width * 3, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::vector<uint8_t> read_png_rgb(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set after the header is read and before PNG_IMAGE_SIZE, which computes the buffer size from
    // it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    *width = int(image.width);
    *height = int(image.height);
    return rgb;
}

}  // namespace kbtest
