// kinobex info from the outside: the format and streams of --json and the key
// frames of --chunks against the file read without the library, several
// files on one command line, errors as JSON, the words of the text, and the
// PNG of --plot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace kbtest;

// Runs the info command and compares its exit status, stdout and stderr with figures worked out
// here from the movie's own bytes. The key frame and stream suites make a movie for each case,
// while the later ones share the directory that files() fills on first use and write their own
// output or damaged copies elsewhere. JSON is searched as text, not parsed, so the helpers rely on
// the tool's spacing and on flat objects. The plot tests expect a picture or a refusal, depending
// on KINOBEX_TOOL_DRAWS_PLOTS.
constexpr int kUsageStatus = 2;  // bad option values, as CLI11's own parse errors

// Reads a little-endian number: bytes 10 01 00 00 in hex give 272. Each char goes through uint8_t
// first, because a signed char of 0x80 or more would otherwise spread its sign into the higher
// bytes. The caller must make sure that four bytes are there.
uint32_t u32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Each chunk's frame records walked in the file: K for a key frame (a KV
// 'I' frame, or a VP8 record whose first frame's tag has bit 0 clear), . for
// any other.
std::vector<std::string> key_marks(const MovieFile& m) {
    std::vector<std::string> marks;
    for (const MovieFile::Chunk& c : m.chunks) {
        std::string s;
        // The records fill the first c.video bytes of the chunk, one after another. The walk stops
        // when fewer than 8 bytes, the length of a record's header, are left.
        for (size_t at = size_t(c.offset); at + 8 <= size_t(c.offset + c.video);) {
            // The size counts the 8 header bytes too, which is why adding it to `at` lands on the
            // next record.
            const uint32_t size = u32(m.bytes, at + 4);
            const char kind = m.bytes[at + 10];
            const bool key = kind == 'I' || (kind == 'P' && (uint8_t(m.bytes[at + 8 + 12 + 4]) & 1) == 0);
            s += key ? 'K' : '.';
            // A size below 8 cannot cover its own header, and a size of 0 would keep the loop on
            // the same record for ever. The mark for this record has been added by then.
            if (size < 8) break;
            at += size;
        }
        marks.push_back(s);
    }
    return marks;
}

// The text of the JSON object that follows "key": { ... } (no nesting inside).
std::string json_object(const std::string& json, const std::string& key) {
    // The match includes the colon, the space and the brace, so a plain value under the same key
    // is passed over.
    const size_t at = json.find("\"" + key + "\": {");
    if (at == std::string::npos) return "";
    // The result runs from the key's opening quote to the first closing brace; an object nested
    // inside would cut it short.
    return json.substr(at, json.find('}', at) - at + 1);
}

// The stream object whose codec_type is `type`.
std::string stream_of(const std::string& json, const std::string& type) {
    const size_t at = json.find("\"codec_type\": \"" + type + "\"");
    if (at == std::string::npos) return "";
    // codec_type need not be the first member, so the search goes back to the nearest opening
    // brace. That is the stream's own brace as long as no nested object comes before codec_type.
    const size_t open = json.rfind('{', at);
    return json.substr(open, json.find('}', at) - open + 1);
}

long json_long(const std::string& json, const std::string& key) {
    const std::string v = json_value(json, key);
    // A missing or non-numeric value becomes -999999, so the comparison in the test fails with a
    // visible number where std::stol would throw. A fraction is cut at its point: 12.5 reads as
    // 12.
    return v.empty() || !(std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-') ? -999999 : std::stol(v);
}

// `make --pattern` with these options writes the case's movie into `dir`.
void make_pattern_movie(const std::string& dir, const std::string& options, const std::string& movie) {
    const Result r = run("make --pattern " + options + " " + movie, dir);
    // ASSERT_EQ leaves only this helper, not the test that called it, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop there as well.
    ASSERT_EQ(r.status, 0) << r.err;
}

// ---- Key frames -------------------------------------------------------------------

struct KeyCase {
    // Serves as the test's suffix and as its directory name, so it must be unique in the list and
    // hold only letters, digits and underscores.
    const char* name;
    const char* options;  // for make --pattern
    const char* codec;    // what info should name
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class InfoKeyFrames : public ::testing::TestWithParam<KeyCase> {};

// Takes the marks from the file with key_marks, then looks for the same marks in the text table
// and again in the JSON, so the two outputs are held to one independent reading.
TEST_P(InfoKeyFrames, ChunksMarkTheKeyFramesTheFileHolds) {
    const KeyCase& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    const std::string movie = dir + "/m.kbx";
    ASSERT_NO_FATAL_FAILURE(make_pattern_movie(dir, std::string("--size 64x48 --fps 10 ") + c.options, movie));
    const MovieFile stored = read_movie_file(movie);
    const std::vector<std::string> marks = key_marks(stored);
    std::string all;
    for (const std::string& s : marks) all += s;
    // The fixture has key frames and other frames, so a wrong mark shows.
    ASSERT_GT(std::count(all.begin(), all.end(), 'K'), 1) << all;
    ASSERT_GT(std::count(all.begin(), all.end(), '.'), 1) << all;

    Result r = run("info --chunks " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The leading newline ties the match to the start of a line, the table's heading row.
    const size_t table = r.out.find("\nchunk      offset");
    ASSERT_NE(table, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key frames"), std::string::npos);
    // Steps over the heading to the first row; the rows must follow at once, one for each chunk in
    // file order.
    size_t at = r.out.find('\n', table + 1) + 1;
    for (size_t k = 0; k < marks.size(); ++k) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        // The marks are the last column and hold no spaces, so everything after the row's last
        // space is compared.
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), marks[k]) << "chunk " << k << ": " << line;
        at = end + 1;
    }

    r = run("info --json --chunks " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(json_value(stream_of(r.out, "video"), "codec_name"), std::string("\"") + c.codec + "\"");
    EXPECT_EQ(json_long(stream_of(r.out, "video"), "key_frames"), std::count(all.begin(), all.end(), 'K'));
    at = r.out.find("\"chunks\": [");
    ASSERT_NE(at, std::string::npos);
    for (size_t k = 0; k < marks.size(); ++k) {
        // The search goes on from the previous entry, which keeps the k-th entry paired with the
        // k-th chunk.
        at = r.out.find("{\"offset\"", at);
        ASSERT_NE(at, std::string::npos) << "chunk " << k;
        const std::string entry = r.out.substr(at, r.out.find('}', at) - at + 1);
        // Builds the list of key frame positions within the chunk: "K.K" gives [0, 2], ".K" gives
        // [1] and ".." gives []. The closing bracket joins in the comparison, so a longer list
        // that merely starts the same does not match.
        std::string want = "[";
        for (size_t i = 0; i < marks[k].size(); ++i)
            if (marks[k][i] == 'K') want += (want.size() > 1 ? ", " : "") + std::to_string(i);
        EXPECT_NE(entry.find("\"key_frames_at\": " + want + "]"), std::string::npos) << entry;
        // key_frame speaks of the chunk's first frame only: a chunk marked ".K" has key_frames_at
        // [1] and yet key_frame false.
        EXPECT_NE(entry.find(std::string("\"key_frame\": ") + (marks[k][0] == 'K' ? "true" : "false")),
                  std::string::npos)
            << entry;
        // Moves off this entry's opening brace; without it the next search would find the same
        // entry again.
        ++at;
    }
}

// With two frames a chunk and an interval of 3, a key frame can fall second in its chunk, as frame
// 3 does in chunk 1. That is where key_frame and key_frames_at tell different things.
INSTANTIATE_TEST_SUITE_P(
    Codecs, InfoKeyFrames,
    ::testing::Values(KeyCase{"kv_two_a_chunk", "--codec kv --duration 2 --keyframe-interval 3 --frames-per-chunk 2", "kv"},
                      KeyCase{"kv_one_a_chunk", "--codec kv --duration 1.5 --keyframe-interval 4", "kv"},
                      KeyCase{"vp8", "--codec vp8 --duration 3 --keyframe-interval 7", "vp8"},
                      KeyCase{"vp8_two_a_chunk", "--codec vp8 --duration 3 --keyframe-interval 6 --frames-per-chunk 2",
                              "vp8"}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// The marks a seek trusts: on a movie make writes, the key notes are no stray
// bytes and the check is ok; each kind of lie is named.
TEST(InfoKeyMarks, LiesAreNamedAndNotesAreNoStrayBytes) {
    const std::string dir = tmp_dir("key_marks");
    const std::string movie = dir + "/m.kbx";
    ASSERT_NO_FATAL_FAILURE(make_pattern_movie(
        dir, "--size 32x24 --fps 10 --codec kv --duration 1.2 --keyframe-interval 3 --frames-per-chunk 2", movie));
    Result r = run("info " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("check              ok"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("read as neither"), std::string::npos) << r.out;

    const MovieFile m = read_movie_file(movie);
    // Chunk 1 holds frames 2 (delta) and 3 (the key frame); chunk 2 frames 4 and 5 (deltas).
    const long chunk1 = m.chunks[1].offset, second_record = chunk1 + long(uint8_t(m.bytes[size_t(chunk1 + 4)])) +
                                                            256 * long(uint8_t(m.bytes[size_t(chunk1 + 5)]));
    const long note1 = chunk1 + m.chunks[1].video + m.chunks[1].sound;
    ASSERT_EQ(m.bytes.substr(size_t(note1), 4), "KBKN");
    const struct {
        const char* what;
        long at;
        uint8_t xor_with;
        const char* named;
    } lies[] = {
        {"a mark on a delta frame", m.chunks[2].offset + 2, 0x01, "chunk 2, frame 0: marked as a key frame, but it needs"},
        {"a key frame unmarked", second_record + 2, 0x01, "chunk 1, frame 1: a key frame without the key mark"},
        {"the note's first key frame", note1 + 4, 0x01, "its key note names frame 0, its first key frame is 1"},
        {"the note's sound states", note1 + 8, 0x40, "chunk 1: its key note's sound states are not those"},
    };
    for (const auto& lie : lies) {
        std::string bytes = m.bytes;
        bytes[size_t(lie.at)] = char(uint8_t(bytes[size_t(lie.at)]) ^ lie.xor_with);
        const std::string bad = dir + "/bad.kbx";
        std::ofstream(bad, std::ios::binary) << bytes;
        r = run("info " + bad, dir);
        EXPECT_NE(r.out.find(lie.named), std::string::npos) << lie.what << "\n" << r.out;
    }
}

// ---- Format and streams ---------------------------------------------------------------

struct StreamCase {
    const char* name;
    const char* options;
    int channels;
    const char* sound_codec;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class InfoStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InfoStreams, FormatAndStreamsAreTheFilesFigures) {
    const StreamCase& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    const std::string movie = dir + "/m.kbx";
    ASSERT_NO_FATAL_FAILURE(make_pattern_movie(dir, std::string("--size 48x32 --duration 2 ") + c.options, movie));
    const MovieFile stored = read_movie_file(movie);
    ASSERT_EQ(stored.header.size(), 21u);
    const double fps = std::stod(stored.header[8]);
    const long fpc = std::stol(stored.header[13]);
    const long frames = long(stored.chunks.size()) * fpc;
    const double seconds = double(frames) / fps;
    const long catalogue = std::stol(stored.header[17]);
    long video = 0;
    for (const MovieFile::Chunk& k : stored.chunks) video += k.video;

    const Result r = run("info --json " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string format = json_object(r.out, "format");
    ASSERT_FALSE(format.empty()) << r.out;
    EXPECT_EQ(json_value(format, "filename"), "\"" + movie + "\"");
    EXPECT_EQ(json_long(format, "size"), long(stored.bytes.size()));
    EXPECT_NEAR(std::stod(json_value(format, "duration")), seconds, 1e-4);
    EXPECT_NEAR(double(json_long(format, "bit_rate")), (catalogue - stored.chunks[0].offset) * 8.0 / seconds, 1.0);
    EXPECT_EQ(json_long(format, "nb_streams"), 2);
    EXPECT_EQ(json_long(json_object(r.out, "catalogue"), "chunk_count"), long(stored.chunks.size()));
    EXPECT_EQ(json_long(json_object(r.out, "header"), "frames_per_chunk"), fpc);

    const std::string v = stream_of(r.out, "video");
    ASSERT_FALSE(v.empty()) << r.out;
    EXPECT_EQ(json_long(v, "index"), 0);
    EXPECT_EQ(json_long(v, "width"), 48);
    EXPECT_EQ(json_long(v, "height"), 32);
    EXPECT_NEAR(std::stod(json_value(v, "frame_rate")), fps, 1e-4);
    EXPECT_EQ(json_long(v, "nb_frames"), frames);
    EXPECT_NEAR(double(json_long(v, "bit_rate")), video * 8.0 / seconds, 1.0);

    const std::string a = stream_of(r.out, "audio");
    ASSERT_FALSE(a.empty()) << r.out;
    EXPECT_EQ(json_long(a, "index"), 1);
    EXPECT_EQ(json_value(a, "codec_name"), std::string("\"") + c.sound_codec + "\"");
    EXPECT_EQ(json_long(a, "sample_rate"), std::stol(stored.header[10]));
    EXPECT_EQ(json_long(a, "channels"), c.channels);
    EXPECT_NEAR(double(json_long(a, "bit_rate")), double(stored.sound.size()) * 8.0 / seconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Sounds, InfoStreams,
                         ::testing::Values(StreamCase{"mono", "--sound-mode mono --fps 20", 1, "adpcm"},
                                           StreamCase{"stereo", "--sound-mode stereo --fps 10 --rate 11025", 2, "adpcm"},
                                           StreamCase{"raw", "--sound-mode raw --fps 25 --rate 8000", 1, "raw"}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---- Several files and errors -------------------------------------------------------

// Two movies, a text file and a missing name, made once per test process.
const std::string& files() {
    // A function-local static runs the lambda once, on first use, whichever test comes first. The
    // checks inside are EXPECT_EQ because ASSERT_EQ needs a function returning void. Tests must
    // leave these movies as they are, since others read them later.
    static const std::string dir = [] {
        const std::string d = tmp_dir("files");
        std::ofstream(d + "/text.kbx") << "no movie here\n";
        // 0.4 s at 10 fps is 4 frames, which the "1 (2 chunks)" row below relies on being stored
        // in two chunks.
        EXPECT_EQ(run("make --pattern --duration 0.4 --fps 10 --size 32x24 " + d + "/a.kbx", d).status, 0);
        // 0.04 s at 25 fps is exactly one frame, so the counts of frames, records, chunks and key
        // frames are all 1 for the singular wording.
        EXPECT_EQ(run("make --pattern --duration 0.04 --fps 25 --size 32x24 --codec kv --frames-per-chunk 1 " + d + "/one.kbx", d).status, 0);
        // One picture and no sound file: a movie of video alone.
        Rgb still{40, 30, std::vector<uint8_t>(40 * 30 * 3)};
        // The cast wraps at 256, which gives the picture varied pixels: index 37 gives 259, stored
        // as 3.
        for (size_t i = 0; i < still.px.size(); ++i) still.px[i] = uint8_t(i * 7);
        write_png(d + "/still.png", still);
        EXPECT_EQ(run("make --frames " + d + "/still.png --codec kv " + d + "/still.kbx", d).status, 0);
        return d;
    }();
    return dir;
}

// Where each of `needles` first appears after the one before, or npos.
std::vector<size_t> in_order(const std::string& text, const std::vector<std::string>& needles) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string& n : needles) {
        const size_t p = text.find(n, from);
        at.push_back(p);
        // A needle that is not found leaves the starting point alone, so the ones after it are
        // still looked for and the failure shows just which item is missing.
        if (p != std::string::npos) from = p + n.size();
    }
    return at;
}

TEST(InfoFiles, JsonOfSeveralFilesIsAnArrayInTheOrderNamedWithErrorsInPlace) {
    const std::string& d = files();
    const Result r = run("info --json " + d + "/a.kbx " + d + "/text.kbx " + d + "/none.kbx " + d + "/one.kbx", d);
    EXPECT_EQ(r.status, 1) << "a file that cannot be read fails the command";
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), '[') << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "]\n");
    const std::vector<size_t> at =
        in_order(r.out, {"\"filename\": \"" + d + "/a.kbx\"", "\"streams\"", "\"filename\": \"" + d + "/text.kbx\"",
                         "\"error\": \"not a movie (bad header)\"", "\"filename\": \"" + d + "/none.kbx\"",
                         "\"error\": \"cannot open (No such file or directory)\"",
                         "\"filename\": \"" + d + "/one.kbx\"", "\"streams\""});
    for (size_t i = 0; i < at.size(); ++i) EXPECT_NE(at[i], std::string::npos) << "item " << i << "\n" << r.out;
    // The two that could not be read say so on stderr, a line each.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find(d + "/text.kbx: not a movie (bad header)"), std::string::npos) << r.err;
}

// One file or several, the same shape: an array of an object a file.
TEST(InfoFiles, AFileThatCannotBeReadIsStillAJsonObject) {
    const std::string& d = files();
    const Result r = run("info --json " + d + "/text.kbx", d);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "[\n  {\n    \"format\": {\n      \"filename\": \"" + d +
                  "/text.kbx\"\n    },\n    \"ok\": false,\n    \"error\": \"not a movie (bad header)\"\n  }\n]\n");
    EXPECT_EQ(r.err, "kinobex: " + d + "/text.kbx: not a movie (bad header)\n");
    const Result one = run("info --json " + d + "/a.kbx", d);
    EXPECT_EQ(one.out.rfind("[\n  {\n    \"format\": {\n      \"filename\": \"" + d + "/a.kbx\",", 0), 0u) << one.out;
    EXPECT_EQ(one.out.substr(one.out.size() - 6), "  }\n]\n");
}

// ffprobe's names where it has them: the rate as a fraction beside the
// decimal, time bases, sample and pixel formats, the layout, long names and
// the header's texts as tags; each figure in one place, every block indented
// alike.
TEST(InfoFiles, JsonSpeaksFfprobesNamesOnce) {
    const std::string dir = tmp_dir("ffprobe_names");
    const std::string movie = dir + "/m.kbx";
    make_pattern_movie(dir,
                       "--duration 0.4 --fps 30000/1001 --size 32x24 --sound-mode stereo --name Title "
                       "--author Someone",
                       movie);
    const Result r = run("info --json " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string v = stream_of(r.out, "video"), a = stream_of(r.out, "audio");
    EXPECT_EQ(json_value(v, "r_frame_rate"), "\"30000/1001\"");
    EXPECT_EQ(json_value(v, "avg_frame_rate"), "\"30000/1001\"");
    EXPECT_EQ(json_value(v, "time_base"), "\"1001/30000\"");
    EXPECT_NEAR(std::stod(json_value(v, "frame_rate")), 29.97003, 1e-5);
    EXPECT_EQ(json_value(v, "pix_fmt"), "\"yuv420p\"");
    EXPECT_EQ(json_value(v, "codec_long_name"), "\"On2 VP8\"");
    EXPECT_EQ(json_value(v, "start_time"), "0");
    EXPECT_EQ(json_value(a, "sample_fmt"), "\"s16\"");
    EXPECT_EQ(json_value(a, "channel_layout"), "\"stereo\"");
    EXPECT_EQ(json_value(a, "time_base"), "\"1/22050\"");
    EXPECT_EQ(json_value(a, "codec_long_name"), "\"kinobex 4-bit ADPCM\"");
    const std::string tags = json_object(r.out, "tags");
    EXPECT_EQ(json_value(tags, "title"), "\"Title\"");
    EXPECT_EQ(json_value(tags, "artist"), "\"Someone\"");
    // Figures that were given twice, once each now.
    auto count = [&](const std::string& key) {
        size_t n = 0;
        for (size_t at = 0; (at = r.out.find("\"" + key + "\": ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    for (const char* once : {"chunk_count", "frames_per_chunk", "min_safe_buffer", "whole_movie_buffer", "key_frames",
                             "filename", "size", "half_size", "decode_bytes_max"})
        EXPECT_EQ(count(once), 1u) << once;
    EXPECT_EQ(count("pace_buffer"), 0u);
    // The sound settings are a block like the others, not one long line.
    EXPECT_NE(r.out.find("    \"sound_pace\": {\n      \"init_sound\": {\n        \"half_size\": "), std::string::npos)
        << r.out;
}

TEST(InfoFiles, TextHasABlockPerFile) {
    const std::string& d = files();
    Result r = run("info " + d + "/a.kbx " + d + "/one.kbx", d);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t gap = r.out.find("\n\n");
    ASSERT_NE(gap, std::string::npos) << r.out;
    // rfind with position 0 can match only at the very start, which makes it a starts-with test.
    EXPECT_EQ(r.out.rfind("file               " + d + "/a.kbx (", 0), 0u) << r.out;
    // The gap is two characters long, so gap + 2 means that the second block begins right after
    // the blank line.
    EXPECT_EQ(r.out.find("file               " + d + "/one.kbx (", gap), gap + 2) << r.out;
    EXPECT_EQ(r.out.find("\n\n", gap + 1), std::string::npos) << "two blocks, one gap";

    r = run("info " + d + "/none.kbx " + d + "/one.kbx", d);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("file               " + d + "/none.kbx\nerror              cannot open", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n\nfile               " + d + "/one.kbx ("), std::string::npos) << r.out;
}

TEST(InfoFiles, AMovieWithoutSoundHasTheVideoStreamAlone) {
    const std::string& d = files();
    Result r = run("info --json " + d + "/still.kbx", d);
    ASSERT_EQ(r.status, 0) << r.err;
    // still.kbx was made from one picture without a sound file, so the stream count drops to 1 and
    // stream_of finds no audio entry.
    EXPECT_EQ(json_long(json_object(r.out, "format"), "nb_streams"), 1);
    EXPECT_EQ(json_long(stream_of(r.out, "video"), "width"), 40);
    EXPECT_EQ(stream_of(r.out, "audio"), "") << r.out;
#ifdef KINOBEX_TOOL_DRAWS_PLOTS
    // Nothing to share out over the frames but the records: the plot is drawn all the same.
    r = run("info " + d + "/still.kbx --plot " + d + "/still_plot.png --plot-size 400x300", d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_png(d + "/still_plot.png").w, 400);
#endif
}

// ---- Words ------------------------------------------------------------------------------

struct Words {
    const char* name;
    const char* file;    // in files()
    const char* label;   // the row
    const char* value;   // what it starts with
};

void PrintTo(const Words& w, std::ostream* os) { *os << w.name; }

class InfoWords : public ::testing::TestWithParam<Words> {};

// One frame, one chunk, one channel, one key frame: no plural where the count is 1.
TEST_P(InfoWords, RowsSayWhatTheyMeanInTheRightNumber) {
    const Words& w = GetParam();
    const std::string& d = files();
    const Result r = run(std::string("info ") + d + "/" + w.file, d);
    ASSERT_EQ(r.status, 0) << r.err;
    // Labels are padded to 18 characters and followed by one space: "sound" gets 14 spaces. The
    // leading newline keeps a label from matching in the middle of a line, and it also means that
    // the report's first row cannot be looked up here. A label longer than 19 characters would
    // make the unsigned count wrap round.
    const std::string row = std::string("\n") + w.label + std::string(18 - std::string(w.label).size() + 1, ' ');
    const size_t at = r.out.find(row);
    ASSERT_NE(at, std::string::npos) << w.label << "\n" << r.out;
    // `at` points to the newline before the row, so the search for the row's end starts one
    // character later.
    const std::string value = r.out.substr(at + row.size(), r.out.find('\n', at + 1) - at - row.size());
    EXPECT_EQ(value.rfind(w.value, 0), 0u) << value;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InfoWords,
    ::testing::Values(Words{"one_channel", "one.kbx", "sound", "22050 Hz, 1 channel, precision 16"},
                      Words{"one_chunk", "one.kbx", "last chunk", "0 (1 chunk)"},
                      Words{"one_record", "one.kbx", "frames", "1 (1 record), 0.040 s"},
                      Words{"one_key_frame", "one.kbx", "key frames", "1 key frame: frame 0"},
                      Words{"reserved_in_words", "one.kbx", "reserved", "all 0 but line 21, which says the key frames are marked"},
                      Words{"frame_rate_in_words", "a.kbx", "frame rate", "10 frames a second (stored as \"10\")"},
                      Words{"chunks", "a.kbx", "last chunk", "1 (2 chunks)"}),
    [](const ::testing::TestParamInfo<Words>& i) { return std::string(i.param.name); });

TEST(InfoWords, NoRowIsNamedAfterHeaderLineNumbers) {
    const std::string& d = files();
    const Result r = run("info " + d + "/a.kbx", d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("lines 16"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("lines 19"), std::string::npos) << r.out;
}

// The check row and the stderr line count the problems in the right number.
TEST(InfoWords, ProblemsAreCountedInTheRightNumber) {
    const std::string dir = tmp_dir("problems");
    const std::string& d = files();
    // The damage is done to copies in this test's own directory, because other tests read a.kbx as
    // it was made.
    const std::string bytes = slurp(d + "/a.kbx");
    const MovieFile m = read_movie_file(d + "/a.kbx");
    // One problem: a frame rate of 0, written over line 9 with the same length.
    std::string one = bytes;
    size_t line9 = 0;
    // Eight passes, each stepping just past a newline, end at the start of the ninth line.
    for (int i = 0; i < 8; ++i) line9 = one.find('\n', line9) + 1;
    ASSERT_EQ(one.substr(line9, 3), "10\n");
    // Two characters replace two, so the offsets of everything after the header stay true and the
    // frame rate is the only problem.
    one.replace(line9, 2, "00");
    std::ofstream(dir + "/one.kbx", std::ios::binary) << one;
    Result r = run("info " + dir + "/one.kbx", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\ncheck              1 problem\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kinobex: " + dir + "/one.kbx: frame rate is 0 (must be above 0)\n");

    // Two: the last chunk's frame record claims 3 bytes, so the chunk holds no record.
    std::string two = bytes;
    // The size field starts 4 bytes into the record, where key_marks reads it too.
    const size_t at = size_t(m.chunks.back().offset) + 4;
    two[at] = 3;
    // With the low byte at 3 and the other three cleared, the little-endian size is exactly 3,
    // whatever was stored before.
    two[at + 1] = two[at + 2] = two[at + 3] = 0;
    std::ofstream(dir + "/two.kbx", std::ios::binary) << two;
    r = run("info " + dir + "/two.kbx", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\ncheck              2 problems\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("frame_size 3 is below 8 (and 1 more problem)\n"), std::string::npos) << r.err;

    // Four: the first chunk broken the same way too.
    const size_t first = size_t(m.chunks.front().offset) + 4;
    // `two` still has its last chunk broken, so the two problems of each damaged chunk add up to
    // four. Stderr spells out one of them and counts the other three.
    two[first] = 3;
    two[first + 1] = two[first + 2] = two[first + 3] = 0;
    std::ofstream(dir + "/four.kbx", std::ios::binary) << two;
    r = run("info " + dir + "/four.kbx", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\ncheck              4 problems\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("(and 3 more problems)\n"), std::string::npos) << r.err;
}

// ---- The plot ---------------------------------------------------------------------------

struct PlotCase {
    const char* name;
    int w, h;
};

void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.name; }

class InfoPlot : public ::testing::TestWithParam<PlotCase> {};

TEST_P(InfoPlot, WritesAPictureOfTheSizeAsked) {
    const PlotCase& c = GetParam();
    const std::string dir = tmp_dir(std::string("plot_") + c.name);
    const std::string& d = files();
    const std::string png = dir + "/plot.png";
    const Result r = run("info " + d + "/a.kbx --plot " + png + " --plot-size " + std::to_string(c.w) + "x" +
                             std::to_string(c.h),
                         dir);
#ifdef KINOBEX_TOOL_DRAWS_PLOTS
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nbuffer trace       "), std::string::npos) << r.out;
    const Rgb img = read_png(png);
    EXPECT_EQ(img.w, c.w);
    EXPECT_EQ(img.h, c.h);
    // Not blank: a background, panels, bars, lines and words in several colours.
    std::set<uint32_t> colours;
    // Packs each pixel's three bytes into one number, so the set counts distinct colours: 255, 0,
    // 16 becomes 0xff0010.
    for (size_t i = 0; i + 2 < img.px.size(); i += 3)
        colours.insert(uint32_t(img.px[i]) << 16 | uint32_t(img.px[i + 1]) << 8 | img.px[i + 2]);
    EXPECT_GT(colours.size(), 8u);
#else
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--plot is not available"), std::string::npos) << r.err;
    // A refused plot must leave nothing behind under the picture's name.
    EXPECT_TRUE(slurp(png).empty());
#endif
}

// The shapes differ in size and proportion, so a layout that ignored the height or the width asked
// for would show.
INSTANTIATE_TEST_SUITE_P(Sizes, InfoPlot,
                         ::testing::Values(PlotCase{"default_like", 1200, 800}, PlotCase{"small", 320, 240},
                                           PlotCase{"wide", 1600, 300}),
                         [](const ::testing::TestParamInfo<PlotCase>& i) { return std::string(i.param.name); });

#ifdef KINOBEX_TOOL_DRAWS_PLOTS
// The path goes through directories that do not exist, so the write fails even for a user whom
// file permissions would not stop.
TEST(InfoPlot, AnUnwritablePlotFailsNamingIt) {
    const std::string& d = files();
    const Result r = run("info " + d + "/a.kbx --plot " + d + "/no/such/dir/p.png", d);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("kinobex: " + d + "/no/such/dir/p.png: cannot write", 0), 0u) << r.err;
}
#endif

// ---- Option values ------------------------------------------------------------------------

struct BadValue {
    const char* name;
    // Comes after a.kbx on the command line, so an entry that starts with another movie makes two
    // inputs.
    const char* args;    // after "info {d}/a.kbx"
    const char* option;  // the message names it
    const char* says;
};

void PrintTo(const BadValue& b, std::ostream* os) { *os << b.name; }

class InfoBadValues : public ::testing::TestWithParam<BadValue> {};

TEST_P(InfoBadValues, AreUsageErrorsNamingTheOption) {
    const BadValue& b = GetParam();
    const std::string& d = files();
    std::string args = b.args;
    // Replaces every {d}; the loop ends because the directory put in does not contain {d} itself.
    for (size_t at; (at = args.find("{d}")) != std::string::npos;) args.replace(at, 3, d);
    const Result r = run("info " + d + "/a.kbx " + args, d);
    EXPECT_EQ(r.status, kUsageStatus) << r.err;
    // A single line on stderr: the message alone, with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(std::string("kinobex: ") + b.option + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << "nothing is inspected before the options are checked";
}

// The entries cover values that do not parse, such as 800x600x2 with its extra part, and values
// that parse but lie out of range, such as 100x100 under the smallest side of 200 or 4096M, about
// 4 GB against a limit of 2 GB. The last one has valid values that do not go together.
INSTANTIATE_TEST_SUITE_P(
    Options, InfoBadValues,
    ::testing::Values(BadValue{"plot_size_words", "--plot-size big", "--plot-size", "'big' is not WxH"},
                      BadValue{"plot_size_small", "--plot x.png --plot-size 100x100", "--plot-size", "sides of 200..8000"},
                      BadValue{"plot_size_trailing", "--plot x.png --plot-size 800x600x2", "--plot-size", "is not WxH"},
                      BadValue{"buffer_words", "--buffer lots", "--buffer", "'lots' is not a size in bytes"},
                      BadValue{"buffer_unit", "--buffer 12q", "--buffer", "is not a size in bytes"},
                      BadValue{"buffer_zero", "--buffer 0", "--buffer", "is not a size in bytes"},
                      BadValue{"buffer_huge", "--buffer 4096M", "--buffer", "up to 2 GB"},
                      BadValue{"plot_two_files", "{d}/one.kbx --plot x.png", "--plot", "draws one movie, not 2"}),
    [](const ::testing::TestParamInfo<BadValue>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---- Header bytes as text and JSON ---------------------------------------------------

// The bytes are UTF-8 throughout.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// No byte of the text steers a terminal: no control byte but the line ends.
bool no_controls(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n') || b == 0x7F;
    });
}

// A movie whose header texts set the terminal's title and clear the screen,
// hold a Latin-1 byte and real UTF-8, under a file name that is no UTF-8.
TEST(InfoHeaderBytes, AreEscapedInTextAndValidUtf8InJson) {
    const std::string dir = tmp_dir("header_bytes");
    const std::string name = "\x1b]0;pwned\x07\x1b[2J caf\xe9 \xc3\xa9t\xc3\xa9";
    const std::string movie = dir + "/m\xff.kbx";
    const Ran made = run_args({"make", "--pattern", "--duration", "0.2", "--size", "32x24", "--name", name, "--author",
                               "\x9b"
                               "31m",
                               movie},
                              dir);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(no_controls(made.out)) << made.out;

    const Ran text = run_args({"info", movie}, dir);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(no_controls(text.out));
    EXPECT_TRUE(valid_utf8(text.out));
    EXPECT_NE(text.out.find("name               \\x1b]0;pwned\\x07\\x1b[2J caf\\xe9 \xc3\xa9t\xc3\xa9\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("author             \\x9b31m\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("/m\\xff.kbx ("), std::string::npos) << text.out;

    const Ran json = run_args({"info", "--json", movie}, dir);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(no_controls(json.out));
    EXPECT_TRUE(valid_utf8(json.out));
    // Bytes that are no UTF-8 are their Latin-1 characters.
    EXPECT_EQ(json_value(json.out, "name"), "\"\\u001b]0;pwned\\u0007\\u001b[2J caf\\u00e9 \xc3\xa9t\xc3\xa9\"");
    EXPECT_EQ(json_value(json.out, "author"), "\"\\u009b31m\"");
    EXPECT_NE(json.out.find("/m\\u00ff.kbx\""), std::string::npos) << json.out;

    // A failure names the file as the text does.
    const Ran missing = run_args({"info", dir + "/gone\x1b[2J.kbx"}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(no_controls(missing.err));
    EXPECT_NE(missing.err.find("/gone\\x1b[2J.kbx: "), std::string::npos) << missing.err;
}

}  // namespace

namespace {

// ---- Frames that cannot be handed out or decoded ------------------------------------

// The file's chunk k: where its catalogue line and its records are.
struct Patch {
    std::string bytes;
    MovieFile m;
    size_t line(size_t k) const {
        size_t at = size_t(std::stol(m.header[17]));
        for (size_t i = 0; i < k; ++i) at = bytes.find('\n', at) + 1;
        return at;
    }
};

Patch patch_of(const std::string& path) {
    Patch p;
    p.bytes = slurp(path);
    p.m = read_movie_file(path);
    return p;
}

void no_video_in_chunk_5(Patch& p) {
    const size_t at = p.line(5), comma = p.bytes.find(',', at), semicolon = p.bytes.find(';', at);
    // The video part's bytes are left where they are: the catalogue no longer counts them.
    p.bytes.replace(comma + 1, semicolon - comma - 1, "0");
    // The sound part still starts where the chunk does: its size grows by the video part's.
    const size_t end = p.bytes.find('\n', at);
    const long sound = std::stol(p.bytes.substr(semicolon + 1, end - semicolon - 1));
    p.bytes.replace(semicolon + 1, end - semicolon - 1, std::to_string(sound + p.m.chunks[5].video));
}

// Every record's coded width one more than the header's.
void coded_width_321(Patch& p) {
    for (const MovieFile::Chunk& c : p.m.chunks)
        for (long at = c.offset; at + 20 <= c.offset + c.video;) {
            p.bytes[size_t(at + 8 + 4)] = char(0x41), p.bytes[size_t(at + 8 + 5)] = char(0x01);
            at += long(u32(p.bytes, size_t(at + 4)));
        }
}

// The first key frame's VP8 start code broken.
void no_start_code(Patch& p) { p.bytes[size_t(p.m.chunks[0].offset + 8 + 12 + 4 + 3)] = 0; }

// 2000 bytes of frame 4's VP8 data overwritten (one frame a chunk; one pass, so every frame after
// it leans on the one before).
void damaged_frame_4(Patch& p) {
    const long at = p.m.chunks[4].offset + 8 + 12 + 4 + 10;
    for (long i = at; i < std::min(at + 2000, p.m.chunks[4].offset + p.m.chunks[4].video); ++i)
        p.bytes[size_t(i)] = 0x55;
}

struct Undecoded {
    const char* name;
    const char* make;  // for make --pattern
    void (*damage)(Patch&);
    std::string problem;    // what info and play both name
    const char* play_also;  // play's own line too; "" none
};

void PrintTo(const Undecoded& c, std::ostream* os) { *os << c.name; }

class InfoAndPlayName : public ::testing::TestWithParam<Undecoded> {};

// One rule for info and play: frames that cannot be handed out or decoded
// are named, and the exit status says so.
TEST_P(InfoAndPlayName, FramesThatCannotBeShown) {
    const Undecoded& c = GetParam();
    const std::string dir = tmp_dir(std::string("undecoded_") + c.name);
    make_pattern_movie(dir, c.make, dir + "/good.kbx");
    Patch p = patch_of(dir + "/good.kbx");
    c.damage(p);
    const std::string movie = dir + "/bad.kbx";
    std::ofstream(movie, std::ios::binary) << p.bytes;

    const Result good = run("info " + dir + "/good.kbx", dir);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("decoding           all "), std::string::npos) << good.out;
    const Result info = run("info " + movie, dir);
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find("problem            " + c.problem + "\n"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("check              ok"), std::string::npos);
    const Result play = run("play " + movie + " --every 0 --thumbs 0 --out " + dir + "/o", dir);
    EXPECT_EQ(play.status, 1);
    EXPECT_NE(play.err.find("kinobex: warning: " + movie + ": " + c.problem + "\n"), std::string::npos) << play.err;
    if (*c.play_also) {
        EXPECT_NE(play.err.find(c.play_also), std::string::npos) << play.err;
    }
}

constexpr const char* kDropped =
    " cannot be decoded: the decoder drops them (a damaged frame, another picture size, or an inter frame without "
    "its key frame), and the last picture decoded before them is shown in their place";

INSTANTIATE_TEST_SUITE_P(
    Damage, InfoAndPlayName,
    ::testing::Values(Undecoded{"empty_video_part", "--duration 1 --size 64x48", no_video_in_chunk_5,
                                "chunk 5 has no video part: its 4 frames cannot be handed out",
                                "only 24 of 28 frames were handed out"},
                      Undecoded{"coded_width", "--duration 1 --size 320x240", coded_width_321,
                                std::string("frames 0-27") + kDropped, ""},
                      Undecoded{"no_start_code", "--duration 1 --size 64x48", no_start_code,
                                std::string("frames 0-27") + kDropped, ""},
                      Undecoded{"damaged_frame", "--duration 3 --size 160x120 --frames-per-chunk 1 --passes 1", damaged_frame_4,
                                std::string("frames 4-49") + kDropped, ""}),
    [](const ::testing::TestParamInfo<Undecoded>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---- Why a movie is late -------------------------------------------------------------

// Run-length pictures of about 50 KB a frame: a buffer below two of them never
// gets a frame; one of a few chunks gets them late, the reads behind.
const std::string& heavy_movie() {
    static const std::string path = [] {
        const std::string dir = tmp_dir("heavy");
        make_pattern_movie(dir, "--duration 2 --size 320x240 --codec kv", dir + "/kv.kbx");
        return dir + "/kv.kbx";
    }();
    return path;
}

// The counts in "(3 reading, 1 held by the sound)" added up.
long reason_sum(const std::string& text) {
    long sum = 0;
    for (size_t at = 0; (at = text.find_first_of("0123456789", at)) != std::string::npos;) {
        const size_t end = text.find_first_not_of("0123456789", at);
        sum += std::stol(text.substr(at, end - at));
        at = end;
    }
    return sum;
}

// A buffer with which the play never gets going: info says it stalled, and
// why, and exits 1, where it said "0 late frames ... stopped" and exited 0.
TEST(InfoLate, AStallIsSaidWithItsReasonAndFails) {
    const std::string dir = tmp_dir("late_stall");
    const Result r = run("info --buffer 100k " + heavy_movie(), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("buffer trace       102400 bytes: stalled: no frame after "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(chunk too large: the chunk cannot lie wholly in a buffer this small)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("kinobex: " + heavy_movie() +
                         ": with a stream buffer of 102400 bytes the play does not reach "
                         "its end: no frame after "),
              std::string::npos)
        << r.err;
    const Result json = run("info --json --buffer 100k " + heavy_movie(), dir);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json_value(json.out, "stalled"), "true");
}

// Late frames and silent halves come with the library's reasons, counted
// to the totals, in the text and the JSON of info and in play's report.
TEST(InfoLate, LateFramesAndSilentHalvesSayWhy) {
    const std::string dir = tmp_dir("late_reasons");
    const Result text = run("info --buffer 260k " + heavy_movie(), dir);
    ASSERT_EQ(text.status, 0) << text.err;
    const size_t row = text.out.find("buffer trace       266240 bytes: ");
    ASSERT_NE(row, std::string::npos) << text.out;
    const std::string line = text.out.substr(row, text.out.find('\n', row) - row);
    const size_t open = line.find(" late frames ("), close = line.find(')', open);
    ASSERT_NE(open, std::string::npos) << line;
    const long late = std::stol(line.substr(line.find(": ") + 2));
    EXPECT_GT(late, 0);
    EXPECT_EQ(reason_sum(line.substr(open + 14, close - open - 14)), late) << line;
    EXPECT_NE(line.find("the reserve"), std::string::npos) << line;

    const Result json = run("info --json --buffer 260k " + heavy_movie(), dir);
    const std::string reasons = json_object(json.out, "late_frame_reasons");
    EXPECT_EQ(reason_sum(reasons), json_long(json.out, "late_frames")) << reasons;
    EXPECT_NE(reasons.find("\"reserve\": "), std::string::npos) << reasons;

    const Result play = run("play " + heavy_movie() + " --buffer 260k --every 0 --thumbs 0 --out " + dir + "/o", dir);
    ASSERT_EQ(play.status, 0) << play.err;
    const size_t at = play.out.find(" late frames (up to ");
    ASSERT_NE(at, std::string::npos) << play.out;
    const long play_late = std::stol(play.out.substr(play.out.rfind(": ", at) + 2));
    const size_t semi = play.out.find("late; ", at) + 6;
    EXPECT_EQ(reason_sum(play.out.substr(semi, play.out.find(')', semi) - semi)), play_late) << play.out;
}

}  // namespace

namespace {

// Whether the recommended halves end where chunks end is told from the
// chunks' sound, not from how the half was chosen: chunks of 1.2 s make
// halves of one chunk all the same, and 29.97 fps stereo halves end inside
// chunks.
TEST(InfoSoundHalves, EndWhereChunksEndOnlyWhenTheyDo) {
    const std::string dir = tmp_dir("half_ends");
    struct Case {
        const char* make;
        const char* says;
    };
    for (const Case& c : {Case{"--duration 5 --size 32x24 --frames-per-chunk 30",
                               "1.200 s, 30.00 frame times, "
                               "halves end where chunks end\n"},
                          Case{"--duration 2 --size 32x24 --fps 30000/1001 --sound-mode stereo",
                               "0.133 s, 4.00 frame times, 15 of 15 halves end inside a chunk (a step more for "
                               "each)\n"}}) {
        SCOPED_TRACE(c.make);
        make_pattern_movie(dir, std::string(c.make) + " -y", dir + "/m.kbx");
        const Result r = run("info " + dir + "/m.kbx", dir);
        EXPECT_NE(r.out.find(std::string("sound half         ") + c.says), std::string::npos) << r.out;
    }
}

}  // namespace
