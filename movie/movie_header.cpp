#include "movie/movie_header.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/never.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_file.h"

namespace {

constexpr int kLineCapacity = 256;  // one read takes at most 255 bytes

constexpr int64_t kReadAhead = 4096;  // bytes the line reader takes from the file at a time

// The header reader's lines, read from the source ahead in pieces. A line is
// what a buffered line reader gives: up to and including its line feed, and
// at most 255 bytes, so a longer line comes in several.
struct LineReader {
    const MovieSource* source;
    int64_t at;    // file offset of ahead[0]
    int64_t have;  // bytes in ahead
    int64_t used;  // bytes of ahead already handed out
    bool failed;   // a read failed (rather than the data ending)
    HeaderFault fault;
    char ahead[kReadAhead];
};

// Records why the reading stopped; false, for the caller to return.
bool refuse(LineReader& r, int32_t reason, int32_t line) {
    r.fault = HeaderFault{reason, line};
    return false;
}

// A line that could not be read: a failed read, or the data ran out.
bool missing_line(LineReader& r, int32_t reason, int32_t line) {
    return r.failed ? refuse(r, STREAMER_OPEN_UNREADABLE, 0) : refuse(r, reason, line);
}

void start_at(LineReader& r, int64_t offset) {
    r.at = offset;
    r.have = r.used = 0;
}

// False at the end of the file with nothing read, and on a failed read.
bool read_line(LineReader& r, char* line) {
    int n = 0;
    while (n < kLineCapacity - 1) {
        if (r.used == r.have) {
            bool failed = false;
            r.at += r.have;
            r.used = 0;
            r.have = movie_source_read(*r.source, r.at, r.ahead, kReadAhead, &failed);
            if (failed) {
                r.failed = true;
                return false;
            }
            if (r.have == 0) break;
        }
        const char c = r.ahead[r.used++];
        line[n++] = c;
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n > 0;
}

char* copy_text(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(kb::alloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

void release_text(char** text) {
    kb::release(*text);
    *text = nullptr;
}

bool seek_to(LineReader& r, int64_t offset) {
    if (offset < 0) return false;  // its callers pass 0 and a catalogue offset checked to be non-negative
    start_at(r, offset);
    return true;
}

int64_t file_size(const LineReader& r) { return r.source->size ? r.source->size(r.source->user) : -1; }

// The 21 header lines, in file order, into their fields.
bool read_header_lines(LineReader& f, MovieHeader* h) {
    char line[kLineCapacity];
    int32_t* ints[kHeaderLines + 1] = {};
    ints[kLineVideoFormat] = &h->video_format;
    ints[kLineXSize] = &h->x_size;
    ints[kLineYSize] = &h->y_size;
    ints[kLineColourDepth] = &h->colour_depth;
    ints[kLineSoundRate] = &h->sound_rate;
    ints[kLineSoundChannels] = &h->sound_channels;
    ints[kLineSoundPrecision] = &h->sound_precision;
    ints[kLineFramesPerChunk] = &h->frames_per_chunk;
    ints[kLineLastChunk] = &h->last_chunk;
    ints[kLine16] = &h->line_16;
    ints[kLine17] = &h->line_17;
    ints[kLineCatalogueOffset] = &h->catalogue_offset;
    ints[kLine19] = &h->line_19;
    ints[kLine20] = &h->line_20;
    ints[kLine21] = &h->line_21;
    if (KB_NEVER(!seek_to(f, 0))) return refuse(f, STREAMER_OPEN_UNREADABLE, 0);  // the offset is 0
    for (int n = 1; n <= kHeaderLines; ++n) {
        if (!read_line(f, line)) return missing_line(f, STREAMER_OPEN_NOT_A_MOVIE, n);
        char** text = nullptr;
        switch (n) {
            case kLineMagic:
                if (std::strncmp(line, kMovieMagic, kMovieMagicLength) != 0)
                    return refuse(f, STREAMER_OPEN_NOT_A_MOVIE, kLineMagic);
                continue;
            case kLineName: text = &h->name; break;
            case kLineCopyright: text = &h->copyright; break;
            case kLineAuthor: text = &h->author; break;
            case kLineFrameRate: h->frame_rate = movie_parse_float(line); continue;
            case kLineSoundFormat: text = &h->sound_format; break;
            default: *ints[n] = movie_parse_int(line); continue;
        }
        *text = copy_text(line);
        if (!*text) return refuse(f, STREAMER_OPEN_OUT_OF_MEMORY, 0);
    }
    return true;
}

// Smallest catalogue that can hold `lines` lines: each has a comma and a
// semicolon, each but the last a line feed.
int64_t smallest_catalogue(int64_t lines) { return lines * 3 - 1; }

bool read_catalogue(LineReader& f, MovieHeader* h) {
    constexpr int32_t kCountLine = kLineLastChunk, kOffsetLine = kLineCatalogueOffset;
    if (h->last_chunk < 0) return refuse(f, STREAMER_OPEN_BAD_COUNTS, kCountLine);
    if (h->catalogue_offset < 0) return refuse(f, STREAMER_OPEN_CATALOGUE_PAST_END, kOffsetLine);
    const int64_t lines = int64_t(h->last_chunk) + 1;
    // A count the file cannot hold is refused before anything is allocated.
    const int64_t size = file_size(f);
    if (size < 0) return refuse(f, STREAMER_OPEN_UNREADABLE, 0);
    if (size <= h->catalogue_offset) return refuse(f, STREAMER_OPEN_CATALOGUE_PAST_END, kOffsetLine);
    if (size - h->catalogue_offset < smallest_catalogue(lines)) return refuse(f, STREAMER_OPEN_BAD_COUNTS, kCountLine);
    // Reached only on 32-bit hosts, by a file of more than 1 GiB of catalogue.
    constexpr size_t kPerChunk = sizeof(CatalogueEntry) + sizeof(ChunkSoundState);
    if (uint64_t(lines) > SIZE_MAX / kPerChunk) return refuse(f, STREAMER_OPEN_BAD_COUNTS, kCountLine);
    // The offset is not negative.
    if (KB_NEVER(!seek_to(f, h->catalogue_offset))) return refuse(f, STREAMER_OPEN_CATALOGUE_PAST_END, kOffsetLine);
    // One block: the entries, then the chunks' sound states (CatalogueEntry's
    // alignment is at least ChunkSoundState's).
    h->catalogue = static_cast<CatalogueEntry*>(kb::alloc(size_t(lines) * kPerChunk));
    if (!h->catalogue) return refuse(f, STREAMER_OPEN_OUT_OF_MEMORY, 0);
    h->chunk_states = reinterpret_cast<ChunkSoundState*>(h->catalogue + lines);
    std::memset(h->chunk_states, 0, size_t(lines) * sizeof(ChunkSoundState));
    char line[kLineCapacity];
    for (int64_t i = 0; i < lines; ++i) {
        if (!read_line(f, line)) return missing_line(f, STREAMER_OPEN_CATALOGUE_PAST_END, kOffsetLine);
        const int32_t number = int32_t(i + 1);
        CatalogueEntry& e = h->catalogue[i];
        e.offset = movie_parse_int(line);
        const char* comma = std::strchr(line, ',');
        if (!comma) return refuse(f, STREAMER_OPEN_BAD_CATALOGUE, number);
        e.video_size = movie_parse_int(comma + 1);
        const char* semicolon = std::strchr(comma, ';');
        if (!semicolon) return refuse(f, STREAMER_OPEN_BAD_CATALOGUE, number);
        e.sound_size = movie_parse_int(semicolon + 1);
    }
    return true;
}

}  // namespace

int32_t movie_parse_int(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // saturate
    }
    if (negative) return int32_t(-value);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

float movie_parse_float(const char* text) {
    // sign, digits, optional fraction, optional exponent: nothing else
    // (no hex, no inf/nan, independent of the host's locale).
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    const char* digits = p;
    int mantissa_digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++mantissa_digits;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return 0.0f;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            p = e;
            while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        }
    }
    float value = 0.0f;
    auto r = std::from_chars(digits, p, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond float range: infinity for a huge exponent, zero for a tiny one.
        double d = std::strtod(digits, nullptr);
        value = d > 1.0 ? HUGE_VALF : 0.0f;
    }
    return negative ? -value : value;
}

void MovieHeader_Init(MovieHeader* header) {
    if (!header) return;
    header->name = nullptr;
    header->copyright = nullptr;
    header->sound_format = nullptr;
    header->author = nullptr;
    header->catalogue = nullptr;
    header->chunk_states = nullptr;
    header->marker = kHeaderMarker;
}

void MovieHeader_Release(MovieHeader* header) {
    if (!header || header->marker != kHeaderMarker) return;
    release_text(&header->name);
    release_text(&header->copyright);
    release_text(&header->author);
    release_text(&header->sound_format);
    kb::release(header->catalogue);
    header->catalogue = nullptr;
    header->chunk_states = nullptr;
}

int32_t MovieHeader_ReadFrom(MovieHeader* header, const MovieSource& source, HeaderFault* fault) {
    MovieHeader_Init(header);
    LineReader lines;
    lines.source = &source;
    lines.failed = false;
    lines.fault = HeaderFault{STREAMER_OPEN_NO_FAILURE, 0};
    start_at(lines, 0);
    const bool header_read = read_header_lines(lines, header);
    const bool ok = header_read && read_catalogue(lines, header);
    // A format other than 124 is the reason whatever else is wrong further on:
    // no fix of the catalogue would make the movie playable.
    if (header_read && header->video_format != kVideoFormat) lines.fault = HeaderFault{STREAMER_OPEN_FORMAT_NOT_124, 5};
    if (!ok || header->video_format != kVideoFormat) {
        MovieHeader_Release(header);
        if (fault) *fault = lines.fault;
        return STREAMER_NOT_A_MOVIE;
    }
    return 0;
}

int32_t MovieHeader_Read(MovieHeader* header, const char* path) {
    int32_t fd = -1;
    const int32_t opened = movie_file_open(&fd, path);
    if (opened == STREAMER_HEADER_UNREADABLE) return opened;
    if (opened != 0) {
        MovieHeader_Init(header);
        return opened;
    }
    const MovieSource source = movie_file_source(&fd);
    const int32_t r = MovieHeader_ReadFrom(header, source);
    source.close(source.user);
    return r;
}
