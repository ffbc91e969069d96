// Writes the conformance streams (vp8/vp8_corpus_cases.h) with libvpx's
// pictures as files (vp8_streams.h), for the 32-bit DLL to decode under
// Wine: scripts/wine_step.sh runs it before the Wine tests.
//
//   kinobex_vp8_stream_writer DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

#include "vp8/bt601_reference.h"
#include "vp8/vp8_corpus_cases.h"
#include "vp8/vpx_corpus.h"
#include "wine/vp8_streams.h"

namespace {

// Low byte first on any host, the order get32 in the test reads: 320 is written as 40 01 00 00.
void put32(std::FILE* f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

// libvpx's picture as the decoder library must show it in XRGB8888.
uint64_t xrgb_hash(const kbtest::I420Frame& f) {
    // The cast comes first so that the whole product is worked out in size_t, not int.
    std::vector<uint8_t> xrgb(static_cast<size_t>(f.width) * f.height * 4);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            // Luma rows are f.width apart with no padding. The chroma calls take the picture
            // position x, y along with the plane's own width, so x and y aren't halved here.
            const kbtest::Rgb rgb = kbtest::reference_rgb16(
                f.y[static_cast<size_t>(y) * f.width + x],
                kbtest::reference_chroma16(f.u.data(), f.chroma_width(), f.width, f.height, x, y),
                kbtest::reference_chroma16(f.v.data(), f.chroma_width(), f.width, f.height, x, y));
            uint8_t* p = &xrgb[(static_cast<size_t>(y) * f.width + x) * 4];
            // XRGB8888 is a little-endian word, so blue comes first in memory. The unused byte is
            // hashed as 0, which binds the decoder to write 0 there as well.
            p[0] = uint8_t(rgb.b), p[1] = uint8_t(rgb.g), p[2] = uint8_t(rgb.r), p[3] = 0;
        }
    const size_t row = static_cast<size_t>(f.width) * 4;
    return kbtest::picture_hash(xrgb.data(), row, static_cast<size_t>(f.height), row);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The list is opened before any stream is made, so an unusable directory is found before the
    // encoding starts.
    std::FILE* list = std::fopen((dir + "/list.txt").c_str(), "w");
    if (!list) {
        std::fprintf(stderr, "cannot write %s/list.txt\n", dir.c_str());
        return 1;
    }
    int streams = 0;
    for (const kbtest::CorpusCase& c : kbtest::conformance_cases()) {
        const std::vector<kbtest::VpxPacket> packets = kbtest::vpx_encode(c.settings);
        const std::vector<kbtest::VpxShown> shown = kbtest::vpx_decode_all(packets);
        const std::string name = std::string(c.name) + ".kbv8";
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
            return 1;
        }
        std::fwrite(kbtest::kVp8StreamMagic, 1, 4, f);
        put32(f, uint32_t(c.settings.width));
        put32(f, uint32_t(c.settings.height));
        put32(f, uint32_t(packets.size()));
        // An index into shown, which has entries only for packets that gave a picture. The walk
        // needs them in rising packet order: with pictures for packets 0 and 2, packet 0 matches
        // and moves next to 1, packet 1 doesn't match, and packet 2 does.
        size_t next = 0;
        for (size_t k = 0; k < packets.size(); ++k) {
            const bool is_shown = next < shown.size() && shown[next].packet == k;
            // The frame must be hashed before next moves on to the following picture.
            const uint64_t hash = is_shown ? xrgb_hash(shown[next].frame) : 0;
            next += is_shown;
            put32(f, uint32_t(packets[k].data.size()));
            put32(f, is_shown);
            put32(f, uint32_t(hash));
            put32(f, uint32_t(hash >> 32));
            std::fwrite(packets[k].data.data(), 1, packets[k].data.size(), f);
        }
        // Closing flushes what is still buffered. The name goes on the list only after a close
        // without error, so a stream that failed here isn't listed.
        if (std::fclose(f) != 0) return 1;
        std::fprintf(list, "%s\n", name.c_str());
        ++streams;
    }
    std::fclose(list);
    std::printf("%d streams in %s\n", streams, dir.c_str());
    return 0;
}
