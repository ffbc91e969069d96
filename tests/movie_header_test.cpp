// Reading the header and catalogue: every field, every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/alloc.h"
#include "kinobex.h"
#include "movie/movie_header.h"
#include "support/movie_fixture.h"

namespace {

// A hand-written movie: 21 header lines and a catalogue, no chunk data
// needed by the reader.
struct TextMovie {
    // Element 0 stays empty so that an index is also the header's line number.
    std::string lines[22];
    std::string catalogue;
    std::string eol = "\n";

    TextMovie() {
        const char* v[22] = {"",     "Kinobex", "The Name", "(c) Someone", "An Author", "124", "320", "200", "16",
                             "12.5", "ADPCM",   "22050",    "2",           "16",        "25",  "1",   "7",   "8",
                             "0",    "9",       "10",       "11"};
        for (int i = 1; i <= 21; ++i) lines[i] = v[i];
        catalogue = "100,200;300\n400,10;20\n";
    }
    // Catalogue offset points right after the header.
    std::string text(bool fix_offset = true) {
        std::string h;
        for (int pass = 0; pass < 3; ++pass) {
            h.clear();
            for (int i = 1; i <= 21; ++i) h += lines[i] + eol;
            if (!fix_offset) break;
            lines[18] = std::to_string(h.size());
        }
        return h + catalogue;
    }
};

int32_t read_header(const std::string& bytes, MovieHeader* h) {
    std::string path = kbtest::temp_path("header.kbx");
    // A non-fatal check, since gtest's fatal ones cannot be used in a function that returns a
    // value. On a result of 0 the caller owns the texts and the catalogue and must release them.
    EXPECT_TRUE(kbtest::write_bytes(path, bytes));
    return MovieHeader_Read(h, path.c_str());
}

TEST(MovieHeader, ReadsEveryField) {
    TextMovie m;
    MovieHeader h;
    ASSERT_EQ(read_header(m.text(), &h), 0);
    EXPECT_STREQ(h.name, "The Name\n");
    EXPECT_STREQ(h.copyright, "(c) Someone\n");
    EXPECT_STREQ(h.author, "An Author\n");
    EXPECT_STREQ(h.sound_format, "ADPCM\n");
    EXPECT_EQ(h.video_format, 124);
    EXPECT_EQ(h.x_size, 320);
    EXPECT_EQ(h.y_size, 200);
    EXPECT_EQ(h.colour_depth, 16);
    EXPECT_FLOAT_EQ(h.frame_rate, 12.5f);
    EXPECT_EQ(h.sound_rate, 22050);
    EXPECT_EQ(h.sound_channels, 2);
    EXPECT_EQ(h.sound_precision, 16);
    EXPECT_EQ(h.frames_per_chunk, 25);
    EXPECT_EQ(h.last_chunk, 1);
    EXPECT_EQ(h.line_16, 7);
    EXPECT_EQ(h.line_17, 8);
    EXPECT_EQ(h.catalogue_offset, std::stoi(m.lines[18]));
    EXPECT_EQ(h.line_19, 9);
    EXPECT_EQ(h.line_20, 10);
    EXPECT_EQ(h.line_21, 11);
    EXPECT_EQ(h.marker, kHeaderMarker);
    EXPECT_EQ(h.catalogue[0].offset, 100);
    EXPECT_EQ(h.catalogue[0].video_size, 200);
    EXPECT_EQ(h.catalogue[0].sound_size, 300);
    EXPECT_EQ(h.catalogue[1].offset, 400);
    EXPECT_EQ(h.catalogue[1].sound_size, 20);
    MovieHeader_Release(&h);
    EXPECT_EQ(h.name, nullptr);
    EXPECT_EQ(h.catalogue, nullptr);
    MovieHeader_Release(&h);  // a second release frees nothing
}

TEST(MovieHeader, ParsesLinesAsTheReaderDefinesThem) {
    // Parsing skips leading white space, takes an optional sign and stops at the first other
    // character; no digits give 0, and a value out of range is held at the nearest limit, so
    // 99999999999 becomes 2147483647.
    struct Case {
        const char* text;
        int32_t value;
    } ints[] = {{"25", 25},       {"  -7", -7},          {"+12", 12},          {"25 frames", 25},
                {"abc", 0},       {"", 0},               {"\t42\r", 42},       {"99999999999", INT32_MAX},
                {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}};
    for (const Case& c : ints) EXPECT_EQ(movie_parse_int(c.text), c.value) << c.text;
    // An exponent counts only if digits follow it: "7e" is 7 and "3e+" is 3, while "2.5E-1x" is
    // 0.25. A value too small for a float ends at zero.
    struct FloatCase {
        const char* text;
        float value;
    } floats[] = {{"12.5", 12.5f}, {"25", 25.0f}, {"-3.25", -3.25f}, {"1e2", 100.0f}, {".5", 0.5f},
                  {"none", 0.0f},  {"29.97 fps", 29.97f}, {"2.5E-1x", 0.25f}, {"7e", 7.0f},
                  {" \t+12.5", 12.5f}, {"1e+2", 100.0f}, {"1e-60", 0.0f}, {"-1e-60", 0.0f}, {"+", 0.0f},
                  {"3e+", 3.0f}};
    for (const FloatCase& c : floats) EXPECT_FLOAT_EQ(movie_parse_float(c.text), c.value) << c.text;
    // Infinity is tested on its own because EXPECT_FLOAT_EQ would also accept the largest finite
    // float, one step below it.
    EXPECT_TRUE(std::isinf(movie_parse_float("1e60")));
    EXPECT_TRUE(std::isinf(movie_parse_float("-1e60")) && movie_parse_float("-1e60") < 0);
}

TEST(MovieHeader, CatalogueLineForms) {
    // The offset is read from the start of the line, the video size from the comma and the sound
    // size from the first semicolon after that comma. In "100;5,200;300" the offset therefore
    // stops at the first semicolon with 100, and the sound size is 300, not 5.
    struct Case {
        const char* line;
        int32_t offset, video, sound;
    } cases[] = {{"100,200;300", 100, 200, 300},
                 {" 100, 200; 300", 100, 200, 300},
                 {"100;5,200;300", 100, 200, 300},
                 {"100,200 bytes;300 bytes", 100, 200, 300},
                 {"-5,-6;-7", -5, -6, -7}};
    for (const Case& c : cases) {
        TextMovie m;
        m.lines[15] = "0";
        m.catalogue = std::string(c.line) + "\n";
        MovieHeader h;
        ASSERT_EQ(read_header(m.text(), &h), 0) << c.line;
        EXPECT_EQ(h.catalogue[0].offset, c.offset) << c.line;
        EXPECT_EQ(h.catalogue[0].video_size, c.video) << c.line;
        EXPECT_EQ(h.catalogue[0].sound_size, c.sound) << c.line;
        MovieHeader_Release(&h);
    }
}

// Replaces header line n (1-based) of a movie text.
std::string with_line(std::string t, int n, const std::string& value) {
    // Steps over n - 1 line feeds and replaces up to, but not including, the next one. It needs
    // "\n" line ends and a text with at least n lines: a failed search gives npos, and adding 1
    // wraps to 0.
    size_t p = 0;
    for (int i = 1; i < n; ++i) p = t.find('\n', p) + 1;
    return t.replace(p, t.find('\n', p) - p, value);
}

// Each broken file is refused with 20 and leaves nothing allocated.
TEST(MovieHeader, RefusesBrokenFiles) {
    struct Case {
        const char* what;
        int line;            // header line to replace after the offsets are settled
        const char* value;
        const char* catalogue;
    } cases[] = {
        {"lower-case magic", 1, "kinobex", nullptr},
        {"short magic", 1, "Kino", nullptr},
        {"video format 123", 5, "123", nullptr},
        {"video format not a number", 5, "big", nullptr},
        {"negative last chunk", 15, "-1", nullptr},
        {"huge last chunk", 15, "2147483647", nullptr},
        {"more chunks than lines", 15, "2", nullptr},
        {"catalogue offset past the end", 18, "999999", nullptr},
        {"negative catalogue offset", 18, "-4", nullptr},
        {"no comma", 0, nullptr, "100,200;300\n400;10 20\n"},
        {"no semicolon after the comma", 0, nullptr, "100;200,300\n400,1;2\n"},
        {"empty catalogue", 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        TextMovie m;
        if (c.catalogue) m.catalogue = c.catalogue;
        std::string text = m.text();
        if (c.line) text = with_line(text, c.line, c.value);
        // Starts the live count at zero, so a block still live after the read was left by the
        // reader.
        kb::alloc_reset_stats();
        MovieHeader h;
        EXPECT_EQ(read_header(text, &h), STREAMER_NOT_A_MOVIE) << c.what;
        EXPECT_EQ(kb::alloc_stats().live, 0) << c.what;
    }
    std::string twenty_lines;
    // The right magic, but one line short of the 21 the header needs.
    for (int i = 0; i < 20; ++i) twenty_lines += i == 0 ? "Kinobex\n" : "1\n";
    const std::string short_files[] = {"", "Kinobex", twenty_lines};
    for (const std::string& t : short_files) {
        MovieHeader h;
        EXPECT_EQ(read_header(t, &h), STREAMER_NOT_A_MOVIE) << t.size();
    }
}

TEST(MovieHeader, MissingFileIs19AndLeavesTheRecordAlone) {
    MovieHeader h;
    // Read must fail before it touches the record; one it had prepared would carry kHeaderMarker.
    h.marker = 0;
    EXPECT_EQ(MovieHeader_Read(&h, kbtest::temp_path("no-such-movie.kbx").c_str()), STREAMER_HEADER_UNREADABLE);
    EXPECT_EQ(h.marker, 0u);
}

TEST(MovieHeader, LongLineIsSplitAndShiftsTheLinesAfterIt) {
    // Line 2 has 300 characters: its first 255 bytes are the name, the
    // other 45 and the line feed become line 3, and every later line moves
    // down by one (the author is what was written as the copyright).
    std::string head = "Kinobex\n" + std::string(300, 'n') + "\n(c)\n124\n320\n200\n16\n25\nADPCM\n22050\n1\n16\n4\n0\n0\n0\n";
    std::string tail = "0\n0\n0\n";
    // The head is 356 bytes and the tail 6, so the offset is 366. The 4 assumes three digits,
    // which the next check confirms.
    int offset = int(head.size() + 4 + tail.size());  // line 18 is three digits and a line feed
    ASSERT_EQ(std::to_string(offset).size(), 3u);
    MovieHeader h;
    ASSERT_EQ(read_header(head + std::to_string(offset) + "\n" + tail + "500,1;2\n", &h), 0);
    // The first piece was cut before the line feed, so unlike the other texts it has none.
    EXPECT_EQ(std::string(h.name), std::string(255, 'n'));
    EXPECT_EQ(std::string(h.copyright), std::string(45, 'n') + "\n");
    EXPECT_STREQ(h.author, "(c)\n");
    EXPECT_EQ(h.video_format, 124);
    EXPECT_EQ(h.frames_per_chunk, 4);
    EXPECT_EQ(h.catalogue[0].offset, 500);
    MovieHeader_Release(&h);
}

// Release frees only a record that Init marked, and only once; Init and
// Release accept no record, and a missing path is 19.
TEST(MovieHeader, ReleaseFreesOnlyAMarkedRecordOnce) {
    MovieHeader_Init(nullptr);
    MovieHeader_Release(nullptr);
    MovieHeader h;
    EXPECT_EQ(MovieHeader_Read(&h, nullptr), STREAMER_HEADER_UNREADABLE);

    TextMovie m;
    ASSERT_EQ(read_header(m.text(), &h), 0);
    ASSERT_NE(h.name, nullptr);
    const int64_t live = kb::alloc_stats().live;
    h.marker = kHeaderMarker ^ 1u;  // not a record Init made: left alone
    MovieHeader_Release(&h);
    EXPECT_EQ(kb::alloc_stats().live, live);
    EXPECT_NE(h.name, nullptr);
    // Restoring the marker makes the same record releasable, which shows that the marker alone had
    // stopped the first call.
    h.marker = kHeaderMarker;
    MovieHeader_Release(&h);
    EXPECT_EQ(kb::alloc_stats().live, live - 5) << "four texts and the catalogue";
    EXPECT_EQ(h.name, nullptr);
    EXPECT_EQ(h.catalogue, nullptr);
    MovieHeader_Release(&h);
    EXPECT_EQ(kb::alloc_stats().live, live - 5);
}

}  // namespace
