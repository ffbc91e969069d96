// kinobex make: a movie from a PNG sequence and a sound file, or from the
// built-in test pattern.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "cli_common.h"
#include "commands.h"
#include "image_io.h"
#include "pattern.h"
#include "tools/authoring/adpcm_encoder.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"
#include "wav_io.h"

namespace kbcli {
namespace {

constexpr int kPatternRate = 22050;
constexpr int kPatternWidth = 320, kPatternHeight = 240;
constexpr int kMaxSide = 4096;
constexpr size_t kMaxHeaderText = 254;  // longer lines are split by the header reader
// Bounds both the scan for numbered files and the length of the test pattern.
constexpr int64_t kMaxFrames = 10 * 1000 * 1000;

// kNone has two uses: in plan_sound it also stands for "no mode asked for" until the input's
// channels settle it.
enum class SoundMode { kNone, kMono, kStereo, kRaw };

struct Size {
    int width = 0, height = 0;
};

// The fourth conversion exists only to catch trailing text: "320x240" fills three fields and
// passes, "320x240p" fills four and is refused, as is "320x", which fills two.
Size parse_size(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w < 1 || h < 1 ||
        w > kMaxSide || h > kMaxSide)
        throw Failure("--size", "'" + text + "' is not WxH with sides of 1.." + std::to_string(kMaxSide));
    return {w, h};
}

double parse_fps(const std::string& text) {
    char* end = nullptr;
    const double fps = std::strtod(text.c_str(), &end);
    // Written as !(fps > 0) so that a NaN, which strtod accepts as text, is refused too; infinity
    // falls to the upper bound.
    if (text.empty() || *end != '\0' || !(fps > 0) || fps > 1000)
        throw Failure("--fps", "'" + text + "' is not a frame rate above 0 (up to 1000)");
    return fps;
}

// An empty text passes. The length is counted in bytes, so text with multi-byte characters reaches
// the limit sooner.
void check_text(const char* option, const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) throw Failure(option, "must be one line");
    if (text.size() > kMaxHeaderText)
        throw Failure(option, "longer than " + std::to_string(kMaxHeaderText) + " characters");
}

// ---- Picture sources -------------------------------------------------------

struct FrameSource {
    // Real pictures, at least 1, before run_make fills up the last chunk.
    int64_t count = 0;
    Size size;
    // Gives picture i for 0 <= i < count, at exactly `size`, or throws Failure.
    std::function<Image(int64_t)> frame;
};

std::vector<std::string> pngs_in_directory(const std::string& dir) {
    std::vector<std::string> out;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d) throw Failure(dir, with_errno("cannot open directory"));
    while (dirent* e = ::readdir(d.get())) {
        const std::string n = e->d_name;
        // The size test leaves out a file called just ".png". Mixed case such as ".Png" is not
        // matched.
        if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".png") == 0 || n.compare(n.size() - 4, 4, ".PNG") == 0))
            out.push_back(dir + "/" + n);
    }
    // readdir gives no useful order, so the names decide it. They compare as text: f10.png comes
    // before f2.png, while f02.png comes before f10.png.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> pngs_from_pattern(const std::string& pattern, int first) {
    // One printf conversion for an integer, as in image-sequence tools.
    const size_t pct = pattern.find('%');
    // The pattern is handed to format() as its format string with a single int argument, so a
    // second '%' is refused, even the literal "%%".
    if (pct == std::string::npos || pattern.find('%', pct + 1) != std::string::npos)
        throw Failure(pattern, "a frame pattern needs one %d conversion (e.g. frame%04d.png)");
    // Steps over zero padding and width: in "f%04d.png" it passes "04" and stops at 'd'. Other
    // flags and length modifiers stop it early and are refused below.
    size_t conv = pct + 1;
    while (conv < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[conv])) || pattern[conv] == '0')) ++conv;
    if (conv >= pattern.size() || (pattern[conv] != 'd' && pattern[conv] != 'i' && pattern[conv] != 'u'))
        throw Failure(pattern, "a frame pattern needs one %d conversion (e.g. frame%04d.png)");
    auto name = [&](int64_t n) { return format(pattern.c_str(), int(n)); };
    int64_t start = first;
    // A negative `first` means none was given: start at 0 if that file exists, else at 1.
    if (start < 0) start = file_exists(name(0)) ? 0 : 1;
    std::vector<std::string> out;
    // The first missing number ends the sequence: with files 1, 2 and 4 the movie gets 1 and 2.
    for (int64_t n = start; file_exists(name(n)) && int64_t(out.size()) < kMaxFrames; ++n) out.push_back(name(n));
    if (out.empty()) throw Failure(name(start), "cannot open (No such file or directory): no frames found");
    return out;
}

FrameSource png_source(const MakeOptions& o) {
    std::vector<std::string> files;
    if (is_directory(o.frames)) {
        files = pngs_in_directory(o.frames);
        if (files.empty()) throw Failure(o.frames, "no PNG files in the directory");
    } else if (o.frames.find('%') != std::string::npos) {
        files = pngs_from_pattern(o.frames, o.first_number);
    } else {
        files.push_back(o.frames);
    }
    // Read here for its size alone; the picture is read again when frame 0 is asked for. `files`
    // has at least one entry on every path above.
    const Image first = read_png(files.front());
    FrameSource src;
    src.count = int64_t(files.size());
    src.size = o.size.empty() ? Size{first.width, first.height} : parse_size(o.size);
    // Only a size taken from the picture can fail here, since parse_size has already bounded one
    // given by --size.
    if (src.size.width > kMaxSide || src.size.height > kMaxSide)
        throw Failure(files.front(), format("picture is %dx%d, larger than %d on a side", first.width, first.height, kMaxSide));
    const Size size = src.size;
    // Captures copies, because the function object outlives this call. Pictures are read one at a
    // time on demand, so the sequence is never held in memory whole. Nothing is scaled: a picture
    // of another size stops the run, also when the size came from --size.
    src.frame = [files, size](int64_t i) {
        Image img = read_png(files[size_t(i)]);
        if (img.width != size.width || img.height != size.height)
            throw Failure(files[size_t(i)], format("picture is %dx%d, the movie is %dx%d", img.width, img.height,
                                                   size.width, size.height));
        return img;
    };
    return src;
}

FrameSource pattern_source(const MakeOptions& o, double fps) {
    if (!(o.duration > 0)) throw Failure("--duration", "must be above 0 seconds");
    FrameSource src;
    src.size = o.size.empty() ? Size{kPatternWidth, kPatternHeight} : parse_size(o.size);
    // 5 s at 25 fps makes 125 frames; 0.01 s would round to 0, so at least one frame is made.
    src.count = std::max<int64_t>(1, std::llround(o.duration * fps));
    if (src.count > kMaxFrames) throw Failure("--duration", "too long");
    const Size size = src.size;
    const int64_t total = src.count;
    src.frame = [size, total, fps](int64_t i) { return pattern_frame(size.width, size.height, i, total, fps); };
    return src;
}

// ---- Sound -----------------------------------------------------------------

struct SoundPlan {
    SoundMode mode = SoundMode::kNone;
    // Stays empty when the mode is kNone.
    PcmSound pcm;  // at the movie's rate and stored channel count
};

SoundMode parse_mode(const std::string& text) {
    if (text == "mono") return SoundMode::kMono;
    if (text == "stereo") return SoundMode::kStereo;
    if (text == "raw") return SoundMode::kRaw;
    throw Failure("--sound-mode", "'" + text + "' is not mono, stereo or raw");
}

// Works for one or two channels only, which plan_sound makes sure of. Equal counts return early,
// so below this the input has the other count.
PcmSound to_channels(const PcmSound& in, int channels) {
    if (in.channels == channels) return in;
    PcmSound out;
    out.rate = in.rate;
    out.channels = channels;
    const size_t n = in.frames();
    out.samples.resize(n * size_t(channels));
    for (size_t i = 0; i < n; ++i) {
        const int16_t* f = &in.samples[i * size_t(in.channels)];
        if (channels == 1) {
            // Added as int, because two loud samples overflow 16 bits: 30000 + 30000 is 60000,
            // halved to 30000. The mean of two int16 values always fits again.
            out.samples[i] = int16_t((int(f[0]) + int(f[1])) / 2);
        } else {
            out.samples[2 * i] = f[0];
            out.samples[2 * i + 1] = f[in.channels > 1 ? 1 : 0];
        }
    }
    return out;
}

// `seconds` is the time of the real pictures, without the fill of the last chunk. It sets the
// length of the pattern's tone and decides whether to note that a sound file runs on. The sound is
// not cut here: encode_chunk_sound takes just the ranges it is asked for.
SoundPlan plan_sound(const MakeOptions& o, double seconds) {
    SoundPlan plan;
    if (!o.sound_mode.empty()) plan.mode = parse_mode(o.sound_mode);
    // 0 passes, as it stands for no rate given: a sound file then keeps its own and the pattern
    // uses kPatternRate.
    if (o.rate < 0 || o.rate > 192000) throw Failure("--rate", "must be 1..192000 Hz");
    PcmSound in;
    std::string origin;
    if (!o.sound.empty()) {
        origin = o.sound;
        in = read_sound(o.sound);
        if (in.channels < 1 || in.channels > 2)
            throw Failure(o.sound, format("%d sound channels; only mono and stereo can be stored", in.channels));
        if (o.rate > 0 && in.rate != o.rate)
            throw Failure(o.sound, format("sound rate %d Hz differs from --rate %d Hz (resample it first)", in.rate, o.rate));
    } else if (o.pattern) {
        const int channels = plan.mode == SoundMode::kStereo ? 2 : 1;
        in = pattern_tone(o.rate > 0 ? o.rate : kPatternRate, channels, seconds);
    } else {
        if (!o.sound_mode.empty()) throw Failure("--sound-mode", "given without --sound");
        return plan;
    }
    // From here on kNone can only mean that no mode was asked for, so the input's channels choose
    // between mono and stereo.
    if (plan.mode == SoundMode::kNone) plan.mode = in.channels > 1 ? SoundMode::kStereo : SoundMode::kMono;
    // Raw keeps the input's channel count; the ADPCM modes force theirs, mixing down or doubling
    // as needed.
    const int channels = plan.mode == SoundMode::kMono ? 1 : plan.mode == SoundMode::kStereo ? 2 : in.channels;
    plan.pcm = to_channels(in, channels);
    const double sound_seconds = double(plan.pcm.frames()) / plan.pcm.rate;
    if (!origin.empty() && sound_seconds > seconds + 0.5)
        std::fprintf(stderr, "kinobex: note: %s: %.2f s of sound after the last frame left out\n", origin.c_str(),
                     sound_seconds - seconds);
    return plan;
}

// Sample frames of sound stored with the first `chunks` chunks: the total
// follows the frames' time exactly, so chunk lengths never drift.
int64_t sound_frames_before(int64_t chunks, const kbw::MovieSpec& spec, double fps, SoundMode mode) {
    // At 22050 Hz, 24 fps and one frame a chunk, a chunk spans 918.75 sample frames. In mono the
    // totals after 1, 2, 3 and 4 chunks are 918, 1838, 2756 and 3676, so the chunks hold 918, 920,
    // 918 and 920.
    const double exact = double(chunks) * spec.frames_per_chunk * spec.sound_rate / fps;
    // Mono ADPCM stores two samples a byte: keep every chunk's count even.
    if (mode == SoundMode::kMono) return 2 * std::llround(exact / 2);
    // The same case in stereo or raw gives totals of 919, 1838, 2756 and 3675.
    return std::llround(exact);
}

// Appends the sound of sample frames [from, to) to `out`. Calls must follow the movie's order,
// since the ADPCM encoder carries its state along. `adpcm` may be null in raw mode, where it is
// not touched.
void encode_chunk_sound(const SoundPlan& plan, kbw::AdpcmEncoder* adpcm, int64_t from, int64_t to,
                        std::vector<uint8_t>& out) {
    const int ch = plan.pcm.channels;
    // Starts as zeros, so whatever lies past the end of the sound is stored as silence and the
    // chunk keeps its full length.
    std::vector<int16_t> part(size_t(to - from) * size_t(ch), 0);
    const int64_t have = int64_t(plan.pcm.frames());
    for (int64_t i = from; i < std::min(to, have); ++i)
        for (int c = 0; c < ch; ++c) part[size_t(i - from) * size_t(ch) + size_t(c)] = plan.pcm.samples[size_t(i) * size_t(ch) + size_t(c)];
    if (plan.mode == SoundMode::kRaw) {
        // Unsigned 8-bit samples, as 8-bit WAV stores them.
        for (int16_t s : part) out.push_back(uint8_t((int(s) + 32768) >> 8));
    } else if (!part.empty()) {
        // The count passed is of single samples over all channels, not of sample frames.
        adpcm->encode(part.data(), part.size(), out);
    }
}

const char* mode_name(SoundMode m) {
    switch (m) {
        case SoundMode::kMono: return "mono ADPCM";
        case SoundMode::kStereo: return "stereo ADPCM";
        case SoundMode::kRaw: return "raw 8-bit";
        default: return "no sound";
    }
}

}  // namespace

int run_make(const MakeOptions& o) {
    const double fps = parse_fps(o.fps);
    if (o.frames_per_chunk < 1) throw Failure("--frames-per-chunk", "must be at least 1");
    if (o.keyframe_interval < 0) throw Failure("--keyframe-interval", "must be 0 or more");
    // True when both are given and also when neither is, so one test refuses both cases.
    if (o.pattern == !o.frames.empty()) throw Failure(o.out, "give either --pattern or --frames");
    check_text("--name", o.name);
    check_text("--author", o.author);
    check_text("--copyright", o.copyright);

    FrameSource src = o.pattern ? pattern_source(o, fps) : png_source(o);
    // Rounds up: 10 pictures at 4 a chunk need 3 chunks, which hold 12 frames.
    const int64_t chunks = (src.count + o.frames_per_chunk - 1) / o.frames_per_chunk;
    // Keeps the frame total, fill included, within 32 bits. Dividing the limit avoids an overflow
    // in the test itself.
    if (chunks > INT32_MAX / o.frames_per_chunk) throw Failure(o.out, "too many frames");
    const double seconds = double(chunks * o.frames_per_chunk) / fps;
    SoundPlan sound = plan_sound(o, double(src.count) / fps);

    kbw::MovieSpec spec;
    // Tests name_given, not the text, so an explicitly empty --name stays empty.
    spec.name = o.name_given ? o.name : (o.pattern ? "kinobex test pattern" : base_name(strip_extension(o.out)));
    spec.author = o.author;
    spec.copyright = o.copyright;
    spec.x_size = src.size.width;
    spec.y_size = src.size.height;
    // The rate goes in as the text the user typed; the parsed `fps` serves the timing sums.
    spec.frame_rate = o.fps;
    spec.frames_per_chunk = o.frames_per_chunk;
    if (sound.mode == SoundMode::kNone) {
        spec.sound_format = "NONE";
        spec.sound_rate = 0;
        spec.sound_channels = 0;
        spec.sound_precision = 0;
    } else {
        spec.sound_format = sound.mode == SoundMode::kRaw ? "RAW" : "ADPCM";
        spec.sound_rate = sound.pcm.rate;
        spec.sound_channels = sound.pcm.channels;
        spec.sound_precision = sound.mode == SoundMode::kRaw ? 8 : 16;
    }

    kbw::FrameEncoder video(src.size.width, src.size.height);
    // One encoder for the whole movie: the library's ADPCM state runs on from chunk to chunk.
    std::unique_ptr<kbw::AdpcmEncoder> adpcm;
    if (sound.mode == SoundMode::kMono || sound.mode == SoundMode::kStereo)
        adpcm.reset(new kbw::AdpcmEncoder(sound.pcm.channels));

    // The whole encoded movie is held in memory until write_movie gets it.
    std::vector<kbw::Chunk> movie(static_cast<size_t>(chunks));
    Progress progress("make", chunks);
    // Lives outside both loops so the fill frames can reuse it. The source has at least one
    // picture, so it is set before the first encode.
    Image last;
    for (int64_t c = 0; c < chunks; ++c) {
        for (int f = 0; f < o.frames_per_chunk; ++f) {
            const int64_t i = c * o.frames_per_chunk + f;
            // The last chunk is filled up with the last picture again.
            if (i < src.count) last = src.frame(i);
            // An interval of 50 makes frames 0, 50, 100 and so on intra; 0 leaves only frame 0,
            // which has no earlier picture to build on.
            const bool intra = i == 0 || (o.keyframe_interval > 0 && i % o.keyframe_interval == 0);
            kbw::FrameRecord rec;
            rec.flags = uint32_t(kbw::kVideoFrameFlags);
            rec.data = video.encode_rgb(last.rgb.data(), intra ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta);
            movie[size_t(c)].frames.push_back(std::move(rec));
        }
        // Each chunk ends where the next begins, both from the same function, so no sample is lost
        // or stored twice.
        if (sound.mode != SoundMode::kNone)
            encode_chunk_sound(sound, adpcm.get(), sound_frames_before(c, spec, fps, sound.mode),
                               sound_frames_before(c + 1, spec, fps, sound.mode), movie[size_t(c)].sound);
        progress.update(c + 1);
    }
    progress.finish();

    kbw::MovieLayout layout;
    if (!kbw::write_movie(o.out, spec, movie, &layout)) throw Failure(o.out, with_errno("cannot write"));
    if (layout.file_size > INT32_MAX) throw Failure(o.out, "larger than 2 GiB: the header's offsets cannot hold it");
    std::string sound_text = mode_name(sound.mode);
    if (sound.mode != SoundMode::kNone) sound_text += format(" %d Hz", spec.sound_rate);
    // The frames and seconds reported include the fill of the last chunk.
    std::printf("kinobex: wrote %s: %lld frames %dx%d at %s fps (%.2f s), %lld chunks, %s, %lld bytes\n",
                o.out.c_str(), (long long)(chunks * o.frames_per_chunk), spec.x_size, spec.y_size, o.fps.c_str(),
                seconds, (long long)chunks, sound_text.c_str(), (long long)layout.file_size);
    return 0;
}

}  // namespace kbcli
