// Seeking: after a seek to any frame, forward or back, with the buffer
// reused by compactions, at the smallest buffer that never stalls, or
// holding the whole movie, the frames the decoder draws and the sound in the
// halves are those of a play from the start. The frames are delta-coded (KV)
// or VP8 inter frames after key frames: a frame comes out right only when
// every frame back to a key frame went through the decoder. Movies that mark
// their key frames (with key frames inside chunks too) are sought from the
// key frame before the target; marks a movie's header does not vouch for are
// not trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/codec/frame_format.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/key_note.h"
#include "movie/movie_stream.h"
#include "sound/adpcm.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"
#include "support/sound_fixture.h"
#include "support/video_fixture.h"
#include "tools/authoring/adpcm_encoder.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"
#include "vp8/vpx_corpus.h"

namespace {

constexpr int32_t kSide = 16;
constexpr int32_t kFramesPerChunk = 4;
constexpr int kChunks = 12;
// Halves of a little more than a chunk's sound; at the smallest buffer, of
// less (where a host's sound runs as far ahead of its picture as the halves
// hold, the smallest buffer keeps it fed only for halves of at most a chunk).
constexpr int32_t kHalf = 1024;
constexpr int32_t kSmallHalf = 512;
constexpr int32_t kPitch = kSide * 4;

enum class Sound { Mono, Stereo, Raw };
enum class Codec { Kv, Vp8 };

// Smallest: the smallest buffer that never stalls (the longest chunk and a
// block and a byte). Middle: between that and the whole movie, so that
// compactions happen while the halves still find their sound ahead.
enum class Buffer { Smallest, Middle, Whole };

// Keys: the header vouches for key marks, and every chunk holding a key
// frame carries its note. Foreign: the same bits and notes, but lying (on
// inter frames, with wrong sound states) and without the header's word, so
// they must mean nothing. Lying: those lies with the header's word: wrong
// pictures until the next key frame and wrong sound are what they may cost,
// a crash, a hang or a read outside the file are not.
enum class Marks { None, Keys, Foreign, Lying };

// Played: the library's decoder states are not zero when streaming starts
// (a movie played before), so no key note's sound states hold.
enum class Start { Zero, Played };

struct SeekCase {
    const char* name;
    Sound sound;
    Buffer buffer;
    Codec codec = Codec::Kv;
    int chunk_sound = 700;  // sound bytes of chunk 0
    Marks marks = Marks::None;
    Start start = Start::Zero;
    bool music = false;  // ADPCM sound as an encoder writes it (smooth, with a pause) instead of noise bytes
};

// The key frames of marked movies: inside chunks and at their starts.
const std::vector<int> kKvKeys = {0, 9, 22, 30, 40};
constexpr int kVp8KeyEvery = 10;

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

// Sound bytes of chunk k: unequal, so that a frame's share is no multiple of anything.
size_t chunk_sound_bytes(int first, int k) { return size_t(first + 13 * k); }

// The coded frames of the movie, in order.
// rows_only: each frame paints one row and leaves the rest, so that a delta
// frame comes out right only on the picture of the frame before it;
// otherwise a bar moves over a picture whose every pixel changes.
std::vector<std::vector<uint8_t>> kv_frames(int count, const std::vector<int>& keys, bool rows_only) {
    kbw::FrameEncoder encoder(kSide, kSide);
    std::vector<uint8_t> rgb(size_t(kSide * kSide * 3), 0);
    std::vector<std::vector<uint8_t>> out;
    for (int frame = 0; frame < count; ++frame) {
        for (int i = 0; i < kSide * kSide; ++i) {
            const bool bar = (i % kSide) == frame % kSide;
            if (rows_only && i / kSide != frame % kSide) continue;
            rgb[size_t(3 * i)] = bar ? 255 : uint8_t(frame * 7);
            rgb[size_t(3 * i + 1)] = uint8_t(i + frame);
            rgb[size_t(3 * i + 2)] = bar ? 0 : 128;
        }
        const bool key = std::find(keys.begin(), keys.end(), frame) != keys.end();
        out.push_back(encoder.encode_rgb(rgb.data(), key ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta));
    }
    return out;
}

// One VP8 frame a record: the kind 'P' header, then the frame behind its
// u32 length. key_every 0: the first frame is the only key frame.
std::vector<std::vector<uint8_t>> vp8_frames(int count, int key_every, std::vector<int>* keys) {
    kbtest::VpxSettings settings;
    settings.width = kSide;
    settings.height = kSide;
    settings.frames = count;
    settings.seed = 7;
    if (key_every > 0) settings.kf_min_dist = settings.kf_max_dist = key_every;
    std::vector<std::vector<uint8_t>> out;
    for (const kbtest::VpxPacket& p : kbtest::vpx_encode(settings)) {
        if (p.key) keys->push_back(int(out.size()));
        out.push_back(kbtest::vp8_record(kSide, kSide, {&p.data}));
    }
    return out;
}

// Marks `keys` in their records and notes each chunk holding one, as make
// does. Foreign and lying marks name inter frames instead (two frames after
// each key frame), with the sound states garbled.
void mark_key_frames(kbw::MovieSpec& spec, std::vector<kbw::Chunk>& chunks, const std::vector<int>& keys,
                     Sound sound, Marks marks) {
    const int decoder = sound == Sound::Raw ? kNoteNoStates : sound == Sound::Stereo ? kNoteStereo : kNoteMono;
    if (marks == Marks::Keys) return kbtest::mark_key_frames(spec, chunks, keys, decoder);
    if (marks == Marks::Lying) spec.lines_16_21[4] = kKeyMarksWord;
    int previous = 0;
    for (int key : keys) {
        const int k = key / kFramesPerChunk, f = (key + 2) % kFramesPerChunk;
        kbw::Chunk& c = chunks[size_t(k)];
        c.frames[size_t(f)].flags |= kKeyFrameFlag;
        if (!c.trailer.empty()) continue;
        c.trailer = kbtest::key_note_bytes(chunks, k, f, decoder, previous);
        c.trailer[8] ^= 0x5A;  // the first state's predictor
        previous = k;
    }
}

// Each chunk's sound bytes replaced by the ADPCM of two tones that swell and
// fade, after a short pause, with a loud stretch: sound as a movie's, where
// a play from other decoder states soon takes the same steps as one from
// zero states and keeps its distance until the loud stretch clamps it.
void encode_music(std::vector<kbw::Chunk>& chunks, bool stereo) {
    kbw::AdpcmEncoder encoder(stereo ? 2 : 1);
    int64_t t = 0;
    for (kbw::Chunk& c : chunks) {
        const size_t samples = c.sound.size() * 2;  // two codes a byte
        std::vector<int16_t> pcm(samples);
        for (size_t i = 0; i < samples; ++i, ++t) {
            const int64_t at = stereo ? t / 2 : t;
            const double swell = at < 300 ? 0.0 : 0.5 + 0.45 * std::sin(double(at) / 900.0);
            double v = swell * (9000 * std::sin(double(at) / 7.0) + 6000 * std::sin(double(at) / 2.3));
            if (at >= 6000 && at < 9000) v *= 2.4;  // a loud stretch, clipped: the predictors clamp
            pcm[i] = int16_t(std::max(-32768.0, std::min(32767.0, v)));
        }
        c.sound.clear();
        encoder.encode(pcm.data(), pcm.size(), c.sound);
    }
}

std::vector<kbw::Chunk> movie_chunks(const SeekCase& sc, kbw::MovieSpec* spec, std::vector<int>* key_frames) {
    const int count = kChunks * kFramesPerChunk;
    const bool marked = sc.marks != Marks::None;
    std::vector<int> keys = sc.codec == Codec::Kv && marked ? kKvKeys : std::vector<int>{0};
    std::vector<std::vector<uint8_t>> coded;
    if (sc.codec == Codec::Kv) {
        coded = kv_frames(count, keys, sc.marks == Marks::Lying);
    } else {
        keys.clear();
        coded = vp8_frames(count, marked ? kVp8KeyEvery : 0, &keys);
    }
    std::vector<kbw::Chunk> chunks(kChunks);
    for (int frame = 0; frame < count; ++frame) {
        kbw::FrameRecord r;
        r.flags = kbw::kVideoFrameFlags;
        r.data = coded.at(size_t(frame));
        chunks[size_t(frame / kFramesPerChunk)].frames.push_back(r);
    }
    for (int k = 0; k < kChunks; ++k)
        chunks[size_t(k)].sound = kbtest::pattern_bytes(chunk_sound_bytes(sc.chunk_sound, k), 900u + unsigned(k));
    if (sc.music) encode_music(chunks, sc.sound == Sound::Stereo);
    if (marked) mark_key_frames(*spec, chunks, keys, sc.sound, sc.marks);
    *key_frames = keys;
    return chunks;
}

// The decoder states of a library that has played something before.
const AdpcmSnapshot kPlayedStates = {{1234, 30}, {-500, 20}, {700, 45}};

std::vector<uint8_t> g_answered;  // the halves as the callback sees them
std::vector<uint8_t>* g_halves = nullptr;
void KINOBEX_CALL on_half_full(SoundHandle* h) {
    const int32_t mode = h->channel->decode_mode;
    g_answered.insert(g_answered.end(), g_halves[mode].begin(), g_halves[mode].end());
}

// The index of the first byte that differs (or where one runs out); -1 when equal.
long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

class Seek : public ::testing::TestWithParam<SeekCase> {
protected:
    void SetUp() override {
        const SeekCase& c = GetParam();
        if (c.codec == Codec::Vp8 && !kbtest::kHaveVpx) GTEST_SKIP() << "needs libvpx to encode the frames";
        spec_.x_size = kSide;
        spec_.y_size = kSide;
        spec_.frames_per_chunk = kFramesPerChunk;
        spec_.sound_channels = c.sound == Sound::Stereo ? 2 : 1;
        chunks_ = movie_chunks(c, &spec_, &key_frames_);
        kbw::MovieLayout layout;
        path_ = kbtest::temp_path(std::string("seek_") + c.name + ".kbx");
        ASSERT_TRUE(kbw::write_movie(path_, spec_, chunks_, &layout));
        whole_size_ = int32_t(kbw::whole_movie_buffer_size(layout));
        const int32_t smallest = int32_t(kbw::min_safe_buffer_size(layout));
        if (c.buffer == Buffer::Smallest) half_ = kSmallHalf;
        buffer_size_ = c.buffer == Buffer::Whole      ? whole_size_
                       : c.buffer == Buffer::Smallest ? smallest
                                                      : (smallest + whole_size_) / 2;
        surface_.assign(size_t(kPitch * kSide), 0);

        // The sound a play gives: everything decoded from the state streaming starts with.
        std::vector<uint8_t> in;
        for (const kbw::Chunk& k : chunks_) in.insert(in.end(), k.sound.begin(), k.sound.end());
        for (size_t k = 0; k < chunks_.size(); ++k) sound_before_.push_back(k == 0 ? 0 : sound_before_[k - 1] + chunks_[k - 1].sound.size());
        set_start_states();
        if (c.sound == Sound::Raw) {
            reference_ = in;
        } else {
            reference_.resize(in.size() * 4);
            if (c.sound == Sound::Stereo)
                adpcm_decode_stereo(in.data(), reference_.data(), int32_t(in.size()));
            else
                adpcm_decode_mono(in.data(), reference_.data(), int32_t(in.size()));
        }
        set_start_states();
    }
    void TearDown() override {
        if (sound_) Streamer_ShutDownSound(sound_);
        if (video_) Streamer_ShutDownVideo(video_);
        if (movie_) Streamer_ShutDownMovie(movie_);
        g_halves = nullptr;
    }

    // The decoder states as streaming starts.
    static void set_start_states() {
        (GetParam().start == Start::Played ? kPlayedStates : AdpcmSnapshot::zero()).restore();
    }

    // The first frame from which a seek to `target` must draw what a play
    // draws: the target, or, where lying marks may start it at an inter
    // frame, the first real key frame from the target on.
    int32_t exact_from(int32_t target) const {
        if (GetParam().marks != Marks::Lying) return target;
        for (int key : key_frames_)
            if (key >= target) return key;
        return INT32_MAX;
    }

    // The chunk a seek to `target` may start from: that of the last key
    // frame at or before it, in a movie whose marks the library trusts.
    int key_chunk_before(int32_t target) const {
        if (GetParam().marks != Marks::Keys) return 0;
        int chunk = 0;
        for (int k = 0; k <= target / kFramesPerChunk; ++k) {
            const std::vector<kbw::FrameRecord>& frames = chunks_[size_t(k)].frames;
            for (size_t i = 0; i < frames.size(); ++i)
                if ((frames[i].flags & kKeyFrameFlag) && k * kFramesPerChunk + int(i) <= target) chunk = k;
        }
        return chunk;
    }

    void open(int32_t buffer_size) {
        const SeekCase& c = GetParam();
        ASSERT_EQ(Streamer_InitMovie(&movie_, nullptr, 0, path_.c_str(), buffer_size), STREAMER_OK);
        ASSERT_EQ(Streamer_InitVideo(&video_, kSide, kSide, 0, 0, 0, 0, 0, 0, 0, 0, 0), STREAMER_OK);
        Streamer_MapVideo(video_, 0, 0);
        ASSERT_EQ(Streamer_InitSound(on_half_full, &sound_, half_, 4, c.sound == Sound::Raw, 64, spec_.sound_channels),
                  STREAMER_OK);
        kbtest::attach_halves(sound_, halves_, size_t(half_), 0xEE);
        g_halves = halves_;
        Streamer_InitStreaming(movie_, video_, sound_);
        restart_host();
    }

    // The halves have just been primed: the device starts on half 0.
    void restart_host() {
        next_half_ = 0;
        requested_ = 0;
        played_ = 0;
        sound_over_ = false;
    }

    // One frame a call until the current frame moves on, as a host paced by
    // its sound device: each frame shown, the device plays a frame's time of
    // sound, and the next half is requested once the device has played the
    // half before it (the halves primed last first).
    int32_t play_one_frame() {
        const int32_t before = Movie_GetCurrentFrame(movie_);
        const int32_t last = kChunks * kFramesPerChunk - 1;
        played_ += sound_out_at(std::min(before + 1, last)) - sound_out_at(std::min(before, last));
        int32_t r = 0;
        for (int n = 0; n < 200; ++n) {
            const bool due = int64_t(requested_ + 1) * half_ <= played_;
            if (Streamer_GetSoundDecodeMode(sound_) == -1 && !sound_over_ && due) {
                ++requested_;
                Streamer_SetSoundDecodeMode(sound_, next_half_);
                next_half_ ^= 1;
            }
            r = Streamer_Stream(movie_, video_, sound_, nullptr, 1, StreamerWord(surface_.data()), kPitch, kSide);
            if (r == STREAMER_SOUND_ENDED) sound_over_ = true;
            if (r == STREAMER_LAST_FRAME || Movie_GetCurrentFrame(movie_) != before) return r;
        }
        return r;
    }

    // The output bytes a play has produced before frame f's sound.
    size_t sound_out_at(int32_t f) const {
        const int k = f / kFramesPerChunk, i = f % kFramesPerChunk;
        size_t share = chunks_[size_t(k)].sound.size() * size_t(i) / kFramesPerChunk;
        const bool raw = GetParam().sound == Sound::Raw;
        if (raw) share = share / 2 * 2;  // whole 16-bit samples
        return (sound_before_[size_t(k)] + share) * (raw ? 1 : 4);
    }

    std::vector<uint8_t> reference_from(size_t at, size_t n) const {
        std::vector<uint8_t> out(n, 0);  // past the end: silence
        for (size_t i = 0; i < n && at + i < reference_.size(); ++i) out[i] = reference_[at + i];
        return out;
    }

    std::vector<kbw::Chunk> chunks_;
    kbw::MovieSpec spec_;
    std::string path_;
    int32_t buffer_size_ = 0, whole_size_ = 0;
    int32_t half_ = kHalf;
    std::vector<int> key_frames_;  // the frames that decode without one before them
    std::vector<uint8_t> reference_;
    std::vector<size_t> sound_before_;
    std::vector<uint8_t> surface_;
    std::vector<uint8_t> halves_[2];
    MovieStream* movie_ = nullptr;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    int next_half_ = 0;
    int requested_ = 0;   // halves requested since the last priming
    int64_t played_ = 0;  // output bytes the device has played since then
    bool sound_over_ = false;
    kbtest::AdpcmStateGuard states_;
};

TEST_P(Seek, FramesAndSoundAfterEverySeekAreThoseOfAPlayFromTheStart) {
    const int32_t total = kChunks * kFramesPerChunk;
    // The frames a play from the start draws, one surface each.
    open(whole_size_);
    std::vector<std::vector<uint8_t>> drawn;
    for (int32_t f = 0; f < total; ++f) {
        play_one_frame();
        drawn.push_back(surface_);
    }
    // The frames tell each other apart, or the comparisons below would prove nothing.
    int repeats = 0;
    for (size_t f = 1; f < drawn.size(); ++f) repeats += drawn[f] == drawn[f - 1];
    ASSERT_LT(repeats, total / 4) << "the movie's pictures hardly change";
    TearDown();
    movie_ = nullptr, video_ = nullptr, sound_ = nullptr;
    set_start_states();

    // A play at the buffer of the seeks keeps the host's sound whole: so must the seeks.
    open(buffer_size_);
    g_answered.clear();
    for (int32_t f = 0; f < total; ++f) play_one_frame();
    const std::vector<uint8_t> played = g_answered;
    EXPECT_EQ(first_difference(played, reference_from(2 * size_t(half_), played.size())), -1) << "a play at the seeks' buffer";
    TearDown();
    movie_ = nullptr, video_ = nullptr, sound_ = nullptr;
    set_start_states();

    open(buffer_size_);
    // First far ahead and back past what the stream has passed (the sound
    // states come from the movie's marks, not from a play), then every chunk start.
    std::vector<int32_t> targets = {41, 23, 30};
    for (int32_t k = 0; k < kChunks; ++k) targets.push_back(k * kFramesPerChunk);
    // Then inside chunks: back, far forward, a step shorter than the halves
    // hold, the last frame and the first.
    for (int32_t f : {5, 2, 13, 14, 30, 31, 33, 47, 46, 21, 0, 1, 43}) targets.push_back(f);
    bool compacted = false;
    int wrong_pictures = 0;
    for (size_t n = 0; n < targets.size(); ++n) {
        const int32_t target = targets[n];
        const std::string at = "seek to " + std::to_string(target);
        // Every other seek passes frame_param_1 none: the decoder keeps its
        // picture in its work buffer and the surface is left alone.
        const bool work_buffer_only = n % 2 == 1;
        if (work_buffer_only) {
            Streamer_Stream(movie_, video_, sound_, nullptr, 0, 0, 0, 0);  // a read pass that sets the words
            std::fill(surface_.begin(), surface_.end(), 0x5A);
        }
        const std::vector<uint8_t> surface_before = surface_;
        const int32_t from_frame = Movie_GetCurrentFrame(movie_);
        ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, target), STREAMER_OK) << at;
        if (work_buffer_only) {
            EXPECT_EQ(surface_, surface_before) << at << ": the surface was written";
        }
        EXPECT_EQ(Movie_GetCurrentFrame(movie_), target) << at;
        // Going back in a marked movie starts at the key frame's chunk, not
        // the movie's start (or reads the target's chunk afresh once there).
        const int key_chunk = key_chunk_before(target);
        if (target < from_frame && key_chunk > 0) {
            EXPECT_GE(movie_->first_chunk, key_chunk) << at;
            EXPECT_LE(movie_->first_chunk, target / kFramesPerChunk) << at;
        }
        EXPECT_EQ(Streamer_GetSoundDecodeMode(sound_), -1) << at;
        restart_host();
        // The primed halves hold the sound from the frame's time on.
        const bool lies = GetParam().marks == Marks::Lying;  // the sound states may lie too
        const size_t from = sound_out_at(target);
        int64_t place = -1;
        ASSERT_EQ(Streamer_GetSoundPlace(movie_, sound_, &place), STREAMER_OK) << at;
        EXPECT_EQ(place, int64_t(from)) << at;
        std::vector<uint8_t> primed = halves_[0];
        primed.insert(primed.end(), halves_[1].begin(), halves_[1].end());
        if (!lies) {
            EXPECT_EQ(first_difference(primed, reference_from(from, 2 * size_t(half_))), -1) << at;
        }

        // Playing on: every frame as drawn from the start, every half answered in order.
        g_answered.clear();
        for (int32_t f = target; f < std::min(total, target + 12); ++f) {
            play_one_frame();
            if (f >= exact_from(target)) {
                ASSERT_EQ(surface_, drawn[size_t(f)]) << at << ", frame " << f;
            } else {
                wrong_pictures += surface_ != drawn[size_t(f)];
            }
        }
        if (!lies) {
            EXPECT_EQ(first_difference(g_answered, reference_from(from + 2 * size_t(half_), g_answered.size())), -1)
                << at << ", answered " << g_answered.size() << " bytes";
        }
        compacted = compacted || movie_->compactions > 0;
    }
    if (GetParam().buffer == Buffer::Middle) {
        EXPECT_TRUE(compacted) << "the small buffer was meant to be reused";
    }
    // Marks the header vouches for are followed, lies and all.
    if (GetParam().marks == Marks::Lying) {
        EXPECT_GT(wrong_pictures, 0);
    }
}

const SeekCase kSeekCases[] = {
    {"SmallestMono", Sound::Mono, Buffer::Smallest},
    {"SmallestStereo", Sound::Stereo, Buffer::Smallest},
    {"SmallestRaw", Sound::Raw, Buffer::Smallest},
    {"MiddleMono", Sound::Mono, Buffer::Middle},
    {"MiddleStereo", Sound::Stereo, Buffer::Middle},
    {"MiddleRaw", Sound::Raw, Buffer::Middle},
    {"WholeMono", Sound::Mono, Buffer::Whole},
    {"WholeStereo", Sound::Stereo, Buffer::Whole},
    {"WholeRaw", Sound::Raw, Buffer::Whole},
    {"Vp8MiddleMono", Sound::Mono, Buffer::Middle, Codec::Vp8},
    {"Vp8WholeStereo", Sound::Stereo, Buffer::Whole, Codec::Vp8},
    // A chunk's sound decodes to more than the seek's scratch holds at once.
    {"WholeMonoLongChunkSound", Sound::Mono, Buffer::Whole, Codec::Kv, 1500},
    {"MiddleStereoLongChunkSound", Sound::Stereo, Buffer::Middle, Codec::Kv, 1500},
    // Marked key frames, some inside chunks: the seek starts from them.
    {"KeysSmallestMono", Sound::Mono, Buffer::Smallest, Codec::Kv, 700, Marks::Keys},
    {"KeysMiddleStereo", Sound::Stereo, Buffer::Middle, Codec::Kv, 700, Marks::Keys},
    {"KeysWholeRaw", Sound::Raw, Buffer::Whole, Codec::Kv, 700, Marks::Keys},
    {"KeysMiddleMonoPlayed", Sound::Mono, Buffer::Middle, Codec::Kv, 700, Marks::Keys, Start::Played},
    {"KeysSmallestStereoPlayed", Sound::Stereo, Buffer::Smallest, Codec::Kv, 1500, Marks::Keys, Start::Played},
    {"Vp8KeysSmallestStereo", Sound::Stereo, Buffer::Smallest, Codec::Vp8, 700, Marks::Keys},
    {"Vp8KeysMiddleMonoPlayed", Sound::Mono, Buffer::Middle, Codec::Vp8, 700, Marks::Keys, Start::Played},
    // Sound a played library carries along the notes at a distance.
    {"KeysMusicMiddleStereoPlayed", Sound::Stereo, Buffer::Middle, Codec::Kv, 700, Marks::Keys, Start::Played, true},
    {"KeysMusicSmallestMonoPlayed", Sound::Mono, Buffer::Smallest, Codec::Kv, 700, Marks::Keys, Start::Played, true},
    // The same bits and notes, lying, without the header's word: ignored.
    {"ForeignMiddleMono", Sound::Mono, Buffer::Middle, Codec::Kv, 700, Marks::Foreign},
    {"Vp8ForeignSmallestStereo", Sound::Stereo, Buffer::Smallest, Codec::Vp8, 700, Marks::Foreign},
    // The same lies vouched for by the header: they cost pictures and sound, nothing else.
    {"LyingMiddleMono", Sound::Mono, Buffer::Middle, Codec::Kv, 700, Marks::Lying},
    {"Vp8LyingSmallestStereo", Sound::Stereo, Buffer::Smallest, Codec::Vp8, 700, Marks::Lying},
};

INSTANTIATE_TEST_SUITE_P(Movies, Seek, ::testing::ValuesIn(kSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.name); });

}  // namespace
