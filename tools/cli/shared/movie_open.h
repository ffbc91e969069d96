// Opening a movie for the tool: by its name where the library takes it, else
// through a reader over the open file, through the C interface alone; and the
// tool's words for a failed open, which quote the header's numbers as the
// library's own parser reads them (movie_parse_int), so that a message names
// what the library saw.
#ifndef KINOBEX_TOOLS_CLI_SHARED_MOVIE_OPEN_H
#define KINOBEX_TOOLS_CLI_SHARED_MOVIE_OPEN_H

#include <cstdint>
#include <string>

#include "kinobex.h"
#include "kinobex_ext.h"

namespace kbcli {

struct OpenResult {
    StreamerStatus status;       // the library's, or 17 when the tool could not open the file itself
    StreamerOpenFailure reason;  // on failure: why (Streamer_GetOpenFailure's codes)
    int32_t line;                // and the line it concerns
};

// Streamer_InitMovie for paths of up to 79 characters; a longer one is read
// through a reader over the file, which Streamer_ShutDownMovie closes.
OpenResult open_movie(const std::string& path, int32_t buffer_size, MovieStream** out);

// The bytes of the file at path; -1 when it cannot be told.
int64_t file_size_of(const std::string& path);

// One line on why the open of path failed, from the reason and line the
// library gave (file_size: the file's bytes, for the messages that quote it).
std::string open_failure_text(const std::string& path, StreamerOpenFailure reason, int32_t line, int64_t file_size);

}  // namespace kbcli

#endif
