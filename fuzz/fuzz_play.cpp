// Fuzz target: the whole playing path as a host drives it. The input is a
// config block, a script of calls (see fuzz_layout.h) and the movie file.
// The stand-in decoders write into a surface and the sound goes into two
// half-buffers, each a heap block of exactly its size, so a write or read
// past any of them is caught.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "fuzz_layout.h"
#include "fuzz_target_file.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_stream.h"

namespace {

using namespace kbfuzz;

constexpr int kMaxOps = 1500;      // calls per input, whatever the script
constexpr int kEndsToStop = 3;     // 32 / 33 results before the run stops
constexpr int kMaxPictureSide = 96;
// Each decoder restart or new layout rebuilds a 262144-entry colour lookup
// (and a new channel fills its tables): a few per input keep runs fast.
constexpr int kMaxRestarts = 4;

TargetFile* g_file;

void check(bool ok, const char* what) {
    if (!ok) RunGuard::fail(what);
}

uint32_t u16_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

int32_t buffer_size(const uint8_t* cfg) {
    const uint32_t arg = u16_at(cfg + kCfgBufferArg);
    switch (cfg[kCfgBufferMode] & 7) {
        case 0: return 256 * 1024;                   // holds a small movie whole
        case 1: return int32_t(2048 + arg % 32768);  // compactions and stalls
        case 2: return int32_t(8193 + arg % 8192);   // around the smallest safe size
        case 3: return int32_t(arg);                 // tiny, 0 included
        case 4: return -1 - int32_t(arg);            // refused with 15
        case 5: return 1 << 20;
        case 6: return int32_t(16384 + arg * 4);
        default: return int32_t(10000 + (arg % 4096) * 16);
    }
}

// A heap block of exactly n bytes (n may be 0), so any access past it is caught.
struct Block {
    explicit Block(size_t n) : size(n), bytes(new uint8_t[n]) { std::memset(bytes.get(), 0x3C, n); }
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

struct Host {
    MovieStream* movie = nullptr;
    VideoHandle* video = nullptr;
    SoundHandle* sound = nullptr;
    AlphaOverlay* overlay = nullptr;
    bool pass_overlay = false;

    // Video channel and surface.
    int32_t width = 0, height = 0, flags = 0, format = 0;
    std::unique_ptr<Block> surface;
    intptr_t pitch = 0, rows = 0;

    // Sound channel.
    std::unique_ptr<Block> halves[2];
    int32_t next_half = 0;

    int ends = 0;
    int progress_calls = 0;
    int restarts = 0;
};

Host* g_host;

void KINOBEX_CALL on_half_full(SoundHandle* h) {
    check(g_host && h == g_host->sound, "a callback for a handle the host never made");
    const SoundChannel* c = h->channel;
    check(c->decode_mode == 0 || c->decode_mode == 1, "a callback for a half that was not requested");
    check(c->half_buffer[c->decode_mode] == g_host->halves[c->decode_mode]->bytes.get(),
          "the callback's half is not the host's");
}

void KINOBEX_CALL on_progress() {
    if (g_host) g_host->progress_calls += 1;
}

void pick(const Host& h, int mask, VideoHandle** v, SoundHandle** s) {
    *v = (mask == 0 || mask == 1) ? h.video : nullptr;
    *s = (mask == 0 || mask == 2) ? h.sound : nullptr;
}

void make_surface(Host& h, const uint8_t* cfg) {
    const uint8_t sc = cfg[kCfgSurface];
    const intptr_t row = intptr_t(h.width) * 4;
    switch (sc & 3) {
        case 0: h.pitch = row; break;
        case 1: h.pitch = row / 2; break;
        case 2: h.pitch = row + 6; break;
        default: h.pitch = -row; break;
    }
    intptr_t filled_rows;
    switch ((sc >> 2) & 3) {
        case 0: h.rows = h.height; filled_rows = h.height; break;
        case 1: h.rows = 0; filled_rows = h.height; break;  // 0: the picture's height
        case 2: h.rows = h.height / 2; filled_rows = h.rows; break;
        default: h.rows = -1; filled_rows = 0; break;
    }
    if (sc & 0x10) return;  // no surface: the decoders keep the picture only
    const intptr_t bytes = h.pitch > 0 ? h.pitch * filled_rows : 0;
    h.surface = std::make_unique<Block>(size_t(bytes));
}

bool create_video(Host& h) {
    VideoHandle* v = nullptr;
    int32_t r = Streamer_InitVideo(&v, h.width, h.height, 0, 0, 0, 0, 0, 0, h.flags, 0, 0);
    if (r == STREAMER_NO_WORK_BUFFER) {
        Streamer_ShutDownVideo(v);
        return false;
    }
    check(r == 0 && v && v->channel, "Streamer_InitVideo failed without a shortage");
    Streamer_SetPixelFormat(v, h.format, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_MapVideo(v, 0, 0);
    h.video = v;
    return true;
}

bool create_sound(Host& h, const uint8_t* cfg) {
    const int32_t half_size = int32_t(u16_at(cfg + kCfgHalfSize) % 6000);
    const uint8_t sc = cfg[kCfgSound];
    const int32_t raw = sc & 1;
    const int32_t channels = (sc & 2) ? 2 : 1;
    static const int32_t kOutPerIn[4] = {4, 1, 0, 7};
    const uint32_t step = u16_at(cfg + kCfgStepBytes);
    // Mostly within the half, sometimes beyond it or negative.
    const int32_t step_bytes = step >= 0xFF00 ? -int32_t(step & 0xFF) : int32_t(step % 3000);
    SoundHandle* s = nullptr;
    int32_t r = Streamer_InitSound(on_half_full, &s, half_size, kOutPerIn[(sc >> 2) & 3], raw, step_bytes, channels);
    check(r == 0 && s && s->channel, "Streamer_InitSound failed without a shortage");
    for (int i = 0; i < 2; ++i) {
        h.halves[i] = std::make_unique<Block>(size_t(half_size));
        s->channel->half_buffer[i] = h.halves[i]->bytes.get();
    }
    h.sound = s;
    return true;
}

void create_overlay(Host& h, const uint8_t* cfg) {
    const uint8_t m = cfg[kCfgMapSize];
    h.overlay = Alpha_CreateEffects((m & 15) * 3, (m >> 4) * 3);
    check(h.overlay != nullptr, "Alpha_CreateEffects failed without a shortage");
    // Half-transparent colours across the map, as a host would draw them.
    uint32_t* map = static_cast<uint32_t*>(Alpha_GetBuffer(h.overlay));
    const size_t words = size_t(Alpha_GetWidth(h.overlay)) * size_t(Alpha_GetHeight(h.overlay));
    for (size_t i = 0; i < words; ++i) map[i] = 0x80000000u | uint32_t(i * 2654435761u >> 8);
}

void stream(Host& h, int32_t frames, int mask) {
    VideoHandle* v;
    SoundHandle* s;
    pick(h, mask, &v, &s);
    const intptr_t surface = h.surface ? reinterpret_cast<intptr_t>(h.surface->bytes.get()) : 0;
    int32_t r = Streamer_Stream(h.movie, v, s, h.pass_overlay ? h.overlay : nullptr, frames, surface, h.pitch, h.rows);
    check(r == 0 || r == STREAMER_NO_FRAME_READY || r == STREAMER_LAST_FRAME || r == STREAMER_SOUND_ENDED,
          "Streamer_Stream gave an unexpected result");
    if (r == STREAMER_LAST_FRAME || r == STREAMER_SOUND_ENDED) h.ends += 1;
}

void decode_mode(Host& h, int arg) {
    static const int32_t kOdd[6] = {0, 1, -1, 2, INT32_MIN, INT32_MAX};
    int32_t mode;
    if (arg < 2) {
        mode = h.next_half;
        h.next_half ^= 1;
    } else {
        mode = kOdd[arg - 2];
    }
    int32_t r = Streamer_SetSoundDecodeMode(h.sound, mode);
    check(r == (h.sound ? 0 : STREAMER_NULL_HANDLE), "Streamer_SetSoundDecodeMode gave an unexpected result");
}

void overlay_op(Host& h, int arg) {
    if (!h.video || !h.overlay) return;
    const int32_t expect = h.video->channel->extended ? 0 : STREAMER_NOT_EXTENDED;
    switch (arg & 7) {
        case 0:
        case 1:
            check(Streamer_AlphaApply(h.video, h.overlay, arg) == expect, "Streamer_AlphaApply gave an unexpected result");
            break;
        case 2:
            check(Streamer_AlphaRemove(h.video, h.overlay, 0) == expect, "Streamer_AlphaRemove gave an unexpected result");
            break;
        case 3:
            Alpha_SetXPos(h.overlay, (arg >> 3) * 9 - 12);
            Alpha_SetYPos(h.overlay, (arg >> 3) * 5 - 6);
            break;
        case 4: h.pass_overlay = true; break;
        case 5: h.pass_overlay = false; break;
        case 6:
            Alpha_SetXPos(h.overlay, INT32_MAX);
            Alpha_SetYPos(h.overlay, INT32_MIN);
            break;
        default:
            (void)(Alpha_GetXPos(h.overlay) + Alpha_GetYPos(h.overlay));
            break;
    }
}

void video_op(Host& h, int arg) {
    if (!h.video || h.restarts >= kMaxRestarts) return;
    h.restarts += 1;
    switch (arg & 3) {
        case 0: Streamer_MapVideo(h.video, arg, 0); break;
        case 1:
            h.format = (arg >> 2) & 3;
            Streamer_SetPixelFormat(h.video, h.format, 0, 0, 0, 0, 0, 0, 0, 0);
            break;
        case 2: Streamer_SetVideoMappings(h.video, 1, 2, 3, 4, 5, 6, arg << 2); break;
        default:
            // A new channel in place of the old one: the stream has never seen it.
            if (h.overlay && h.video->channel->extended) Streamer_AlphaRemove(h.video, h.overlay, 0);
            Streamer_ShutDownVideo(h.video);
            h.video = nullptr;
            create_video(h);
            break;
    }
}

void query(const Host& h) {
    const MovieStream* s = h.movie;
    const int32_t values[] = {Movie_GetCurrentFrame(s),       Movie_GetFramesInBuffer(s), Movie_GetCurrentVideoChunk(s),
                              Movie_GetCurrentAudioChunk(s),  Movie_GetTotalFrames(s),    Movie_GetMovieChunks(s),
                              Streamer_GetSoundDecodeMode(h.sound)};
    volatile int64_t sink = 0;
    for (int32_t v : values) sink = sink + v;
    volatile float f = Movie_GetTotalTime(s);
    (void)f;
}

// A seek to a frame picked from the stream's place and the movie's length,
// through the channels from the argument (the same choice as kOpStream's).
void seek(Host& h, int arg) {
    VideoHandle* v;
    SoundHandle* s;
    pick(h, (arg >> 1) & 3, &v, &s);
    const int64_t now = Movie_GetCurrentFrame(h.movie);
    const int64_t total = Movie_GetTotalFrames(h.movie);
    const int64_t fpc = Movie_GetFramesPerChunk(h.movie);
    int64_t frame;
    switch ((arg >> 3 & 1) + 2 * ((h.ends + int(now & 3)) & 3)) {
        case 0: frame = now + 1; break;
        case 1: frame = now - 1; break;
        case 2: frame = now + fpc * 2; break;  // two chunks on
        case 3: frame = total / 2; break;
        case 4: frame = total - 1; break;
        case 5: frame = total; break;  // past the end: 32
        case 6: frame = arg & 1 ? -1 : INT32_MAX; break;
        default: frame = now; break;
    }
    frame = frame < INT32_MIN ? INT32_MIN : frame > INT32_MAX ? INT32_MAX : frame;
    const int32_t r = Streamer_SeekToFrame(h.movie, v, s, int32_t(frame));
    check(r == 0 || r == STREAMER_NO_FRAME_READY || r == STREAMER_LAST_FRAME || r == STREAMER_BAD_ARGUMENT,
          "Streamer_SeekToFrame gave an unexpected result");
    check(r != STREAMER_BAD_ARGUMENT || frame < 0, "a seek refused a frame that is not negative");
    // Movie_GetTotalFrames is a 32-bit product that wraps; the movie ends at
    // the true one, which the stream holds to INT32_MAX - 1 frames.
    const int64_t frames = std::min<int64_t>((int64_t(Movie_GetMovieChunks(h.movie)) + 1) * fpc, INT32_MAX - 1);
    check(frame < frames || r != 0, "a seek past the last frame succeeded");
    if (r == STREAMER_LAST_FRAME) h.ends += 1;
    int64_t place = -1;
    if (r == 0 && s && Streamer_GetSoundPlace(h.movie, s, &place) == 0)
        check(place >= 0, "the sound place after a seek lies before the movie's sound");
    h.next_half = 0;
}

// Streaming started again from the first frame, through the channels the
// mask picks: a rewind, or a new start.
void restart(Host& h, int mask, bool rewind) {
    VideoHandle* v;
    SoundHandle* s;
    pick(h, mask, &v, &s);
    if (rewind)
        check(Streamer_ResetMovie(h.movie, v, s) == 0, "Streamer_ResetMovie gave an unexpected result");
    else
        check(Streamer_InitStreaming(h.movie, v, s) == 0, "Streamer_InitStreaming gave an unexpected result");
    h.next_half = 0;
}

void run_op(Host& h, uint8_t byte) {
    static const int32_t kFrames[8] = {0, 2, -1, 3, 16, INT32_MAX, INT32_MIN, 1};
    const int arg = byte >> 3;
    switch (byte & 7) {
        case kOpStreamOne: stream(h, 1, 0); break;
        case kOpStream: stream(h, kFrames[arg & 7], arg >> 3); break;
        case kOpDecodeMode: decode_mode(h, arg & 7); break;
        case kOpReset: restart(h, arg & 3, true); break;
        case kOpInitStreaming: restart(h, arg & 3, false); break;
        case kOpOverlay: overlay_op(h, arg); break;
        case kOpVideo: video_op(h, arg); break;
        default:
            if (arg < 16)
                query(h);
            else
                seek(h, arg);
            break;
    }
}

void shut_down(Host& h) {
    if (h.overlay && h.video && h.video->channel->extended) Streamer_AlphaRemove(h.video, h.overlay, 0);
    Alpha_FreeEffects(h.overlay);
    Streamer_ShutDownVideo(h.video);
    if (h.sound) check(Streamer_ShutDownSound(h.sound) == 0, "Streamer_ShutDownSound gave an unexpected result");
    check(Streamer_ShutDownMovie(h.movie) == 0, "Streamer_ShutDownMovie gave an unexpected result");
}

void play(Host& h, const uint8_t* cfg, const uint8_t* ops) {
    const int channels = cfg[kCfgChannels] & 3;
    const uint8_t vc = cfg[kCfgVideo];
    h.flags = ((vc & 1) ? 0x20 : 0) | ((vc & 2) ? 0x10 : 0);
    h.format = (vc >> 2) & 3;
    if (vc & 0x10) {
        h.width = cfg[kCfgPicture] % 65;
        h.height = cfg[kCfgPicture + 1] % 65;
    } else {
        // The movie's own size when the decoder can hold it, else no picture.
        h.width = Movie_GetXSize(h.movie);
        h.height = Movie_GetYSize(h.movie);
        if (h.width < 1 || h.width > kMaxPictureSide || h.height < 1 || h.height > kMaxPictureSide)
            h.width = h.height = 0;
    }
    if (channels == 0 || channels == 1) {
        make_surface(h, cfg);
        if (!create_video(h)) return;
    }
    if (channels == 0 || channels == 2) create_sound(h, cfg);
    if (h.video && (cfg[kCfgOverlay] & 1)) {
        create_overlay(h, cfg);
        h.pass_overlay = true;
    }

    // A few calls before the stream is primed, then the priming, then the script.
    const int early = cfg[kCfgStartOps] & 3;
    for (int i = 0; i < early; ++i) run_op(h, ops[i]);
    check(Streamer_InitStreaming(h.movie, h.video, h.sound) == 0, "Streamer_InitStreaming gave an unexpected result");
    for (int n = 0; n < kMaxOps && h.ends < kEndsToStop; ++n) run_op(h, ops[size_t(n) % kPlayOpBytes]);
}

}  // namespace

// The movie as the host holds it for the memory and reader opens: a heap
// block of exactly its size, so a read past it is caught.
struct HeldMovie {
    std::unique_ptr<Block> bytes;
    uint8_t faults = 0;  // the failing reader: bits 0-1 short counts, bit 2 every 5th read fails, bit 3 every 3rd is empty
    uint32_t calls = 0;
    int closes = 0;
};

HeldMovie* g_held;

int32_t KINOBEX_CALL held_read_at(void* user, int64_t offset, void* dst, int32_t count) {
    HeldMovie* m = static_cast<HeldMovie*>(user);
    check(m == g_held && m->closes == 0, "a read through a reader that was closed or never given");
    check(offset >= 0 && count > 0, "a read of no bytes or at a negative offset");
    const uint32_t call = ++m->calls;
    if ((m->faults & 4) && call % 5 == 0) return -1;
    if ((m->faults & 8) && call % 3 == 0) return 0;
    const int64_t size = int64_t(m->bytes->size);
    if (offset >= size) return 0;
    int64_t n = std::min<int64_t>(count, size - offset);
    if (m->faults & 3) n = std::min<int64_t>(n, 1 + int64_t(call % (uint32_t(m->faults & 3) * 97)));
    std::memcpy(dst, m->bytes->bytes.get() + offset, size_t(n));
    return int32_t(n);
}

int64_t KINOBEX_CALL held_size(void* user) { return int64_t(static_cast<HeldMovie*>(user)->bytes->size); }

void KINOBEX_CALL held_close(void* user) { ++static_cast<HeldMovie*>(user)->closes; }

// Opens the movie the way the config asks.
int32_t open_movie(const uint8_t* cfg, const uint8_t* movie_bytes, size_t movie_size, int32_t interval,
                   int32_t bytes, HeldMovie* held, MovieStream** movie) {
    const int how = (cfg[kCfgChannels] >> 2) & 3;
    if (how == 0) return Streamer_InitMovie(movie, on_progress, interval, g_file->path(), bytes);
    held->bytes.reset(new Block(movie_size));
    if (movie_size) std::memcpy(held->bytes->bytes.get(), movie_bytes, movie_size);
    if (how == 1)
        return Streamer_InitMovieFromMemory(movie, on_progress, interval, held->bytes->bytes.get(), movie_size, bytes);
    held->faults = how == 3 ? uint8_t(cfg[kCfgChannels] >> 4) : 0;
    const StreamerReader reader = {held_read_at, held_size, held_close};
    return Streamer_InitMovieWithReader(movie, on_progress, interval, &reader, held, bytes);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = new TargetFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPlayPrefixBytes) return -1;
    const uint8_t* cfg = data;
    const uint8_t* ops = data + kPlayConfigBytes;
    g_file->write(data + kPlayPrefixBytes, size - kPlayPrefixBytes);

    RunGuard guard;
    Host host;
    g_host = &host;
    const int32_t interval = (cfg[kCfgBufferMode] >> 3) * 4096;
    const int32_t bytes = buffer_size(cfg);
    MovieStream* movie = reinterpret_cast<MovieStream*>(&movie);
    HeldMovie held;
    g_held = &held;
    const bool reader = ((cfg[kCfgChannels] >> 2) & 3) >= 2;
    int32_t r = open_movie(cfg, data + kPlayPrefixBytes, size - kPlayPrefixBytes, interval, bytes, &held, &movie);
    if (r != 0) {
        check(r == (bytes < 0 ? STREAMER_NO_STREAM_MEMORY : STREAMER_CANNOT_OPEN), "the open gave an unexpected result");
        check(movie == nullptr, "a failed open stored a stream");
        check(Streamer_GetOpenFailure() != STREAMER_OPEN_NO_FAILURE, "a failed open gave no reason");
        check(held.closes == 0, "a failed open closed the host's reader");
        g_host = nullptr;
        g_held = nullptr;
        return 0;
    }
    host.movie = movie;
    play(host, cfg, ops);
    shut_down(host);
    check(held.closes == (reader ? 1 : 0), "the shut-down did not close the reader once");
    g_host = nullptr;
    g_held = nullptr;
    return 0;
}
