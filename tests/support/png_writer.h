// Writes test pictures as PNG files one can look at, through libpng.
#ifndef KINOBEX_TESTS_SUPPORT_PNG_WRITER_H
#define KINOBEX_TESTS_SUPPORT_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbtest {

// Writes a width x height RGB24 picture (rows without padding) to path;
// false if the file cannot be written.
bool write_png_rgb(const std::string& path, const uint8_t* rgb, int width, int height);

// Reads an 8-bit RGB PNG file back into rows without padding; empty when the
// file is not one.
std::vector<uint8_t> read_png_rgb(const std::string& path, int* width, int* height);

}  // namespace kbtest

#endif
