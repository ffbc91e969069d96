// Movie files for tests: a temporary folder, movies built by the writer,
// and a few helpers to open and inspect them.
#ifndef KINOBEX_TESTS_SUPPORT_MOVIE_FIXTURE_H
#define KINOBEX_TESTS_SUPPORT_MOVIE_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "kinobex.h"
#include "tools/authoring/movie_writer.h"

namespace kbtest {

// A path in a folder of this test process under the build tree.
std::string temp_path(const std::string& name);

bool write_bytes(const std::string& path, const std::string& bytes);
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Distinct, recognisable bytes: frame k of a movie carries its own number.
std::vector<uint8_t> pattern_bytes(size_t size, uint32_t seed);

// A movie of `chunks` chunks of `frames` frames each, frame data of
// `frame_bytes` (+ variation) and `sound_bytes` of sound per chunk.
struct SimpleMovie {
    int chunks = 3;
    int frames = 4;
    int frame_bytes = 100;
    int frame_vary = 0;   // frame i gets frame_bytes + (i * 37) % (frame_vary + 1)
    int sound_bytes = 50;
    int64_t first_chunk_offset = 0;
    int short_every = 0;   // every short_every-th chunk holds only short_frames frames
    int short_frames = 0;
    int silent_every = 0;  // every silent_every-th chunk (from chunk 0) has no sound
};
std::vector<kbw::Chunk> simple_chunks(const SimpleMovie& m);

// Identifies the frame a record carries (first four data bytes).
uint32_t frame_tag(const uint8_t* data);

// The key note of chunk k, as `kinobex make` writes it: its first key frame,
// the states a play from zero decoder states has at the start of its sound
// (`decoder`: 0 raw or none, 1 mono, 2 stereo ADPCM) and the predictor
// ranges since the start of chunk `previous`'s sound (the noted chunk before).
std::vector<uint8_t> key_note_bytes(const std::vector<kbw::Chunk>& chunks, int k, int first_key, int decoder,
                                    int previous);

// Marks the frames `keys` (numbered through the movie, frames_per_chunk a
// chunk) as key frames, notes each chunk holding one, and sets the header's
// word that vouches for the marks.
void mark_key_frames(kbw::MovieSpec& spec, std::vector<kbw::Chunk>& chunks, const std::vector<int>& keys,
                     int decoder);

}  // namespace kbtest

#endif
