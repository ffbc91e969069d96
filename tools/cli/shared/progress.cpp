/*
 * Turns running counts of frames and bytes into a status line drawn at intervals and one closing
 * summary. The constructor takes the start time; each update reads the clock, returns early until
 * the next draw is due, then builds the status text and passes it to the sink. Whether a line
 * still stands on the terminal is remembered between calls, so that finishing or destruction
 * erases it once. After finishing, further calls do nothing.
 */
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace kbcli {
namespace {

// Carriage return, then erase to the end of the line: the next text replaces the old line.
constexpr const char* kRedraw = "\r\033[K";

// The format must take exactly one double; text past 63 characters is cut.
std::string printed(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// A frame rate as the media tools show it: tenths below ten, whole numbers
// above; padded to three places in the status line, where it keeps its column.
std::string fps_text(double fps, bool padded) {
    // The limit is 9.95 because tenths would round 9.96 up to "10.0"; here it becomes "10".
    return printed(fps < 9.95 ? (padded ? "%3.1f" : "%.1f") : (padded ? "%3.0f" : "%.0f"), fps);
}

std::string bytes_text(int64_t bytes) {
    if (bytes < 1024 * 1024) return printed("%.1f KiB", double(bytes) / 1024);
    return printed("%.1f MiB", double(bytes) / (1024 * 1024));
}

}  // namespace

std::string clock_text(double seconds, bool hundredths) {
    // The negated test also turns NaN into zero.
    if (!(seconds > 0)) seconds = 0;
    // Rounding comes before the split into fields, so carries go through: 59.999 becomes 6000
    // hundredths and reads 00:01:00.00, never a seconds field of 60.
    const int64_t cs = hundredths ? std::llround(seconds * 100) : std::llround(seconds) * 100;
    const int64_t s = cs / 100;
    char text[64];
    if (hundredths)
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                      (long long)(s % 60), (long long)(cs % 100));
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                      (long long)(s % 60));
    return text;
}

// The clock must be set, since it is called at once; a sink may be empty. The first draw waits a
// full period, so short work shows only its summary.
ProgressLine::ProgressLine(Setup setup) : s_(std::move(setup)) {
    start_ = s_.clock();
    next_draw_ = start_ + (s_.terminal ? s_.terminal_period : s_.plain_period);
}

ProgressLine::Setup ProgressLine::for_stderr(std::string label, int64_t total_frames, double fps) {
    Setup s;
    s.label = std::move(label);
    s.total_frames = total_frames;
    s.fps = fps;
    s.terminal = ::isatty(2) != 0;
    s.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.sink = [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    return s;
}

ProgressLine::~ProgressLine() {
    // The sink may be called here, so what it refers to must outlive this object.
    if (drawn_) write(kRedraw);
}

void ProgressLine::write(const std::string& text) {
    if (s_.sink) s_.sink(text);
}

void ProgressLine::update(int64_t frames, int64_t bytes) {
    if (finished_) return;
    const double now = s_.clock();
    if (now < next_draw_) return;
    // Counted from now, not from the missed due time, so a long gap between calls gives one line
    // and no burst.
    next_draw_ = now + (s_.terminal ? s_.terminal_period : s_.plain_period);
    const std::string line = status(frames, bytes, now - start_);
    if (s_.terminal) {
        write(kRedraw + line);
        drawn_ = true;
    } else {
        write(line + "\n");
    }
}

void ProgressLine::finish(int64_t frames, int64_t bytes) {
    if (finished_) return;
    finished_ = true;
    if (drawn_) write(kRedraw);
    // Cleared so that the destructor doesn't send another erase after the summary.
    drawn_ = false;
    write(summary(frames, bytes, s_.clock() - start_) + "\n");
}

std::string ProgressLine::status(int64_t frames, int64_t bytes, double elapsed) const {
    // More frames than announced make the total unknown: it is dropped and the ETA reads N/A.
    // Otherwise 120 of 750 frames in 2.5 seconds leave 630 * 2.5 / 120, about 13 seconds.
    const bool known_total = s_.total_frames > 0 && frames <= s_.total_frames;
    char head[64];
    if (known_total)
        std::snprintf(head, sizeof head, "frame=%5lld/%lld", (long long)frames, (long long)s_.total_frames);
    else
        std::snprintf(head, sizeof head, "frame=%5lld", (long long)frames);
    const double movie_time = s_.fps > 0 ? double(frames) / s_.fps : 0;
    std::string line = head;
    line += " fps=" + fps_text(elapsed > 0 ? double(frames) / elapsed : 0, true);
    // Rounded down, so 2047 bytes count as 1 KiB.
    line += printed(" size=%8.0fKiB", std::floor(double(bytes) / 1024));
    line += " time=" + (s_.fps > 0 ? clock_text(movie_time) : std::string("N/A"));
    // Bits per second of movie time, not of elapsed time, in units of 1000.
    line += " bitrate=" + (movie_time > 0 ? printed("%6.1fkbits/s", double(bytes) * 8 / movie_time / 1000)
                                          : std::string("N/A"));
    line += " speed=" + (movie_time > 0 && elapsed > 0 ? printed("%4.3gx", movie_time / elapsed) : std::string("N/A"));
    // The rest at the pace so far.
    line += " ETA " + (known_total && frames > 0 && elapsed > 0
                           ? clock_text(double(s_.total_frames - frames) * elapsed / double(frames), false)
                           : std::string("N/A"));
    return line;
}

// Figures that can't be worked out are left out here, not shown as N/A.
std::string ProgressLine::summary(int64_t frames, int64_t bytes, double elapsed) const {
    const double movie_time = s_.fps > 0 ? double(frames) / s_.fps : 0;
    std::string line = "kinobex: " + s_.label + ": " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                       " in " + clock_text(elapsed);
    if (elapsed > 0) {
        line += " (" + fps_text(double(frames) / elapsed, false) + " fps";
        if (movie_time > 0) line += ", " + printed("%.3gx", movie_time / elapsed) + " speed";
        line += ")";
    }
    line += ", " + bytes_text(bytes);
    if (movie_time > 0) line += printed(" at %.1f kbit/s", double(bytes) * 8 / movie_time / 1000);
    return line;
}

}  // namespace kbcli
