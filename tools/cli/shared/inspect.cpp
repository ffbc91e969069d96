/*
 * Checks a movie file without decoding its pictures: it reads the header and the catalogue, walks
 * the frame records chunk by chunk, and names what does not fit. inspect_movie drives the steps,
 * which fill one MovieInfo and report through Checker. The order matters: the totals are worked
 * out before the header checks that ask whether sound is stored, and the problems are counted
 * before their list is cut short. Movies whose header vouches for key marks also have their key
 * notes compared with the marked frames and, for ADPCM, with sound states carried from chunk to
 * chunk.
 */
#include "inspect.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_common.h"
#include "movie/key_note.h"
#include "movie/movie_format.h"
#include "movie/movie_header.h"
#include "movie_open.h"
#include "sound/adpcm.h"
#include "tools/authoring/movie_writer.h"

namespace kbcli {
namespace {

constexpr size_t kLineBuffer = 256;  // the header reader's line buffer
constexpr size_t kMaxListed = 40;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Only a regular file is read: a pipe would block the open and every read,
// and a device may never end. Opened without waiting, then checked.
File open_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Failure(path, with_errno("cannot open"));
    struct stat st;
    // The open descriptor is asked, not the path, so the file checked is the one that will be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        throw Failure(path, dir ? "not a movie (a directory)" : "not a movie (not a regular file)");
    }
    File f(::fdopen(fd, "rb"), &std::fclose);
    if (!f) {
        ::close(fd);
        throw Failure(path, with_errno("cannot open"));
    }
    return f;
}

int64_t file_size_of(FILE* f) {
    std::fseek(f, 0, SEEK_END);
    const int64_t size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    return size;
}

// Lines as the library's reader splits them.
bool read_line(FILE* f, std::string& line) {
    // A line of 256 bytes or more comes back in pieces, each counted as a line by the callers; a
    // shorter one keeps its line feed. A zero byte ends the text early.
    char buf[kLineBuffer];
    if (!std::fgets(buf, sizeof buf, f)) return false;
    line.assign(buf, std::strlen(buf));
    return true;
}

std::string without_line_feed(const char* text) {
    std::string s = text ? text : "";
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Why the library refused the file, in the tool's words: the open's reason
// and line, asked of the library itself.
std::string header_fault(const std::string& path, int64_t file_size) {
    MovieStream* movie = nullptr;
    const OpenResult r = open_movie(path, 4096, &movie);
    if (r.status == STREAMER_OK) {
        // It reads now: the file changed between the two reads.
        Streamer_ShutDownMovie(movie);
        return "not a movie (header unreadable)";
    }
    return open_failure_text(path, r.reason, r.line, file_size);
}

int64_t end_of_header(FILE* f) {
    std::fseek(f, 0, SEEK_SET);
    std::string line;
    // A file with fewer lines ends the loop early, and the position is then the end of the file.
    // Chunk 0 is later held against this position.
    for (int i = 0; i < kHeaderLines && read_line(f, line);) ++i;
    return std::ftell(f);
}

std::string frame_rate_line(FILE* f) {
    std::fseek(f, 0, SEEK_SET);
    std::string line;
    for (int i = 0; i < kLineFrameRate && read_line(f, line);) ++i;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Each byte is widened before its shift, so that a top byte of 128 or more does not run into a
// sign bit: 14 01 00 00 in hex gives 0x114.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A record's 8-byte head, the coded frame's 12-byte head, a 'P' payload's
// first length word and the first byte of that VP8 frame's tag.
constexpr size_t kRecordPeek = 8 + 12 + 4 + 1;

// `head` holds the first `n` bytes of the record at `pos`.
FrameInfo frame_info(int64_t pos, uint32_t size, const uint8_t* head, size_t n) {
    FrameInfo frame;
    frame.offset = pos;
    frame.size = size;
    const uint8_t* coded = head + 8;
    // The record's own 8 bytes come before the coded frame, whose 12-byte head must be there in
    // full before its letters are looked at. Whatever fails this keeps the values FrameInfo starts
    // with.
    if (n < 8 + 12 || coded[0] != 'K' || coded[1] != 'V') return frame;
    const uint32_t payload = le32(coded + 8);
    if (coded[2] == 'I' || coded[2] == 'D') {
        frame.coding = FrameCoding::kv;
        frame.key = coded[2] == 'I';
    } else if (coded[2] == 'P') {
        // The test below runs left to right: n shows that the length word and the tag byte were
        // read, payload must have room for those 5 bytes, and the length word must count at least
        // one byte. Only then does the tag decide.
        frame.coding = FrameCoding::vp8;
        // The tag's bit 0 is 0 on a key frame; a record holding no frame is none.
        frame.key = n == kRecordPeek && payload >= 5 && le32(coded + 12) >= 1 && (coded[16] & 1) == 0;
    }
    return frame;
}

// problem() is for what breaks the format or a play, note() for what is merely worth knowing. Both
// write straight into the lists of `info`, which must outlive the Checker. The arguments follow
// printf's rules, hence the casts to long long and the c_str() calls at the callers.
class Checker {
public:
    explicit Checker(MovieInfo& info) : info_(info) {}
    template <typename... A>
    void problem(const char* fmt, A... args) {
        info_.problems.push_back(format(fmt, args...));
    }
    template <typename... A>
    void note(const char* fmt, A... args) {
        info_.notes.push_back(format(fmt, args...));
    }

private:
    MovieInfo& info_;
};

void copy_header(MovieInfo& info, const MovieHeader& h) {
    info.name = without_line_feed(h.name);
    info.copyright = without_line_feed(h.copyright);
    info.author = without_line_feed(h.author);
    info.sound_format = without_line_feed(h.sound_format);
    info.video_format = h.video_format;
    info.x_size = h.x_size;
    info.y_size = h.y_size;
    info.colour_depth = h.colour_depth;
    info.frame_rate = h.frame_rate;
    info.sound_rate = h.sound_rate;
    info.sound_channels = h.sound_channels;
    info.sound_precision = h.sound_precision;
    info.frames_per_chunk = h.frames_per_chunk;
    info.last_chunk = h.last_chunk;
    info.catalogue_offset = h.catalogue_offset;
    info.line_16 = h.line_16;
    info.line_17 = h.line_17;
    info.line_19 = h.line_19;
    info.line_20 = h.line_20;
    info.line_21 = h.line_21;
    // last_chunk is an index, not a count: 2 means three chunks.
    for (int32_t i = 0; i <= h.last_chunk; ++i) {
        ChunkInfo c;
        c.offset = h.catalogue[i].offset;
        c.video_size = h.catalogue[i].video_size;
        c.sound_size = h.catalogue[i].sound_size;
        // A chunk runs to the start of the next, and the last one to the catalogue: offsets 1000
        // and 5000 with the catalogue at 9000 give 4000 bytes each. Offsets out of order give a
        // length of zero or less, which check_chunk_layout looks for.
        c.length = (i < h.last_chunk ? int64_t(h.catalogue[i + 1].offset) : int64_t(h.catalogue_offset)) - c.offset;
        info.chunks.push_back(c);
    }
}

void check_header_values(MovieInfo& info, Checker& check) {
    if (info.frames_per_chunk < 1) check.problem("frames per chunk is %d (must be at least 1)", info.frames_per_chunk);
    // Written as a negation so that a NaN, for which a > comparison is false, is reported too.
    if (!(info.frame_rate > 0)) check.problem("frame rate is %g (must be above 0)", double(info.frame_rate));
    if (info.x_size < 1 || info.y_size < 1 || info.x_size > kMaxPictureSide || info.y_size > kMaxPictureSide)
        check.problem("picture size %dx%d is outside 1..%d", info.x_size, info.y_size, kMaxPictureSide);
    if (info.sound_bytes > 0 && info.sound_rate < 1) check.problem("sound rate is %d with sound stored", info.sound_rate);
    if (info.sound_bytes > 0 && info.sound_channels < 1)
        check.problem("sound channels is %d with sound stored", info.sound_channels);
    if (info.adpcm && info.sound_channels > 2)
        check.note("%s: ADPCM plays the first two", count_of(info.sound_channels, "sound channel").c_str());
}

void check_chunk_layout(MovieInfo& info, Checker& check) {
    int64_t spare_chunks = 0, spare_bytes = 0;
    for (size_t i = 0; i < info.chunks.size(); ++i) {
        const ChunkInfo& c = info.chunks[i];
        const long long k = (long long)i;
        if (i == 0 && c.offset < info.header_size)
            check.problem("chunk 0 starts at byte %lld, inside the header (which ends at %lld)", (long long)c.offset,
                          (long long)info.header_size);
        if (c.length <= 0) {
            if (i + 1 < info.chunks.size())
                check.problem("chunk %lld starts at byte %lld, not after chunk %lld (byte %lld): chunks out of order",
                              k + 1, (long long)info.chunks[i + 1].offset, k, (long long)c.offset);
            else
                check.problem("the last chunk (%lld) starts at byte %lld, not before the catalogue (byte %d)", k,
                              (long long)c.offset, info.catalogue_offset);
            continue;
        }
        // Negative sizes have to be caught first, or they could cancel in the sums below: -100 and
        // 500 would pass as 400.
        if (c.video_size < 0 || c.sound_size < 0) {
            check.problem("chunk %lld: negative size (video %lld, sound %lld)", k, (long long)c.video_size,
                          (long long)c.sound_size);
            continue;
        }
        // A key note is the chunk's own (checked with the frame records).
        const bool noted = info.key_marks() && c.video_size + c.sound_size + kKeyNoteBytes == c.length;
        // In a chunk of 4000 bytes, 3000 of video and 900 of sound leave 100 spare. Spare bytes
        // are added up over the movie and told in one note, while an overrun is a problem of its
        // own chunk.
        if (c.video_size + c.sound_size > c.length) {
            check.problem("chunk %lld: video %lld + sound %lld bytes do not fit in its %lld bytes", k,
                          (long long)c.video_size, (long long)c.sound_size, (long long)c.length);
        } else if (c.video_size + c.sound_size < c.length && !noted) {
            ++spare_chunks;
            spare_bytes += c.length - c.video_size - c.sound_size;
        }
    }
    if (spare_chunks > 0)
        check.note("%s %s %s after %s sound, read as neither video nor sound", count_of(spare_chunks, "chunk").c_str(),
                   spare_chunks == 1 ? "has" : "have", count_of(spare_bytes, "byte").c_str(),
                   spare_chunks == 1 ? "its" : "their");
}

// The file read forward through one window: walking the records in file
// order reads each byte once, and holds no more than the window.
class FileWindow {
public:
    explicit FileWindow(int fd) : fd_(fd), bytes_(kWindowBytes) {}

    // The bytes of [offset, offset + n) the file holds, *got of them.
    const uint8_t* at(int64_t offset, size_t n, size_t* got) {
        // The window is refilled from `offset` when a byte asked for lies outside it: with 65536
        // bytes held from 0, asking for 8 bytes at 65530 starts a new window there. The pointer
        // returned holds until the next call, which may overwrite the buffer.
        if (offset < start_ || offset - start_ + int64_t(n) > int64_t(have_)) fill(offset);
        // Fewer than n bytes come back near the end of the file, and none for an offset before or
        // past it, so callers must test *got before they read.
        const int64_t from = offset - start_;
        *got = from >= 0 && from <= int64_t(have_) ? std::min(n, have_ - size_t(from)) : 0;
        return bytes_.data() + (from >= 0 && from <= int64_t(have_) ? from : 0);
    }

private:
    static constexpr size_t kWindowBytes = 64 * 1024;

    void fill(int64_t offset) {
        start_ = offset;
        have_ = 0;
        // pread may deliver less than asked, so it is repeated until the window is full or the
        // file ends. An interrupted call is tried again; another error counts as the end.
        while (offset >= 0 && have_ < bytes_.size()) {
            const ssize_t n = ::pread(fd_, bytes_.data() + have_, bytes_.size() - have_, off_t(offset) + off_t(have_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have_ += size_t(n);
        }
    }

    int fd_;
    std::vector<uint8_t> bytes_;
    int64_t start_ = -1;
    size_t have_ = 0;
};

// The heads of a video part [pos, end) as the library walks them: up to the
// first that cannot be a frame, and no more than the frames per chunk.
void walk_record_heads(FileWindow& file, int64_t pos, int64_t end, int frames_per_chunk,
                       std::vector<RecordHead>& heads) {
    // Up to frames_per_chunk + 1 heads are taken, just as check_frame_records takes them: with 25
    // frames a chunk, a 26th head is still listed.
    for (int n = 0; n <= frames_per_chunk && end - pos >= 8; ++n) {
        size_t got = 0;
        const uint8_t* head = file.at(pos, 8, &got);
        if (got < 8) return;
        const uint32_t size = le32(head + 4);
        // The head is listed before its size is judged, so the one that stops the walk is in the
        // list too.
        heads.push_back(RecordHead{pos, le32(head), size});
        if (size < 8 || int64_t(size) > end - pos) return;
        pos += size;
    }
}

// The marks a movie whose line 21 vouches for them carries: the record of
// each key frame marked, and each chunk holding one noted with its first key
// frame and the ADPCM states a play from zero states has at its sound. A
// seek trusts them, so each that lies is named.
class KeyMarkCheck {
public:
    KeyMarkCheck(MovieInfo& info, Checker& check)
        : info_(info), check_(check), stereo_(info.sound_channels > 1) {}

    // `whole`: every record of the video part was walked; in a broken chunk
    // only the sound goes on.
    void chunk(FileWindow& file, const ChunkInfo& c, long long k, bool whole) {
        // chunk() has to see the chunks in file order, because the sound states it carries forward
        // are those left by the chunks before. A broken chunk still moves them on, or the notes
        // after it would be compared with the wrong states.
        if (!whole) {
            advance_sound(file, c);
            return;
        }
        int first_key = -1;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const FrameInfo& f = c.frames[i];
            const bool marked = c.key_marked[i];
            if (marked && first_key < 0) first_key = int(i);
            // A frame whose coding is not known gives no answer on whether it is a key frame, so
            // its mark is not disputed.
            if (f.coding == FrameCoding::other || marked == f.key) continue;
            if (marked)
                check_.problem("chunk %lld, frame %zu: marked as a key frame, but it needs the frames before it "
                               "(a seek from there shows wrong pictures)", k, i);
            else
                check_.problem("chunk %lld, frame %zu: a key frame without the key mark", k, i);
        }
        // The sound first, then the note after it: the file is read forward.
        const AdpcmState first = first_, second = second_;
        // The copies hold the states at the start of this chunk's sound, which the note is
        // compared with; after this call first_ and second_ are those for the next chunk.
        advance_sound(file, c);
        KeyNote note{};
        const bool noted = read_note(file, c, &note);
        info_.key_notes += noted;
        if (first_key >= 0 && !noted) check_.problem("chunk %lld holds a key frame but no key note", k);
        if (first_key < 0 && noted) check_.problem("chunk %lld has a key note but no key frame", k);
        if (noted && first_key >= 0 && note.first_key != first_key)
            check_.problem("chunk %lld: its key note names frame %d, its first key frame is %d", k, note.first_key,
                           first_key);
        if (noted && info_.adpcm && !states_agree(note, first, second))
            check_.problem("chunk %lld: its key note's sound states are not those of the sound before it "
                           "(a seek there plays wrong sound)", k);
    }

private:
    bool read_note(FileWindow& file, const ChunkInfo& c, KeyNote* note) {
        // The note lies right behind the sound and has to fit inside the chunk: with video 3000
        // and sound 900 it starts at byte 3900 of the chunk. Where the sizes leave no room, there
        // is no note.
        if (c.video_size < 0 || c.sound_size < 0 || c.video_size + c.sound_size + kKeyNoteBytes > c.length) return false;
        size_t got = 0;
        const uint8_t* bytes = file.at(c.offset + c.video_size + c.sound_size, kKeyNoteBytes, &got);
        return got == size_t(kKeyNoteBytes) && key_note_read(bytes, note);
    }

    bool states_agree(const KeyNote& n, const AdpcmState& first, AdpcmState second) const {
        if (!stereo_) second = AdpcmState{0, 0};
        return n.sound == (stereo_ ? kNoteStereo : kNoteMono) && n.states[0].predictor == first.predictor &&
               n.states[0].index == first.index && n.states[1].predictor == second.predictor &&
               n.states[1].index == second.index;
    }

    // The decoders' states through the chunk's sound, as a play decodes it.
    void advance_sound(FileWindow& file, const ChunkInfo& c) {
        if (!info_.adpcm || c.sound_size <= 0 || c.video_size < 0) return;
        int64_t at = c.offset + c.video_size;
        // The sound is cut at the end of its chunk when its stated size runs over. A video part
        // longer than the chunk puts this end before the start, and the loop does not run.
        const int64_t end = at + std::min<int64_t>(c.sound_size, c.length - c.video_size);
        while (at < end) {
            size_t got = 0;
            // Pieces may end at any byte, since a byte of ADPCM holds two mono samples or one pair
            // of stereo ones.
            const uint8_t* p = file.at(at, size_t(std::min<int64_t>(end - at, 32768)), &got);
            if (got == 0) return;
            if (stereo_)
                adpcm_advance_stereo(p, int32_t(got), &first_, &second_);
            else
                adpcm_advance_mono(p, int32_t(got), &first_);
            at += int64_t(got);
        }
    }

    MovieInfo& info_;
    Checker& check_;
    bool stereo_;
    // The library's own decoders run the states on, as a play would.
    AdpcmState first_{0, 0}, second_{0, 0};
};

// Walks the frame records of each chunk's video part in the file. Where the
// library places a chunk elsewhere than the catalogue's offset (a catalogue
// whose offsets do not follow on), or walks a video part the check does not
// (one longer than its chunk), its heads are read where the library reads
// them. The library places each chunk after the one before, so the heads
// come in file order.
void check_frame_records(FILE* f, MovieInfo& info, Checker& check) {
    FileWindow file(::fileno(f));
    KeyMarkCheck marks(info, check);
    int64_t placed = info.chunks.empty() ? 0 : info.chunks.front().offset;  // the chunk's start as the library reads it
    for (size_t i = 0; i < info.chunks.size(); ++i) {
        ChunkInfo& c = info.chunks[i];
        const long long k = (long long)i;
        const int64_t library_start = placed;
        // A negative length counts as 0: offsets 1000, 5000 and 3000 give the second chunk a
        // length of -2000, so the third is placed at 5000 and not at 3000.
        placed += std::max<int64_t>(c.length, 0);
        const bool walked = c.video_size > 0 && c.offset >= 0 && c.video_size <= c.length;
        // When both walks would read the same bytes, the loop below collects the heads as it goes;
        // otherwise walk_record_heads collects them first. A chunk with no video part has none to
        // collect.
        const bool same_heads = library_start == c.offset && (walked || c.video_size <= 0);
        if (!same_heads)
            walk_record_heads(
                file, library_start,
                library_start + std::min(std::max<int64_t>(c.video_size, 0), std::max<int64_t>(c.length, 0)),
                info.frames_per_chunk, info.record_heads);
        if (!walked) {
            if (info.key_marks()) marks.chunk(file, c, k, false);
            // No video part: the library hands out none of the chunk's frames.
            if (c.video_size == 0 && c.length > 0 && info.frames_per_chunk > 0)
                check.problem("chunk %lld has no video part: its %s cannot be handed out", k,
                              count_of(info.frames_per_chunk, "frame").c_str());
            continue;
        }
        const int64_t end = c.offset + c.video_size;
        int64_t pos = c.offset;
        while (pos < end) {
            if (end - pos < 8) {
                check.problem("chunk %lld: %lld bytes at the end of its video part are too short for a frame record",
                              k, (long long)(end - pos));
                break;
            }
            size_t got = 0;
            const uint8_t* head = file.at(pos, kRecordPeek, &got);
            if (got < 8) {
                check.problem("chunk %lld: frame record at byte %lld lies past the end of the file", k, (long long)pos);
                break;
            }
            const uint32_t flags = le32(head), size = le32(head + 4);
            // Taken before the size is judged and while the count is still at most
            // frames_per_chunk, so the list matches what walk_record_heads gives.
            if (same_heads && c.frame_records <= info.frames_per_chunk)
                info.record_heads.push_back(RecordHead{pos, flags, size});
            // A size below 8 does not cover the record's own head, and a size of 0 would keep the
            // loop in place for good.
            if (size < 8) {
                check.problem("chunk %lld, frame %d: frame_size %u is below 8", k, c.frame_records, size);
                break;
            }
            if (int64_t(size) > end - pos) {
                check.problem("chunk %lld, frame %d: frame record of %u bytes at byte %lld runs past its video part (ends at %lld)",
                              k, c.frame_records, size, (long long)pos, (long long)end);
                break;
            }
            if (c.frame_records == info.frames_per_chunk) {
                check.problem("chunk %lld: more than %s (the frames per chunk)", k,
                              count_of(info.frames_per_chunk, "frame record").c_str());
                break;
            }
            ++c.frame_records;
            // The peek may reach into the next record when this one is shorter than kRecordPeek,
            // so no more than `size` bytes of it are passed on as the frame's.
            c.frames.push_back(frame_info(pos, size, head, std::min<size_t>(got, size)));
            c.key_marked.push_back((flags & kKeyFrameFlag) != 0);
            c.decoded.push_back((flags & kDecodeFlags) != 0);
            const FrameInfo& frame = c.frames.back();
            info.kv_frames += frame.coding == FrameCoding::kv;
            info.vp8_frames += frame.coding == FrameCoding::vp8;
            info.key_frames += frame.key;
            if ((flags & kDecodeFlags) == 0) ++info.undecoded_frames;
            pos += size;
        }
        info.frame_records += c.frame_records;
        // Only a walk that took each record whole ends with pos at end; the breaks above leave it
        // before.
        if (info.key_marks()) marks.chunk(file, c, k, pos == end);
        if (c.frame_records < info.frames_per_chunk && info.frames_per_chunk > 0)
            check.problem("chunk %lld holds %s, fewer than the %s per chunk", k,
                          count_of(c.frame_records, "frame record").c_str(),
                          count_of(info.frames_per_chunk, "frame").c_str());
    }
    if (info.undecoded_frames > 0)
        check.note("%s %s for no decoding (flags without 0x114)",
                   count_of(info.undecoded_frames, "frame record").c_str(), info.undecoded_frames == 1 ? "asks" : "ask");
}

void compute_totals(MovieInfo& info) {
    kbw::MovieLayout layout;
    layout.catalogue_offset = info.catalogue_offset;
    for (const ChunkInfo& c : info.chunks) {
        info.video_bytes += std::max<int64_t>(c.video_size, 0);
        info.sound_bytes += c.readable_sound();
        kbw::ChunkLayout cl{};
        cl.offset = c.offset;
        cl.video_size = c.video_size;
        cl.sound_size = c.sound_size;
        cl.length = c.length;
        layout.chunks.push_back(cl);
    }
    if (!info.chunks.empty()) {
        auto by_length = [](const ChunkInfo& a, const ChunkInfo& b) { return a.length < b.length; };
        info.min_chunk = std::min_element(info.chunks.begin(), info.chunks.end(), by_length)->length;
        info.max_chunk = std::max_element(info.chunks.begin(), info.chunks.end(), by_length)->length;
        info.chunk_bytes = info.catalogue_offset - info.chunks.front().offset;
    }
    info.safe_buffer = kbw::min_safe_buffer_size(layout);
    info.whole_buffer = kbw::whole_movie_buffer_size(layout);
}

void note_durations(MovieInfo& info, Checker& check) {
    if (info.sound_bytes == 0 || info.sound_rate < 1 || !(info.frame_rate > 0)) return;
    const double gap = info.sound_seconds() - info.seconds();
    // A difference of up to one frame is let pass: at 25 frames a second, 0.04 s either way.
    if (gap > 1.0 / info.frame_rate || -gap > 1.0 / info.frame_rate)
        check.note("the sound lasts %.3f s, the frames %.3f s", info.sound_seconds(), info.seconds());
}

void cap_list(std::vector<std::string>& list) {
    if (list.size() <= kMaxListed) return;
    // A list of 45 entries becomes 40 and a last line that tells of 5 more.
    const size_t more = list.size() - kMaxListed;
    list.resize(kMaxListed);
    list.push_back(format("... and %zu more", more));
}

}  // namespace

std::string video_codec(const MovieInfo& info) {
    // Both counts come from the record walk; a record of neither coding adds to neither, so a
    // movie holding only such records gives "none".
    if (info.kv_frames > 0 && info.vp8_frames > 0) return "kv+vp8";
    if (info.vp8_frames > 0) return "vp8";
    if (info.kv_frames > 0) return "kv";
    return "none";
}

bool names_adpcm(const std::string& sound_format) {
    std::string upper = sound_format;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return upper.find("ADPCM") != std::string::npos;
}

int64_t MovieInfo::sound_sample_frames() const {
    if (sound_channels < 1) return 0;
    // ADPCM packs a sample in 4 bits: one byte is two sample frames of mono or one of stereo.
    if (adpcm) return sound_channels > 1 ? sound_bytes : sound_bytes * 2;
    // Precision is rounded up to whole bytes: 12 bits take 2. So 176400 bytes of 16-bit stereo are
    // 44100 sample frames.
    const int64_t sample_bytes = sound_precision > 8 ? (sound_precision + 7) / 8 : 1;
    return sound_bytes / (sample_bytes * sound_channels);
}

bool MovieInfo::key_marks() const { return line_21 == kKeyMarksWord; }

// Each ADPCM byte gives two samples of 2 bytes.
int64_t MovieInfo::sound_output_bytes() const { return adpcm ? sound_bytes * 4 : sound_bytes; }

MovieInfo inspect_movie(const std::string& path) {
    if (is_directory(path)) throw Failure(path, "not a movie (a directory)");
    File f = open_file(path);
    MovieInfo info;
    info.path = path;
    info.file_size = file_size_of(f.get());

    MovieHeader header;
    MovieHeader_Init(&header);
    const int32_t status = MovieHeader_Read(&header, path.c_str());
    if (status != 0) {
        MovieHeader_Release(&header);
        throw Failure(path, status == 19 ? with_errno("cannot open") : header_fault(path, info.file_size));
    }
    copy_header(info, header);
    MovieHeader_Release(&header);
    info.header_size = end_of_header(f.get());
    info.frame_rate_text = frame_rate_line(f.get());
    info.adpcm = names_adpcm(info.sound_format);

    Checker check(info);
    // The totals come first, as sound_bytes decides which header checks apply and note_durations
    // uses it again. `adpcm` has to be set before the checks too, because they read it.
    compute_totals(info);
    check_header_values(info, check);
    check_chunk_layout(info, check);
    check_frame_records(f.get(), info, check);
    note_durations(info, check);
    // Counted before cap_list shortens the list, so the number stays that of the problems found.
    info.problem_count = int64_t(info.problems.size());
    cap_list(info.problems);
    cap_list(info.notes);
    return info;
}

}  // namespace kbcli
