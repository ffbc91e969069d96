// The progress of long work (making a movie, playing one headless), in the
// words of the usual media tools:
//
//   frame=  120/750 fps= 48 size=    1234KiB time=00:00:04.80 bitrate=2105.9kbits/s speed=1.92x ETA 00:00:13
//
// On a terminal the line is rewritten in place a few times a second; into a
// log (stderr not a terminal) it is written as a plain line now and then, so
// the log shows how the work went. finish() ends with one summary line that
// gives the elapsed time and the bitrate. The clock, the terminal test and
// where the text goes are the caller's, so the formats can be checked.
#ifndef KINOBEX_TOOLS_CLI_SHARED_PROGRESS_H
#define KINOBEX_TOOLS_CLI_SHARED_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace kbcli {

class ProgressLine {
public:
    using Clock = std::function<double()>;                 // seconds since any fixed moment
    using Sink = std::function<void(const std::string&)>;  // writes the text as it is

    struct Setup {
        std::string label;          // the work, for the summary: "make", "play"
        int64_t total_frames = 0;   // frames the work will do; 0 when not known
        double fps = 0;             // the movie's frame rate: frames done -> movie time
        bool terminal = false;      // one line rewritten in place, else plain lines
        double terminal_period = 0.5;  // seconds between redraws on a terminal
        double plain_period = 5;       // seconds between plain lines
        Clock clock;
        Sink sink;
    };

    explicit ProgressLine(Setup setup);
    // On stderr with the steady clock, rewriting its line when stderr is a terminal.
    static Setup for_stderr(std::string label, int64_t total_frames, double fps);
    // Clears a line still drawn on the terminal, so a failure's message starts on a clean line.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Frames done and bytes written so far; draws when its period has passed.
    void update(int64_t frames, int64_t bytes);
    // Clears the line and writes the summary.
    void finish(int64_t frames, int64_t bytes);

    // The texts, without line ends, for the figures after `elapsed` seconds.
    std::string status(int64_t frames, int64_t bytes, double elapsed) const;
    std::string summary(int64_t frames, int64_t bytes, double elapsed) const;

private:
    void write(const std::string& text);

    Setup s_;
    double start_;
    double next_draw_;
    bool drawn_ = false;  // a line stands on the terminal without its line end
    bool finished_ = false;
};

// Seconds as HH:MM:SS.cc (hundredths, or none when `hundredths` is false).
std::string clock_text(double seconds, bool hundredths = true);

}  // namespace kbcli

#endif
