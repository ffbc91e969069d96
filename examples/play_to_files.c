/*
 * play_to_files - a kinobex host that plays a movie into files: every frame
 * (or every EVERY-th) as a PNG picture and the whole sound as a WAV file.
 *
 *     play_to_files MOVIE OUT_DIR [EVERY]
 *
 * writes OUT_DIR/frame00000.png, ... (numbered by frame) and
 * OUT_DIR/sound.wav. A file writer has no clock to keep, so it takes the
 * whole movie into the stream buffer at the start: then every frame and every
 * sound half is there when it is asked for, and the files hold the movie
 * exactly. A host that plays in real time uses a smaller buffer and asks for
 * the sound as the device plays it (see play_sdl.c).
 */
#include <kinobex.h>
#include <png.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxMoviePath = 79 }; /* the longest path Streamer_InitMovie opens */

static void fail(const char* what, const char* detail) {
    fprintf(stderr, "play_to_files: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    exit(1);
}

/* ---- The sound halves -------------------------------------------------- */

/* The callback gets only the sound handle, so what it reports lives here. */
static struct {
    int ready[2]; /* the half holds sound not yet written out */
    int pending;  /* a refill has been asked for and not answered yet */
} g_halves;

static void KINOBEX_CALL on_half_full(SoundHandle* handle) {
    /* decode_mode still names the half just filled. A new request made here
     * would be lost: the library clears decode_mode after this returns. */
    int32_t half = handle->channel->decode_mode;
    if (half == 0 || half == 1) g_halves.ready[half] = 1;
    g_halves.pending = 0;
}

/* What the half-buffers hold, from the movie's header. */
typedef struct {
    int adpcm;           /* 16-bit samples decoded from ADPCM; else the stored bytes */
    int channels, bits;  /* of the samples in the halves */
    int32_t rate;
    int32_t half_size;   /* bytes in each half-buffer */
} SoundFormat;

static int sound_format(MovieStream* movie, SoundFormat* f) {
    const char* coding = Movie_GetSoundFormatString(movie);
    int32_t stored_channels = Movie_GetSoundChannels(movie);
    f->rate = Movie_GetSoundRate(movie);
    if (!coding || f->rate <= 0 || stored_channels <= 0 || strcmp(coding, "NONE") == 0) return 0;
    f->adpcm = strstr(coding, "ADPCM") != NULL;
    /* ADPCM gives mono or interleaved stereo 16-bit samples; raw sound is
     * copied unchanged, in the precision and channels it was stored with. */
    f->channels = f->adpcm ? (stored_channels >= 2 ? 2 : 1) : (int)stored_channels;
    f->bits = f->adpcm ? 16 : (Movie_GetSoundPrecision(movie) > 8 ? 16 : 8);
    /* About a tenth of a second a half, in whole sample frames (for ADPCM,
     * whole stored bytes: 4 output bytes each). */
    int32_t unit = f->adpcm ? 4 : f->channels * (f->bits / 8);
    f->half_size = (f->rate / 10 * f->channels * (f->bits / 8)) / unit * unit;
    if (f->half_size < unit) f->half_size = unit;
    return 1;
}

/* ---- Output files ------------------------------------------------------ */

static void put_u32(FILE* f, uint32_t v) {
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    fwrite(b, 1, 4, f);
}

static void put_u16(FILE* f, uint16_t v) {
    unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
    fwrite(b, 1, 2, f);
}

/* A PCM WAV header for data_bytes of sound; written again once the length is known. */
static void write_wav_header(FILE* f, const SoundFormat* s, uint32_t data_bytes) {
    uint16_t block = (uint16_t)(s->channels * (s->bits / 8));
    fseek(f, 0, SEEK_SET);
    fwrite("RIFF", 1, 4, f);
    put_u32(f, 36 + data_bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    put_u32(f, 16);
    put_u16(f, 1); /* PCM: 8-bit unsigned or 16-bit signed little-endian, as the halves hold them */
    put_u16(f, (uint16_t)s->channels);
    put_u32(f, (uint32_t)s->rate);
    put_u32(f, (uint32_t)s->rate * block);
    put_u16(f, block);
    put_u16(f, (uint16_t)s->bits);
    fwrite("data", 1, 4, f);
    put_u32(f, data_bytes);
}

/* The surface holds XRGB8888 pixels (uint32_t 0x00RRGGBB); PNG wants RGB bytes. */
static void write_png(const char* path, const uint32_t* surface, int w, int h, unsigned char* rgb) {
    for (long i = 0; i < (long)w * h; ++i) {
        rgb[3 * i] = (unsigned char)(surface[i] >> 16);
        rgb[3 * i + 1] = (unsigned char)(surface[i] >> 8);
        rgb[3 * i + 2] = (unsigned char)surface[i];
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path, 0, rgb, 3 * w, NULL)) fail(path, image.message);
}

static long file_size(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    fclose(f);
    return size;
}

/* ---- The sound, half by half ------------------------------------------- */

typedef struct {
    SoundFormat fmt;
    SoundHandle* sound;    /* NULL: the movie has no sound */
    uint8_t* halves[2];
    FILE* wav;
    int64_t left;          /* bytes of the movie's time still to be written */
    uint32_t written;      /* bytes in the WAV's data */
    int next_half;         /* the half the device would play next */
    int requested_half;    /* the last half asked for, -1 before any */
    int ended;             /* a request found the sound over: ask for no more */
    int over;              /* everything has been written */
} SoundOut;

static void sound_open(SoundOut* o, MovieStream* movie, const char* out_dir) {
    memset(o, 0, sizeof *o);
    o->requested_half = -1;
    o->over = 1;
    if (!sound_format(movie, &o->fmt)) return;
    int out_per_in = o->fmt.adpcm ? 4 : 1;
    /* A whole half in one step; a step still ends at each chunk's end. */
    if (Streamer_InitSound(on_half_full, &o->sound, o->fmt.half_size, out_per_in, !o->fmt.adpcm,
                           o->fmt.half_size / out_per_in, Movie_GetSoundChannels(movie)) != STREAMER_OK)
        fail("no sound channel", NULL);
    o->halves[0] = malloc((size_t)o->fmt.half_size);
    o->halves[1] = malloc((size_t)o->fmt.half_size);
    if (!o->halves[0] || !o->halves[1]) fail("out of memory", NULL);
    o->sound->channel->half_buffer[0] = o->halves[0];
    o->sound->channel->half_buffer[1] = o->halves[1];

    /* The sound of the movie's frames; the last half is padded past it. */
    float fps = Movie_GetFrameRate(movie);
    int frame_bytes = o->fmt.channels * (o->fmt.bits / 8);
    o->left = INT64_MAX;
    if (fps > 0) o->left = (int64_t)((double)Movie_GetTotalFrames(movie) / fps * o->fmt.rate + 0.5) * frame_bytes;
    o->over = o->left <= 0;

    char path[4096];
    snprintf(path, sizeof path, "%s/sound.wav", out_dir);
    o->wav = fopen(path, "wb");
    if (!o->wav) fail(path, "cannot write it");
    write_wav_header(o->wav, &o->fmt, 0);
}

/* Streamer_InitStreaming primes both halves without a callback. */
static void sound_primed(const SoundOut* o) {
    g_halves.ready[0] = g_halves.ready[1] = o->sound != NULL;
    g_halves.pending = 0;
}

/* After each Streamer_Stream call: writes the next full half out and asks
 * for its refill at once (the channel holds one request at a time). True
 * when a half was written. */
static int write_sound(SoundOut* o, StreamerStatus st) {
    if (st == STREAMER_SOUND_ENDED && !o->ended) {
        /* The last request found no sound left and was answered with
         * silence; the other half may still hold the end of the sound. */
        o->ended = 1;
        if (o->requested_half >= 0) g_halves.ready[o->requested_half] = 0;
    }
    if (o->over || g_halves.pending) return 0;
    int h = o->next_half;
    if (!g_halves.ready[h]) {
        if (o->ended) o->over = 1;
        return 0;
    }
    int64_t n = o->left < o->fmt.half_size ? o->left : o->fmt.half_size;
    fwrite(o->halves[h], 1, (size_t)n, o->wav);
    o->written += (uint32_t)n;
    o->left -= n;
    g_halves.ready[h] = 0;
    o->over = o->left == 0;
    if (!o->over && !o->ended) {
        g_halves.pending = 1;
        o->requested_half = h;
        Streamer_SetSoundDecodeMode(o->sound, h);
    }
    o->next_half ^= 1;
    return 1;
}

static void sound_close(SoundOut* o) {
    if (o->wav) {
        write_wav_header(o->wav, &o->fmt, o->written);
        if (fclose(o->wav) != 0) fail("sound.wav", "cannot write it");
    }
    if (o->sound) Streamer_ShutDownSound(o->sound);
    free(o->halves[0]);
    free(o->halves[1]);
}

/* ---- Playing ----------------------------------------------------------- */

static MovieStream* open_whole_movie(const char* path) {
    if (strlen(path) > kMaxMoviePath) fail(path, "the library opens paths of up to 79 characters");
    /* A buffer this size holds the whole movie, so Streamer_InitStreaming reads it all. */
    long size = file_size(path);
    if (size < 0) fail(path, "cannot read it");
    if (size > INT32_MAX - 2048 - 8192) fail(path, "too long to hold in one stream buffer");
    MovieStream* movie;
    StreamerStatus st = Streamer_InitMovie(&movie, NULL, 0, path, (int32_t)size + 2048 + 8192);
    if (st == STREAMER_NO_STREAM_MEMORY) fail(path, "no memory for a buffer of the whole movie");
    if (st != STREAMER_OK) fail(path, "not a movie the library can open");
    return movie;
}

/* The stand-in decoders take the picture size in the first two words and
 * draw XRGB8888 (format 0) into the surface each frame names. */
static VideoHandle* open_video(int w, int h) {
    VideoHandle* video;
    if (Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 0) != STREAMER_OK) fail("no video channel", NULL);
    Streamer_SetPixelFormat(video, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video, 0, 0);
    return video;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: play_to_files MOVIE OUT_DIR [EVERY]\n");
        return 2;
    }
    const char* path = argv[1];
    const char* out_dir = argv[2];
    int every = argc == 4 ? atoi(argv[3]) : 1;
    if (every < 1) fail("EVERY must be 1 or more", argv[3]);

    MovieStream* movie = open_whole_movie(path);
    int w = Movie_GetXSize(movie), h = Movie_GetYSize(movie);
    if (w < 1 || h < 1 || w > 4096 || h > 4096) fail(path, "the picture size cannot be decoded");
    uint32_t* surface = calloc((size_t)w * (size_t)h, sizeof *surface);
    unsigned char* rgb = malloc((size_t)w * (size_t)h * 3);
    if (!surface || !rgb) fail("out of memory", NULL);
    VideoHandle* video = open_video(w, h);
    SoundOut out;
    sound_open(&out, movie, out_dir);

    Streamer_InitStreaming(movie, video, out.sound);
    sound_primed(&out);
    int32_t frames_done = 0, pictures = 0;
    int video_over = 0;
    long idle_calls = 0;
    while (!video_over || !out.over) {
        /* After the last frame, calls with frames 0 go on feeding the sound. */
        StreamerStatus st = Streamer_Stream(movie, video, out.sound, NULL, video_over ? 0 : 1,
                                            (StreamerWord)surface, (StreamerWord)w * 4, h);
        if (Movie_GetCurrentFrame(movie) > frames_done) {
            /* A frame was handed out: the surface holds it. */
            if (frames_done % every == 0) {
                char png_path[4096];
                snprintf(png_path, sizeof png_path, "%s/frame%05d.png", out_dir, (int)frames_done);
                write_png(png_path, surface, w, h, rgb);
                ++pictures;
            }
            frames_done = Movie_GetCurrentFrame(movie);
            idle_calls = 0;
        }
        if (st == STREAMER_LAST_FRAME) video_over = 1;
        if (write_sound(&out, st)) idle_calls = 0;
        if (++idle_calls > 1000000) fail(path, "the stream makes no progress");
    }

    int32_t total = Movie_GetTotalFrames(movie);
    printf("play_to_files: %d of %d frames, %d pictures", (int)frames_done, (int)total, pictures);
    if (out.sound) {
        int frame_bytes = out.fmt.channels * (out.fmt.bits / 8);
        printf(", %ld sound frames at %d Hz (%d channel%s, %d-bit)", (long)(out.written / (uint32_t)frame_bytes),
               (int)out.fmt.rate, out.fmt.channels, out.fmt.channels == 1 ? "" : "s", out.fmt.bits);
    }
    printf("\n");

    sound_close(&out);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
    free(rgb);
    free(surface);
    return frames_done == total ? 0 : 1;
}
