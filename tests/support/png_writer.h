// A tiny PNG writer for tests: 8-bit RGB, stored (uncompressed) deflate.
#ifndef KINOBEX_TESTS_SUPPORT_PNG_WRITER_H
#define KINOBEX_TESTS_SUPPORT_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kbtest {

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t adler32(const uint8_t* data, size_t size);

// The PNG file bytes of a width x height RGB24 picture (rows without padding).
std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, int width, int height);
// Writes it to path; false if the file cannot be written.
bool write_png_rgb(const std::string& path, const uint8_t* rgb, int width, int height);

}  // namespace kbtest

#endif
