/*
 * play_sdl - a kinobex host that plays a movie in an SDL2 window with its
 * sound on the default audio device, paced by the sound.
 *
 *     play_sdl MOVIE [--frames N]
 *
 * q or Esc quits; --frames N stops after N frames. Without an audio device
 * the video plays alone, paced by the clock; without a display it stops
 * (SDL_VIDEODRIVER=offscreen or dummy plays all the same, drawing nowhere).
 *
 * The host loop: a frame is due when the sound the device has played reaches
 * its time; then one Streamer_Stream call hands it out. Each half-buffer is
 * queued to the device as soon as it is full and its refill requested at
 * once; while a refill is pending, calls with frames 0 between the frames
 * read ahead and go on filling it, one step a call, so the half is ready
 * before the device needs it even when a frame comes late.
 */
#include <SDL.h>
#include <kinobex.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    kBufferSize = 1 << 20,   /* stream buffer: about 2 s of a movie at one 8192-byte block a frame at 60 fps */
    kHalvesQueued = 2        /* keep this many halves queued on the device */
};

static void fail(const char* what, const char* detail) {
    fprintf(stderr, "play_sdl: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    exit(1);
}

/* The callback gets only the sound handle, so what it reports lives here. */
static struct {
    int ready[2]; /* the half is full and not yet queued */
    int pending;  /* a refill has been requested and not answered */
} g_halves;

static void KINOBEX_CALL on_half_full(SoundHandle* handle) {
    /* decode_mode still names the half; a request made here would be lost. */
    int32_t half = handle->channel->decode_mode;
    if (half == 0 || half == 1) g_halves.ready[half] = 1;
    g_halves.pending = 0;
}

typedef struct {
    MovieStream* movie;
    VideoHandle* video;
    SoundHandle* sound;
    uint32_t* surface; /* XRGB8888, the texture's format */
    int w, h;
    float fps;
    SDL_AudioDeviceID device;
    int32_t half_size, bytes_per_second;
    uint8_t* halves[2];
    int next_half, requested_half;
    int sound_ended;       /* a request found the sound over: ask for no more */
    uint64_t bytes_queued; /* all sound handed to the device so far */
} Player;

/* The halves and the step: a step never crosses a chunk's end, so halves of
 * whole chunks with a chunk's sound a step take one step a chunk (see
 * "Keeping the sound fed" in kinobex.h); at least 0.1 s a half, so that the
 * device has enough queued. A movie whose chunks do not hold whole sample
 * frames by its header gets halves of about 0.1 s, one step each. Sizes are
 * whole sample frames, and for ADPCM whole stored bytes (4 output bytes). */
static void choose_halves(const Player* p, int frame_bytes, int out_per_in, int32_t* half, int32_t* step) {
    int32_t unit = out_per_in == 4 ? 4 : frame_bytes;
    double chunk_seconds = Movie_GetFramesPerChunk(p->movie) / p->fps;
    double chunk_frames = chunk_seconds * Movie_GetSoundRate(p->movie);
    int32_t whole = (int32_t)(chunk_frames + 0.5);
    int32_t chunk_bytes = whole * frame_bytes;
    if (whole > 0 && chunk_frames - whole < 1e-3 && whole - chunk_frames < 1e-3 && chunk_bytes % unit == 0) {
        int32_t chunks = 1;
        while (chunks * chunk_seconds < 0.1) ++chunks;
        *half = chunks * chunk_bytes;
        *step = chunk_bytes / out_per_in;
        return;
    }
    *half = (p->bytes_per_second / 10) / unit * unit;
    if (*half < unit) *half = unit;
    *step = *half / out_per_in;
}

/* Opens the audio device in the format the halves hold; 0 when there is none. */
static int open_sound(Player* p) {
    const char* coding = Movie_GetSoundFormatString(p->movie);
    int32_t rate = Movie_GetSoundRate(p->movie), stored_channels = Movie_GetSoundChannels(p->movie);
    if (!coding || rate <= 0 || stored_channels <= 0 || strcmp(coding, "NONE") == 0) return 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "play_sdl: no sound device (%s): playing the video alone\n", SDL_GetError());
        return 0;
    }
    /* ADPCM decodes to signed 16-bit little-endian mono or stereo samples;
     * raw sound (as `kinobex make` stores it) is unsigned 8-bit. */
    int adpcm = strstr(coding, "ADPCM") != NULL;
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = rate;
    want.format = adpcm ? AUDIO_S16LSB : (Movie_GetSoundPrecision(p->movie) > 8 ? AUDIO_S16LSB : AUDIO_U8);
    want.channels = (Uint8)(adpcm ? (stored_channels >= 2 ? 2 : 1) : stored_channels);
    want.samples = 1024;
    p->device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (p->device == 0) {
        fprintf(stderr, "play_sdl: no sound device (%s): playing the video alone\n", SDL_GetError());
        return 0;
    }
    int frame_bytes = want.channels * (SDL_AUDIO_BITSIZE(want.format) / 8);
    p->bytes_per_second = rate * frame_bytes;
    int out_per_in = adpcm ? 4 : 1;
    int32_t step;
    choose_halves(p, frame_bytes, out_per_in, &p->half_size, &step);
    if (Streamer_InitSound(on_half_full, &p->sound, p->half_size, out_per_in, !adpcm, step, stored_channels) !=
        STREAMER_OK)
        fail("no sound channel", NULL);
    p->halves[0] = malloc((size_t)p->half_size);
    p->halves[1] = malloc((size_t)p->half_size);
    if (!p->halves[0] || !p->halves[1]) fail("out of memory", NULL);
    p->sound->channel->half_buffer[0] = p->halves[0];
    p->sound->channel->half_buffer[1] = p->halves[1];
    return 1;
}

/* Seconds of sound the device has played. */
static double sound_clock(const Player* p) {
    return (double)(p->bytes_queued - SDL_GetQueuedAudioSize(p->device)) / p->bytes_per_second;
}

/* Queues full halves in turn and asks for each one's refill at once. */
static void feed_device(Player* p) {
    while (!g_halves.pending && g_halves.ready[p->next_half] &&
           SDL_GetQueuedAudioSize(p->device) < (Uint32)(kHalvesQueued * p->half_size)) {
        int h = p->next_half;
        SDL_QueueAudio(p->device, p->halves[h], (Uint32)p->half_size);
        p->bytes_queued += (uint64_t)p->half_size;
        g_halves.ready[h] = 0;
        if (!p->sound_ended) {
            g_halves.pending = 1;
            p->requested_half = h;
            Streamer_SetSoundDecodeMode(p->sound, h);
        }
        p->next_half ^= 1;
    }
}

/* A request found the sound over and was answered with silence; the other
 * half may still hold the end of the sound. */
static void end_sound(Player* p) {
    p->sound_ended = 1;
    if (p->requested_half >= 0) g_halves.ready[p->requested_half] = 0;
}

/* All of the sound has been queued. */
static int sound_queued(const Player* p) { return p->sound_ended && !g_halves.ready[p->next_half]; }

/* The window, and the texture the surface is copied into. */
typedef struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
} Screen;

static void open_screen(Screen* sc, const Player* p, const char* title) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) fail("no display", SDL_GetError());
    /* Without a display SDL falls back to drawing nowhere; only take that when asked for. */
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) && !(asked && *asked))
        fail("no display", "SDL found none (set SDL_VIDEODRIVER=offscreen to play all the same)");
    sc->window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, p->w, p->h,
                                  SDL_WINDOW_RESIZABLE);
    sc->renderer = sc->window ? SDL_CreateRenderer(sc->window, -1, 0) : NULL;
    /* The decoders draw XRGB8888, which the texture takes as it is. */
    sc->texture = sc->renderer ? SDL_CreateTexture(sc->renderer, SDL_PIXELFORMAT_XRGB8888,
                                                   SDL_TEXTUREACCESS_STREAMING, p->w, p->h)
                               : NULL;
    if (!sc->texture) fail("cannot draw in a window", SDL_GetError());
}

static void show(const Screen* sc, const Player* p) {
    SDL_UpdateTexture(sc->texture, NULL, p->surface, p->w * 4);
    SDL_RenderClear(sc->renderer);
    SDL_RenderCopy(sc->renderer, sc->texture, NULL, NULL);
    SDL_RenderPresent(sc->renderer);
}

static void close_screen(Screen* sc) {
    SDL_DestroyTexture(sc->texture);
    SDL_DestroyRenderer(sc->renderer);
    SDL_DestroyWindow(sc->window);
}

static int quit_asked(void) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) return 1;
        if (e.type == SDL_KEYDOWN && (e.key.keysym.sym == SDLK_q || e.key.keysym.sym == SDLK_ESCAPE)) return 1;
    }
    return 0;
}

/* The device has played all of the movie's sound. */
static int sound_played(const Player* p) { return sound_queued(p) && SDL_GetQueuedAudioSize(p->device) == 0; }

/* The playing time in seconds: the sound the device has played while there
 * is sound, then the wall clock from where the sound stopped. */
typedef struct {
    Uint64 ticks_from; /* 0 while the sound sets the time */
    double seconds_from;
} Clock;

static double clock_now(Clock* c, const Player* p, int with_sound) {
    if (with_sound && !sound_played(p)) return sound_clock(p);
    if (!c->ticks_from) {
        c->ticks_from = SDL_GetTicks64();
        c->seconds_from = with_sound ? sound_clock(p) : 0;
    }
    return c->seconds_from + (double)(SDL_GetTicks64() - c->ticks_from) / 1000.0;
}

/* Plays until the end, a quit, or frame_limit frames (-1: no limit); returns the frames shown. */
static int32_t play(Player* p, const Screen* sc, int with_sound, long frame_limit) {
    Clock clock = {0, 0};
    int32_t shown = 0;
    int video_over = 0;
    while (!quit_asked()) {
        StreamerStatus s = STREAMER_OK;
        int called = 1;
        if (!video_over && clock_now(&clock, p, with_sound) >= shown / p->fps) {
            /* The next frame is due: one call hands it out. */
            s = Streamer_Stream(p->movie, p->video, p->sound, NULL, 1, (StreamerWord)p->surface,
                                (StreamerWord)p->w * 4, p->h);
            if (Movie_GetCurrentFrame(p->movie) > shown) {
                shown = Movie_GetCurrentFrame(p->movie);
                show(sc, p);
            }
        } else if (with_sound && g_halves.pending) {
            /* Between frames: read ahead and go on filling the half. */
            s = Streamer_Stream(p->movie, p->video, p->sound, NULL, 0, 0, 0, 0);
        } else {
            called = 0;
        }
        if (s == STREAMER_LAST_FRAME) video_over = 1;
        if (s == STREAMER_SOUND_ENDED && !p->sound_ended) end_sound(p);
        if (with_sound) feed_device(p);

        if (frame_limit >= 0 && shown >= frame_limit) break;
        if (video_over && (!with_sound || sound_played(p))) break;
        if (!called) SDL_Delay(1);
    }
    return shown;
}

int main(int argc, char** argv) {
    long frame_limit = -1;
    const char* path = NULL;
    int usage_ok = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frame_limit = atol(argv[++i]);
        else if (!path && argv[i][0] != '-')
            path = argv[i];
        else
            usage_ok = 0;
    }
    if (!path || !usage_ok) {
        fprintf(stderr, "usage: play_sdl MOVIE [--frames N]\n");
        return 2;
    }

    Player p;
    memset(&p, 0, sizeof p);
    p.requested_half = -1;
    if (Streamer_InitMovie(&p.movie, NULL, 0, path, kBufferSize) != STREAMER_OK)
        fail(path, "not a movie the library can open (or its path is longer than 79 characters)");
    p.w = Movie_GetXSize(p.movie);
    p.h = Movie_GetYSize(p.movie);
    p.fps = Movie_GetFrameRate(p.movie);
    if (p.w < 1 || p.h < 1 || p.w > 4096 || p.h > 4096 || !(p.fps > 0)) fail(path, "no picture size or frame rate");
    p.surface = calloc((size_t)p.w * (size_t)p.h, 4);
    if (!p.surface) fail("out of memory", NULL);

    Screen screen;
    const char* name = Movie_GetName(p.movie);
    open_screen(&screen, &p, name && *name ? name : path);
    /* The picture size goes in the first two decoder words; format 0 is XRGB8888. */
    if (Streamer_InitVideo(&p.video, p.w, p.h, 0, 0, 0, 0, 0, 0, 0, 0, 0) != STREAMER_OK)
        fail("no video channel", NULL);
    Streamer_SetPixelFormat(p.video, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(p.video, 0, 0);
    int with_sound = open_sound(&p);

    Streamer_InitStreaming(p.movie, p.video, p.sound);
    g_halves.ready[0] = g_halves.ready[1] = with_sound; /* both halves come primed */
    g_halves.pending = 0;
    if (with_sound) {
        feed_device(&p);
        SDL_PauseAudioDevice(p.device, 0);
    }
    Uint64 start = SDL_GetTicks64();
    int32_t shown = play(&p, &screen, with_sound, frame_limit);

    double seconds = (double)(SDL_GetTicks64() - start) / 1000.0;
    printf("play_sdl: %d of %d frames shown in %.2f s", (int)shown, (int)Movie_GetTotalFrames(p.movie), seconds);
    if (with_sound)
        printf(", sound on '%s': %.2f s queued", SDL_GetCurrentAudioDriver(),
               (double)p.bytes_queued / p.bytes_per_second);
    else
        printf(", no sound");
    printf("\n");

    if (with_sound) {
        SDL_CloseAudioDevice(p.device);
        Streamer_ShutDownSound(p.sound);
    }
    Streamer_ShutDownVideo(p.video);
    Streamer_ShutDownMovie(p.movie);
    free(p.halves[0]);
    free(p.halves[1]);
    free(p.surface);
    close_screen(&screen);
    SDL_Quit();
    return 0;
}
