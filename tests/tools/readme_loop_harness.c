/* The README's host loop, built as it stands: readme_loop.inc is the first C
 * block under "Using the library", placed in main() with the names it takes
 * as given. half_played() stands for a sound device that is always done with
 * the half asked for next once the last request was answered, so the halves
 * are asked for as fast as the library answers them: the sound ends before
 * the last frames, as it does for any host asking for each half once played. */
#include <stdio.h>
#include <stdlib.h>

#include "kinobex.h"

enum { kWidth = 320, kHeight = 240, kHalf = 11760 };

static uint32_t surface[kWidth * kHeight];
static const StreamerWord pitch = kWidth * 4;
static uint8_t half0[kHalf], half1[kHalf];
static int pending, answers, ended_calls, calls;
static StreamerStatus last = -1;

static void fail(void) {
    fprintf(stderr, "readme loop: the movie does not open\n");
    exit(1);
}

static void KINOBEX_CALL on_half_full(SoundHandle* sound) {
    (void)sound;
    pending = 0;
    ++answers;
}

static int half_played(int32_t half) {
    (void)half;
    if (pending) return 0;
    pending = 1;
    return 1;
}

/* Every call of the loop passes through here: its results are counted. */
static StreamerStatus counted(StreamerStatus s) {
    ++calls;
    last = s;
    if (s == STREAMER_SOUND_ENDED) ++ended_calls;
    if (calls > 100000) {
        fprintf(stderr, "readme loop: no end after %d calls\n", calls);
        exit(1);
    }
    return s;
}
#define Streamer_Stream(...) counted(Streamer_Stream(__VA_ARGS__))

int main(void) {
    {
#include "readme_loop.inc"
    } printf("calls %d answers %d ended %d\n", calls, answers, ended_calls);
    /* The loop left at the last frame, the sound's end met once. */
    return last == STREAMER_LAST_FRAME && ended_calls == 1 && answers > 2 ? 0 : 2;
}
