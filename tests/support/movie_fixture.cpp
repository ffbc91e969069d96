/*
 * Builds chunks, key notes and files for movie tests. simple_chunks numbers the frames through the
 * whole movie and fills frames and sound from pattern_bytes; mark_key_frames then flags frames in
 * those chunks and hangs a note from key_note_bytes on them. A note depends on the sound of the
 * chunks before its own, so the sound has to be final before the marks are made.
 */
#include "support/movie_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "movie/key_note.h"
#include "support/adpcm_reference.h"
#ifdef _WIN32
#include <direct.h>
#include <process.h>
#define kb_mkdir(path) ::_mkdir(path)
#define kb_getpid ::_getpid
#else
#include <unistd.h>
#define kb_mkdir(path) ::mkdir(path, 0755)
#define kb_getpid ::getpid
#endif

namespace kbtest {

// Each test process gets a folder of its own: ctest runs tests side by side.
// The library opens names of at most 79 characters, so a build folder deep
// enough to make the name longer gives way to a short folder in /tmp.
std::string temp_path(const std::string& name) {
    constexpr size_t kLongestName = 79;
    const std::string process = "/p" + std::to_string(kb_getpid());
    std::string dir = KINOBEX_TEST_TMP;
    // The extra 1 is the slash before the name: a 60-character folder, "/p12345" and a
    // 12-character name make 80, one too many.
    if (dir.size() + process.size() + 1 + name.size() > kLongestName) dir = "/tmp/kinobex-tests";
    // mkdir makes one level at a time, so the parent comes first. The results are ignored because
    // the folder usually exists already.
    kb_mkdir(dir.c_str());
    dir += process;
    kb_mkdir(dir.c_str());
    return dir + "/" + name;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    return kbw::write_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) { return kbw::write_file(path, bytes); }

// The same seed gives the same bytes on every platform, as unsigned arithmetic wraps. Each byte is
// the top one of the state, because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> pattern_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = uint8_t(x >> 24);
    }
    return out;
}

std::vector<kbw::Chunk> simple_chunks(const SimpleMovie& m) {
    std::vector<kbw::Chunk> chunks(size_t(m.chunks));
    uint32_t tag = 0;
    for (int c = 0; c < m.chunks; ++c) {
        // With short_every 3 the short chunks are 2, 5, 8; with silent_every 3 the silent ones are
        // 0, 3, 6.
        bool is_short = m.short_every > 0 && c % m.short_every == m.short_every - 1;
        for (int f = 0; f < (is_short ? m.short_frames : m.frames); ++f, ++tag) {
            kbw::FrameRecord r;
            // With frame_bytes 100 and frame_vary 9, frame 1 gets 37 % 10 = 7 more bytes, 107 in
            // all. Four is the least, since the frame's number overwrites the first four bytes,
            // low byte first, for frame_tag to read.
            size_t size = size_t(m.frame_bytes) + (m.frame_vary ? (tag * 37u) % unsigned(m.frame_vary + 1) : 0);
            if (size < 4) size = 4;
            r.data = pattern_bytes(size, tag + 1);
            for (int i = 0; i < 4; ++i) r.data[size_t(i)] = uint8_t(tag >> (8 * i));
            chunks[size_t(c)].frames.push_back(r);
        }
        bool silent = m.silent_every > 0 && c % m.silent_every == 0;
        chunks[size_t(c)].sound = pattern_bytes(silent ? 0 : size_t(m.sound_bytes), 1000u + unsigned(c));
    }
    return chunks;
}

uint32_t frame_tag(const uint8_t* d) {
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

// ADPCM state carries over from chunk to chunk, so the sound of chunks 0 to k - 1 is decoded in
// full. Needs previous <= k, or the unsigned distance wraps.
std::vector<uint8_t> key_note_bytes(const std::vector<kbw::Chunk>& chunks, int k, int first_key, int decoder,
                                    int previous) {
    // The states through an independent decoder, not the library's; the
    // ranges from the start of the previous noted chunk's sound.
    AdpcmReference st[2];
    KeyNoteRange range[2] = {{0, 0}, {0, 0}};
    for (int j = 0; j < k && decoder != kNoteNoStates; ++j)
        for (uint8_t byte : chunks[size_t(j)].sound)
            for (int half = 0; half < 2; ++half) {
                const int c = decoder == kNoteStereo ? half : 0;
                const int16_t p = st[c].code(half == 0 ? byte >> 4 : byte & 15);
                // Before the previous noted chunk the range is just the latest sample, so it
                // enters that chunk holding the predictor there. If that is 120 and the next
                // samples are 130 and 200, the range is 120 to 200.
                if (j < previous) {
                    range[c] = KeyNoteRange{p, p};
                } else {
                    range[c].lowest = std::min(range[c].lowest, p);
                    range[c].highest = std::max(range[c].highest, p);
                }
            }
    KeyNote note{};
    note.first_key = uint16_t(first_key);
    note.sound = uint8_t(decoder);
    note.since_previous = uint32_t(k - previous);
    for (int c = 0; c < (decoder == kNoteStereo ? 2 : decoder == kNoteMono ? 1 : 0); ++c) {
        note.states[c] = KeyNoteState{int16_t(st[c].predictor), uint8_t(st[c].index)};
        note.ranges[c] = range[c];
    }
    std::vector<uint8_t> out(static_cast<size_t>(kKeyNoteBytes));
    key_note_write(note, out.data());
    return out;
}

// Keys must ascend: the first key met in a chunk becomes its first_key, and distances run back to
// the chunk noted before. With 4 frames a chunk, keys 1, 6, 7 note chunk 0 (frame 1) and chunk 1
// (frame 2); key 7 only gets its flag, as its chunk has a trailer by then.
void mark_key_frames(kbw::MovieSpec& spec, std::vector<kbw::Chunk>& chunks, const std::vector<int>& keys,
                     int decoder) {
    const int fpc = spec.frames_per_chunk;
    spec.lines_16_21[4] = kKeyMarksWord;
    int previous = 0;
    for (int key : keys) {
        kbw::Chunk& c = chunks[size_t(key / fpc)];
        c.frames[size_t(key % fpc)].flags |= kKeyFrameFlag;
        if (!c.trailer.empty()) continue;
        c.trailer = key_note_bytes(chunks, key / fpc, key % fpc, decoder, previous);
        previous = key / fpc;
    }
}

}  // namespace kbtest
