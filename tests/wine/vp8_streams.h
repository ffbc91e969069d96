// The conformance streams as files, for decoders that cannot run libvpx
// beside them (the 32-bit DLL under Wine): each stream with the hash of the
// XRGB8888 picture libvpx shows after each packet (libvpx's I420 picture in
// the BT.601 studio-range conversion of vp8/bt601_reference.h).
//
//   "KBV8", u32 width, u32 height, u32 packets, then for each packet:
//   u32 bytes, u32 shown (libvpx showed a picture for it), u64 picture
//   hash (0 when not shown), the packet's bytes. All little-endian.
//
// A directory of them holds list.txt, one stream name a line (NAME.kbv8).
#ifndef KINOBEX_TESTS_WINE_VP8_STREAMS_H
#define KINOBEX_TESTS_WINE_VP8_STREAMS_H

#include <cstddef>
#include <cstdint>

namespace kbtest {

constexpr char kVp8StreamMagic[4] = {'K', 'B', 'V', '8'};

// FNV-1a over the bytes of `rows` rows of `row_bytes` each, `pitch` apart.
inline uint64_t picture_hash(const uint8_t* p, size_t row_bytes, size_t rows, size_t pitch) {
    uint64_t h = 1469598103934665603ull;
    for (size_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < row_bytes; ++i) h = (h ^ p[r * pitch + i]) * 1099511628211ull;
    return h;
}

}  // namespace kbtest

#endif
