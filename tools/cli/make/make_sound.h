// make's sound: where it comes from (a sound or video file, the test
// pattern's tone), how it is stored (mono or stereo ADPCM, raw 8-bit), and
// its samples coded chunk by chunk.
#ifndef KINOBEX_TOOLS_CLI_MAKE_MAKE_SOUND_H
#define KINOBEX_TOOLS_CLI_MAKE_MAKE_SOUND_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "make_command.h"
#include "make_video.h"
#include "media_input.h"
#include "shared/image_io.h"
#include "tools/authoring/adpcm_encoder.h"
#include "tools/authoring/movie_writer.h"

namespace kbcli {

enum class SoundMode { kNone, kMono, kStereo, kRaw };
// --sound-mode's word (mono, stereo, raw); throws UsageError for another.
SoundMode parse_mode(const std::string& text);

constexpr int kMaxSoundRate = 192000;  // --rate at most, and a sound file's

// Sound read in sample frames of interleaved 16-bit samples.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual int rate() const = 0;
    virtual int channels() const = 0;
    virtual double duration() const = 0;
    virtual int64_t read(int64_t frames, std::vector<int16_t>& out) = 0;
};

// A sound source that can tell whether its sound reaches a sample frame,
// reading ahead what it has to: a movie of sound alone lasts as long as its
// sound, even from a pipe, whose length nothing tells in advance.
class PeekSound : public SoundSource {
public:
    explicit PeekSound(std::unique_ptr<SoundSource> inner) : inner_(std::move(inner)) {}
    int rate() const override { return inner_->rate(); }
    int channels() const override { return inner_->channels(); }
    double duration() const override { return inner_->duration(); }
    int64_t read(int64_t frames, std::vector<int16_t>& out) override;
    // The sound holds sample frame `frame` (counted from its start).
    bool reaches(int64_t frame);

private:
    // The video coder's reader thread asks reaches() while the chunks read the sound.
    std::mutex lock_;
    std::unique_ptr<SoundSource> inner_;
    std::vector<int16_t> ahead_;  // read, not yet given
    size_t at_ = 0;
    int64_t given_ = 0;
    bool ended_ = false;
};

// A movie of a sound file alone: the same small dark picture in every
// frame (kSoundOnlyWidth x kSoundOnlyHeight), for as long as the sound lasts
// (or --duration).
class SoundOnlySource : public PictureSource {
public:
    SoundOnlySource(PeekSound& sound, double fps, int64_t limit, int width, int height)
        : sound_(sound), fps_(fps), limit_(limit), picture_(width, height, 16, 16, 24) {}
    bool next(PictureScaler& scaler) override;
    int64_t expected() const override {
        const int64_t n = std::max<int64_t>(1, int64_t(std::ceil(sound_.duration() * fps_ - 1e-9)));
        return limit_ >= 0 ? std::min(n, limit_) : n;
    }

private:
    PeekSound& sound_;
    double fps_;
    int64_t limit_, index_ = 0;
    Image picture_;
};

struct SoundPlan {
    SoundMode mode = SoundMode::kNone;
    std::unique_ptr<SoundSource> source;
    int channels = 0;  // stored
    std::string origin;
};

// The sound --sound, the input or the pattern gives, from `start` seconds
// on, and how it is stored (--sound-mode, else as its channels); no source
// where the movie has no sound. `seconds`: the pattern's tone lasts that long.
// `sound_only`: a movie of the sound alone, which lasts as long as it does.
SoundPlan plan_sound(const MakeOptions& o, double start, double seconds, bool sound_only);

// Sample frames of sound stored with the first `chunks` chunks: the total
// follows the frames' time exactly, so chunk lengths never drift.
int64_t sound_frames_before(int64_t chunks, const kbw::MovieSpec& spec, const Rational& fps, SoundMode mode);

// `frames` sample frames of the plan's sound stored as it says, added to
// `out`. Returns the sample frames the source gave; silence makes up the rest.
int64_t encode_chunk_sound(SoundPlan& plan, kbw::AdpcmEncoder* adpcm, int64_t frames, std::vector<uint8_t>& out);

double sound_bits_per_second(const kbw::MovieSpec& spec, SoundMode mode);
const char* mode_name(SoundMode m);

// Sound that does not last as long as the movie is padded with silence or
// cut: the silence is said when it is more than 0.02 s, the cut when
// it is more than a frame's time and --duration did not ask for it.
void warn_about_sound_length(SoundPlan& sound, int64_t needed, int64_t read, double movie_seconds, double fps,
                             bool cut_asked);

}  // namespace kbcli

#endif
