/*
 * Serialises a movie as header text, chunk bytes and one catalogue line per chunk, by two routes
 * that share the same line and record helpers. build_movie makes the file in memory and repeats
 * its layout until the catalogue offset printed in the header agrees with the header's own length.
 * MovieFileWriter streams instead: open, then add_chunk in file order, then finish, which seeks
 * back and overwrites the header at an unchanged length. Its size_ serves as the offset of
 * whatever is written next, and layout_ gathers what the catalogue needs. The buffer sizes at the
 * end are worked out from a finished MovieLayout.
 */
#include "movie_writer.h"

#include <algorithm>
#include <cstdio>

#include "movie/movie_format.h"

namespace kbw {
namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The last two figures come in as text so that one function serves both plain and padded numbers.
std::string header_lines(const MovieSpec& spec, const std::string& last_chunk, const std::string& catalogue_offset) {
    std::string line[kHeaderLines + 1];  // by HeaderLine, from 1
    line[kLineMagic] = spec.magic;
    line[kLineName] = spec.name;
    line[kLineCopyright] = spec.copyright;
    line[kLineAuthor] = spec.author;
    line[kLineVideoFormat] = std::to_string(spec.video_format);
    line[kLineXSize] = std::to_string(spec.x_size);
    line[kLineYSize] = std::to_string(spec.y_size);
    line[kLineColourDepth] = std::to_string(spec.colour_depth);
    line[kLineFrameRate] = spec.frame_rate;
    line[kLineSoundFormat] = spec.sound_format;
    line[kLineSoundRate] = std::to_string(spec.sound_rate);
    line[kLineSoundChannels] = std::to_string(spec.sound_channels);
    line[kLineSoundPrecision] = std::to_string(spec.sound_precision);
    line[kLineFramesPerChunk] = std::to_string(spec.frames_per_chunk);
    line[kLineLastChunk] = last_chunk;
    line[kLine16] = std::to_string(spec.lines_16_21[0]);
    line[kLine17] = std::to_string(spec.lines_16_21[1]);
    line[kLineCatalogueOffset] = catalogue_offset;
    line[kLine19] = std::to_string(spec.lines_16_21[2]);
    line[kLine20] = std::to_string(spec.lines_16_21[3]);
    line[kLine21] = std::to_string(spec.lines_16_21[4]);
    std::string h;
    for (int n = kLineMagic; n <= kHeaderLines; ++n) h += line[n] + spec.line_end;
    return h;
}

std::string header_text(const MovieSpec& spec, int32_t last_chunk, int64_t catalogue_offset) {
    return header_lines(spec, std::to_string(last_chunk), std::to_string(catalogue_offset));
}

// Integer lines skip leading blanks, so a figure padded to this width can be
// rewritten later without moving a byte.
constexpr int kFigureWidth = 10;

// 42 becomes eight blanks and "42". A longer figure isn't cut, but INT32_MAX has exactly ten
// digits, so offsets up to it keep the width.
std::string padded(int64_t value) {
    std::string s = std::to_string(value);
    if (s.size() < size_t(kFigureWidth)) s.insert(0, size_t(kFigureWidth) - s.size(), ' ');
    return s;
}

// Offset 300 with 1000 video and 512 sound bytes gives "300,1000;512". Trailer bytes aren't
// mentioned in the line.
std::string catalogue_line(const ChunkLayout& cl, const std::string& line_end) {
    return std::to_string(cl.offset) + "," + std::to_string(cl.video_size) + ";" + std::to_string(cl.sound_size) +
           line_end;
}

// base is the chunk's file offset. With base 500 and frames of 10 and 20 data bytes, the records
// take 18 and 28 bytes and the offsets are 500 and 518. Raw video is returned as it is and records
// no frame offsets; a null frame_offsets skips them too.
std::vector<uint8_t> video_part(const Chunk& c, std::vector<int64_t>* frame_offsets, int64_t base) {
    if (c.raw_video) return c.video_bytes;
    std::vector<uint8_t> v;
    for (const FrameRecord& f : c.frames) {
        if (frame_offsets) frame_offsets->push_back(base + int64_t(v.size()));
        std::vector<uint8_t> r = frame_record_bytes(f);
        v.insert(v.end(), r.begin(), r.end());
    }
    return v;
}

}  // namespace

std::vector<uint8_t> frame_record_bytes(const FrameRecord& frame) {
    std::vector<uint8_t> r;
    r.reserve(8 + frame.data.size());
    put_u32(r, frame.flags);
    // The stored size counts the 8 header bytes as well: 10 bytes of data give 18.
    put_u32(r, uint32_t(8 + frame.data.size()));
    r.insert(r.end(), frame.data.begin(), frame.data.end());
    return r;
}

std::vector<uint8_t> build_movie(const MovieSpec& spec, const std::vector<Chunk>& chunks, MovieLayout* layout) {
    // A movie without chunks gets -1 here.
    const int32_t last_chunk = int32_t(chunks.size()) - 1;
    // The header holds the catalogue offset as text, whose length moves the
    // chunks: settle it by iterating until the figure is stable.
    int64_t catalogue_offset = 0;
    std::vector<uint8_t> body;
    MovieLayout lay;
    // Say the header is 201 bytes with the figure "0" and the body is 1000. The first pass finds
    // 1201, whose three extra digits make the header 204; the second finds 1204, and the third
    // finds 1204 again and stops.
    for (int pass = 0; pass < 4; ++pass) {
        std::string header = header_text(spec, last_chunk, catalogue_offset);
        // The header's length wins when first_chunk_offset is smaller, so chunk 0 can't overlap
        // the header.
        int64_t start = std::max<int64_t>(int64_t(header.size()), spec.first_chunk_offset);
        // The offsets depend on this pass's start, so layout and body are built anew each time.
        lay = MovieLayout{};
        lay.header_size = int64_t(header.size());
        body.clear();
        for (const Chunk& c : chunks) {
            ChunkLayout cl;
            cl.offset = start + int64_t(body.size());
            std::vector<uint8_t> v = video_part(c, &cl.frame_offsets, cl.offset);
            cl.video_size = int64_t(v.size());
            cl.sound_size = int64_t(c.sound.size());
            body.insert(body.end(), v.begin(), v.end());
            body.insert(body.end(), c.sound.begin(), c.sound.end());
            body.insert(body.end(), c.trailer.begin(), c.trailer.end());
            cl.length = int64_t(v.size() + c.sound.size() + c.trailer.size());
            lay.chunks.push_back(cl);
        }
        int64_t next = start + int64_t(body.size());
        // Leaving here keeps the very figure this pass's header was made with, so the header made
        // again below has the same length and the offsets in lay hold.
        if (next == catalogue_offset) break;
        catalogue_offset = next;
    }
    std::string header = header_text(spec, last_chunk, catalogue_offset);
    std::vector<uint8_t> out;
    put_text(out, header);
    int64_t start = std::max<int64_t>(int64_t(header.size()), spec.first_chunk_offset);
    // Fills any gap between the header and chunk 0 with zeros.
    out.resize(size_t(start), 0);
    out.insert(out.end(), body.begin(), body.end());
    for (const ChunkLayout& cl : lay.chunks) {
        put_text(out, catalogue_line(cl, spec.line_end));
    }
    put_text(out, spec.after_catalogue);
    lay.catalogue_offset = catalogue_offset;
    lay.file_size = int64_t(out.size());
    if (layout) *layout = lay;
    return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that it runs even after a failed write; its own failure counts
    // because buffered bytes may be written only then.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

bool write_movie(const std::string& path, const MovieSpec& spec, const std::vector<Chunk>& chunks,
                 MovieLayout* layout) {
    return write_file(path, build_movie(spec, chunks, layout));
}

MovieFileWriter::~MovieFileWriter() {
    // A movie dropped before finish keeps its placeholder header and has no catalogue. finish
    // clears file_, so the stream isn't closed twice.
    if (file_) std::fclose(file_);
}

// size_ moves only after a complete write, as later offsets are taken from it. Empty input returns
// before fwrite, since its pointer may be null.
bool MovieFileWriter::put(const void* bytes, size_t size) {
    if (size == 0) return true;
    if (std::fwrite(bytes, 1, size, file_) != size) return false;
    size_ += int64_t(size);
    return true;
}

MovieFileWriter::Status MovieFileWriter::open(const std::string& path, const MovieSpec& spec) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        // A failed open also gives up the previous movie, so add_chunk and finish then report
        // kWriteFailed.
        if (file_) std::fclose(file_);
        file_ = nullptr;
        return Status::kWriteFailed;
    }
    return open(f, spec);
}

MovieFileWriter::Status MovieFileWriter::open(FILE* file, const MovieSpec& spec) {
    if (file_) std::fclose(file_);
    spec_ = spec;
    layout_ = MovieLayout{};
    size_ = 0;
    catalogue_bytes_ = 0;
    // Ownership is taken before the header is written, so the destructor still closes the stream
    // if that write fails.
    file_ = file;
    if (!file_) return Status::kWriteFailed;
    const std::string header = header_lines(spec_, padded(0), padded(0));
    layout_.header_size = int64_t(header.size());
    if (!put(header)) return Status::kWriteFailed;
    const int64_t start = std::max<int64_t>(size_, spec_.first_chunk_offset);
    if (start > size_ && !put(std::vector<uint8_t>(size_t(start - size_), 0))) return Status::kWriteFailed;
    return Status::kOk;
}

MovieFileWriter::Status MovieFileWriter::add_chunk(const Chunk& c) {
    if (!file_) return Status::kWriteFailed;
    ChunkLayout cl;
    cl.offset = size_;
    // Frame offsets are left out: the writer keeps no more than the catalogue.
    std::vector<uint8_t> v = video_part(c, nullptr, cl.offset);
    cl.video_size = int64_t(v.size());
    cl.sound_size = int64_t(c.sound.size());
    cl.length = int64_t(v.size() + c.sound.size() + c.trailer.size());
    // The catalogue, with this chunk's line, must still start and end within reach of the offsets.
    const int64_t end = cl.offset + cl.length;
    const int64_t catalogue = catalogue_bytes_ + int64_t(catalogue_line(cl, spec_.line_end).size());
    // Tested before any byte is written, so after kTooLarge the writer can still take a smaller
    // chunk or be finished. A total of exactly max_size_ is allowed.
    if (end + catalogue + int64_t(spec_.after_catalogue.size()) > max_size_) return Status::kTooLarge;
    if (!put(v) || !put(c.sound) || !put(c.trailer)) return Status::kWriteFailed;
    // Committed after the writes, together with the layout entry, so the count covers just the
    // chunks finish will list.
    catalogue_bytes_ = catalogue;
    layout_.chunks.push_back(std::move(cl));
    return Status::kOk;
}

MovieFileWriter::Status MovieFileWriter::finish(MovieLayout* layout) {
    if (!file_) return Status::kWriteFailed;
    // Must be taken before the catalogue lines go out, because put moves size_.
    layout_.catalogue_offset = size_;
    bool ok = true;
    for (const ChunkLayout& cl : layout_.chunks) ok = ok && put(catalogue_line(cl, spec_.line_end));
    ok = ok && put(spec_.after_catalogue);
    layout_.file_size = size_;
    const std::string header =
        header_lines(spec_, padded(int64_t(layout_.chunks.size()) - 1), padded(layout_.catalogue_offset));
    // A header of another length would run into what follows or leave old text behind, so it isn't
    // written. fwrite is used directly because these bytes replace old ones and mustn't add to
    // size_.
    ok = ok && int64_t(header.size()) == layout_.header_size && std::fseek(file_, 0, SEEK_SET) == 0 &&
         std::fwrite(header.data(), 1, header.size(), file_) == header.size();
    ok = (std::fclose(file_) == 0) && ok;
    // A second finish, or a later add_chunk, now returns kWriteFailed until the writer is opened
    // again.
    file_ = nullptr;
    if (layout) *layout = layout_;
    return ok ? Status::kOk : Status::kWriteFailed;
}

// A chunk must fit below the buffer end less one block, with the byte that
// shows it complete: the reads stop one block short of the end.
int64_t min_safe_buffer_size(const MovieLayout& layout) {
    int64_t longest = 0;
    for (const ChunkLayout& c : layout.chunks) longest = std::max(longest, c.length);
    // Chunks of 900 and 1200 bytes give 1200 + kBlockSize + 1. Trailers count, as length includes
    // them.
    return longest + kBlockSize + 1;
}

int64_t whole_movie_buffer_size(const MovieLayout& layout) {
    // front() needs at least one chunk, so an empty movie is answered first.
    if (layout.chunks.empty()) return kAlignment + kBlockSize;
    // Measured from chunk 0 to the catalogue, leaving out the header and any gap after it: offsets
    // 300 and 5300 give 5000 plus the two constants.
    return (layout.catalogue_offset - layout.chunks.front().offset) + kAlignment + kBlockSize;
}

}  // namespace kbw
