// The movie file's fixed figures: what the library, the writer and the tool
// all have to agree on. Nothing here depends on anything but <cstdint>.
#ifndef KINOBEX_MOVIE_MOVIE_FORMAT_H
#define KINOBEX_MOVIE_MOVIE_FORMAT_H

#include <cstddef>
#include <cstdint>

// The first header line starts with these 7 characters.
constexpr char kMovieMagic[] = "Kinobex";
constexpr size_t kMovieMagicLength = sizeof kMovieMagic - 1;

constexpr int32_t kVideoFormat = 124;  // the only video format played
constexpr int kHeaderLines = 21;

// The header's lines, numbered from 1 as they lie in the file.
enum HeaderLine : int {
    kLineMagic = 1,
    kLineName = 2,
    kLineCopyright = 3,
    kLineAuthor = 4,
    kLineVideoFormat = 5,
    kLineXSize = 6,
    kLineYSize = 7,
    kLineColourDepth = 8,
    kLineFrameRate = 9,
    kLineSoundFormat = 10,
    kLineSoundRate = 11,
    kLineSoundChannels = 12,
    kLineSoundPrecision = 13,
    kLineFramesPerChunk = 14,
    kLineLastChunk = 15,
    kLine16 = 16,
    kLine17 = 17,
    kLineCatalogueOffset = 18,
    kLine19 = 19,
    kLine20 = 20,
    kLine21 = 21,
};

constexpr int32_t kBlockSize = 8192;  // bytes per block read
constexpr int32_t kAlignment = 2048;  // every read after the first starts on this boundary of the file

// A frame record: its flags word, its size word (the whole record, these two
// words included), then the coded frame the decoder is handed.
constexpr int32_t kRecordFlagsAt = 0;
constexpr int32_t kRecordSizeAt = 4;
constexpr int32_t kRecordHeaderBytes = 8;
constexpr uint32_t kDecodeFlags = 0x114;  // frame record flag bits that ask for decoding
// A frame of the chunk being read counts as ready once this many bytes have
// arrived after it (the chunk's last frame waits for the whole chunk).
constexpr int64_t kReadyMargin = 17;

constexpr int kMaxPathLength = 79;                   // the longest path Streamer_InitMovie opens
constexpr int kPathCapacity = kMaxPathLength + 1;    // those characters and the NUL
constexpr int32_t kMaxPictureSide = 4096;            // the largest picture side the decoders take

#endif
