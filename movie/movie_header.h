// The movie file header and chunk catalogue, as read from the file's text lines.
#ifndef KINOBEX_MOVIE_MOVIE_HEADER_H
#define KINOBEX_MOVIE_MOVIE_HEADER_H

#include <cstdint>

#include "movie/movie_format.h"

// One catalogue line: where a chunk starts and how its bytes divide.
struct CatalogueEntry {
    int32_t offset;      // file offset of the chunk
    int32_t video_size;  // bytes of frame records at the chunk start
    int32_t sound_size;  // bytes of sound after the video part
};

// What plays and seeks learn of a chunk's sound on their way: the sound
// decoder states at the start of its sound part, so that a seek never decodes
// the sound before a chunk a second time. Kept in the catalogue's block, one
// per chunk after the catalogue.
struct ChunkSoundState {
    int16_t predictor[2];  // mono or stereo first channel, stereo second channel
    uint8_t index[2];
    uint8_t decoder;       // kSoundStateUnknown, kSoundStateMono or kSoundStateStereo
    uint8_t unused;
};

static_assert(alignof(CatalogueEntry) >= alignof(ChunkSoundState), "the states follow the entries in one block");

constexpr uint8_t kSoundStateUnknown = 0;
constexpr uint8_t kSoundStateMono = 1;
constexpr uint8_t kSoundStateStereo = 2;

constexpr uint32_t kHeaderMarker = 0x9F82C384u;  // set by MovieHeader_Init

struct MovieHeader {
    char* name;
    char* copyright;
    char* sound_format;
    char* author;
    int32_t video_format;
    int32_t x_size;
    int32_t y_size;
    int32_t colour_depth;
    int32_t sound_rate;
    int32_t sound_channels;
    int32_t sound_precision;
    int32_t frames_per_chunk;
    int32_t last_chunk;
    int32_t line_16;
    int32_t line_17;
    int32_t catalogue_offset;
    int32_t line_19;
    int32_t line_20;
    int32_t line_21;
    uint32_t marker;
    float frame_rate;
    CatalogueEntry* catalogue;  // last_chunk + 1 entries
    ChunkSoundState* chunk_states;  // last_chunk + 1 entries, in the catalogue's block; all unknown after the read
};

struct MovieSource;

// Why the reader refused a movie: a reason of kinobex_ext.h's open failures
// and the line it concerns (0 when none).
struct HeaderFault {
    int32_t reason;
    int32_t line;
};

// Fills header from the file at path. 0, 19 (cannot open) or 20 (not a
// movie, or not a regular file; nothing the reader allocated remains).
int32_t MovieHeader_Read(MovieHeader* header, const char* path);
// The same from a source that is already open: 0 or 20, with the reason in
// *fault when it is given.
int32_t MovieHeader_ReadFrom(MovieHeader* header, const MovieSource& source, HeaderFault* fault = nullptr);
void MovieHeader_Init(MovieHeader* header);
// Frees texts and catalogue of an initialised record; safe to call twice.
void MovieHeader_Release(MovieHeader* header);

// Line parsing, shared with the tools that inspect movies.
// Integer as the header reads it: blanks, optional sign, digits; saturates
// at the 32-bit limits; 0 without digits.
int32_t movie_parse_int(const char* text);
float movie_parse_float(const char* text);

#endif
