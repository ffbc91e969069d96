// What `kinobex info` knows about a movie file: the header as the library
// reads it (MovieHeader_Read), the chunk catalogue with each chunk's frame
// records walked in the file, derived figures, and what is wrong.
#ifndef KINOBEX_TOOLS_CLI_SHARED_INSPECT_H
#define KINOBEX_TOOLS_CLI_SHARED_INSPECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "movie/movie_format.h"

namespace kbcli {

// What a host calling Streamer_Stream once per frame gets: the library reads
// one block of this many bytes per pump pass.
constexpr int64_t kFrameBudgetBytes = kBlockSize;

// What a frame record's data holds, from its first bytes.
enum class FrameCoding { kv, vp8, other };

struct FrameInfo {
    int64_t offset = 0;  // of the record, in the file
    int64_t size = 0;    // frame_size: the whole record, its 8-byte head included
    FrameCoding coding = FrameCoding::other;
    // A picture that needs no earlier one: a KV intra frame ('I'), or a VP8
    // record whose first frame has the key-frame bit (0) in its tag.
    bool key = false;
};

// A frame record's head as the library reads it: its flags and size words.
struct RecordHead {
    int64_t offset = 0;  // in the file
    uint32_t flags = 0, size = 0;
};

struct ChunkInfo {
    int64_t offset = 0;
    int64_t video_size = 0;
    int64_t sound_size = 0;
    int64_t length = 0;      // to the next chunk, or to the catalogue
    int frame_records = 0;   // records found walking the video part
    std::vector<FrameInfo> frames;  // those records
    std::vector<bool> key_marked;   // each record's flags carry the key mark
    std::vector<bool> decoded;      // each record's flags ask for decoding (a bit of 0x114)
    // The chunk starts with a key frame: playing can begin or resume here.
    bool starts_with_key() const { return !frames.empty() && frames.front().key; }
    // The sound bytes the library plays of the chunk: its sound part, cut at
    // the chunk's end (none where the video part reaches it).
    int64_t readable_sound() const {
        const int64_t video = video_size > 0 ? video_size : 0, whole = length > 0 ? length : 0;
        const int64_t sound = sound_size > 0 ? sound_size : 0;
        return video < whole ? (sound < whole - video ? sound : whole - video) : 0;
    }
};

struct MovieInfo {
    std::string path;
    int64_t file_size = 0;
    int64_t header_size = 0;  // bytes up to the end of line 21

    std::string name, copyright, author, sound_format;
    std::string frame_rate_text;
    int32_t video_format = 0, x_size = 0, y_size = 0, colour_depth = 0;
    float frame_rate = 0;
    int32_t sound_rate = 0, sound_channels = 0, sound_precision = 0;
    int32_t frames_per_chunk = 0, last_chunk = 0, catalogue_offset = 0;
    int32_t line_16 = 0, line_17 = 0, line_19 = 0, line_20 = 0, line_21 = 0;

    std::vector<ChunkInfo> chunks;
    bool adpcm = true;  // the sound format text names ADPCM; otherwise raw bytes
    int64_t video_bytes = 0;
    int64_t sound_bytes = 0;  // the sound the library plays: each chunk's readable_sound()
    int64_t frame_records = 0;
    int64_t undecoded_frames = 0;  // records whose flags ask for no decoding
    int64_t kv_frames = 0, vp8_frames = 0, key_frames = 0;
    // Line 21 says the key frames are marked and their chunks noted (movie/key_note.h).
    bool key_marks() const;
    int64_t key_notes = 0;  // chunks whose key note was found
    int64_t min_chunk = 0, max_chunk = 0, chunk_bytes = 0;
    int64_t safe_buffer = 0, whole_buffer = 0;

    // The heads of the frame records where the library looks for them, in
    // file order: each chunk placed after the one before it by the lengths
    // the catalogue gives, its video part walked as the library walks it.
    // They are all a play that decodes nothing reads of the chunks, besides
    // the sound (pace_sim.h).
    std::vector<RecordHead> record_heads;

    std::vector<std::string> problems;  // faults: the file is not sound (the first 40, then how many more)
    int64_t problem_count = 0;          // all of them
    std::vector<std::string> notes;     // worth knowing, not faults

    int64_t total_frames() const { return int64_t(chunks.size()) * frames_per_chunk; }
    double seconds() const { return frame_rate > 0 ? double(total_frames()) / frame_rate : 0.0; }
    // Sample frames the stored sound decodes to, and its output bytes.
    int64_t sound_sample_frames() const;
    int64_t sound_output_bytes() const;
    double sound_seconds() const {
        return sound_rate > 0 ? double(sound_sample_frames()) / sound_rate : 0.0;
    }
    // kbit/s (1000 bits) of `bytes` spread over the frames' time.
    double kbps(int64_t bytes) const { return seconds() > 0 ? double(bytes) * 8.0 / 1000.0 / seconds() : 0.0; }
    // One block a frame at the movie's frame rate, in kbit/s.
    double budget_kbps() const { return frame_rate > 0 ? double(kFrameBudgetBytes) * 8.0 * frame_rate / 1000.0 : 0.0; }
    double bytes_per_frame() const { return total_frames() > 0 ? double(chunk_bytes) / double(total_frames()) : 0.0; }
};

// The video coding the frame records hold: "kv", "vp8", "kv+vp8", or "none".
std::string video_codec(const MovieInfo& info);

// True when the text names the ADPCM coding (any case); anything else is raw.
bool names_adpcm(const std::string& sound_format);

// Reads and checks the movie. A file whose header the library does not
// accept throws Failure naming what is wrong with it; a readable one comes
// back with its problems listed.
MovieInfo inspect_movie(const std::string& path);

}  // namespace kbcli

#endif
