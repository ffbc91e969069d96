// What holds for a primed stream record between two passes of the pump: the
// cursors lie inside their ranges and agree with one another, with the
// catalogue and with what has been read. Checked after every pass when the
// library is built with KINOBEX_CHECK_INVARIANTS (the sanitizer and fuzz
// builds), so a cursor that drifts is caught where it drifts, not only when
// it finally reads outside the buffer.
#ifndef KINOBEX_STREAM_STREAM_INVARIANTS_H
#define KINOBEX_STREAM_STREAM_INVARIANTS_H

#include "kinobex.h"
#include "movie/movie_stream.h"

// The first invariant that does not hold, as a short phrase naming it, or
// nullptr when all hold. A stream that has not been primed has no cursors
// yet and passes. `sound` is the channel the pump is feeding (nullptr: none);
// its cursors are checked against the stream and its halves.
const char* stream_invariant_broken(const MovieStream& stream, const SoundChannel* sound = nullptr);

inline bool stream_invariants_hold(const MovieStream& stream, const SoundChannel* sound = nullptr) {
    return stream_invariant_broken(stream, sound) == nullptr;
}

// Aborts with one line naming the broken invariant.
void stream_invariants_enforce(const MovieStream& stream, const SoundChannel* sound);

#ifdef KINOBEX_CHECK_INVARIANTS
#define KINOBEX_CHECK_STREAM(stream, sound) stream_invariants_enforce(*(stream), (sound))
#else
#define KINOBEX_CHECK_STREAM(stream, sound) ((void)0)
#endif

#endif
