// Seeking: after a seek to any frame, forward or back, with the buffer
// reused by compactions or holding the whole movie, the frames the decoder
// draws and the sound in the halves are those of a play from the start.
// The frames are delta-coded (KV) or VP8 inter frames after one key frame
// (so no chunk but the first starts with a key frame): a frame comes out
// right only when every frame before it went through the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_stream.h"
#include "sound/adpcm.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"
#include "support/sound_fixture.h"
#include "decoders/codec/frame_format.h"
#include "vp8/vpx_corpus.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"

namespace {

constexpr int32_t kSide = 16;
constexpr int32_t kFramesPerChunk = 4;
constexpr int kChunks = 12;
constexpr int32_t kHalf = 1024;
constexpr int32_t kPitch = kSide * 4;

enum class Sound { Mono, Stereo, Raw };
enum class Codec { Kv, Vp8 };

// Middle: between the smallest safe buffer and the whole movie, so that
// compactions happen while the halves still find their sound ahead.
enum class Buffer { Middle, Whole };

struct SeekCase {
    const char* name;
    Sound sound;
    Buffer buffer;
    Codec codec = Codec::Kv;
    int chunk_sound = 700;  // sound bytes of chunk 0
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

// Sound bytes of chunk k: unequal, so that a frame's share is no multiple of anything.
size_t chunk_sound_bytes(int first, int k) { return size_t(first + 13 * k); }

// The coded frames of the movie, in order.
std::vector<std::vector<uint8_t>> kv_frames(int count) {
    kbw::FrameEncoder encoder(kSide, kSide);
    std::vector<uint8_t> rgb(size_t(kSide * kSide * 3));
    std::vector<std::vector<uint8_t>> out;
    for (int frame = 0; frame < count; ++frame) {
        for (int i = 0; i < kSide * kSide; ++i) {
            const bool bar = (i % kSide) == frame % kSide;
            rgb[size_t(3 * i)] = bar ? 255 : uint8_t(frame * 7);
            rgb[size_t(3 * i + 1)] = uint8_t(i + frame);
            rgb[size_t(3 * i + 2)] = bar ? 0 : 128;
        }
        out.push_back(encoder.encode_rgb(rgb.data(), frame == 0 ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta));
    }
    return out;
}

// One VP8 frame a record: the kind 'P' header, then the frame behind its u32 length.
std::vector<std::vector<uint8_t>> vp8_frames(int count) {
    kbtest::VpxSettings settings;
    settings.width = kSide;
    settings.height = kSide;
    settings.frames = count;
    settings.seed = 7;
    std::vector<std::vector<uint8_t>> out;
    for (const kbtest::VpxPacket& p : kbtest::vpx_encode(settings)) {
        std::vector<uint8_t> r = {'K', 'V', 'P', 0, uint8_t(kSide), 0, uint8_t(kSide), 0, 0, 0, 0, 0};
        const uint32_t n = uint32_t(p.data.size());
        for (int i = 0; i < 4; ++i) r.push_back(uint8_t(n >> (8 * i)));
        r.insert(r.end(), p.data.begin(), p.data.end());
        const uint32_t payload = uint32_t(r.size() - kbcodec::kFrameHeaderBytes);
        std::memcpy(&r[8], &payload, 4);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<kbw::Chunk> movie_chunks(Codec codec, int chunk_sound) {
    const int count = kChunks * kFramesPerChunk;
    const std::vector<std::vector<uint8_t>> coded = codec == Codec::Kv ? kv_frames(count) : vp8_frames(count);
    std::vector<kbw::Chunk> chunks(kChunks);
    for (int frame = 0; frame < count; ++frame) {
        kbw::FrameRecord r;
        r.flags = kbw::kVideoFrameFlags;
        r.data = coded.at(size_t(frame));
        chunks[size_t(frame / kFramesPerChunk)].frames.push_back(r);
    }
    for (int k = 0; k < kChunks; ++k)
        chunks[size_t(k)].sound = kbtest::pattern_bytes(chunk_sound_bytes(chunk_sound, k), 900u + unsigned(k));
    return chunks;
}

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
        chunks_ = movie_chunks(c.codec, c.chunk_sound);
        spec_.x_size = kSide;
        spec_.y_size = kSide;
        spec_.frames_per_chunk = kFramesPerChunk;
        spec_.sound_channels = c.sound == Sound::Stereo ? 2 : 1;
        kbw::MovieLayout layout;
        path_ = kbtest::temp_path(std::string("seek_") + c.name + ".kbx");
        ASSERT_TRUE(kbw::write_movie(path_, spec_, chunks_, &layout));
        whole_size_ = int32_t(kbw::whole_movie_buffer_size(layout));
        buffer_size_ = c.buffer == Buffer::Whole ? whole_size_
                                                 : int32_t((kbw::min_safe_buffer_size(layout) + whole_size_) / 2);
        surface_.assign(size_t(kPitch * kSide), 0);

        // The sound a play gives: everything decoded from the state streaming starts with.
        std::vector<uint8_t> in;
        for (const kbw::Chunk& k : chunks_) in.insert(in.end(), k.sound.begin(), k.sound.end());
        for (size_t k = 0; k < chunks_.size(); ++k) sound_before_.push_back(k == 0 ? 0 : sound_before_[k - 1] + chunks_[k - 1].sound.size());
        set_states_to_zero();
        if (c.sound == Sound::Raw) {
            reference_ = in;
        } else {
            reference_.resize(in.size() * 4);
            if (c.sound == Sound::Stereo)
                adpcm_decode_stereo(in.data(), reference_.data(), int32_t(in.size()));
            else
                adpcm_decode_mono(in.data(), reference_.data(), int32_t(in.size()));
        }
        set_states_to_zero();
    }
    void TearDown() override {
        if (sound_) Streamer_ShutDownSound(sound_);
        if (video_) Streamer_ShutDownVideo(video_);
        if (movie_) Streamer_ShutDownMovie(movie_);
        g_halves = nullptr;
    }

    static void set_states_to_zero() {
        *adpcm_mono_state() = AdpcmState{0, 0};
        *adpcm_stereo_state(0) = AdpcmState{0, 0};
        *adpcm_stereo_state(1) = AdpcmState{0, 0};
    }

    void open(int32_t buffer_size) {
        const SeekCase& c = GetParam();
        ASSERT_EQ(Streamer_InitMovie(&movie_, nullptr, 0, path_.c_str(), buffer_size), STREAMER_OK);
        ASSERT_EQ(Streamer_InitVideo(&video_, kSide, kSide, 0, 0, 0, 0, 0, 0, 0, 0, 0), STREAMER_OK);
        Streamer_MapVideo(video_, 0, 0);
        ASSERT_EQ(Streamer_InitSound(on_half_full, &sound_, kHalf, 4, c.sound == Sound::Raw, 64, spec_.sound_channels),
                  STREAMER_OK);
        kbtest::attach_halves(sound_, halves_, kHalf, 0xEE);
        g_halves = halves_;
        Streamer_InitStreaming(movie_, video_, sound_);
        next_half_ = 0;
    }

    // One frame a call until the current frame moves on; the next half is
    // requested as soon as the last one has been answered.
    int32_t play_one_frame() {
        const int32_t before = Movie_GetCurrentFrame(movie_);
        int32_t r = 0;
        for (int n = 0; n < 200; ++n) {
            if (Streamer_GetSoundDecodeMode(sound_) == -1 && !sound_over_) {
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
    std::vector<uint8_t> reference_;
    std::vector<size_t> sound_before_;
    std::vector<uint8_t> surface_;
    std::vector<uint8_t> halves_[2];
    MovieStream* movie_ = nullptr;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    int next_half_ = 0;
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
    set_states_to_zero();

    open(buffer_size_);
    std::vector<int32_t> targets;
    for (int32_t k = 0; k < kChunks; ++k) targets.push_back(k * kFramesPerChunk);  // every chunk start
    // Then inside chunks: back, far forward, a step shorter than the halves
    // hold, the last frame and the first.
    for (int32_t f : {5, 2, 13, 14, 30, 31, 33, 47, 46, 21, 0, 1, 43}) targets.push_back(f);
    bool compacted = false;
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
        ASSERT_EQ(Streamer_SeekToFrame(movie_, video_, sound_, target), STREAMER_OK) << at;
        if (work_buffer_only) {
            EXPECT_EQ(surface_, surface_before) << at << ": the surface was written";
        }
        EXPECT_EQ(Movie_GetCurrentFrame(movie_), target) << at;
        EXPECT_EQ(Streamer_GetSoundDecodeMode(sound_), -1) << at;
        sound_over_ = false;
        next_half_ = 0;
        // The primed halves hold the sound from the frame's time on.
        const size_t from = sound_out_at(target);
        std::vector<uint8_t> primed = halves_[0];
        primed.insert(primed.end(), halves_[1].begin(), halves_[1].end());
        EXPECT_EQ(first_difference(primed, reference_from(from, 2 * kHalf)), -1) << at;

        // Playing on: every frame as drawn from the start, every half answered in order.
        g_answered.clear();
        for (int32_t f = target; f < std::min(total, target + 6); ++f) {
            play_one_frame();
            ASSERT_EQ(surface_, drawn[size_t(f)]) << at << ", frame " << f;
        }
        EXPECT_EQ(first_difference(g_answered, reference_from(from + 2 * kHalf, g_answered.size())), -1)
            << at << ", answered " << g_answered.size() << " bytes";
        compacted = compacted || movie_->compactions > 0;
    }
    if (GetParam().buffer == Buffer::Middle) {
        EXPECT_TRUE(compacted) << "the small buffer was meant to be reused";
    }
}

const SeekCase kSeekCases[] = {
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
};

INSTANTIATE_TEST_SUITE_P(Movies, Seek, ::testing::ValuesIn(kSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.name); });

}  // namespace
