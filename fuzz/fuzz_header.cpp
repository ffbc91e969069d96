// Fuzz target: the header and catalogue reader on arbitrary file bytes,
// through the reader itself and through Streamer_InitMovie and the queries;
// the same bytes from memory open alike and fail for the same reason.
#include <cstring>
#include <memory>

#include "fuzz_target_file.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_header.h"
#include "movie/movie_stream.h"

namespace {

kbfuzz::TargetFile* g_file;

void check(bool ok, const char* what) {
    if (!ok) kbfuzz::RunGuard::fail(what);
}

void read_texts(const MovieStream* s) {
    const char* texts[] = {Movie_GetName(s), Movie_GetCopyright(s), Movie_GetAuthor(s),
                           Movie_GetSoundFormatString(s)};
    for (const char* t : texts) {
        check(t != nullptr, "an opened movie without one of its texts");
        check(std::strlen(t) < 256, "a header text longer than a line");
    }
}

void query_all(MovieStream* s) {
    const int32_t values[] = {Movie_GetFormat(s),           Movie_GetColourDepth(s),      Movie_GetXSize(s),
                              Movie_GetYSize(s),            Movie_GetSoundRate(s),        Movie_GetSoundPrecision(s),
                              Movie_GetSoundChannels(s),    Movie_GetMovieChunks(s),      Movie_GetFramesPerChunk(s),
                              Movie_GetTotalFrames(s),      Movie_GetCurrentFrame(s),     Movie_GetFramesInBuffer(s),
                              Movie_GetCurrentVideoChunk(s), Movie_GetCurrentAudioChunk(s), Movie_GetSyncAdjust(s)};
    volatile int64_t sink = 0;
    for (int32_t v : values) sink = sink + v;
    volatile float f = Movie_GetFrameRate(s) + Movie_GetTotalTime(s);
    Movie_SetFrameRate(s, 0.0f);
    f = Movie_GetTotalTime(s);
    (void)f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = new kbfuzz::TargetFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_file->write(data, size);
    kbfuzz::RunGuard guard;

    // The reader alone: 0 with a catalogue of last_chunk + 1 entries, else 20
    // with nothing allocated.
    MovieHeader header;
    int32_t r = MovieHeader_Read(&header, g_file->path());
    check(r == 0 || r == STREAMER_NOT_A_MOVIE, "the reader gave an unexpected result");
    if (r == 0) {
        check(header.video_format == kVideoFormat, "a movie of another format accepted");
        check(header.last_chunk >= 0 && header.catalogue != nullptr, "a movie without a catalogue");
        volatile int64_t sum = 0;
        for (int64_t k = 0; k <= header.last_chunk; ++k)
            sum = sum + header.catalogue[k].offset + header.catalogue[k].video_size + header.catalogue[k].sound_size;
        MovieHeader_Release(&header);
        MovieHeader_Release(&header);  // a second release frees nothing
    }

    // The host's way in.
    MovieStream* stream = reinterpret_cast<MovieStream*>(&stream);
    r = Streamer_InitMovie(&stream, nullptr, 0, g_file->path(), 4096);
    check(r == 0 || r == STREAMER_CANNOT_OPEN, "Streamer_InitMovie gave an unexpected result");
    const int32_t reason = r == 0 ? STREAMER_OPEN_NO_FAILURE : Streamer_GetOpenFailure();
    const int32_t line = r == 0 ? 0 : Streamer_GetOpenFailureLine();
    if (r != 0) check(stream == nullptr, "a failed open stored a stream");

    // The same bytes from memory (an exact heap copy, so a read past them is
    // caught): the same result, the same reason and line, the same texts.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    MovieStream* held = reinterpret_cast<MovieStream*>(&held);
    const int32_t m = Streamer_InitMovieFromMemory(&held, nullptr, 0, copy.get(), size, 4096);
    check(m == r, "memory and the file opened differently");
    if (m != 0) {
        check(held == nullptr, "a failed open from memory stored a stream");
        check(Streamer_GetOpenFailure() == reason && Streamer_GetOpenFailureLine() == line,
              "memory and the file failed for different reasons");
    } else if (r == 0) {
        check(std::strcmp(Movie_GetName(held), Movie_GetName(stream)) == 0 &&
                  std::strcmp(Movie_GetSoundFormatString(held), Movie_GetSoundFormatString(stream)) == 0 &&
                  Movie_GetTotalFrames(held) == Movie_GetTotalFrames(stream),
              "memory and the file read different headers");
        Streamer_ShutDownMovie(held);
    }
    if (r != 0) return 0;
    read_texts(stream);
    query_all(stream);
    Streamer_ShutDownMovie(stream);
    return 0;
}
