/*
 * Turns the streamer's late reason codes into words, JSON keys, explanations and colours, all
 * taken from one table. Each lookup goes through the same search and brings its own fallback for a
 * code the table lacks. The summary of counts is built on those lookups, and colours it only when
 * its caller asks, for which there is a separate check of the terminal.
 */
#include "late_words.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kinobex_ext.h"
#include "shared/cli_common.h"

namespace kbcli {
namespace {

struct Words {
    int32_t reason;
    const char* words;
    const char* key;
    const char* why;
    ReasonColour colour;
};

// Colours apart from each other and from the plot's other marks.
const Words kWords[] = {
    {STREAMER_LATE_RESERVE,
     "the reserve",
     "reserve",
     "a ready frame was kept behind it while more was read",
     {0.95, 0.70, 0.10, "33"}},
    {STREAMER_LATE_READING, "reading", "reading", "its data was not read yet", {0.20, 0.60, 0.85, "36"}},
    {STREAMER_LATE_HELD_BY_VIDEO,
     "held by the video",
     "held_by_video",
     "the frames still to hand out held the room the next block needed",
     {0.20, 0.35, 0.80, "34"}},
    {STREAMER_LATE_HELD_BY_SOUND,
     "held by the sound",
     "held_by_sound",
     "sound not asked for yet held the room the next block needed",
     {0.65, 0.25, 0.70, "35"}},
    {STREAMER_LATE_CHUNK_TOO_LARGE,
     "chunk too large",
     "chunk_too_large",
     "the chunk cannot lie wholly in a buffer this small",
     {0.85, 0.10, 0.10, "31"}},
    {STREAMER_LATE_READ_FAILING,
     "reads failing",
     "read_failing",
     "reads of the movie failed",
     {0.55, 0.30, 0.10, "91"}},
    {STREAMER_LATE_DATA_ENDED,
     "data ended",
     "data_ended",
     "the movie's data ended before its catalogue's end",
     {0.40, 0.40, 0.40, "90"}},
    {STREAMER_LATE_SOUND_OVER, "sound over", "sound_over", "the movie's sound was over", {0.30, 0.65, 0.30, "32"}},
};

// Null for a code without a row, which includes STREAMER_LATE_NONE, so each caller must supply a
// fallback.
const Words* find(int32_t reason) {
    for (const Words& w : kWords)
        if (w.reason == reason) return &w;
    return nullptr;
}

}  // namespace

std::string late_reason_words(int32_t reason) {
    const Words* w = find(reason);
    // Keeps "no reason" apart from a code the table does not know.
    return w ? w->words : reason == STREAMER_LATE_NONE ? "nothing" : "other";
}

std::string late_reason_key(int32_t reason) {
    const Words* w = find(reason);
    return w ? w->key : reason == STREAMER_LATE_NONE ? "none" : "other";
}

std::string late_reason_why(int32_t reason) {
    const Words* w = find(reason);
    return w ? w->why : "nothing was named";
}

ReasonColour late_reason_colour(int32_t reason) {
    const Words* w = find(reason);
    return w ? w->colour : ReasonColour{0.55, 0.55, 0.55, "37"};
}

std::string reason_counts_text(const ReasonCounts& counts, bool colour) {
    // The map is ordered by code, so its pairs are copied out to be sorted by count.
    std::vector<std::pair<int32_t, int64_t>> order(counts.begin(), counts.end());
    // Stable, so equal counts stay in rising order of code and the text is the same on each run.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (const auto& c : order) {
        // Reasons counted zero times are left out; if none remain, the result is empty.
        if (c.second == 0) continue;
        const std::string words = format("%lld %s", (long long)c.second, late_reason_words(c.first).c_str());
        // The comma stays outside the escape codes, so only the count and its words are coloured.
        out += (out.empty() ? "" : ", ") +
               (colour ? format("\033[%sm%s\033[0m", late_reason_colour(c.first).ansi, words.c_str()) : words);
    }
    return out;
}

bool stdout_takes_colour() {
    const char* term = std::getenv("TERM");
    // NO_COLOR counts as set even when its value is empty. An unset TERM means no colour.
    return ::isatty(1) && !std::getenv("NO_COLOR") && term && std::string(term) != "dumb";
}

}  // namespace kbcli
