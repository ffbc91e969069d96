// Writes the fuzz targets' seed corpus: small valid movies made by the movie
// writer with coded frames from the frame encoder, and the config and call
// scripts that play them (see fuzz_layout.h). Built with libvpx, it also
// writes VP8 seeds for the decoder target: key and inter frames, hidden
// frames, several token partitions, segmentation, the simple loop filter.
//
//   kinobex_fuzz_corpus <fuzz folder>    (writes <fuzz folder>/corpus/<target>/)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_layout.h"
#include "movie/key_note.h"
#include "tools/authoring/adpcm_encoder.h"
#include "tools/authoring/frame_encoder.h"
#ifdef KINOBEX_HAVE_VPX
#include "vp8/vpx_corpus.h"
#endif
#include "tools/authoring/movie_writer.h"

namespace {

using namespace kbfuzz;

constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 12;

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = uint8_t(seed >> 24);
    }
    return out;
}

// A moving block over a gradient: gives intra frames and small deltas.
std::vector<uint8_t> picture(int32_t w, int32_t h, int t) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            const bool block = x >= t % w && x < t % w + 4 && y >= 2 && y < 6;
            p[0] = block ? 250 : uint8_t(x * 255 / w);
            p[1] = block ? 20 : uint8_t(y * 255 / h);
            p[2] = block ? uint8_t(t * 40) : 90;
        }
    return rgb;
}

struct MovieSeed {
    const char* name;
    int chunks;
    int frames;        // frames per chunk in the header
    int short_chunk;   // this chunk (if >= 0) holds one frame fewer
    int sound_bytes;
    int channels;
    const char* line_end;
    int32_t width, height;
    int key_every = 0;  // > 0: an intra frame every this many frames, marked, each chunk holding one noted
};

// The key note make writes into chunk k: its first key frame and the ADPCM
// states a play from zero states has at the start of its sound.
// The ranges run from the start of chunk `previous`'s sound.
std::vector<uint8_t> key_note(const std::vector<kbw::Chunk>& chunks, size_t k, int first_key, int channels,
                              size_t previous) {
    kbw::AdpcmCodecState st[2];
    KeyNoteRange range[2] = {{0, 0}, {0, 0}};
    for (size_t j = 0; j < k; ++j)
        for (uint8_t byte : chunks[j].sound)
            for (int half = 0; half < 2; ++half) {
                const int c = channels > 1 ? half : 0;
                const int16_t p = adpcm_model_decode(st[c], half == 0 ? byte >> 4 : byte & 15);
                range[c] = j < previous ? KeyNoteRange{p, p}
                                        : KeyNoteRange{std::min(range[c].lowest, p), std::max(range[c].highest, p)};
            }
    KeyNote note{};
    note.first_key = uint16_t(first_key);
    note.sound = channels > 1 ? kNoteStereo : kNoteMono;
    note.since_previous = uint32_t(k - previous);
    for (int c = 0; c < (channels > 1 ? 2 : 1); ++c) {
        note.states[c] = KeyNoteState{st[c].predictor, st[c].index};
        note.ranges[c] = range[c];
    }
    std::vector<uint8_t> out(static_cast<size_t>(kKeyNoteBytes));
    key_note_write(note, out.data());
    return out;
}

std::vector<uint8_t> movie(const MovieSeed& m, kbw::MovieLayout* layout) {
    kbw::MovieSpec spec;
    spec.name = m.name;
    spec.x_size = m.width;
    spec.y_size = m.height;
    spec.frames_per_chunk = m.frames;
    spec.sound_channels = m.channels;
    spec.line_end = m.line_end;
    kbw::FrameEncoder enc(m.width, m.height);
    std::vector<kbw::Chunk> chunks(size_t(m.chunks));
    int t = 0;
    std::vector<int> first_keys(size_t(m.chunks), -1);
    for (int c = 0; c < m.chunks; ++c) {
        const int frames = c == m.short_chunk ? m.frames - 1 : m.frames;
        for (int f = 0; f < frames; ++f, ++t) {
            kbw::FrameRecord r;
            const auto rgb = picture(m.width, m.height, t);
            const bool key = t == 0 || (m.key_every > 0 && t % m.key_every == 0);
            r.data = enc.encode_rgb(rgb.data(), key ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta);
            if (key && m.key_every > 0) {
                r.flags |= kKeyFrameFlag;
                if (first_keys[size_t(c)] < 0) first_keys[size_t(c)] = f;
            }
            chunks[size_t(c)].frames.push_back(r);
        }
        chunks[size_t(c)].sound = noise(size_t(m.sound_bytes), 77u + unsigned(c));
    }
    if (m.key_every > 0) spec.lines_16_21[4] = kKeyMarksWord;
    size_t previous = 0;
    for (size_t c = 0; c < chunks.size(); ++c)
        if (first_keys[c] >= 0) {
            chunks[c].trailer = key_note(chunks, c, first_keys[c], m.channels, previous);
            previous = c;
        }
    return kbw::build_movie(spec, chunks, layout);
}

const MovieSeed kMovies[] = {
    {"plain", 3, 2, -1, 200, 1, "\n", kWidth, kHeight},
    {"stereo crlf", 2, 3, 1, 120, 2, "\r\n", kWidth, kHeight},
    {"sound only", 3, 0, -1, 300, 1, "\n", 0, 0},
    {"long", 8, 2, 3, 4000, 1, "\n", 24, 20},
    {"keys", 8, 3, -1, 3000, 2, "\n", 24, 20, 4},  // key frames inside chunks, stereo
};

std::vector<uint8_t> ops_cycle(std::initializer_list<uint8_t> ops) {
    std::vector<uint8_t> out;
    while (out.size() < kPlayOpBytes)
        for (uint8_t op : ops)
            if (out.size() < kPlayOpBytes) out.push_back(op);
    return out;
}

struct PlaySeed {
    const char* name;
    size_t movie;
    uint8_t cfg[kPlayConfigBytes];
    std::vector<uint8_t> ops;
};

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!kbw::write_file(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The config block of a decoder seed: the picture's sides, the mode and
// surface bytes, and the alpha map's sides and place.
struct DecoderConfig {
    int32_t width, height;
    uint8_t mode, surface;
    uint8_t map_width, map_height;
    int8_t map_x, map_y;
};

std::vector<uint8_t> decoder_config(const DecoderConfig& d) {
    std::vector<uint8_t> out(kDecoderConfigBytes);
    out[kDecWidth] = uint8_t(d.width);
    out[kDecHeight] = uint8_t(d.height);
    out[kDecMode] = d.mode;
    out[kDecSurface] = d.surface;
    out[kDecMapWidth] = d.map_width;
    out[kDecMapHeight] = d.map_height;
    out[kDecMapX] = uint8_t(d.map_x);
    out[kDecMapY] = uint8_t(d.map_y);
    return out;
}

// A record of a decoder seed: its data behind its 16-bit length.
void append_record(std::vector<uint8_t>& out, const std::vector<uint8_t>& record) {
    uint8_t len[2];
    put_u16(len, uint32_t(record.size()));
    out.insert(out.end(), len, len + 2);
    out.insert(out.end(), record.begin(), record.end());
}

std::vector<uint8_t> decoder_seed(uint8_t mode, uint8_t surface, int frames) {
    std::vector<uint8_t> out = decoder_config({kWidth, kHeight, mode, surface, 6, 5, -2, 3});
    kbw::FrameEncoder enc(kWidth, kHeight);
    for (int t = 0; t < frames; ++t) {
        const auto rgb = picture(kWidth, kHeight, t * 3);
        append_record(out, enc.encode_rgb(rgb.data(), t == 0 ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta));
    }
    return out;
}

#ifdef KINOBEX_HAVE_VPX
constexpr int32_t kVp8Width = 40;
constexpr int32_t kVp8Height = 24;

// A 'P' record's coded data: the header, then each VP8 frame behind its length.
std::vector<uint8_t> vp8_frames(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out = {'K', 'V', 'P', 0, uint8_t(kVp8Width), 0, uint8_t(kVp8Height), 0, 0, 0, 0, 0};
    for (const auto& f : frames) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(f.size() >> (8 * i)));
        out.insert(out.end(), f.begin(), f.end());
    }
    const size_t payload = out.size() - 12;
    for (int i = 0; i < 4; ++i) out[8 + i] = uint8_t(payload >> (8 * i));
    return out;
}

// A decoder seed of the given records (or, with kDecModeWrapVp8 in `mode`,
// bare VP8 frames the target wraps itself).
std::vector<uint8_t> vp8_seed(uint8_t mode, uint8_t surface, const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out = decoder_config({kVp8Width, kVp8Height, mode, surface, 7, 6, -3, 20});
    for (size_t r = 0; r < records.size() && r < kDecoderMaxFrames; ++r) append_record(out, records[r]);
    return out;
}

std::vector<std::vector<uint8_t>> vp8_packets(kbtest::VpxSettings s) {
    s.width = kVp8Width;
    s.height = kVp8Height;
    std::vector<std::vector<uint8_t>> out;
    for (auto& p : kbtest::vpx_encode(s)) out.push_back(std::move(p.data));
    return out;
}

// A movie of 'P' records, two a chunk, with mono sound: for the play target.
std::vector<uint8_t> vp8_movie() {
    kbtest::VpxSettings s;
    s.frames = 6;
    kbw::MovieSpec spec;
    spec.name = "vp8";
    spec.x_size = kVp8Width;
    spec.y_size = kVp8Height;
    spec.frames_per_chunk = 2;
    std::vector<kbw::Chunk> chunks(3);
    const auto frames = vp8_packets(s);
    for (size_t f = 0; f < frames.size(); ++f) {
        kbw::FrameRecord r;
        r.data = vp8_frames({frames[f]});
        chunks[f / 2].frames.push_back(r);
    }
    for (size_t c = 0; c < chunks.size(); ++c) chunks[c].sound = noise(150, 91u + unsigned(c));
    return kbw::build_movie(spec, chunks, nullptr);
}

bool write_vp8_seeds(const std::string& dir) {
    kbtest::VpxSettings plain;
    plain.frames = 5;
    const auto frames = vp8_packets(plain);
    // A hidden frame: the same inter frame with show_frame (bit 4 of the
    // frame tag) cleared, so it only updates the references.
    std::vector<uint8_t> hidden = frames[1];
    hidden[0] &= uint8_t(~0x10);

    std::vector<std::vector<uint8_t>> one_each;
    for (const auto& f : frames) one_each.push_back(vp8_frames({f}));
    const std::vector<std::vector<uint8_t>> grouped = {vp8_frames({frames[0]}), vp8_frames({hidden}),
                                                       vp8_frames({hidden, frames[2]}), vp8_frames({frames[3], frames[4]})};
    kbtest::VpxSettings partitions = plain;
    partitions.token_partitions = 8;
    kbtest::VpxSettings segments = plain;
    segments.frames = 8;
    segments.realtime = true;  // with error resilience, cyclic refresh codes segment maps
    segments.error_resilient = true;
    segments.cpu_used = 8;
    kbtest::VpxSettings simple = plain;
    simple.profile = 3;  // simple loop filter, full-pixel motion

    bool ok = write(dir + "/vp8-key-inter", vp8_seed(0, 0, one_each));
    ok = write(dir + "/vp8-hidden-overlay", vp8_seed(1 | 0x10 | (1 << 1), 0, grouped)) && ok;
    ok = write(dir + "/vp8-partitions", vp8_seed(kDecModeWrapVp8 | (2 << 1), 2 | (2 << 2), vp8_packets(partitions))) && ok;
    ok = write(dir + "/vp8-segmentation", vp8_seed(kDecModeWrapVp8 | 1, 0, vp8_packets(segments))) && ok;
    ok = write(dir + "/vp8-simple-filter", vp8_seed(kDecModeWrapVp8 | (1 << 1), 1, vp8_packets(simple))) && ok;
    return ok;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
        return 2;
    }
    const std::string root = std::string(argv[1]) + "/corpus";
    for (const char* d : {"", "/header", "/play", "/decoder"}) ::mkdir((root + d).c_str(), 0755);

    std::vector<std::vector<uint8_t>> movies;
    kbw::MovieLayout long_layout;
    kbw::MovieLayout keys_layout;
    for (const MovieSeed& m : kMovies) movies.push_back(movie(m, m.key_every ? &keys_layout : &long_layout));
    bool ok = true;
    // The long movies are there for compactions only; the header seeds stay small.
    for (size_t i = 0; i + 2 < movies.size(); ++i)
        ok = write(root + "/header/movie" + std::to_string(i) + ".kbx", movies[i]) && ok;

    const uint8_t one = play_op(kOpStreamOne, 0), next = play_op(kOpDecodeMode, 0);
    PlaySeed seeds[] = {
        // Whole movie in the buffer, both channels, mono ADPCM, plain host.
        {"whole", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ops_cycle({one, next})},
        // Stereo, extended decoder with an overlay, rewinds.
        {"overlay", 1, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0x23, 0},
         ops_cycle({one, next, one, play_op(kOpOverlay, 0), one, next, play_op(kOpReset, 0), one})},
        // Sound only, raw, calls with 0 and 2 frames and odd decode modes.
        {"sound", 2, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
         ops_cycle({play_op(kOpStream, 0), next, play_op(kOpStream, 1), play_op(kOpDecodeMode, 4), next})},
        // A buffer just above the safe size: reads while playing and
        // compactions on the long movie, which spans several blocks.
        {"compact", 3, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         ops_cycle({one, next, one, play_op(kOpQuery, 0)})},
        // The same with stereo sound, the extended decoder and rewinds after compactions.
        {"compact-rewind", 3, {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0x22, 0},
         ops_cycle({one, next, one, next, one, play_op(kOpReset, 0), one, next})},
        // compact-rewind again from memory, through a reader, and through one that
        // places a few bytes a call, fails every 5th read and comes back empty every 3rd.
        {"memory-compact-rewind", 3, {2, 0, 0, 1 << 2, 1, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0x22, 0},
         ops_cycle({one, next, one, next, one, play_op(kOpReset, 0), one, next})},
        {"reader-compact-rewind", 3, {2, 0, 0, 2 << 2, 1, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0x22, 0},
         ops_cycle({one, next, one, next, one, play_op(kOpReset, 0), one, next})},
        {"failing-reader-compact-rewind", 3, {2, 0, 0, 3 << 2 | 0xF0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0x22, 0},
         ops_cycle({one, next, one, next, one, play_op(kOpReset, 0), one, next})},
        // Seeks through a movie that marks its key frames, at its smallest
        // safe buffer and whole: forward, back, a chunk on, to the end.
        {"keys-seek", 4, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},
         ops_cycle({one, next, play_op(kOpQuery, 16), one, play_op(kOpQuery, 20), next, one, play_op(kOpQuery, 26),
                    one, play_op(kOpReset, 0), play_op(kOpQuery, 18)})},
        {"keys-seek-whole", 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},
         ops_cycle({one, play_op(kOpQuery, 16), next, one, play_op(kOpQuery, 22), one, play_op(kOpQuery, 18)})},
        // Video only, pixel format changes, restarts and a fresh channel.
        {"video", 0, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         ops_cycle({one, play_op(kOpVideo, 1 | 4), one, play_op(kOpInitStreaming, 0), one, one,
                    play_op(kOpVideo, 3), one})},
    };
    // Half size 800 and steps of 50 input bytes for every seed.
    for (PlaySeed& s : seeds) {
        put_u16(s.cfg + kCfgHalfSize, 800);
        put_u16(s.cfg + kCfgStepBytes, 50);
        // Mode 2 is 8193 + the argument: make it the long movie's smallest safe buffer.
        const kbw::MovieLayout& layout = s.movie == 4 ? keys_layout : long_layout;
        if (s.cfg[kCfgBufferMode] == 2) put_u16(s.cfg + kCfgBufferArg, uint32_t(kbw::min_safe_buffer_size(layout) - 8193));
        std::vector<uint8_t> bytes(s.cfg, s.cfg + kPlayConfigBytes);
        bytes.insert(bytes.end(), s.ops.begin(), s.ops.end());
        bytes.insert(bytes.end(), movies[s.movie].begin(), movies[s.movie].end());
        ok = write(root + "/play/" + s.name, bytes) && ok;
    }

    ok = write(root + "/decoder/standard", decoder_seed(0, 0, 3)) && ok;
    ok = write(root + "/decoder/extended-map", decoder_seed(1 | 0x10 | (2 << 1), 1, 3)) && ok;
    ok = write(root + "/decoder/rgb565-short-rows", decoder_seed(1 << 1, 2 | (2 << 2), 2)) && ok;
#ifdef KINOBEX_HAVE_VPX
    ok = write_vp8_seeds(root + "/decoder") && ok;
    {
        // Both channels, the extended decoder with an overlay, a rewind.
        PlaySeed vp8{"vp8", 0, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x33, 0},
                     ops_cycle({one, next, one, play_op(kOpOverlay, 0), one, next, play_op(kOpReset, 0), one})};
        put_u16(vp8.cfg + kCfgHalfSize, 800);
        put_u16(vp8.cfg + kCfgStepBytes, 50);
        std::vector<uint8_t> bytes(vp8.cfg, vp8.cfg + kPlayConfigBytes);
        bytes.insert(bytes.end(), vp8.ops.begin(), vp8.ops.end());
        const std::vector<uint8_t> m = vp8_movie();
        bytes.insert(bytes.end(), m.begin(), m.end());
        ok = write(root + "/play/vp8", bytes) && ok;
    }
#else
    std::fprintf(stderr, "built without libvpx: no VP8 seeds written\n");
#endif
    return ok ? 0 : 1;
}
