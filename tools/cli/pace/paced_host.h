// A host on a simulated clock with a sound device, playing a movie through
// the C interface alone: `info`'s pace check and trace, `play`'s paced report
// and the tool tests all play it, each recording what it needs through the
// callbacks.
//
// In every frame time n = 0, 1, 2, ... the device moves on, then the host
// asks and calls in the order of the sound rule of include/kinobex.h
// ("Keeping the sound fed"):
//   - the device: it starts half 0 in the frame time that hands out the first
//     frame and plays the halves back to back at the movie's sound rate, so
//     that it has reached the start of half j once
//     (n - first) * out_rate >= j * half_size * fps. A half it reaches before
//     it was answered is late (counted once); the device does not wait.
//   - the request that has fallen due by the rule, with none pending.
//   - the calls: with catch_up, the calls with frames 0 a late host owes;
//     one with frames 1 (or with the frames due, when asked); then
//     `zero_calls` calls with frames 0. A late frame time makes no call.
// It ends when every frame is out and every half is answered. (A device that
// waits instead, see device_waits, reaches half j only once it has played
// every half before it.)
#ifndef KINOBEX_TOOLS_CLI_PACE_PACED_HOST_H
#define KINOBEX_TOOLS_CLI_PACE_PACED_HOST_H

#include <cstdint>
#include <functional>
#include <string>

#include "kinobex_ext.h"
#include "late_words.h"

namespace kbcli {

struct PacedHostOptions {
    std::string path;
    int64_t buffer = 0;
    bool pictures = false;  // decode into a surface of the movie's size; else the decoder drops every frame

    // The sound channel, Streamer_InitSound's arguments after handle_out; no
    // sound channel with half_size 0.
    int32_t half_size = 0, out_per_in = 4, raw = 0, decode_bytes_max = 0, channels = 0;
    int64_t sound_out_bytes = 0;  // output bytes of the stored sound: the halves requested
    uint8_t half_fill = 0;        // what the half-buffers hold before priming

    // The device waits at a half not yet answered, playing silence, and goes
    // on once it is there, instead of playing on by the clock; the host then
    // requests the refill of a half-buffer when the device has played it.
    bool device_waits = false;

    int zero_calls = 0;       // calls with frames 0 after each frame's call
    bool frames_due = false;  // the frame call asks for every frame due, not one (none after result 30)
    int64_t late_half = -1;   // right after requesting this half the host is late ...
    int late_frames = 0;      // ... for this many frame times, making no call
    bool catch_up = false;    // ... and then makes late_frames + 1 calls with frames 0 first

    int64_t start_limit = -1;  // frame times to wait for the first frame; -1: no limit
    int64_t tick_limit = -1;   // frame times at most; -1: no limit

    // The open of the movie with a buffer of this size: its status, and the
    // stream in *out. Empty: the file at path, as open_movie opens it.
    std::function<int32_t(int32_t buffer, MovieStream** out)> open = nullptr;
    // Output bytes the device plays a second; 0: what the movie's sound rate
    // and channels give for 16-bit samples (raw: the stored bytes).
    double out_rate = 0;
};

// A requested half as the library answered it (the callback's moment).
struct PacedAnswer {
    int64_t tick = 0;
    int64_t half = -1;    // in play order; -1: answered without a request
    int32_t buffer = -1;  // the half-buffer, decode_mode
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
};

// One frame time, after its calls (or without them, when late).
struct PacedTick {
    int64_t tick = 0;
    int32_t before = 0, after = 0;        // frames handed out before and after the calls
    StreamerStatus result = STREAMER_OK;  // of the frame call
    bool called = false;                  // false: a late frame time
    bool missed = false;                  // a frame was due and none came
    bool half_late = false;               // the device reached the pending half this frame time
    int64_t pending = -1;                 // the half requested and unanswered as the frame time began its calls
    // Streamer_GetLateReasons after the calls: why the frame call handed out
    // no frame (NONE when it handed one out, or made no call), and why the
    // last half answered with silence got no sound (it stays until a half
    // is filled: it names this frame time's answer only where one was silent).
    StreamerLateReason frame_reason = STREAMER_LATE_NONE, sound_reason = STREAMER_LATE_NONE;
    MovieStream* movie = nullptr;
    SoundHandle* sound = nullptr;
};

struct PacedHostRun {
    int32_t open_status = -1;
    bool sound_refused = false;  // Streamer_InitSound refused the settings
    int64_t total_frames = 0, frames = 0, first_frame_tick = -1;
    int64_t frame_misses = 0;   // frame calls after the first frame that handed out none
    ReasonCounts miss_reasons;  // why, as the library named it
    int64_t late_halves = 0;    // halves the device reached before they were answered
    double waited_seconds = 0;  // with device_waits: the silence the device played waiting
    int64_t ended_answers = 0;  // results 33
    int64_t unasked_answers = 0;
    int64_t answered = 0;
    int64_t ticks = 0;
    bool finished = false;  // every frame out and every half answered
    bool stopped = false;   // a callback ended the play
    std::string failure;    // why it did not finish (no first frame, a limit)
};

class PacedHost {
public:
    explicit PacedHost(const PacedHostOptions& o) : o_(o) {}

    // Called for every answer. Returning true says the answer was not the
    // sound of its place: the library's sound cursor now lies behind the
    // device, so the host goes on requesting halves past the stored sound
    // until the library says its sound has ended (result 33), as a host that
    // cannot tell silence from sound does.
    std::function<bool(const PacedAnswer&)> on_answer;
    // Called after every frame time; returning false ends the play.
    std::function<bool(const PacedTick&)> on_tick;
    // Called once after priming, with the two primed half-buffers; returning
    // true says they do not hold the sound of halves 0 and 1, as on_answer.
    std::function<bool(const uint8_t* half0, const uint8_t* half1, int32_t size)> on_primed;

    PacedHostRun play();

    const PacedHostOptions& options() const { return o_; }

private:
    static void KINOBEX_CALL on_half_full(SoundHandle* handle);
    PacedHostOptions o_;
};

}  // namespace kbcli

#endif
