// kinobex make: a movie from a video file, a picture sequence (PNG, JPEG or
// anything FFmpeg reads) with a sound file, or the built-in test pattern.
// The movie is coded and written chunk by chunk into a temporary file in the
// output's directory (make_output.h), put in place once the movie is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "make_command.h"
#include "make_sound.h"
#include "make_video.h"
#include "media_input.h"
#include "movie/key_note.h"
#include "movie/movie_format.h"
#include "pace/sound_pace.h"
#include "pattern.h"
#include "picture_sources.h"
#include "shared/cli_common.h"
#include "shared/image_io.h"
#include "shared/make_output.h"
#include "shared/progress.h"
#include "tools/authoring/adpcm_encoder.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"
#include "tools/authoring/vp8_encoder.h"

namespace kbcli {
namespace {

constexpr size_t kMaxHeaderText = 254;  // longer lines are split by the header reader

// The player reads one 8192-byte block for each frame it shows, so a movie
// keeps pace when its chunks hold at most that much a frame on average.
constexpr double kBlockBytesPerFrame = kBlockSize;
// Bytes of each VP8 frame beside the coded frame: the record's two words,
// the 'P' header and the frame's length.
constexpr double kVp8RecordBytes = 8 + 12 + 4;
// The default bitrate leaves this share of the pace for the rate control's
// misses: one pass follows its buffer model loosely, two passes closely.
constexpr double kPaceMargin = 0.92, kTwoPassPaceMargin = 0.97;
// The rate control's buffer model, in bytes of the stream buffer: peaks up to
// this size are absorbed by what the player has read ahead, well inside the
// 1 MiB a player may be asked to give the stream.
constexpr double kModelBufferBytes = 512 * 1024;
constexpr int kMinBitrateKbps = 20;

enum class Codec { kVp8, kKv };

Size parse_size(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w < 1 || h < 1 ||
        w > kMaxPictureSide || h > kMaxPictureSide)
        throw UsageError("--size", "'" + text + "' is not WxH with sides of 1.." + std::to_string(kMaxPictureSide));
    return {w, h};
}

// The header's frame rate line holds a decimal number read as a 32-bit
// float: the shortest decimal that reads back as the same float.
std::string decimal_rate(double fps) {
    for (int digits = 1; digits <= 9; ++digits) {
        std::string text = format("%.*g", digits, fps);
        if (std::strtof(text.c_str(), nullptr) == float(fps) && text.find_first_of("e") == std::string::npos)
            return text;
    }
    return format("%.9f", fps);
}

struct FrameRate {
    Rational rate;
    std::string text;  // the header's line
    double value() const { return rate.value(); }
};

FrameRate parse_fps(const std::string& text) {
    FrameRate r;
    const size_t slash = text.find('/');
    const auto bad = [&] {
        return UsageError("--fps", "'" + text + "' is not a frame rate above 0 (up to 1000; N, N.M or N/M)");
    };
    if (slash != std::string::npos) {
        char* end = nullptr;
        const long long num = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str() + slash) throw bad();
        const long long den = std::strtoll(text.c_str() + slash + 1, &end, 10);
        if (*end != '\0' || end == text.c_str() + slash + 1 || num < 1 || den < 1 || num > INT_MAX || den > INT_MAX)
            throw bad();
        r.rate = {num, den};
        r.text = decimal_rate(r.value());
    } else {
        char* end = nullptr;
        const double fps = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(fps > 0) || fps > 1000) throw bad();
        // As a fraction for the VP8 time base: up to six decimals are kept.
        int64_t den = 1;
        while (den < 1000000 && std::fabs(fps * double(den) - std::round(fps * double(den))) > 1e-9) den *= 10;
        r.rate = {std::llround(fps * double(den)), den};
        r.text = text;
    }
    if (!(r.value() > 0) || r.value() > 1000) throw bad();
    return r;
}

FrameRate rate_of(Rational r) {
    FrameRate f;
    f.rate = r;
    f.text = r.den == 1 ? std::to_string(r.num) : decimal_rate(r.value());
    return f;
}

// Seconds as N, N.M, M:S or H:M:S(.s), as the media tools take them; -1
// where the text is none of these.
double parse_seconds(const std::string& text) {
    double total = 0;
    size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        const size_t colon = text.find(':', at);
        const std::string piece = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        char* end = nullptr;
        const double v = std::strtod(piece.c_str(), &end);
        const bool last = colon == std::string::npos;
        if (piece.empty() || *end != '\0' || !(v >= 0) || !std::isfinite(v) ||
            (!last && piece.find('.') != std::string::npos) || (part > 0 && v >= 60))
            return -1;
        total = total * 60 + v;
        if (last) return total;
        at = colon + 1;
    }
    return -1;
}

// Where the inputs begin (--start), in seconds; 0 when not given.
double start_seconds(const MakeOptions& o) { return o.start.empty() ? 0.0 : parse_seconds(o.start); }

// Frames the movie may have at most (--duration): -1 none.
int64_t frame_limit(const MakeOptions& o, double fps) {
    return o.duration ? std::max<int64_t>(1, std::llround(*o.duration * fps)) : -1;
}

// A header text: one line, short enough for the header reader. `instead`
// names the option to give when the text is taken from a file name.
void check_text(const char* option, const std::string& text, const char* instead = nullptr) {
    const std::string way = instead ? std::string(" (the movie's name is taken from it); give ") + instead : "";
    if (text.find_first_of("\r\n") != std::string::npos)
        throw UsageError(option, instead ? "holds a line break" + way : "must be one line");
    if (text.size() > kMaxHeaderText)
        throw UsageError(option, "longer than " + std::to_string(kMaxHeaderText) + " characters" + way);
}

// A player that calls once a frame takes one sound step a call, and a step
// ends at a chunk's end: chunks of about 0.1-0.2 s, each a sound half, give
// every half several calls for its one step (sound_pace.h).
int default_frames_per_chunk(const SoundPlan& sound, const FrameRate& fps) {
    if (sound.mode == SoundMode::kNone) return kSilentFramesPerChunk;
    return pace_frames_per_chunk(fps.rate.num, fps.rate.den, sound.source->rate(), sound.mode == SoundMode::kMono);
}

// ---- Video coding ----------------------------------------------------------

struct VideoPlan {
    Codec codec = Codec::kVp8;
    kbw::Vp8Settings vp8;
    int passes = 2;
    int64_t buffer = kDefaultBuffer;  // the stream buffer the movie is made for
};

Codec parse_codec(const std::string& text) {
    if (text == "vp8") return Codec::kVp8;
    if (text == "kv") return Codec::kKv;
    throw UsageError("--codec", "'" + text + "' is not vp8 or kv");
}

VideoPlan plan_video(const MakeOptions& o, const kbw::MovieSpec& spec, const FrameRate& fps, SoundMode mode,
                     const std::string& sound_origin, bool sound_only) {
    VideoPlan plan;
    plan.codec = parse_codec(o.codec);  // the values were checked before
    if (plan.codec == Codec::kKv) return plan;
    kbw::Vp8Settings& s = plan.vp8;
    s.width = spec.x_size;
    s.height = spec.y_size;
    s.fps_num = int(fps.rate.num);
    s.fps_den = int(fps.rate.den);
    const double pace_bps = kBlockBytesPerFrame * 8 * fps.value();
    const double overhead_bps = kVp8RecordBytes * 8 * fps.value();
    // A sound alone gives its pictures once, as its samples are read.
    plan.passes = sound_only ? 1 : o.passes;
    // Two passes read the pictures twice: a pipe or a device gives them once.
    struct stat st;
    if (plan.passes >= 2 && !o.input.empty() && (::stat(o.input.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        note(o.input, "not a file that can be read twice: coded in one pass");
        plan.passes = 1;
    }
    plan.buffer = o.buffer.empty() ? kDefaultBuffer : parse_buffer(o.buffer);
    const double margin = plan.passes >= 2 ? kTwoPassPaceMargin : kPaceMargin;
    const double video_bps = (pace_bps - sound_bits_per_second(spec, mode) - overhead_bps) * margin;
    const int pace_kbps = int(video_bps / 1000);
    if (o.bitrate == 0 && pace_kbps < kMinBitrateKbps) {
        const std::string why = format(
            "the sound (%d Hz, %s) leaves no room for video at %s fps (one 8192-byte block "
            "a frame); lower the sound's --rate or give --bitrate",
            spec.sound_rate, mode_name(mode), fps.text.c_str());
        // A value given is the one to change; else the input's sound.
        if (o.rate) throw UsageError("--rate", why);
        throw Failure(sound_origin.empty() ? o.out : sound_origin, why);
    }
    s.bitrate_kbps = o.bitrate != 0 ? o.bitrate : pace_kbps;
    if (o.quality != -1) {
        s.mode = kbw::Vp8RateMode::kConstantQuality;
        s.cq_level = o.quality;
        s.min_q = std::min(s.min_q, o.quality);
    }
    const double model_ms = kModelBufferBytes * 8 / (double(s.bitrate_kbps) * 1000) * 1000;
    s.buffer_ms = int(std::min(6000.0, std::max(500.0, model_ms)));
    // Starting at the level it aims for, the model neither hoards bits at the
    // start nor spends more than the player has read ahead.
    s.buffer_initial_ms = s.buffer_optimal_ms = s.buffer_ms * 5 / 6;
    if (plan.passes >= 2) {
        // The last pass knows the whole movie: libvpx's variable rate spends
        // it where the pictures need it, looking ahead for its alt-ref
        // frames, and the pace rein (make_video.h) keeps the peaks inside the buffer.
        if (s.mode == kbw::Vp8RateMode::kBitrate) s.mode = kbw::Vp8RateMode::kVariable;
        s.lag_in_frames = 25;
        s.alt_ref = true;
        s.undershoot_pct = s.overshoot_pct = 100;
        s.buffer_ms = 6000;
        s.buffer_initial_ms = 4000;
        s.buffer_optimal_ms = 5000;
        s.max_intra_pct = 0;
        // libvpx plans its groups of frames between the key frames it places
        // itself, at cuts and at most --keyframe-interval apart (make_video.h).
        s.auto_key_frames = true;
        s.key_frame_max_distance = o.keyframe_interval;
        s.min_q = std::min(s.min_q, 4);
    }
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    s.threads = int(std::max(1L, std::min(4L, cores)));
    return plan;
}

// The file size the movie can reach at most (for VP8, at its rate ceiling;
// for KV, what it needs at the least), to refuse one the header's offsets cannot describe.
int64_t predicted_bytes(int64_t frames, int fpc, const kbw::MovieSpec& spec, const FrameRate& fps, SoundMode mode,
                        const VideoPlan& video) {
    const double chunks = std::ceil(double(frames) / fpc);
    const double seconds = chunks * fpc / fps.value();
    double bytes = sound_bits_per_second(spec, mode) / 8 * seconds + chunks * 24;  // sound and catalogue lines
    if (video.codec == Codec::kVp8) {
        const double ceiling = double(video.vp8.bitrate_kbps) * 1000 / 8 * (1 + video.vp8.overshoot_pct / 100.0);
        bytes += ceiling * seconds + chunks * fpc * kVp8RecordBytes;
    } else {
        bytes += chunks * fpc * (8 + 12);  // the records' words and headers: less than any frame needs
    }
    return int64_t(std::min(bytes, 1e18));
}

// The option values on their own, before any file is opened: a bad one is a
// usage error whatever the inputs hold.
void check_values(const MakeOptions& o) {
    if (o.dash_i) throw UsageError("-i", "inputs are named without -i: kinobex make INPUT OUT");
    if (o.out == "-" || o.out.rfind("pipe:", 0) == 0)
        throw UsageError(o.out,
                         "a movie cannot be written to a pipe (its header is completed after the last chunk); "
                         "give a file name");
    if (o.frames_per_chunk && *o.frames_per_chunk < 1) throw UsageError("--frames-per-chunk", "must be at least 1");
    if (o.keyframe_interval < 0) throw UsageError("--keyframe-interval", "must be 0 or more");
    if (int(o.pattern) + int(!o.frames.empty()) + int(!o.input.empty()) != 1)
        throw UsageError(o.out, "give either --pattern or --frames, or an input file before the output");
    if (o.name) check_text("--name", *o.name);
    check_text("--author", o.author);
    check_text("--copyright", o.copyright);
    const Codec codec = parse_codec(o.codec);
    if (!o.size.empty()) parse_size(o.size);
    if (o.fps) parse_fps(*o.fps);
    if (!o.sound_mode.empty()) parse_mode(o.sound_mode);
    if (o.rate && (*o.rate < 1 || *o.rate > kMaxSoundRate))
        throw UsageError("--rate", format("must be 1..%d Hz", kMaxSoundRate));
    if (o.crop && o.size.empty())
        warn("--crop", "applies with --size only (the movie keeps the input's size); ignored");
    if (o.quality != -1 && (o.quality < 0 || o.quality > 63)) throw UsageError("--quality", "must be 0 (best) .. 63");
    if (o.bitrate != 0 && (o.bitrate < kMinBitrateKbps || o.bitrate > 100000))
        throw UsageError("--bitrate", format("must be %d..100000 kbit/s", kMinBitrateKbps));
    if (codec == Codec::kKv && (o.quality != -1 || o.bitrate != 0))
        throw UsageError(o.quality != -1 ? "--quality" : "--bitrate", "applies to --codec vp8 only");
    if (o.duration && !(*o.duration > 0)) throw UsageError("--duration", "must be above 0 seconds");
    if (!o.start.empty() && parse_seconds(o.start) < 0)
        throw UsageError("--start", "'" + o.start + "' is not a time in seconds (N, N.M, M:S or H:M:S)");
    if (o.sound && o.sound->empty())
        throw UsageError("--sound", "is empty: give a sound file, or --no-sound to leave the input's sound out");
    if (o.no_sound && o.sound) throw UsageError("--no-sound", "excludes --sound");
    if (!o.start.empty() && o.pattern) warn("--start", "applies to input files and --frames; ignored for --pattern");
    if (o.first_number && (o.frames.find('%') == std::string::npos || is_directory(o.frames)))
        warn("--start-number", "applies to a numbered --frames pattern only; ignored");
    // The movie's name comes from the output's name where --name is not given: a header line all the same.
    if (!o.name && !o.pattern) check_text(o.out.c_str(), base_name(strip_extension(o.out)), "--name");
}

Overwrite overwrite_mode(const MakeOptions& o) {
    return o.overwrite ? Overwrite::kYes : o.never_overwrite ? Overwrite::kNever : Overwrite::kAsk;
}

// ---- The steps of make -----------------------------------------------------

// A video file's pictures as players show them: turned by its display
// rotation, and with pixels that are not square (anamorphic) widened or
// narrowed to square ones at the same height.
Size shown_size(const std::string& path, const VideoFile& file) {
    Size size{file.width(), file.height()};
    if (file.rotation() != 0)
        note(path, format("turned %d degrees clockwise, as its display rotation asks: %dx%d", file.rotation(),
                          size.width, size.height));
    const Rational par = file.pixel_aspect();
    if (par.num != par.den) {
        const int wide =
            std::min(kMaxPictureSide, std::max(2, int(std::lround(double(size.width) * par.value() / 2)) * 2));
        note(path, format("its pixels are %lld:%lld (anamorphic): scaled from %dx%d to %dx%d square pixels "
                          "(--size chooses another size)",
                          (long long)par.num, (long long)par.den, size.width, size.height, wide, size.height));
        size.width = wide;
    }
    return size;
}

// Where the pictures come from, and the movie's size and rate.
struct PictureInput {
    std::unique_ptr<VideoFile> video_file;
    bool sound_only = false;  // the input has sound and no pictures
    Image first_still;  // the first of the stills, read for its size
    Size size;
    FrameRate fps;
    double picture_fps = 0;  // a slideshow's pictures a second, each held in the movie's frames; 0: one a frame
};

// The movie's frame rate: --fps, else a video file's own (up to 1000 a
// second), else kDefaultFps.
FrameRate movie_fps(const MakeOptions& o, const VideoFile* file) {
    if (!o.fps && file && file->frame_rate().num > 0) {
        const FrameRate own = rate_of(file->frame_rate());
        if (own.value() <= 1000) return own;
    }
    return parse_fps(o.fps.value_or(kDefaultFps));
}

PictureInput open_pictures(const MakeOptions& o, const std::vector<std::string>& stills) {
    PictureInput in;
    if (!o.input.empty() && !has_video_stream(o.input) && has_sound_stream(o.input)) {
        if (o.no_sound) throw UsageError("--no-sound", "leaves nothing of " + o.input + ", which holds sound alone");
        in.sound_only = true;
        in.fps = movie_fps(o, nullptr);
        in.size = o.size.empty() ? Size{kSoundOnlyWidth, kSoundOnlyHeight} : parse_size(o.size);
    } else if (!o.input.empty()) {
        in.video_file.reset(new VideoFile(o.input, start_seconds(o)));
        in.fps = movie_fps(o, in.video_file.get());
        in.size = o.size.empty() ? shown_size(o.input, *in.video_file) : parse_size(o.size);
    } else if (!o.frames.empty()) {
        in.fps = movie_fps(o, nullptr);
        if (in.fps.value() < kSlideshowBelowFps) {
            in.picture_fps = in.fps.value();
            in.fps = rate_of({int64_t(kSlideshowFps), 1});
        }
        in.first_still = read_still(stills.front(), !o.size.empty());
        in.size = o.size.empty() ? Size{in.first_still.width, in.first_still.height} : parse_size(o.size);
    } else {
        in.fps = movie_fps(o, nullptr);
        in.size = o.size.empty() ? Size{kPatternWidth, kPatternHeight} : parse_size(o.size);
    }
    const Size& size = in.size;
    // The pattern's own size was checked with --size.
    const std::string from = !o.input.empty() ? o.input : !stills.empty() ? stills.front() : "--size";
    if (size.width < 1 || size.height < 1)
        throw Failure(from, "its pictures have no size that FFmpeg can tell (a damaged or unknown video stream)");
    if (size.width > kMaxPictureSide || size.height > kMaxPictureSide)
        throw Failure(from, too_large_text(size.width, size.height, kMaxPictureSide));
    return in;
}

// The pictures of the movie; none yet for a sound alone, whose frames follow
// the sound (sound_only_source).
std::unique_ptr<PictureSource> picture_source(const MakeOptions& o, PictureInput& in,
                                              const std::vector<std::string>& stills) {
    std::unique_ptr<PictureSource> src;
    const int64_t limit = frame_limit(o, in.fps.value());
    if (in.sound_only) {
        return src;
    } else if (in.video_file) {
        src.reset(new VideoSource(*in.video_file, in.fps.value(), limit));
    } else if (!stills.empty()) {
        const int64_t skip = std::llround(start_seconds(o) * in.fps.value());
        if (skip >= int64_t(stills.size()))
            throw Failure(o.frames,
                          format("--start %s leaves none of its %s (at %s fps)", o.start.c_str(),
                                 count_of(int64_t(stills.size()), "picture", "pictures").c_str(), in.fps.text.c_str()));
        // The first picture read for the size is the movie's first only without --start.
        src.reset(new StillSource(StillSource::cut(stills, skip, limit),
                                  skip == 0 ? std::exchange(in.first_still, Image()) : Image(), !o.size.empty()));
    } else {
        const int64_t count = std::max<int64_t>(1, std::llround(o.duration.value_or(kPatternSeconds) * in.fps.value()));
        if (count > kMaxFrames) throw UsageError("--duration", "too long");
        src.reset(new PatternSource(in.size, count, in.fps.value()));
    }
    return src;
}

kbw::MovieSpec movie_spec(const MakeOptions& o, const PictureInput& in, int fpc, const SoundPlan& sound) {
    kbw::MovieSpec spec;
    spec.name = o.name ? *o.name : (o.pattern ? "kinobex test pattern" : base_name(strip_extension(o.out)));
    spec.author = o.author;
    spec.copyright = o.copyright;
    spec.x_size = in.size.width;
    spec.y_size = in.size.height;
    spec.frame_rate = in.fps.text;
    spec.frames_per_chunk = fpc;
    spec.lines_16_21[4] = kKeyMarksWord;  // line 21: key frames are marked, with a key note in their chunks
    if (sound.mode == SoundMode::kNone) {
        spec.sound_format = "NONE";
        spec.sound_rate = 0;
        spec.sound_channels = 0;
        spec.sound_precision = 0;
    } else {
        spec.sound_format = sound.mode == SoundMode::kRaw ? "RAW" : "ADPCM";
        spec.sound_rate = sound.source->rate();
        spec.sound_channels = sound.channels;
        spec.sound_precision = sound.mode == SoundMode::kRaw ? 8 : 16;
    }
    return spec;
}

struct Encoders {
    std::unique_ptr<kbw::FrameEncoder> kv;
    // One encoder for the whole movie: the library's ADPCM state runs on from chunk to chunk.
    std::unique_ptr<kbw::AdpcmEncoder> adpcm;
};

Encoders make_encoders(Codec codec, const Size& size, const SoundPlan& sound) {
    Encoders e;
    // VP8 is coded by the VideoCoder (make_video.h).
    if (codec == Codec::kKv) e.kv.reset(new kbw::FrameEncoder(size.width, size.height));
    if (sound.mode == SoundMode::kMono || sound.mode == SoundMode::kStereo)
        e.adpcm.reset(new kbw::AdpcmEncoder(sound.channels));
    return e;
}

// What the key notes say of the sound (movie/key_note.h): the decoder
// states a play from zero states has, from the bytes written, and the
// predictor ranges since the last note.
class SoundNotes {
public:
    explicit SoundNotes(SoundMode mode)
        : decoder_(mode == SoundMode::kMono ? kNoteMono : mode == SoundMode::kStereo ? kNoteStereo : kNoteNoStates) {}

    // The note of a chunk whose frame `first_key` is its first key frame,
    // before its sound: a seek can start there. The ranges start again here.
    std::vector<uint8_t> note(int first_key, int64_t chunk) {
        KeyNote n{};
        n.first_key = uint16_t(first_key);
        n.sound = decoder_;
        n.since_previous = uint32_t(chunk - previous_);
        previous_ = chunk;
        for (int c = 0; c < channels(); ++c) {
            n.states[c] = KeyNoteState{state_[c].predictor, state_[c].index};
            n.ranges[c] = range_[c];
            range_[c] = KeyNoteRange{state_[c].predictor, state_[c].predictor};
        }
        std::vector<uint8_t> out(static_cast<size_t>(kKeyNoteBytes));
        key_note_write(n, out.data());
        return out;
    }

    // A chunk's sound through the decoders, as a play decodes it.
    void pass(const std::vector<uint8_t>& sound) {
        if (decoder_ == kNoteNoStates) return;
        for (uint8_t b : sound) {
            decode(0, b >> 4);
            decode(channels() - 1, b & 15);
        }
    }

private:
    int channels() const { return decoder_ == kNoteStereo ? 2 : decoder_ == kNoteMono ? 1 : 0; }
    void decode(int c, int code) {
        const int16_t p = kbw::adpcm_model_decode(state_[c], code);
        range_[c].lowest = std::min(range_[c].lowest, p);
        range_[c].highest = std::max(range_[c].highest, p);
    }

    uint8_t decoder_;
    kbw::AdpcmCodecState state_[2];
    KeyNoteRange range_[2] = {{0, 0}, {0, 0}};
    int64_t previous_ = 0;  // the last noted chunk
};

// What writing the chunks came to.
struct ChunkTotals {
    int64_t frames = 0;
    int64_t filled = 0;                        // copies of the last picture that fill the last chunk
    int64_t sound_needed = 0, sound_read = 0;  // sample frames
};

// The chunks, coded and written: the frames from `coder` (VP8), else from
// `src` through `scaler` (KV), and the sound beside them.
ChunkTotals write_chunks(const MakeOptions& o, PictureSource* src, PictureScaler* scaler, VideoCoder* coder,
                         Encoders& enc, SoundPlan& sound, const kbw::MovieSpec& spec, const FrameRate& fps,
                         kbw::MovieFileWriter& writer, ProgressLine& progress) {
    const int fpc = spec.frames_per_chunk;
    ChunkTotals t;
    SoundNotes notes(sound.mode);
    bool more = true;
    // The next frame's record; false after the last one (the last chunk filled up with the last picture).
    const auto next_frame = [&](int64_t i, bool first_of_chunk, kbw::FrameRecord* rec) {
        rec->flags = uint32_t(kbw::kVideoFrameFlags);
        if (coder) {
            bool key = false;
            if (!coder->next(&rec->data, &key)) return false;
            if (key) rec->flags |= kKeyFrameFlag;
            return true;
        }
        if (!more && first_of_chunk) return false;
        if (more && !src->next(*scaler)) {
            more = false;
            if (first_of_chunk) return false;
        }
        if (!more) ++t.filled;
        const bool intra = i == 0 || (o.keyframe_interval > 0 && i % o.keyframe_interval == 0);
        rec->data =
            enc.kv->encode_rgb(scaler->rgb().rgb.data(), intra ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta);
        if (intra) rec->flags |= kKeyFrameFlag;
        return true;
    };
    for (int64_t c = 0;; ++c) {
        kbw::Chunk chunk;
        const int64_t chunk_start = c * fpc;
        kbw::FrameRecord rec;
        if (!next_frame(chunk_start, true, &rec)) break;
        // The chunk's sound is coded on a thread of its own while its frames
        // are; the ADPCM states run on from chunk to chunk, so it starts from
        // where the last chunk's ended, which is what its key note holds.
        std::future<int64_t> sound_job;
        if (sound.mode != SoundMode::kNone) {
            const int64_t from = sound_frames_before(c, spec, fps.rate, sound.mode);
            const int64_t to = sound_frames_before(c + 1, spec, fps.rate, sound.mode);
            t.sound_needed += to - from;
            sound_job = std::async(std::launch::async, [&sound, &enc, &chunk, from, to] {
                return encode_chunk_sound(sound, enc.adpcm.get(), to - from, chunk.sound);
            });
        }
        int first_key = -1;
        for (int f = 0; f < fpc; ++f) {
            if (f > 0 && !next_frame(chunk_start + f, false, &rec)) break;
            if ((rec.flags & kKeyFrameFlag) && first_key < 0) first_key = f;
            chunk.frames.push_back(std::move(rec));
            rec = kbw::FrameRecord();
        }
        if (sound_job.valid()) t.sound_read += sound_job.get();
        t.frames += int64_t(chunk.frames.size());
        // The note holds the states the chunk's sound starts from: those of
        // the bytes written before it, decoded as a play decodes them.
        if (first_key >= 0 && first_key <= UINT16_MAX) chunk.trailer = notes.note(first_key, c);
        notes.pass(chunk.sound);  // nothing for raw sound or none
        const int64_t before = writer.size();
        const kbw::MovieFileWriter::Status st = writer.add_chunk(chunk);
        if (st == kbw::MovieFileWriter::Status::kTooLarge)
            throw Failure(o.out, format("reached 2 GiB after %lld frames, the most the header's offsets can describe",
                                        (long long)t.frames));
        if (st != kbw::MovieFileWriter::Status::kOk) throw Failure(o.out, with_errno("cannot write"));
        if (coder) coder->chunk_done(double(writer.size() - before), int(chunk.frames.size()));
        progress.update(t.frames, writer.size());
        if (t.frames >= kMaxFrames) break;
    }
    if (coder) t.filled = coder->counts().filled;
    return t;
}

// What make reads before it plans: the pictures, and where the movie goes.
struct MakeInput {
    std::vector<std::string> stills;
    bool replacing = false;  // an existing file at the output is replaced
    std::string target;      // the file the movie goes to (the output, or where its link points)
    PictureInput pictures;
    std::unique_ptr<PictureSource> source;
};

// Filled in place: the picture source refers to the input's video file.
void read_input(const MakeOptions& o, MakeInput& in) {
    if (!o.frames.empty()) in.stills = still_files(o);

    // Before any work: the movie may go to neither an input nor, unasked, over an existing file.
    std::vector<std::string> inputs = in.stills;
    for (const std::string& path : {o.input, o.sound.value_or("")})
        if (!path.empty()) inputs.push_back(path);
    in.replacing = check_output(o.out, inputs, overwrite_mode(o));
    in.target = output_target(o.out);

    in.pictures = open_pictures(o, in.stills);
    in.source = picture_source(o, in.pictures, in.stills);
    if (in.pictures.picture_fps > 0)
        in.source = held_pictures(std::move(in.source), in.pictures.picture_fps, in.pictures.fps.value());
}

// The movie's sound, chunks, header and video coding.
struct MakePlan {
    int64_t expected = 0;  // frames the pictures are expected to give
    SoundPlan sound;
    int fpc = 0;
    kbw::MovieSpec spec;
    VideoPlan video;
};

MakePlan plan_movie(const MakeOptions& o, MakeInput& in) {
    const FrameRate& fps = in.pictures.fps;
    MakePlan plan;
    if (in.pictures.sound_only) {
        plan.sound = plan_sound(o, start_seconds(o), 0, true);
        in.source.reset(new SoundOnlySource(static_cast<PeekSound&>(*plan.sound.source), fps.value(),
                                            frame_limit(o, fps.value()), in.pictures.size.width,
                                            in.pictures.size.height));
        plan.expected = in.source->expected();
    } else {
        plan.expected = in.source->expected();
        plan.sound = plan_sound(o, start_seconds(o), double(plan.expected) / fps.value(), false);
    }
    plan.fpc = o.frames_per_chunk ? *o.frames_per_chunk : default_frames_per_chunk(plan.sound, fps);
    if (plan.expected / plan.fpc > INT32_MAX / 2) throw Failure(o.out, "too many frames");

    plan.spec = movie_spec(o, in.pictures, plan.fpc, plan.sound);
    plan.video = plan_video(o, plan.spec, fps, plan.sound.mode, plan.sound.origin, in.pictures.sound_only);
    const int64_t predicted = predicted_bytes(plan.expected, plan.fpc, plan.spec, fps, plan.sound.mode, plan.video);
    if (predicted > kbw::MovieFileWriter::kMaxFileSize)
        throw Failure(o.out, format("would be about %lld MB, above the 2 GiB the header's offsets can describe "
                                    "(shorten it or lower --bitrate)", (long long)(predicted / 1000000)));
    return plan;
}

// What encoding and writing the movie came to.
struct Written {
    ChunkTotals totals;
    kbw::MovieLayout layout;
    VideoCounts video;
    double peak = 0, depth = 0;  // the pace bucket's highest level and its depth
};

// The VP8 coding of the pictures: each pass reads them afresh.
std::unique_ptr<VideoCoder> make_video_coder(const MakeOptions& o, MakeInput& in, const MakePlan& plan) {
    VideoCoding c;
    c.vp8 = plan.video.vp8;
    c.passes = plan.video.passes;
    c.frames_per_chunk = plan.fpc;
    c.keyframe_interval = o.keyframe_interval;
    c.buffer = plan.video.buffer;
    c.sound_bytes_per_chunk =
        sound_bits_per_second(plan.spec, plan.sound.mode) / 8 * plan.fpc / in.pictures.fps.value();
    c.frame_budget = kBlockBytesPerFrame;
    const Size size = in.pictures.size;
    SourceOpener open = [&o, &in]() {
        // The first pass takes the source the plan opened; a later one reads the pictures afresh.
        if (in.source) return std::move(in.source);
        if (in.pictures.video_file) in.pictures.video_file.reset(new VideoFile(o.input, start_seconds(o)));
        std::unique_ptr<PictureSource> src = picture_source(o, in.pictures, in.stills);
        if (in.pictures.picture_fps > 0)
            src = held_pictures(std::move(src), in.pictures.picture_fps, in.pictures.fps.value());
        return src;
    };
    ScalerMaker scaler = [&o, size]() {
        return std::unique_ptr<PictureScaler>(new PictureScaler(size.width, size.height, o.crop, true));
    };
    return std::unique_ptr<VideoCoder>(new VideoCoder(c, open, scaler));
}

// Encodes the movie chunk by chunk into a temporary file beside the target
// and moves it into place once it is whole.
Written encode_and_write(const MakeOptions& o, Codec codec, MakeInput& in, MakePlan& plan) {
    const Size& size = in.pictures.size;
    const FrameRate& fps = in.pictures.fps;
    // The KV coder takes the pictures as RGB here; the VP8 coder's feed scales them itself.
    std::unique_ptr<PictureScaler> scaler;
    if (codec == Codec::kKv) scaler.reset(new PictureScaler(size.width, size.height, o.crop, false));
    Encoders encoders = make_encoders(codec, size, plan.sound);

    TempOutput temp(in.target);
    kbw::MovieFileWriter writer;
    if (writer.open(temp.stream(), plan.spec) != kbw::MovieFileWriter::Status::kOk)
        throw Failure(o.out, with_errno("cannot write"));

    const int fpc = plan.fpc;
    const int64_t total = (plan.expected + fpc - 1) / fpc * fpc;
    std::unique_ptr<VideoCoder> coder;
    if (codec == Codec::kVp8) {
        coder = make_video_coder(o, in, plan);
        ProgressLine first(ProgressLine::for_stderr("make, first pass", total, fps.value()));
        coder->first_pass([&first](int64_t frames) { first.update(frames, 0); });
    }
    ProgressLine progress(ProgressLine::for_stderr("make", total, fps.value()));
    Written w;
    w.totals = write_chunks(o, in.source.get(), scaler.get(), coder.get(), encoders, plan.sound, plan.spec, fps, writer,
                            progress);
    if (coder) w.video = coder->counts(), w.peak = coder->bucket().peak(), w.depth = coder->bucket().depth();
    if (w.totals.frames == 0) throw Failure(o.input.empty() ? o.out : o.input, "no pictures to make a movie of");

    if (writer.finish(&w.layout) != kbw::MovieFileWriter::Status::kOk) throw Failure(o.out, with_errno("cannot write"));
    temp.commit(in.replacing);
    progress.finish(w.totals.frames, w.layout.file_size);
    return w;
}

std::vector<double> chunk_sizes(const kbw::MovieLayout& layout) {
    std::vector<double> sizes;
    for (const kbw::ChunkLayout& c : layout.chunks) sizes.push_back(double(c.length));
    return sizes;
}

// The summary gives the rates the movie has, beside what was asked.
void print_summary(const MakeOptions& o, Codec codec, const VideoPlan& video, const SoundPlan& sound,
                   const kbw::MovieSpec& spec, const Written& w, int64_t frames, double seconds) {
    const kbw::MovieLayout& layout = w.layout;
    std::string sound_text = mode_name(sound.mode);
    if (sound.mode != SoundMode::kNone) sound_text += format(" %d Hz", spec.sound_rate);
    std::string video_text = "KV";
    if (codec == Codec::kVp8) {
        const std::string asked =
            video.vp8.mode == kbw::Vp8RateMode::kConstantQuality
                ? format("quality %d", video.vp8.cq_level)
                : format("%s at %d asked", video.passes >= 2 ? "two passes" : "one pass", video.vp8.bitrate_kbps);
        video_text = format("VP8 %.0f kbit/s (%s), %s", w.video.video_bytes * 8 / seconds / 1000, asked.c_str(),
                            count_of(w.video.key_frames, "key frame", "key frames").c_str());
        if (w.video.alt_refs > 0) video_text += ", " + count_of(w.video.alt_refs, "alt-ref frame", "alt-ref frames");
    }
    const double chunk_bytes = double(layout.catalogue_offset - (layout.chunks.empty() ? 0 : layout.chunks[0].offset));
    std::printf(
        "kinobex: wrote %s: %s %dx%d at %s fps (%.2f s), %s, %s, %s, %lld bytes (%.0f a frame, %.0f%% of the "
        "block a frame call reads; %.0f kbit/s in all)\n",
        printable(o.out).c_str(), count_of(frames, "frame", "frames").c_str(), spec.x_size, spec.y_size,
        spec.frame_rate.c_str(), seconds, count_of(int64_t(layout.chunks.size()), "chunk", "chunks").c_str(),
        video_text.c_str(), sound_text.c_str(), (long long)layout.file_size, chunk_bytes / double(frames),
        100 * chunk_bytes / double(frames) / kBlockBytesPerFrame, chunk_bytes * 8 / seconds / 1000);
}

// A movie that asks more of a host calling once a frame than the buffer it
// was made for gives is said, with what such a host then needs.
void warn_about_budget(const MakeOptions& o, const MakePlan& plan, const Written& w) {
    const PaceNeeds n = pace_needs(chunk_sizes(w.layout), plan.fpc, plan.video.buffer, kBlockBytesPerFrame);
    const double share = 100 * n.bytes_per_frame / kBlockBytesPerFrame;
    const std::string calls = n.calls == 0
                                  ? "more than 16 calls a frame"
                                  : format("%d calls a frame (Streamer_Stream with frames 0 between)", n.calls);
    if (n.bytes_per_frame > kBlockBytesPerFrame)
        warn(o.out, format("over its budget: %.0f bytes a frame, %.0f%% of the 8192-byte block a frame call reads; "
                           "a host calling once a frame falls behind with any buffer short of the whole movie, and "
                           "with a %lld-byte buffer needs %s",
                           n.bytes_per_frame, share, (long long)plan.video.buffer, calls.c_str()));
    else if (n.buffer > plan.video.buffer)
        warn(o.out, format("over its budget: its chunks run up to %.0f bytes ahead of one block a frame, so a host "
                           "calling once a frame needs a buffer of about %lld bytes, more than the %lld it was made "
                           "for, or with that buffer %s",
                           n.peak, (long long)n.buffer, (long long)plan.video.buffer, calls.c_str()));
}

// The warnings about what make added or could not match, then the summary line.
void report(const MakeOptions& o, Codec codec, MakePlan& plan, const FrameRate& fps, const Written& w) {
    const ChunkTotals& t = w.totals;
    const double seconds = double(t.frames) / fps.value();
    if (t.filled > 0 && o.duration)
        warn(o.out, format("the movie is %.2f s, not the %g s asked: %s of the last picture %s its last chunk "
                           "(%d frames a chunk)",
                           seconds, *o.duration, count_of(t.filled, "copy", "copies").c_str(),
                           t.filled == 1 ? "fills" : "fill", plan.fpc));
    else if (t.filled > 0)
        warn(o.out, format("%s of the last picture added to fill the last chunk (%d frames a chunk)",
                           count_of(t.filled, "copy", "copies").c_str(), plan.fpc));
    if (!plan.sound.origin.empty())
        warn_about_sound_length(plan.sound, t.sound_needed, t.sound_read, seconds, fps.value(), o.duration.has_value());
    warn_about_budget(o, plan, w);
    print_summary(o, codec, plan.video, plan.sound, plan.spec, w, t.frames, seconds);
}

}  // namespace

int run_make(const MakeOptions& o) {
    check_values(o);
    stop_signals(o.out);
    const Codec codec = parse_codec(o.codec);
    MakeInput in;
    read_input(o, in);
    MakePlan plan = plan_movie(o, in);
    const Written written = encode_and_write(o, codec, in, plan);
    report(o, codec, plan, in.pictures.fps, written);
    return 0;
}

}  // namespace kbcli
