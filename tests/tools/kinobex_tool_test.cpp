// The kinobex tool from the outside: make -> info -> play round trips
// checked against the inputs and an independent decode of the stored sound,
// and the one-line messages for bad files and options.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace kbtest;

// ---- Fixtures: pictures and sound --------------------------------------------

// Frame k: a still background with a block moving across it and a noisy
// corner, so intra and delta frames both have work to do.
Rgb picture(int k, int w, int h) {
    // Pixels are packed row by row, three bytes each in red, green, blue order, so pixel (x, y)
    // starts at byte (y * w + x) * 3.
    Rgb img{w, h, std::vector<uint8_t>(size_t(w * h * 3))};
    // The seed depends only on k: the same k always gives the same picture, while the corner's
    // noise differs from one frame to the next.
    uint32_t seed = 77u * uint32_t(k) + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.px[size_t((y * w + x) * 3)];
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = 90;
            // The block is 6 pixels wide and steps 3 per frame. In a picture 24 wide, k = 6 puts
            // it at x 18 to 23, the last place where it fits whole. Starting at y = 4 keeps it
            // clear of the noisy corner.
            if (x >= 3 * k && x < 3 * k + 6 && y >= 4 && y < 10) p[0] = p[1] = p[2] = 250;
            if (x < 4 && y < 4) {
                // Unsigned arithmetic wraps at 32 bits, as the generator needs. The colours come
                // from the upper three bytes, because the lowest bits of such a generator repeat
                // quickly.
                seed = seed * 1664525u + 1013904223u;
                p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 8);
            }
        }
    return img;
}

// What the decoder shows for an 8-bit component: 6 bits kept, expanded again.
uint8_t at_codec_depth(uint8_t c8) {
    // Adding 127 before the division rounds to the nearest of the 64 levels: 250 gives 15877 / 255
    // = 62, and 90 gives 5797 / 255 = 22.
    const int c6 = (c8 * 63 + 127) / 255;
    // The top two of the six bits are repeated at the bottom, so 0 stays 0 and 63 becomes 255.
    // Level 62 becomes 248 | 3 = 251, and 22 becomes 88 | 1 = 89.
    return uint8_t(c6 << 2 | c6 >> 4);
}

// Samples are interleaved by channel. A failed ASSERT leaves only this helper, not the calling
// test, which then goes on without the file.
void write_wav(const std::string& path, int rate, int channels, const std::vector<int16_t>& s) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    // This call counts single samples, not frames, so s.size() must be a multiple of the channel
    // count.
    sf_write_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
}

// Sound as read back, interleaved. The zero defaults are what a caller sees when the file could
// not be opened.
struct Wav {
    int rate = 0, channels = 0, format = 0;
    std::vector<int16_t> s;
};

// A file that does not open yields an empty Wav instead of a failure here; the callers' checks on
// rate or sample count then fail.
Wav read_wav(const std::string& path) {
    // libsndfile wants the format field zero before opening a file for reading, hence the braces.
    SF_INFO info{};
    Wav w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return w;
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.format = info.format;
    w.s.resize(size_t(info.frames * info.channels));
    // This variant counts frames, one sample per channel each, which matches the frames * channels
    // buffer above. Samples stored with 8 bits arrive scaled up to 16.
    sf_readf_short(f, w.s.data(), info.frames);
    sf_close(f);
    return w;
}

// Two sines that peak at 12000 together, well inside 16 bits. The first runs at (c + 1) times the
// base frequency, so the two channels of a stereo tone differ and swapped or merged channels would
// show in the comparison.
std::vector<int16_t> tone(int channels, size_t frames) {
    std::vector<int16_t> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * size_t(channels) + size_t(c)] =
                int16_t(9000 * std::sin(0.05 * double(i) * (c + 1)) + 3000 * std::sin(0.31 * double(i)));
    return s;
}

// ---- An independent reading of the file and decode of its sound -------------

double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    // Ratio of the reference's energy to that of the error, in decibels; 20 dB means the error has
    // a hundredth of the energy. Only the common length is compared, so a length mismatch has to
    // be caught elsewhere.
    double sig = 0, noise = 0;
    for (size_t i = 0; i < std::min(ref.size(), got.size()); ++i) {
        sig += double(ref[i]) * ref[i];
        noise += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    // The floor of 1.0 keeps identical inputs from dividing by zero.
    return 10 * std::log10(sig / std::max(noise, 1.0));
}

// ---- Round trips ----------------------------------------------------------------

struct RoundTrip {
    // Used both as the temporary directory's name and as the test's suffix, so it must be unique
    // and fit for both.
    const char* name;
    const char* mode;  // --sound-mode
    int wav_channels;
    int frames_per_chunk;
    int frames;  // PNGs; the last chunk is filled up with the last picture
};

class ToolRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ToolRoundTrip, PlayedFramesAndSoundMatchTheInputs) {
    const RoundTrip& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    // 8000 Hz at 10 fps gives exactly 800 samples per frame, so no rounding enters the expected
    // sound length.
    const int w = 24, h = 16, rate = 8000, fps = 10;
    std::vector<Rgb> inputs;
    for (int k = 0; k < c.frames; ++k) {
        inputs.push_back(picture(k, w, h));
        char name[64];
        // Input files count from 1, while the played frames read back below count from 0.
        std::snprintf(name, sizeof name, "/f%03d.png", k + 1);
        write_png(dir + name, inputs.back());
    }
    // Division rounded up: 7 pictures at 2 per chunk make (7 + 1) / 2 = 4 chunks, hence 8 stored
    // frames, one more than there are inputs.
    const int chunks = (c.frames + c.frames_per_chunk - 1) / c.frames_per_chunk;
    const int total = chunks * c.frames_per_chunk;
    // The sound covers the filled-up length, not just the pictures: 8 frames need 8 * 8000 / 10 =
    // 6400 samples per channel.
    const std::vector<int16_t> pcm = tone(c.wav_channels, size_t(total * rate / fps));
    write_wav(dir + "/in.wav", rate, c.wav_channels, pcm);

    const std::string movie = dir + "/m.kbx";
    // The %03d reaches the tool untouched, as its own file name pattern. A keyframe interval of 3
    // is shorter than any case's frame count, so the stream has to go on past its first keyframe.
    Result r = run("make " + movie + " --frames " + dir + "/f%03d.png --sound " + dir + "/in.wav --fps 10" +
                    " --frames-per-chunk " + std::to_string(c.frames_per_chunk) + " --sound-mode " + c.mode +
                    " --codec kv --keyframe-interval 3 --name 'Round trip' --author Tests",
                dir);
    ASSERT_EQ(r.status, 0) << r.err;

    const MovieFile stored = read_movie_file(movie);
    // Checked with ASSERT because header lines up to index 17 are read below.
    ASSERT_EQ(stored.header.size(), 21u);
    EXPECT_EQ(stored.header[1], "Round trip");
    EXPECT_EQ(stored.header[3], "Tests");
    EXPECT_EQ(stored.chunks.size(), size_t(chunks));

    r = run("info --json " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(json_value(r.out, "ok"), "true");
    EXPECT_EQ(json_value(r.out, "nb_frames"), std::to_string(total));
    EXPECT_EQ(json_value(r.out, "frame_records"), std::to_string(total));
    EXPECT_EQ(json_value(r.out, "chunk_count"), std::to_string(chunks));
    EXPECT_EQ(json_value(r.out, "sound_bytes"), std::to_string(stored.sound.size()));
    EXPECT_EQ(json_value(r.out, "x_size"), std::to_string(w));
    const long catalogue = std::stol(stored.header[17]);
    long longest = 0;
    // A chunk's length is the distance to the next chunk's offset, or to the catalogue for the
    // last one. The buffer sizes that info reports are thus checked against offsets read from the
    // file itself.
    for (size_t i = 0; i < stored.chunks.size(); ++i)
        longest = std::max(longest, (i + 1 < stored.chunks.size() ? stored.chunks[i + 1].offset : catalogue) -
                                        stored.chunks[i].offset);
    EXPECT_EQ(json_value(r.out, "min_safe_buffer"), std::to_string(longest + 8192 + 1));
    EXPECT_EQ(json_value(r.out, "whole_movie_buffer"),
              std::to_string(catalogue - stored.chunks[0].offset + 2048 + 8192));

    const std::string out = dir + "/played";
    r = run("play " + movie + " --every 1 --out " + out, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::to_string(total) + " of " + std::to_string(total) + " frames"), std::string::npos) << r.out;

    for (int k = 0; k < total; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/frame%05d.png", k);
        const Rgb got = read_png(out + name);
        ASSERT_EQ(got.w, w) << name;
        ASSERT_EQ(got.h, h) << name;
        // Frames past the last picture must repeat it: with 7 pictures and 8 frames, k = 7
        // compares with input 6.
        const Rgb& want = inputs[size_t(std::min(k, c.frames - 1))];
        size_t wrong = 0;
        // The match is exact, without tolerance. Indexing got by want's size relies on the width
        // and height asserted just above. Counting the wrong bytes gives one report per frame
        // instead of one per byte.
        for (size_t i = 0; i < want.px.size(); ++i) wrong += got.px[i] != at_codec_depth(want.px[i]);
        EXPECT_EQ(wrong, 0u) << "frame " << k;
    }
    EXPECT_GT(read_png(out + "/contact.png").w, 0);

    const Wav played = read_wav(out + "/sound.wav");
    const bool raw = std::string(c.mode) == "raw";
    // Mono and stereo modes fix the stored channel count; raw keeps that of the input.
    const int stored_channels = std::string(c.mode) == "mono" ? 1 : std::string(c.mode) == "stereo" ? 2 : c.wav_channels;
    EXPECT_EQ(played.rate, rate);
    EXPECT_EQ(played.channels, stored_channels);
    if (raw) {
        // The mask drops the container type and leaves the sample encoding.
        EXPECT_EQ(played.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_U8);
        std::vector<uint8_t> bytes;
        // Undoes the reader's widening from unsigned 8 bits to signed 16: a stored 200 was read as
        // (200 - 128) * 256 = 18432, and 18432 / 256 + 128 gives 200 again.
        for (int16_t s : played.s) bytes.push_back(uint8_t((s >> 8) + 128));
        EXPECT_EQ(bytes, stored.sound);
    } else {
        const std::vector<int16_t> reference = decode_adpcm(stored.sound, stored_channels == 2);
        ASSERT_EQ(played.s.size(), reference.size());
        // Compared as a bool, so that a mismatch prints the message and not thousands of samples.
        EXPECT_TRUE(played.s == reference) << "the played sound differs from the stored sound's decode";
        // The sound is the input's, to ADPCM's accuracy (one encoder state across chunks).
        std::vector<int16_t> input = pcm;
        // The downmix is expected to be the mean of left and right. The sum is taken as int and
        // cannot overflow; the division drops the fraction towards zero, so 100 and -35 give 32.
        if (stored_channels == 1 && c.wav_channels == 2) {
            input.clear();
            for (size_t i = 0; i + 1 < pcm.size(); i += 2) input.push_back(int16_t((pcm[i] + pcm[i + 1]) / 2));
        }
        EXPECT_GT(snr_db(input, played.s), 20.0);
    }
}

// The last chunk is filled up by one frame in mono, two in stereo, three in raw and none in
// downmix, which instead covers two input channels stored as one.
INSTANTIATE_TEST_SUITE_P(Modes, ToolRoundTrip,
                         ::testing::Values(RoundTrip{"mono", "mono", 1, 2, 7}, RoundTrip{"stereo", "stereo", 2, 3, 7},
                                           RoundTrip{"downmix", "mono", 2, 1, 4}, RoundTrip{"raw", "raw", 1, 4, 5}),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// The sound of each chunk follows the frames' time: 30 fps at 22050 Hz is
// 735 samples a frame, 367.5 mono ADPCM bytes, so chunks alternate and the
// total never drifts.
TEST(ToolPattern, ChunkSoundFollowsTheFrameTime) {
    const std::string dir = tmp_dir("pattern");
    const std::string movie = dir + "/p.kbx";
    Result r = run("make --pattern --duration 1 --fps 30 --size 64x48 --frames-per-chunk 1 " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const MovieFile stored = read_movie_file(movie);
    ASSERT_EQ(stored.chunks.size(), 30u);
    // The running sum is checked, not the single sizes: it must stay within half a byte of the
    // exact value, such as 367 or 368 after one chunk and 735 after two. Rounding each chunk up on
    // its own would reach 11040 at the end instead of 11025.
    long sum = 0;
    for (size_t i = 0; i < stored.chunks.size(); ++i) {
        sum += stored.chunks[i].sound;
        EXPECT_NEAR(double(sum), (i + 1) * 367.5, 0.5) << "chunk " << i;
    }
    r = run("info --json " + movie, dir);
    // One second of sound: 11025 bytes with two 4-bit samples in each.
    EXPECT_EQ(json_value(r.out, "nb_samples"), "22050");
    EXPECT_EQ(json_value(r.out, "frame_rate"), "30");

    r = run("play " + movie + " --out " + dir + "/out --every 0 --thumbs 6", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav played = read_wav(dir + "/out/sound.wav");
    EXPECT_EQ(played.s.size(), 22050u);
    EXPECT_EQ(played.s, decode_adpcm(stored.sound, false));
    const Rgb sheet = read_png(dir + "/out/contact.png");
    EXPECT_GT(sheet.w, 3 * 64);  // six thumbnails: three columns of full-size ones
}

// ---- Messages -------------------------------------------------------------------

struct Fault {
    const char* name;
    const char* args;   // {d} is the test's directory
    const char* names;  // the file or option the message must name
    // Searched for as written; unlike args and names, it does not go through expand().
    const char* says;   // and what it must say
};

// The search restarts at the front after each replacement, so dir must not contain {d} itself or
// the loop would not end.
std::string expand(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, dir);
    return s;
}

// GoogleTest finds these overloads by the argument's type; without them it would print a parameter
// as raw bytes.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// Broken files next to a good one, made once per test process.
const std::string& fault_files() {
    // Built on the first call and shared by the later ones, so tests can run alone or in any
    // order. They must leave the input files as they are and write only to other names.
    static const std::string dir = [] {
        const std::string d = tmp_dir("faults");
        std::ofstream(d + "/text.kbx") << "Hello, this is no movie\nat all\n";
        std::ofstream(d + "/empty.kbx");
        ::mkfifo((d + "/pipe.kbx").c_str(), 0644);  // opened for reading, it would wait for a writer
        write_wav(d + "/s.wav", 8000, 1, tone(1, 800));
        // 0.4 seconds at 10 fps with one frame per chunk makes four chunks, so chunk 1 exists to
        // be damaged below.
        const Result r = run("make --pattern --duration 0.4 --fps 10 --size 32x24 --frames-per-chunk 1 " + d + "/good.kbx", d);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(r.status, 0) << r.err;
        std::string bytes = slurp(d + "/good.kbx");
        // The header survives in the first half, but the catalogue offset it states now lies past
        // the end of the file.
        std::ofstream(d + "/cut.kbx", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        std::string v123 = bytes;
        // Matching both newlines picks a line that is 124 as a whole. The replacement has the same
        // length, so the offsets stored in the file still hold.
        v123.replace(v123.find("\n124\n"), 5, "\n123\n");
        std::ofstream(d + "/v123.kbx", std::ios::binary) << v123;
        // Chunk 1's first frame record claims 3 bytes.
        const MovieFile m = read_movie_file(d + "/good.kbx");
        // The size field starts 4 bytes into the chunk and is written lowest byte first: 3, 0, 0,
        // 0.
        const size_t at = size_t(m.chunks[1].offset) + 4;
        bytes[at] = 3;
        bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
        std::ofstream(d + "/bad_frame.kbx", std::ios::binary) << bytes;
        // The header cut after its 20th line, and a catalogue line without its comma.
        const std::string good = slurp(d + "/good.kbx");
        size_t end = 0;
        // Each pass moves end just past the next newline, so after 20 passes it is the length of
        // the first 20 lines.
        for (int i = 0; i < 20; ++i) end = good.find('\n', end) + 1;
        std::ofstream(d + "/lines20.kbx", std::ios::binary) << good.substr(0, end);
        std::string no_comma = good;
        // The search starts at the catalogue's offset, so the comma it finds is the first one
        // there, in the line for chunk 0. Overwriting it in place keeps the file's length.
        no_comma[no_comma.find(',', size_t(std::stol(m.header[17])))] = ' ';
        std::ofstream(d + "/no_comma.kbx", std::ios::binary) << no_comma;
        return d;
    }();
    return dir;
}

class ToolFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(ToolFaults, FailWithOneLineNamingTheFileAndTheFault) {
    const Fault& f = GetParam();
    const std::string& dir_ = fault_files();
    const Result r = run(expand(f.args, dir_), dir_);
    EXPECT_NE(r.status, 0);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    // Together with the check on the last character, a single newline means exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for the prefix.
    EXPECT_EQ(r.err.rfind("kinobex: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(expand(f.names, dir_)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
}

// The last field of a case is a fragment of the tool's wording, so a change to a message needs the
// same change here. The names become test suffixes and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFaults,
    ::testing::Values(
        Fault{"info_missing", "info {d}/none.kbx", "{d}/none.kbx", "cannot open (No such file or directory)"},
        Fault{"play_missing", "play {d}/none.kbx", "{d}/none.kbx", "cannot open (No such file or directory)"},
        Fault{"info_text", "info {d}/text.kbx", "{d}/text.kbx", "not a movie (bad header)"},
        Fault{"play_text", "play {d}/text.kbx --out {d}/o", "{d}/text.kbx", "not a movie (bad header)"},
        Fault{"info_empty", "info --json {d}/empty.kbx", "{d}/empty.kbx", "not a movie (empty file)"},
        Fault{"info_directory", "info {d}", "{d}", "not a movie (a directory)"},
        Fault{"info_pipe", "info {d}/pipe.kbx", "{d}/pipe.kbx", "not a movie (not a regular file)"},
        Fault{"play_pipe", "play {d}/pipe.kbx --out {d}/o", "{d}/pipe.kbx", "not a movie (not a regular file)"},
        Fault{"info_device", "info /dev/zero", "/dev/zero", "not a movie (not a regular file)"},
        Fault{"info_cut", "info {d}/cut.kbx", "{d}/cut.kbx", "truncated: the catalogue should start at byte"},
        Fault{"play_cut", "play {d}/cut.kbx --out {d}/o", "{d}/cut.kbx", "truncated"},
        Fault{"info_format", "info {d}/v123.kbx", "{d}/v123.kbx", "video format 123; only 124 is played"},
        Fault{"info_lines20", "info {d}/lines20.kbx", "{d}/lines20.kbx", "truncated: the header ends after 20 of 21 lines"},
        Fault{"play_no_comma", "play {d}/no_comma.kbx --out {d}/o", "{d}/no_comma.kbx", "bad catalogue line for chunk 0"},
        Fault{"info_frame_size", "info {d}/bad_frame.kbx", "{d}/bad_frame.kbx", "chunk 1, frame 0: frame_size 3 is below 8"},
        Fault{"make_no_source", "make {d}/x.kbx", "{d}/x.kbx", "give either --pattern or --frames"},
        Fault{"make_fps", "make --pattern --fps 0 {d}/x.kbx", "--fps", "not a frame rate above 0"},
        Fault{"make_size", "make --pattern --size 0x5 {d}/x.kbx", "--size", "is not WxH"},
        Fault{"make_mode", "make --pattern --sound-mode quad {d}/x.kbx", "--sound-mode", "not mono, stereo or raw"},
        Fault{"make_no_frames", "make --frames {d}/nothing/f%03d.png {d}/x.kbx", "{d}/nothing/f001.png", "no frames found"},
        Fault{"make_not_png", "make --frames {d}/text.kbx {d}/x.kbx", "{d}/text.kbx", "not a PNG picture"},
        Fault{"make_not_sound", "make --pattern --sound {d}/text.kbx {d}/x.kbx", "{d}/text.kbx", "not a file FFmpeg reads"},
        Fault{"make_unwritable", "make --pattern --duration 0.2 {d}/no/dir/x.kbx", "{d}/no/dir/x.kbx", "cannot write"},
        Fault{"play_buffer", "play {d}/good.kbx --buffer lots", "--buffer", "not a size in bytes"},
        Fault{"unknown_option", "info --bogus {d}/good.kbx", "--bogus", "(kinobex info --help)"},
        Fault{"no_subcommand", "", "kinobex", "subcommand"}),
    [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

// A path the library cannot take (80 characters and more) is read through a
// reader: the movie plays as from its short path, and a fault in it is told
// in the same words.
TEST(ToolLongPath, PlaysThroughAReader) {
    const std::string& dir = fault_files();
    // The folder's name and "/good.kbx" add 100 characters to dir, so the path is long enough
    // wherever the temporary directory lies.
    std::string folder = dir + "/" + std::string(90, 'p');
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/good.kbx", std::ios::binary) << slurp(dir + "/good.kbx");
    std::ofstream(folder + "/v123.kbx", std::ios::binary) << slurp(dir + "/v123.kbx");
    ASSERT_GE((folder + "/good.kbx").size(), 100u);
    const Result shorter = run("play " + dir + "/good.kbx --every 1 --out " + dir + "/short", dir);
    const Result longer = run("play " + folder + "/good.kbx --every 1 --out " + dir + "/long", dir);
    ASSERT_EQ(shorter.status, 0) << shorter.err;
    EXPECT_EQ(longer.status, 0) << longer.err;
    // The same frames written, byte for byte.
    size_t files = 0;
    // Walks the files written from the short path and compares each with its namesake from the
    // long one. The count afterwards keeps an empty directory from passing as a match.
    for (const auto& e : std::filesystem::directory_iterator(dir + "/short")) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(slurp(e.path().string()), slurp(dir + "/long/" + name)) << name;
        ++files;
    }
    EXPECT_GT(files, 0u);
    EXPECT_EQ(run("info " + folder + "/good.kbx", dir).status, 0);
    const Result bad = run("play " + folder + "/v123.kbx --out " + dir + "/o", dir);
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("video format 123; only 124 is played"), std::string::npos) << bad.err;
}

// A broken but readable file: info still prints its report, then the problems.
TEST(ToolInfo, ListsWhatIsWrongAndExitsNonZero) {
    const std::string& dir = fault_files();
    // With --json the problems are part of standard output, which is where this test looks for
    // them, while the fault cases above check the line on standard error.
    const Result r = run("info --json " + dir + "/bad_frame.kbx", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(json_value(r.out, "ok"), "false");
    EXPECT_NE(r.out.find("frame_size 3 is below 8"), std::string::npos) << r.out;
    // The damaged record is not counted, and as the movie has one frame per chunk, that leaves
    // chunk 1 with none: one fault, two reported problems.
    EXPECT_NE(r.out.find("holds 0 frame records, fewer than the 1 frame per chunk"), std::string::npos) << r.out;
}

}  // namespace
