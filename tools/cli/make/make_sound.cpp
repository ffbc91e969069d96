/*
 * Picks the sound of a movie and turns it into stored bytes, chunk by chunk. plan_sound wraps a
 * file or the test tone in a SoundSource and settles the mode and channel count;
 * encode_chunk_sound then reads that source forward, pads it with silence, remixes it and appends
 * ADPCM or 8-bit samples. For a sound alone, a PeekSound stands in between, so that
 * SoundOnlySource can ask whether another picture is due while the chunks take samples from the
 * same buffer under its lock. warn_about_sound_length comes after the last chunk, because it may
 * read one more sample frame.
 */
#include "make_sound.h"

#include <algorithm>
#include <cmath>

#include "pattern.h"
#include "shared/cli_common.h"

namespace kbcli {
namespace {

// Silence added that is said: more than this, in seconds.
constexpr double kSilenceSaid = 0.02;

class FileSound : public SoundSource {
public:
    // A rate of 0 stands for no --rate; `start` is in seconds.
    FileSound(const std::string& path, int rate, double start) : file_(path, rate, start) {}
    int rate() const override { return file_.rate(); }
    int channels() const override { return file_.channels(); }
    double duration() const override { return file_.duration(); }
    int64_t read(int64_t frames, std::vector<int16_t>& out) override { return file_.read(frames, out); }

private:
    SoundFile file_;
};

class PatternSound : public SoundSource {
public:
    // left_ counts sample frames, not samples: 5 s at 22050 Hz are 110250, whatever the channels.
    PatternSound(int rate, int channels, double seconds)
        : tone_(rate, channels, seconds),
          rate_(rate),
          channels_(channels),
          left_(std::llround(seconds * rate)),
          seconds_(seconds) {}
    int rate() const override { return rate_; }
    int channels() const override { return channels_; }
    double duration() const override { return seconds_; }
    // Once left_ is used up this returns 0, which readers take as the end of the sound.
    int64_t read(int64_t frames, std::vector<int16_t>& out) override {
        const int64_t n = std::min(frames, left_);
        tone_.next(n, out);
        left_ -= n;
        return n;
    }

private:
    PatternTone tone_;
    int rate_, channels_;
    int64_t left_;
    double seconds_;
};

// `in` and `out` must be different vectors, as `out` is resized before `in` is read. Where the
// counts differ, `to` is 1 or 2: mono averages the first two channels, and stereo from mono
// repeats the one sample.
void to_channels(const std::vector<int16_t>& in, int from, int to, std::vector<int16_t>& out) {
    const size_t n = in.size() / size_t(from);
    out.resize(n * size_t(to));
    if (from == to) {
        out = in;
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const int16_t* f = &in[i * size_t(from)];
        if (to == 1) {
            // f[1] exists, since one channel to one has returned above. The sum is made in int
            // because two samples of 30000 would not fit in 16 bits.
            out[i] = int16_t((int(f[0]) + int(f[1])) / 2);
        } else {
            out[2 * i] = f[0];
            out[2 * i + 1] = f[from > 1 ? 1 : 0];
        }
    }
}

}  // namespace

// The match is exact and an empty text is refused too, so plan_sound calls this only when a word
// was given.
SoundMode parse_mode(const std::string& text) {
    if (text == "mono") return SoundMode::kMono;
    if (text == "stereo") return SoundMode::kStereo;
    if (text == "raw") return SoundMode::kRaw;
    throw UsageError("--sound-mode", "'" + text + "' is not mono, stereo or raw");
}

// The first that applies wins: --sound, then the input's own sound, then the pattern's tone. Here
// --no-sound bars only the last two. Without any, the plan comes back with a null source and mode
// kNone, which callers must test before reading.
SoundPlan plan_sound(const MakeOptions& o, double start, double seconds, bool sound_only) {
    SoundPlan plan;
    if (!o.sound_mode.empty()) plan.mode = parse_mode(o.sound_mode);
    std::string sound = o.sound.value_or("");
    if (sound.empty() && !o.input.empty() && !o.no_sound && has_sound_stream(o.input)) sound = o.input;
    if (!sound.empty()) {
        plan.origin = sound;
        plan.source.reset(new FileSound(sound, o.rate.value_or(0), start));
        // The movie of a sound alone lasts as long as the sound.
        if (sound_only) plan.source.reset(new PeekSound(std::move(plan.source)));
    } else if (o.pattern && !o.no_sound) {
        // Raw or no word gives a tone of one channel; with no word the mode then becomes mono
        // below.
        const int channels = plan.mode == SoundMode::kStereo ? 2 : 1;
        plan.source.reset(new PatternSound(o.rate.value_or(kPatternRate), channels, seconds));
    } else {
        if (!o.sound_mode.empty())
            throw UsageError("--sound-mode", o.no_sound ? "excludes --no-sound" : "given without sound");
        return plan;
    }
    // Checked only now because a file's own rate is known once its source exists.
    if (plan.source->rate() > kMaxSoundRate)
        throw Failure(plan.origin, format("its sound is at %d Hz, above the %d Hz a movie takes; give --rate (48000, "
                                          "say)",
                                          plan.source->rate(), kMaxSoundRate));
    if (plan.mode == SoundMode::kNone) plan.mode = plan.source->channels() > 1 ? SoundMode::kStereo : SoundMode::kMono;
    // Raw keeps as many channels as the source has; the ADPCM modes fix them at 1 or 2.
    plan.channels = plan.mode == SoundMode::kMono ? 1 : plan.mode == SoundMode::kStereo ? 2 : plan.source->channels();
    return plan;
}

// Gives what reaches() has read ahead first, then goes to the inner source. With 96 frames waiting
// and 500 asked for, 96 come from ahead_ and 404 from inner_. at_ counts samples, hence the factor
// ch.
int64_t PeekSound::read(int64_t frames, std::vector<int16_t>& out) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t ch = size_t(channels());
    const int64_t from_ahead = std::min<int64_t>(frames, int64_t(ahead_.size() / ch) - int64_t(at_ / ch));
    out.insert(out.end(), ahead_.begin() + long(at_), ahead_.begin() + long(at_ + size_t(from_ahead) * ch));
    at_ += size_t(from_ahead) * ch;
    // Both are reset together: an old at_ would point past the end of the emptied buffer.
    if (at_ == ahead_.size()) ahead_.clear(), at_ = 0;
    const int64_t rest = frames > from_ahead ? inner_->read(frames - from_ahead, out) : 0;
    // Counts from the sound's start, so that reaches() can compare absolute positions.
    given_ += from_ahead + rest;
    return from_ahead + rest;
}

// Reads until the frames given and waiting exceed `frame`, or the sound ends. For frame 5000 of an
// untouched source, two full reads of 4096 are enough. Only a read of 0 counts as the end, not a
// short one.
bool PeekSound::reaches(int64_t frame) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t ch = size_t(channels());
    while (!ended_ && given_ + int64_t((ahead_.size() - at_) / ch) <= frame) {
        // Relies on read() adding at the end, behind samples still waiting.
        const int64_t got = inner_->read(4096, ahead_);
        ended_ = got == 0;
    }
    return given_ + int64_t((ahead_.size() - at_) / ch) > frame;
}

bool SoundOnlySource::next(PictureScaler& scaler) {
    // A negative limit means none.
    if (limit_ >= 0 && index_ >= limit_) return false;
    // A frame is there while the sound reaches its time.
    if (!sound_.reaches(int64_t(double(index_) * sound_.rate() / fps_))) return false;
    if (index_ == 0) scaler.convert(picture_);  // every later frame shows the same
    ++index_;
    return true;
}

// Returns a running total; a chunk's length is the difference of two totals. At 22050 Hz,
// 30000/1001 fps and one frame a chunk, the exact totals 735.735 and 1471.47 round to 736 and
// 1471, so stereo chunks hold 736 and then 735 frames, while mono gets 736 twice.
int64_t sound_frames_before(int64_t chunks, const kbw::MovieSpec& spec, const Rational& fps, SoundMode mode) {
    const double exact = double(chunks) * spec.frames_per_chunk * spec.sound_rate * double(fps.den) / double(fps.num);
    // Mono ADPCM stores two samples a byte: keep every chunk's count even.
    if (mode == SoundMode::kMono) return 2 * std::llround(exact / 2);
    return std::llround(exact);
}

// Call it in chunk order, as the source only moves forward. `adpcm` is not touched in raw mode.
int64_t encode_chunk_sound(SoundPlan& plan, kbw::AdpcmEncoder* adpcm, int64_t frames, std::vector<uint8_t>& out) {
    const int from = plan.source->channels();
    std::vector<int16_t> read;
    const int64_t got = plan.source->read(frames, read);
    read.resize(size_t(frames) * size_t(from), 0);  // silence after the sound's end
    std::vector<int16_t> part;
    to_channels(read, from, plan.channels, part);
    // Silence, 0, becomes 128; the extremes -32768 and 32767 become 0 and 255.
    if (plan.mode == SoundMode::kRaw) {
        // Unsigned 8-bit samples, as 8-bit WAV stores them.
        for (int16_t s : part) out.push_back(uint8_t((int(s) + 32768) >> 8));
    } else if (!part.empty()) {
        // The size passed counts the samples of all channels, not sample frames.
        adpcm->encode(part.data(), part.size(), out);
    }
    return got;
}

// Stereo ADPCM at 22050 Hz gives 22050 * 2 * 4 = 176400.
double sound_bits_per_second(const kbw::MovieSpec& spec, SoundMode mode) {
    if (mode == SoundMode::kNone) return 0;
    const double bits = mode == SoundMode::kRaw ? 8 : 4;
    return double(spec.sound_rate) * spec.sound_channels * bits;
}

const char* mode_name(SoundMode m) {
    switch (m) {
        case SoundMode::kMono: return "mono ADPCM";
        case SoundMode::kStereo: return "stereo ADPCM";
        case SoundMode::kRaw: return "raw 8-bit";
        default: return "no sound";
    }
}

// `needed` and `read` are sample frames, and the plan must have a source.
void warn_about_sound_length(SoundPlan& sound, int64_t needed, int64_t read, double movie_seconds, double fps,
                             bool cut_asked) {
    const double rate = sound.source->rate(), frame_time = 1 / fps;
    // At 22050 Hz, 400 missing frames (0.018 s) go unsaid, 1000 (0.045 s) are reported.
    if (double(needed - read) / rate > kSilenceSaid) {
        warn(sound.origin, format("the sound is %.2f s, the movie %.2f s: %.2f s of silence added at the end",
                                  double(read) / rate, movie_seconds, double(needed - read) / rate));
        return;
    }
    std::vector<int16_t> probe;
    // Reading one frame shows whether sound is left, even where its length is unknown. That frame
    // is consumed, so no chunk may be coded afterwards.
    if (cut_asked || sound.source->read(1, probe) == 0) return;
    // Zero or less is taken as an unknown length, so the warning then gives no figure for the cut.
    const double total = sound.source->duration();
    if (total <= 0)
        warn(sound.origin, format("the sound runs on after the movie's %.2f s: the rest is cut", movie_seconds));
    else if (total - movie_seconds > frame_time)
        warn(sound.origin, format("the sound is %.2f s, the movie %.2f s: the last %.2f s of sound cut", total,
                                  movie_seconds, total - movie_seconds));
}

}  // namespace kbcli
