// Writes movie files: the 21 header lines, the chunks and the catalogue.
// Used by the tests to build fixtures and by the authoring tool.
#ifndef KINOBEX_TOOLS_MOVIE_WRITER_H
#define KINOBEX_TOOLS_MOVIE_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "movie/movie_format.h"

namespace kbw {

// One frame record: 8 header bytes (flags, size) and the coded data.
struct FrameRecord {
    uint32_t flags = 0x4;  // a bit of 0x114 asks the library to decode it
    std::vector<uint8_t> data;
};

struct Chunk {
    std::vector<FrameRecord> frames;   // the video part, record after record
    std::vector<uint8_t> sound;        // the sound part
    std::vector<uint8_t> trailer;      // bytes after the sound part, read as neither
    // When set, written as the whole video part instead of `frames`.
    bool raw_video = false;
    std::vector<uint8_t> video_bytes;
};

struct MovieSpec {
    std::string magic = kMovieMagic;
    std::string name = "untitled";
    std::string copyright = "";
    std::string author = "";
    int32_t video_format = kVideoFormat;
    int32_t x_size = 0;
    int32_t y_size = 0;
    int32_t colour_depth = 16;
    std::string frame_rate = "25";
    std::string sound_format = "ADPCM";
    int32_t sound_rate = 22050;
    int32_t sound_channels = 1;
    int32_t sound_precision = 16;
    int32_t frames_per_chunk = 1;
    int32_t lines_16_21[5] = {0, 0, 0, 0, 0};  // lines 16, 17, 19, 20, 21
    std::string line_end = "\n";
    // Where chunk 0 starts; 0 puts it right after the header. Must not be
    // smaller than the header.
    int64_t first_chunk_offset = 0;
    // Bytes written between the last chunk and the catalogue's offset... none:
    // the catalogue always follows the last chunk. Bytes after the catalogue:
    std::string after_catalogue = "";
};

// Where everything landed, for tests that check the reader and the engine.
struct ChunkLayout {
    int64_t offset;
    int64_t video_size;
    int64_t sound_size;
    int64_t length;                      // up to the next chunk / the catalogue
    std::vector<int64_t> frame_offsets;  // file offset of each frame record
};

struct MovieLayout {
    int64_t header_size = 0;
    int64_t catalogue_offset = 0;
    int64_t file_size = 0;
    std::vector<ChunkLayout> chunks;
};

// The whole file as bytes. `layout` receives where things are.
std::vector<uint8_t> build_movie(const MovieSpec& spec, const std::vector<Chunk>& chunks,
                                 MovieLayout* layout = nullptr);

// Writes the file; false when it cannot be written.
bool write_movie(const std::string& path, const MovieSpec& spec, const std::vector<Chunk>& chunks,
                 MovieLayout* layout = nullptr);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The record bytes of one frame: flags, size (8 + data), data.
std::vector<uint8_t> frame_record_bytes(const FrameRecord& frame);

// Writes a movie file chunk by chunk, holding only the catalogue: the
// header goes first with its last-chunk and catalogue-offset lines padded
// to a fixed width, and is rewritten in place when the movie is finished.
class MovieFileWriter {
public:
    // The largest file the header's 32-bit offsets can describe.
    static constexpr int64_t kMaxFileSize = INT32_MAX;

    enum class Status { kOk, kWriteFailed, kTooLarge };

    // max_size: the file may not grow beyond it (the header's limit unless a test sets a smaller one).
    explicit MovieFileWriter(int64_t max_size = kMaxFileSize) : max_size_(max_size) {}
    ~MovieFileWriter();
    MovieFileWriter(const MovieFileWriter&) = delete;
    MovieFileWriter& operator=(const MovieFileWriter&) = delete;

    // Creates the file (truncating it) and writes the header.
    Status open(const std::string& path, const MovieSpec& spec);
    // The same into a stream opened for writing at its start, which the
    // writer then owns and closes (finish() reports a failed close).
    Status open(FILE* file, const MovieSpec& spec);
    // Appends one chunk. kTooLarge when the chunk and the catalogue could no
    // longer be described; nothing of that chunk is written then.
    Status add_chunk(const Chunk& chunk);
    // Writes the catalogue, settles the header and closes the file.
    Status finish(MovieLayout* layout = nullptr);
    // Bytes written so far (header and chunks).
    int64_t size() const { return size_; }
    int64_t chunks() const { return int64_t(layout_.chunks.size()); }

private:
    bool put(const void* bytes, size_t size);
    bool put(const std::vector<uint8_t>& bytes) { return put(bytes.data(), bytes.size()); }
    bool put(const std::string& text) { return put(text.data(), text.size()); }

    int64_t max_size_;
    FILE* file_ = nullptr;
    MovieSpec spec_;
    MovieLayout layout_;
    int64_t size_ = 0;
    int64_t catalogue_bytes_ = 0;  // the catalogue lines so far
};

// The buffer size from which the library never stalls on this movie, and
// the one that holds the whole movie (see the public header).
int64_t min_safe_buffer_size(const MovieLayout& layout);
int64_t whole_movie_buffer_size(const MovieLayout& layout);

}  // namespace kbw

#endif
