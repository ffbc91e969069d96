// The progress line of long work, with a clock and a terminal of the test's
// own: its figures, when it is drawn, and what is left on screen.
#include "shared/progress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using kbcli::ProgressLine;

struct StatusCase {
    const char* name;
    int64_t total;
    double fps;
    int64_t frames, bytes;
    double elapsed;
    const char* want;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// A line that keeps no clock of its own: the figures come from the arguments.
ProgressLine::Setup quiet(int64_t total, double fps, const char* label = "make") {
    ProgressLine::Setup s;
    s.label = label;
    s.total_frames = total;
    s.fps = fps;
    s.clock = [] { return 0.0; };
    return s;
}

class ProgressStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ProgressStatus, ShowsTheFiguresOfTheWorkSoFar) {
    const StatusCase& c = GetParam();
    const ProgressLine line(quiet(c.total, c.fps));
    EXPECT_EQ(line.status(c.frames, c.bytes, c.elapsed), c.want);
}

// The expected figures, worked out by hand:
//  - 120 of 750 frames at 25 fps in 2.5 s: 48 fps, 4.8 s of movie, 1234 KiB
//    = 1263616 bytes, 1263616 * 8 / 4.8 = 2106.0 kbit/s, 1.92x, 630 frames
//    left at 2.5 s per 120 = 13.1 s;
//  - 5 frames of an unknown total at 10 fps in 1 s: 0.5 s of movie, 2 KiB is 32.8 kbit/s;
//  - past an estimated total, the count stands alone and there is no ETA;
//  - an hour of movie after half an hour: 2x, 10000 frames left take 200 s.
INSTANTIATE_TEST_SUITE_P(
    Figures, ProgressStatus,
    ::testing::Values(
        StatusCase{"midway", 750, 25, 120, 1263616, 2.5,
                   "frame=  120/750 fps= 48 size=    1234KiB time=00:00:04.80 bitrate=2106.0kbits/s speed=1.92x ETA 00:00:13"},
        StatusCase{"at_the_start", 750, 25, 0, 0, 0,
                   "frame=    0/750 fps=0.0 size=       0KiB time=00:00:00.00 bitrate=N/A speed=N/A ETA N/A"},
        StatusCase{"unknown_total", 0, 10, 5, 2048, 1,
                   "frame=    5 fps=5.0 size=       2KiB time=00:00:00.50 bitrate=  32.8kbits/s speed= 0.5x ETA N/A"},
        StatusCase{"past_the_estimate", 10, 10, 12, 0, 2,
                   "frame=   12 fps=6.0 size=       0KiB time=00:00:01.20 bitrate=   0.0kbits/s speed= 0.6x ETA N/A"},
        StatusCase{"hours", 100000, 25, 90000, 0, 1800,
                   "frame=90000/100000 fps= 50 size=       0KiB time=01:00:00.00 bitrate=   0.0kbits/s speed=   2x ETA 00:03:20"},
        StatusCase{"no_frame_rate", 10, 0, 4, 4096, 1,
                   "frame=    4/10 fps=4.0 size=       4KiB time=N/A bitrate=N/A speed=N/A ETA 00:00:02"}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST(ProgressSummary, GivesTheElapsedTimeAndTheBitrate) {
    struct Case {
        const char* label;
        int64_t frames, bytes;
        double elapsed;
        const char* want;
    };
    // 750 frames at 25 fps are 30 s of movie: 3250586 bytes are 3.1 MiB and
    // 866.8 kbit/s; 750 frames in 15.625 s are 48 fps and 1.92x. One frame is
    // 0.04 s: 512 bytes are 102.4 kbit/s.
    const Case cases[] = {
        {"make", 750, 3250586, 15.625, "kinobex: make: 750 frames in 00:00:15.63 (48 fps, 1.92x speed), 3.1 MiB at 866.8 kbit/s"},
        {"play", 1, 512, 0, "kinobex: play: 1 frame in 00:00:00.00, 0.5 KiB at 102.4 kbit/s"},
        {"make", 0, 0, 0.5, "kinobex: make: 0 frames in 00:00:00.50 (0.0 fps), 0.0 KiB"},
    };
    for (const Case& c : cases) {
        const ProgressLine line(quiet(750, 25, c.label));
        EXPECT_EQ(line.summary(c.frames, c.bytes, c.elapsed), c.want);
    }
}

TEST(ProgressClock, TextRoundsAndCarries) {
    struct Case {
        double seconds;
        bool hundredths;
        const char* want;
    };
    const Case cases[] = {{0, true, "00:00:00.00"},       {59.999, true, "00:01:00.00"}, {3723.456, true, "01:02:03.46"},
                          {-3, true, "00:00:00.00"},      {13.5, false, "00:00:14"},     {86399.4, false, "23:59:59"},
                          {360000, false, "100:00:00"}};
    for (const Case& c : cases) EXPECT_EQ(kbcli::clock_text(c.seconds, c.hundredths), c.want) << c.seconds;
}

// A clock the test moves, and everything the line writes, write by write.
struct Screen {
    double now = 100;  // any fixed moment: the line counts from its start
    std::vector<std::string> writes;

    ProgressLine::Setup setup(bool terminal) {
        ProgressLine::Setup s;
        s.label = "make";
        s.total_frames = 100;
        s.fps = 10;
        s.terminal = terminal;
        s.terminal_period = 0.5;
        s.plain_period = 5;
        s.clock = [this] { return now; };
        s.sink = [this](const std::string& text) { writes.push_back(text); };
        return s;
    }
};

const std::string kRedraw = "\r\033[K";

TEST(ProgressOnATerminal, RewritesOneLineAndEndsWithTheSummary) {
    Screen screen;
    ProgressLine line(screen.setup(true));
    // Frame k done at 0.15 s a frame: redraws at 0.6 s (frame 4) and 1.2 s (frame 8), not between.
    for (int k = 1; k <= 8; ++k) {
        screen.now = 100 + 0.15 * k;
        line.update(k, k * 1000);
    }
    ASSERT_EQ(screen.writes.size(), 2u);
    EXPECT_EQ(screen.writes[0], kRedraw + line.status(4, 4000, 0.15 * 4));
    EXPECT_EQ(screen.writes[1], kRedraw + line.status(8, 8000, 0.15 * 8));
    screen.now = 102;
    line.finish(10, 10000);
    ASSERT_EQ(screen.writes.size(), 4u);
    EXPECT_EQ(screen.writes[2], kRedraw);
    EXPECT_EQ(screen.writes[3], line.summary(10, 10000, 2) + "\n");
    // Nothing after the summary, not even from the destructor.
    line.update(11, 11000);
    EXPECT_EQ(screen.writes.size(), 4u);
}

TEST(ProgressOnATerminal, ClearsItsLineWhenTheWorkFails) {
    Screen screen;
    {
        ProgressLine line(screen.setup(true));
        screen.now += 1;
        line.update(3, 300);
        ASSERT_EQ(screen.writes.size(), 1u);
    }
    ASSERT_EQ(screen.writes.size(), 2u);
    EXPECT_EQ(screen.writes[1], kRedraw);
}

TEST(ProgressInALog, WritesPlainLinesNowAndThen) {
    Screen screen;
    {
        ProgressLine line(screen.setup(false));
        // A frame a second for 12 s: lines at 5 s and 10 s.
        for (int k = 1; k <= 12; ++k) {
            screen.now = 100 + k;
            line.update(k, 0);
        }
        ASSERT_EQ(screen.writes.size(), 2u);
        EXPECT_EQ(screen.writes[0], line.status(5, 0, 5) + "\n");
        EXPECT_EQ(screen.writes[1], line.status(10, 0, 10) + "\n");
        line.finish(12, 0);
    }
    ASSERT_EQ(screen.writes.size(), 3u);
    for (const std::string& w : screen.writes) {
        EXPECT_EQ(w.find_first_of("\r\033"), std::string::npos) << w;
        EXPECT_EQ(w.back(), '\n');
    }
    EXPECT_EQ(screen.writes[2].rfind("kinobex: make: 12 frames in 00:00:12.00", 0), 0u) << screen.writes[2];
}

// Work shorter than one period shows only its summary, on a terminal or not.
TEST(ProgressShortWork, ShowsOnlyTheSummary) {
    for (bool terminal : {true, false}) {
        Screen screen;
        ProgressLine line(screen.setup(terminal));
        screen.now += 0.2;
        line.update(2, 100);
        line.finish(2, 100);
        ASSERT_EQ(screen.writes.size(), 1u) << terminal;
        EXPECT_EQ(screen.writes[0], line.summary(2, 100, 0.2) + "\n");
    }
}

}  // namespace
