// The pump's helpers shared by streaming and rewind.
#ifndef KINOBEX_STREAM_STREAM_PUMP_H
#define KINOBEX_STREAM_STREAM_PUMP_H

#include "kinobex.h"
#include "movie/movie_stream.h"

// Whether the start of a play primes both halves, or only places the sound
// cursor (a seek, which fills the halves where it ends).
enum class SoundHalves { kPrime, kLeave };

// Puts the consumers at the start of chunk `chunk`, which the priming put at
// the buffer start: the video cursor at its first frame, the sound cursor at
// its sound with both halves primed (kPrime) or untouched (kLeave).
void stream_start_consumers(MovieStream* stream, VideoHandle* video, SoundHandle* sound,
                            SoundHalves halves = SoundHalves::kPrime, int32_t chunk = 0);

// A channel counts only as the pump counts it (given, and started with this
// stream).
VideoChannel* stream_usable_video(const MovieStream* stream, VideoHandle* video);
SoundChannel* stream_usable_sound(const MovieStream* stream, SoundHandle* sound);
// The bookkeeping of one pass: compaction jumps and the consumer furthest behind.
void stream_pass_prelude(MovieStream* stream, VideoHandle* video, SoundHandle* sound);

// Where a seek takes the sound: byte `offset` of chunk `chunk`'s sound.
struct SoundPlace {
    int32_t chunk;
    int64_t offset;
};

// What one pass of the pump works with: the channels as the pump counts
// them, the overlay and decoder words the video state passes on, and how the
// call runs.
struct StreamPass {
    VideoHandle* video;
    VideoChannel* vc;
    SoundHandle* sound;
    SoundChannel* sc;
    AlphaOverlay* overlay;
    StreamerWord words[3];
    bool one_pass = false;            // a call of one read pass (frames 0, or no video)
    const SoundPlace* seek = nullptr;  // a seek's: the video stops at stop_frame, and the sound state carries
                                       // the cursor to this place instead of filling a half
    bool sound_there = false;          // after a seek's sound state: the cursor got there, or the sound ended
};

// One pass of the pump, for Streamer_Stream and the seek alike: the prelude,
// the state pump_state names (which names the next), and the invariant
// check. 0 to go on; 29, 32 or 33 ends the call with that result.
int32_t stream_pass(MovieStream* stream, StreamPass& pass);

#endif
