// Fuzz target: the stand-in decoder libraries on arbitrary coded frames, KV
// operations and VP8 frames alike. Every frame record, the work buffer (and
// so the VP8 decoder in it), the surface and the alpha map are heap blocks of
// exactly their size, so a read or write past any of them is caught.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_layout.h"
#include "kinobex.h"
#include "kinobex_decoder.h"

namespace {

using namespace kbfuzz;

constexpr size_t kTableEntries[3] = {16384, 76800, 262144};  // as a video channel has them

struct Block {
    explicit Block(size_t n) : size(n), bytes(new uint8_t[n]) { std::memset(bytes.get(), 0x5A, n); }
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

void* g_tables[3];

// A frame record as the stream buffer holds it: flags, frame_size, data.
std::unique_ptr<Block> frame_record(const uint8_t* data, size_t n) {
    auto r = std::make_unique<Block>(8 + n);
    const uint32_t words[2] = {0x4u, uint32_t(8 + n)};
    std::memcpy(r->bytes.get(), words, 8);
    if (n) std::memcpy(r->bytes.get() + 8, data, n);
    return r;
}

// The same for one VP8 frame in a 'P' record of the picture's size, so the
// fuzzer spends its time inside the VP8 decoder rather than on the header.
std::unique_ptr<Block> vp8_record(const uint8_t* data, size_t n, int32_t width, int32_t height) {
    std::vector<uint8_t> coded = {'K', 'V', 'P', 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                                  uint8_t(height >> 8)};
    for (uint32_t v : {uint32_t(4 + n), uint32_t(n)})
        for (int i = 0; i < 4; ++i) coded.push_back(uint8_t(v >> (8 * i)));
    coded.insert(coded.end(), data, data + n);
    return frame_record(coded.data(), coded.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int t = 0; t < 3; ++t) g_tables[t] = std::calloc(kTableEntries[t], 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kDecoderConfigBytes) return -1;
    const uint8_t* cfg = data;
    const int32_t width = cfg[kDecWidth] % 65;
    const int32_t height = cfg[kDecHeight] % 65;
    const uint8_t mode = cfg[kDecMode];
    const bool extended = mode & 1;
    const uint16_t format = (mode >> 1) & 3;
    void* const* tables = (mode & 8) ? nullptr : g_tables;

    // The channel record only carries the pixel format for the decoder.
    VideoChannel channel{};
    channel.format_word = format;
    channel.extended = extended;
    const size_t work_bytes = size_t(extended ? EC_BufferRequired(width, height, 0, 0) : SC_BufferRequired(width, height, 0, 0));
    Block work(work_bytes);
    std::memset(work.bytes.get(), 0, work.size);
    if (!(mode & 0x20)) {
        auto start = extended ? EC_Start : SC_Start;
        start(width, height, 0, 0, 0, 0, 0, 0, 0, work.bytes.get(), 0, 0, 0, &channel, 0, 0, 0);
    }

    // The surface: exact, short or padded rows; all, none or half the rows.
    const uint8_t sc = cfg[kDecSurface];
    const intptr_t bpp = format == 1 ? 2 : 4;
    const intptr_t row = intptr_t(width) * bpp;
    const intptr_t pitches[4] = {row, row / 2, row + 3, -row};
    const intptr_t pitch = pitches[sc & 3];
    const intptr_t rows_arg[4] = {height, 0, height / 2, -1};
    const intptr_t rows = rows_arg[(sc >> 2) & 3];
    const intptr_t filled = rows == 0 ? height : rows < 0 ? 0 : rows;
    Block surface(pitch > 0 ? size_t(pitch * filled) : 0);
    const intptr_t surface_word = (sc & 0x10) ? 0 : reinterpret_cast<intptr_t>(surface.bytes.get());

    // An alpha map, applied through the extended library.
    std::unique_ptr<Block> map;
    if (extended && (mode & 0x10)) {
        int32_t mw = 0, mh = 0;
        const size_t bytes = size_t(EC_AlphaMapRequired(cfg[kDecMapWidth] % 40, cfg[kDecMapHeight] % 40, &mw, &mh));
        map = std::make_unique<Block>(bytes);
        for (size_t i = 0; i + 4 <= bytes; i += 4) map->bytes[i + 3] = uint8_t(i * 37);
        EC_AlphaMapApply(work.bytes.get(), map->bytes.get(), 0, int8_t(cfg[kDecMapX]), int8_t(cfg[kDecMapY]), mw, mh, 0);
    }
    void* map_word = map ? map->bytes.get() : nullptr;

    // Frames: a u16 length, then that many bytes (or what is left).
    size_t at = kDecoderConfigBytes;
    for (size_t f = 0; f < kDecoderMaxFrames && at + 2 <= size; ++f) {
        size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (n > size - at) n = size - at;
        auto record = (mode & kDecModeWrapVp8) ? vp8_record(data + at, n, width, height) : frame_record(data + at, n);
        at += n;
        const uint8_t* coded = record->bytes.get() + 8;
        if (extended)
            EC_Frame(coded, surface_word, tables, work.bytes.get(), map_word, pitch, rows, 0);
        else
            SC_Frame(coded, surface_word, tables, work.bytes.get(), map_word, pitch, rows, 0);
    }
    if (map) EC_AlphaMapRemove(work.bytes.get(), map->bytes.get(), 0);
    return 0;
}
