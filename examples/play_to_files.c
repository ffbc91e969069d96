/*
 * play_to_files - a kinobex host that plays a movie into files: every frame
 * (or every EVERY-th) as a PNG picture and the whole sound as a WAV file.
 *
 *     play_to_files MOVIE OUT_DIR [EVERY]
 *
 * writes OUT_DIR/frame_00000.png, ... (numbered by frame) and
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

/* ---- Playing ----------------------------------------------------------- */

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: play_to_files MOVIE OUT_DIR [EVERY]\n");
        return 2;
    }
    const char* path = argv[1];
    const char* out_dir = argv[2];
    int every = argc == 4 ? atoi(argv[3]) : 1;
    if (every < 1) fail("EVERY must be 1 or more", argv[3]);
    if (strlen(path) > kMaxMoviePath) fail(path, "the library opens paths of up to 79 characters");

    /* A buffer this size holds the whole movie, so Streamer_InitStreaming reads it all. */
    long size = file_size(path);
    if (size < 0) fail(path, "cannot read it");
    if (size > INT32_MAX - 2048 - 8192) fail(path, "too long to hold in one stream buffer");
    MovieStream* movie;
    StreamerStatus st = Streamer_InitMovie(&movie, NULL, 0, path, (int32_t)size + 2048 + 8192);
    if (st == STREAMER_NO_STREAM_MEMORY) fail(path, "no memory for a buffer of the whole movie");
    if (st != STREAMER_OK) fail(path, "not a movie the library can open");

    int w = Movie_GetXSize(movie), h = Movie_GetYSize(movie);
    if (w < 1 || h < 1 || w > 4096 || h > 4096) fail(path, "the picture size cannot be decoded");
    uint32_t* surface = calloc((size_t)w * (size_t)h, sizeof *surface);
    unsigned char* rgb = malloc((size_t)w * (size_t)h * 3);
    if (!surface || !rgb) fail("out of memory", NULL);

    /* The stand-in decoders take the picture size in the first two words and
     * draw XRGB8888 (format 0) into the surface each frame names. */
    VideoHandle* video;
    if (Streamer_InitVideo(&video, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 0) != STREAMER_OK) fail("no video channel", NULL);
    Streamer_SetPixelFormat(video, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(video, 0, 0);

    SoundFormat fmt;
    SoundHandle* sound = NULL;
    uint8_t* halves[2] = {NULL, NULL};
    FILE* wav = NULL;
    int64_t sound_left = 0; /* bytes of the movie's time still to be written */
    if (sound_format(movie, &fmt)) {
        int out_per_in = fmt.adpcm ? 4 : 1;
        /* A whole half in one step; a step still ends at each chunk's end. */
        st = Streamer_InitSound(on_half_full, &sound, fmt.half_size, out_per_in, !fmt.adpcm,
                                fmt.half_size / out_per_in, Movie_GetSoundChannels(movie));
        if (st != STREAMER_OK) fail("no sound channel", NULL);
        halves[0] = malloc((size_t)fmt.half_size);
        halves[1] = malloc((size_t)fmt.half_size);
        if (!halves[0] || !halves[1]) fail("out of memory", NULL);
        sound->channel->half_buffer[0] = halves[0];
        sound->channel->half_buffer[1] = halves[1];
        /* The sound of the movie's frames; the last half is padded past it. */
        float fps = Movie_GetFrameRate(movie);
        double seconds = (double)Movie_GetTotalFrames(movie) / fps;
        sound_left = fps > 0 ? (int64_t)(seconds * fmt.rate + 0.5) * fmt.channels * (fmt.bits / 8) : INT64_MAX;
        char wav_path[4096];
        snprintf(wav_path, sizeof wav_path, "%s/sound.wav", out_dir);
        wav = fopen(wav_path, "wb");
        if (!wav) fail(wav_path, "cannot write it");
        write_wav_header(wav, &fmt, 0);
    }

    Streamer_InitStreaming(movie, video, sound);
    /* Both halves are primed without a callback: they hold the first sound. */
    g_halves.ready[0] = g_halves.ready[1] = sound != NULL;
    g_halves.pending = 0;

    int next_half = 0, requested_half = -1;
    int32_t frames_done = 0, pictures = 0;
    int video_over = 0, sound_over = sound == NULL || sound_left <= 0, sound_ended = 0;
    uint32_t wav_bytes = 0;
    long idle_calls = 0;
    while (!video_over || !sound_over) {
        /* After the last frame, calls with frames 0 go on feeding the sound. */
        st = Streamer_Stream(movie, video, sound, NULL, video_over ? 0 : 1, (StreamerWord)surface,
                             (StreamerWord)w * 4, h);
        int32_t now = Movie_GetCurrentFrame(movie);
        if (now > frames_done) {
            /* A frame was handed out: the surface holds it. */
            if ((now - 1) % every == 0) {
                char png_path[4096];
                snprintf(png_path, sizeof png_path, "%s/frame_%05d.png", out_dir, (int)(now - 1));
                write_png(png_path, surface, w, h, rgb);
                ++pictures;
            }
            frames_done = now;
            idle_calls = 0;
        }
        if (st == STREAMER_LAST_FRAME) video_over = 1;
        if (st == STREAMER_SOUND_ENDED && !sound_ended) {
            /* The last request found no sound left and was answered with
             * silence; the other half may still hold the end of the sound. */
            sound_ended = 1;
            if (requested_half >= 0) g_halves.ready[requested_half] = 0;
        }

        /* Write the halves out in turn, asking for each one's refill as soon
         * as it is written; the channel holds one request at a time. */
        if (!sound_over && !g_halves.pending) {
            if (g_halves.ready[next_half]) {
                int64_t n = sound_left < fmt.half_size ? sound_left : fmt.half_size;
                fwrite(halves[next_half], 1, (size_t)n, wav);
                wav_bytes += (uint32_t)n;
                sound_left -= n;
                g_halves.ready[next_half] = 0;
                if (sound_left == 0) sound_over = 1;
                if (!sound_over && !sound_ended) {
                    g_halves.pending = 1;
                    requested_half = next_half;
                    Streamer_SetSoundDecodeMode(sound, next_half);
                }
                next_half ^= 1;
                idle_calls = 0;
            } else if (sound_ended) {
                sound_over = 1;
            }
        }
        if (++idle_calls > 1000000) fail(path, "the stream makes no progress");
    }

    if (wav) {
        write_wav_header(wav, &fmt, wav_bytes);
        if (fclose(wav) != 0) fail("sound.wav", "cannot write it");
    }
    int32_t total = Movie_GetTotalFrames(movie);
    printf("play_to_files: %d of %d frames, %d pictures", (int)frames_done, (int)total, pictures);
    if (sound)
        printf(", %ld sound frames at %d Hz (%d channel%s, %d-bit)", (long)(wav_bytes / (fmt.channels * fmt.bits / 8)),
               (int)fmt.rate, fmt.channels, fmt.channels == 1 ? "" : "s", fmt.bits);
    printf("\n");

    Streamer_ShutDownSound(sound);
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
    free(halves[0]);
    free(halves[1]);
    free(rgb);
    free(surface);
    return frames_done == total ? 0 : 1;
}
