// The pump's helpers shared by streaming and rewind.
#ifndef KINOBEX_STREAM_STREAM_PUMP_H
#define KINOBEX_STREAM_STREAM_PUMP_H

#include "kinobex.h"
#include "movie/movie_stream.h"

// Whether the start of a play primes both halves, or only places the sound
// cursor (a seek, which fills the halves where it ends).
enum class SoundHalves { kPrime, kLeave };

// Puts the consumers at the start of the buffer: the video cursor at the
// first frame, the sound cursor at chunk 0's sound with both halves primed
// (kPrime) or untouched (kLeave).
void stream_start_consumers(MovieStream* stream, VideoHandle* video, SoundHandle* sound,
                            SoundHalves halves = SoundHalves::kPrime);

// The pump's pieces a seek drives itself. A channel counts only as the pump
// counts it (given, and started with this stream).
VideoChannel* stream_usable_video(const MovieStream* stream, VideoHandle* video);
SoundChannel* stream_usable_sound(const MovieStream* stream, SoundHandle* sound);
// The bookkeeping of one pass: compaction jumps and the consumer furthest behind.
void stream_pass_prelude(MovieStream* stream, VideoHandle* video, SoundHandle* sound);
// The video state without an overlay: 0 a frame handed out, 29 none ready, 32 the end.
int32_t stream_video_step(MovieStream* stream, VideoHandle* video, SoundHandle* sound, StreamerWord p1,
                          StreamerWord p2, StreamerWord p3);

#endif
