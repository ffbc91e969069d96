/* The opens from memory and through a reader, and the open failure reasons,
 * compiled as C11 (strict, warnings as errors) and linked from C against the
 * shared library: each function resolves to an exported, unmangled symbol
 * and keeps its contract through the C-linked interface. */
#include "kinobex_ext.h"

#include <stdio.h>
#include <string.h>

/* The numbers are part of the interface: a host compiled against the header keeps the values it
   was built with, so renumbering a reason has to fail here. */
_Static_assert(STREAMER_OPEN_NO_FAILURE == 0 && STREAMER_OPEN_MISSING == 1 && STREAMER_OPEN_NOT_REGULAR == 2 &&
                   STREAMER_OPEN_UNREADABLE == 3 && STREAMER_OPEN_PATH_TOO_LONG == 4 &&
                   STREAMER_OPEN_NOT_A_MOVIE == 5 && STREAMER_OPEN_FORMAT_NOT_124 == 6 &&
                   STREAMER_OPEN_CATALOGUE_PAST_END == 7 && STREAMER_OPEN_BAD_COUNTS == 8 &&
                   STREAMER_OPEN_OUT_OF_MEMORY == 9 && STREAMER_OPEN_BAD_CATALOGUE == 10,
               "open failure reasons");
_Static_assert(sizeof(StreamerOpenFailure) == 4, "a reason is a 32-bit word");

/* Only a common type for the table. The real signatures differ, so an entry may be compared with
   NULL but must not be called through it. */
typedef void (*AnyFn)(void);
static const AnyFn kOpenExports[] = {
    (AnyFn)Streamer_InitMovieFromMemory,
    (AnyFn)Streamer_InitMovieWithReader,
    (AnyFn)Streamer_GetOpenFailure,
    (AnyFn)Streamer_GetOpenFailureLine,
};

static int checks = 0, failures = 0;
/* A failed check is counted and printed but does not stop the run, so the checks after it still
   execute. */
static void check(int ok, const char* what) {
    ++checks;
    if (!ok) {
        ++failures;
        printf("c_ext_open_check: FAILED: %s\n", what);
    }
}

/* A one-chunk movie whose catalogue offset, 84, is where its catalogue lies. */
static const char kMovie[] =
    "Kinobex\nfrom C\n\n\n124\n8\n8\n16\n25\nADPCM\n22050\n1\n16\n1\n0\n0\n0\n0000000084\n0\n0\n0\n"
    "0123456789\n"
    "73,0;10\n";

struct Source {
    const char* bytes;
    int64_t size;
    int closes;
};

/* Returns how many bytes were copied, which may be fewer than asked for: with 92 bytes, offset 84
   and a count of 4096, it copies 8. At or past the end it returns 0. */
static int32_t KINOBEX_CALL source_read_at(void* user, int64_t offset, void* dst, int32_t count) {
    struct Source* s = (struct Source*)user;
    int64_t n = s->size - offset;
    if (n <= 0) return 0;
    if (n > count) n = count;
    memcpy(dst, s->bytes + offset, (size_t)n);
    return (int32_t)n;
}

static int64_t KINOBEX_CALL source_size(void* user) { return ((struct Source*)user)->size; }

/* Nothing to release here; the count lets main tell one close from none or two. */
static void KINOBEX_CALL source_close(void* user) { ((struct Source*)user)->closes += 1; }

int main(void) {
    size_t i;
    MovieStream* movie = NULL;
    /* A non-null value that no open would hand out. It is only compared, never dereferenced. */
    MovieStream* sentinel = (MovieStream*)&movie;
    struct Source source;
    StreamerReader reader;
    for (i = 0; i < sizeof kOpenExports / sizeof kOpenExports[0]; ++i) check(kOpenExports[i] != NULL, "an export");
    check(strlen(kMovie) == 92 && kMovie[84] == '7', "the test movie's catalogue lies at 84");

    /* Has to run before any open that fails, since those leave a reason behind. */
    check(Streamer_GetOpenFailure() == STREAMER_OPEN_NO_FAILURE, "no reason before the first failure");
    /* The size leaves out the string's terminating zero, so the movie is exactly 92 bytes. */
    check(Streamer_InitMovieFromMemory(&movie, NULL, 0, kMovie, sizeof kMovie - 1, 1 << 16) == STREAMER_OK,
          "a movie in memory opens");
    /* The name is the header's second line. If the open failed and left NULL, the format is 0 and
       strcmp is not reached. */
    check(Movie_GetFormat(movie) == 124 && strcmp(Movie_GetName(movie), "from C") == 0, "its header as read");
    Streamer_ShutDownMovie(movie);

    source.bytes = kMovie;
    source.size = (int64_t)(sizeof kMovie - 1);
    source.closes = 0;
    reader.read_at = source_read_at;
    reader.size = source_size;
    reader.close = source_close;
    movie = sentinel;
    check(Streamer_InitMovieWithReader(&movie, NULL, 0, &reader, &source, 1 << 16) == STREAMER_OK,
          "a movie through a reader opens");
    /* The sentinel test comes first so that the getter is not called on a pointer that is no
       stream. */
    check(movie != sentinel && Movie_GetTotalFrames(movie) == 1, "one chunk of one frame");
    Streamer_ShutDownMovie(movie);
    check(source.closes == 1, "the shut-down closes the reader once");

    /* The header's lines end at byte 73, so 80 bytes still hold all of them. Only the catalogue at
       84 is cut off. */
    source.size = 80; /* the catalogue offset now lies past the end */
    movie = sentinel;
    check(Streamer_InitMovieWithReader(&movie, NULL, 0, &reader, &source, 1 << 16) == STREAMER_CANNOT_OPEN,
          "a cut movie is refused with 17");
    check(movie == NULL, "no handle stored on failure");
    /* The count is still the 1 left by the earlier shut-down; a close during the failed open would
       make it 2. */
    check(source.closes == 1, "a failed open does not close the reader");
    check(Streamer_GetOpenFailure() == STREAMER_OPEN_CATALOGUE_PAST_END && Streamer_GetOpenFailureLine() == 18,
          "the catalogue past the end, line 18");

    /* The refused open above left NULL here, so without the sentinel the next NULL test would
       prove nothing. */
    movie = sentinel;
    check(Streamer_InitMovie(&movie, NULL, 0, "/nonexistent-kinobex-dir/none.kbx", 1 << 16) == STREAMER_CANNOT_OPEN &&
              movie == NULL,
          "a missing file is 17 and stores none");
    /* The new reason replaces the one from the cut movie, and the line is 0 because no header line
       was reached. */
    check(Streamer_GetOpenFailure() == STREAMER_OPEN_MISSING && Streamer_GetOpenFailureLine() == 0, "missing");

    printf("c_ext_open_check: %d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
