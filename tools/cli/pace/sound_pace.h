// The sound side of a host that calls Streamer_Stream once per frame time:
// the Streamer_InitSound arguments that keep pace with it, and the margin they
// leave. `info` prints them, `play --window` uses them and `make` chooses its
// frames per chunk by them.
//
// The counts follow the sound rule of include/kinobex.h ("Keeping the sound
// fed") for the paced host's device (paced_host.h: it starts half 0 in the
// frame time that hands out the first frame and plays on by the clock):
//   - steps a frame time: 1, or z where z >= 2 calls with frames 0 follow
//     each frame call;
//   - steps a half takes: for every chunk it touches, ceil(its bytes of that
//     chunk / decode_bytes_max), and one for a chunk without sound (one a
//     chunk with decode_bytes_max at least the largest chunk's sound);
//   - frame times a half has: T(j) - T(j - 1), where T(j), the frame time the
//     device starts half j in, is the first n with
//     n * out_rate >= j * half_size * fps.
//
// The margin: the late frame times (frame times without a call) any one half
// absorbs, floor((frame times * steps a frame time - steps) / steps a frame
// time), the least over the movie's halves. Every frame time lies in exactly
// one half's request, so a late frame costs only that half.
#ifndef KINOBEX_TOOLS_CLI_PACE_SOUND_PACE_H
#define KINOBEX_TOOLS_CLI_PACE_SOUND_PACE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbcli {

struct MovieInfo;

// A movie's sound as its header and catalogue give it.
struct SoundLayout {
    double fps = 0;  // the header's frame rate, as the library reads it (a float)
    int32_t rate = 0, channels = 0, precision = 0;
    bool adpcm = true;
    int32_t frames_per_chunk = 1;
    std::vector<int64_t> chunk_sound;  // input bytes of each chunk's sound part

    bool has_sound() const;
    int32_t out_per_in() const { return adpcm ? 4 : 1; }
    // Bytes of one sample frame as the device plays it.
    int32_t out_frame_bytes() const;
    double out_rate() const { return double(rate) * out_frame_bytes(); }
};

SoundLayout sound_layout(const MovieInfo& info);

// The host's sound settings and what they leave, counted over the movie.
struct SoundPace {
    bool sound = false;
    // Streamer_InitSound's arguments, in its order after handle_out.
    int32_t half_size = 0, out_per_in = 4, raw = 0, decode_bytes_max = 0, channels = 0;
    int32_t zero_calls = 0;       // calls with frames 0 after each frame's call
    int32_t chunks_per_half = 0;  // chosen as the sound of this many chunks; 0: chosen otherwise
    int64_t half_ends = 0;        // ends of halves inside the movie's sound
    int64_t half_ends_inside_chunks = 0;  // of them, those that are no chunk's end
    double half_seconds = 0, half_frames = 0;
    int64_t halves = 0;           // halves the host requests (2 on)
    int32_t max_steps = 0;        // most steps a requested half takes
    int32_t min_frame_times = 0;  // fewest frame times a request has
    int32_t margin = 0;           // late frame times every half absorbs; below 0: late without any
    int32_t steps_per_frame_time() const { return zero_calls >= 2 ? zero_calls : 1; }
    bool keeps_pace() const { return sound && margin >= 0; }
};

// Counts the steps and frame times of every requested half for the given
// settings, walking the chunks with the sound feeding's step rules. Assumes
// the buffer holds each chunk's sound in time and primes both halves.
SoundPace measure_sound_pace(const SoundLayout& layout, int32_t half_size, int32_t decode_bytes_max,
                             int32_t zero_calls);

// The recommended settings. When the chunks' sound repeats in groups of p
// chunks (p = 1 for chunks of equal sound), a half is the sound of whole
// groups lasting at least kMinHalfSeconds, so that halves end where chunks
// end; otherwise a half is about the shortest chunk's sound (at least
// kMinHalfSeconds). decode_bytes_max is the largest chunk's sound (at most a
// half). When one call a frame time leaves no late frame time (one frame a
// chunk), the host adds two calls with frames 0 after each frame's call.
constexpr double kMinHalfSeconds = 0.1;
SoundPace recommend_sound_pace(const SoundLayout& layout);

// Frames per chunk for a movie with sound, as `make` chooses them: at least
// two (the host then has more frame times than a half takes steps), a chunk
// of 0.1 to 0.2 s holding a whole number of sample frames (an even number for
// mono ADPCM, whose bytes hold two) where there is one, the nearest to 0.15 s.
// One chunk is then a half, which leaves frames per chunk - 1 late frame times.
int32_t pace_frames_per_chunk(int64_t fps_num, int64_t fps_den, int32_t rate, bool mono_adpcm);

// The settings as `info` prints them.
std::string sound_pace_text(const SoundPace& p);  // rows "label  value\n"

}  // namespace kbcli

#endif
