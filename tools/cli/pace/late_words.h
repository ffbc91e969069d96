// The tool's words and colours for why a frame or a half came late
// (Streamer_GetLateReasons, kinobex_ext.h): `play`'s reports and the text,
// JSON and picture of `info --plot` use them alike.
#ifndef KINOBEX_TOOLS_CLI_PACE_LATE_WORDS_H
#define KINOBEX_TOOLS_CLI_PACE_LATE_WORDS_H

#include <cstdint>
#include <map>
#include <string>

namespace kbcli {

// Late reasons and how many times each came.
using ReasonCounts = std::map<int32_t, int64_t>;

// A few words: "reading", "held by the sound", ... ("other" for a value the
// tool does not know).
std::string late_reason_words(int32_t reason);
// A name for JSON: "reading", "held_by_sound", ...
std::string late_reason_key(int32_t reason);
// What the stream was waiting for, a sentence's end: "its data was not read yet".
std::string late_reason_why(int32_t reason);

struct ReasonColour {
    double r, g, b;    // for pictures
    const char* ansi;  // SGR colour for a terminal
};
ReasonColour late_reason_colour(int32_t reason);

// "12 reading, 3 held by the sound", most first; `colour` wraps each in its
// terminal colour.
std::string reason_counts_text(const ReasonCounts& counts, bool colour = false);

// stdout is a terminal that takes colours (and NO_COLOR is not set).
bool stdout_takes_colour();

}  // namespace kbcli

#endif
