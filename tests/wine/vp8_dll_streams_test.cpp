// The conformance streams (written by vp8_stream_writer beside the Wine
// build) decoded by libkinobex_sc.dll onto an XRGB8888 surface: every
// picture must be libvpx's, and a packet libvpx shows nothing for must
// leave the surface alone. ctest runs this at the processor level
// KINOBEX_CPU_LEVEL names (the SSE2 level under Wine), so the DLL's SSE2
// kernels are what decodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "support/video_fixture.h"
#include "wine/vp8_streams.h"

namespace {

// The hash means something only when shown is true; the writer stores 0 for a packet without a
// picture.
struct Packet {
    std::vector<uint8_t> data;
    bool shown = false;
    uint64_t hash = 0;
};

struct Stream {
    uint32_t width = 0, height = 0;
    std::vector<Packet> packets;
};

// Failure is sticky: once ok is false no more is read and the result is 0, so a caller can take
// several fields in a row and test ok once. The bytes are joined low byte first whatever the
// host's order: 40 01 00 00 gives 320.
uint32_t get32(std::FILE* f, bool& ok) {
    uint8_t b[4] = {};
    ok = ok && std::fread(b, 1, 4, f) == 4;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

bool read_stream(const std::string& path, Stream& s) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[4] = {};
    bool ok = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, kbtest::kVp8StreamMagic, 4) == 0;
    s.width = get32(f, ok);
    s.height = get32(f, ok);
    const uint32_t n = get32(f, ok);
    for (uint32_t k = 0; ok && k < n; ++k) {
        Packet p;
        // A failed size read returns 0, so the buffer then stays empty.
        p.data.resize(get32(f, ok));
        p.shown = get32(f, ok) != 0;
        // The two declarators are evaluated left to right, so the low half is read first, as the
        // writer stores it.
        const uint32_t lo = get32(f, ok), hi = get32(f, ok);
        p.hash = uint64_t{hi} << 32 | lo;
        // An empty packet is valid and skips fread, as data() of an empty vector may be null.
        ok = ok && (p.data.empty() || std::fread(p.data.data(), 1, p.data.size(), f) == p.data.size());
        s.packets.push_back(std::move(p));
    }
    std::fclose(f);
    return ok;
}

std::vector<std::string> stream_names(const std::string& dir) {
    std::vector<std::string> names;
    std::FILE* f = std::fopen((dir + "/list.txt").c_str(), "r");
    if (!f) return names;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    std::fclose(f);
    return names;
}

TEST(Vp8DllStreams, EveryPictureIsLibvpxs) {
    const char* dir = std::getenv("KINOBEX_VP8_STREAMS");
    // An unset or empty variable skips the test, but a directory whose list gives no names fails
    // it.
    if (!dir || !*dir) GTEST_SKIP() << "KINOBEX_VP8_STREAMS names no directory of streams";
    const std::vector<std::string> names = stream_names(dir);
    ASSERT_FALSE(names.empty()) << "no streams listed in " << dir << "/list.txt";
    const char* level = std::getenv("KINOBEX_CPU_LEVEL");
    int pictures = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Stream s;
        ASSERT_TRUE(read_stream(std::string(dir) + "/" + name, s));
        // Each stream gets its own channel, so no decoder state from the stream before can reach
        // its first packet.
        kbtest::Channel channel(int32_t(s.width), int32_t(s.height), false, kbcodec::kFormatXrgb8888);
        ASSERT_TRUE(channel.ok());
        // Without KINOBEX_CPU_LEVEL the streams are still decoded and compared; just the check of
        // the processor level is left out.
        if (level) {
            const auto* state = static_cast<const kbcodec::DecoderState*>(channel.channel()->work_buffer);
            ASSERT_EQ(state->cpu_level, std::atoi(level)) << "the DLL chose another processor level";
        }
        const intptr_t pitch = intptr_t(s.width) * 4;
        for (size_t k = 0; k < s.packets.size(); ++k) {
            const Packet& p = s.packets[k];
            // A new surface for each packet makes the untouched check speak for this packet alone,
            // and a picture's hash can't be met by pixels left from an earlier one.
            kbtest::Surface surface(pitch, s.height);
            channel.decode(kbtest::FrameRecord(kbtest::vp8_record(int32_t(s.width), int32_t(s.height), {&p.data})),
                           surface);
            // The packet has been decoded all the same: a VP8 frame that isn't shown can still
            // update references that later frames predict from.
            if (!p.shown) {
                EXPECT_TRUE(surface.all_untouched()) << "packet " << k << " shows nothing";
                continue;
            }
            // Row length and pitch are equal here, so the fourth byte of each pixel is hashed too
            // and must be the 0 the writer put there. A mismatch ends the test at once.
            ASSERT_EQ(kbtest::picture_hash(surface.data(), pitch, s.height, pitch), p.hash) << "packet " << k;
            ++pictures;
        }
    }
    std::printf("%d pictures of %zu streams as libvpx showed them\n", pictures, names.size());
}

}  // namespace
