/*
 * Plays a session in an SDL2 window with two threads at work. The audio callback copies ready
 * halves to the device, counts the bytes and queues each emptied half. The main loop turns that
 * count into a clock, shows the frames due by it and has the session refill queued halves one at a
 * time. AudioState and the halves' ready flags tie the two together, and the main loop takes the
 * device lock around AudioState once the device runs. Without SDL2, play_window() just throws.
 */
#include "play_window.h"

#include "cli_common.h"
#include "inspect.h"
#include "sound_pace.h"

namespace kbcli {
void window_sound_settings(SessionSettings& settings, const MovieInfo& info) {
    const SoundPace pace = recommend_sound_pace(sound_layout(info));
    // On this return the settings stay as they were, so sizes of zero leave the choice to
    // PlaySession: a tenth of a second, and a whole half per step.
    if (!pace.sound || settings.raw != (pace.raw != 0)) return;
    settings.half_size = pace.half_size;
    settings.decode_bytes_max = pace.decode_bytes_max;
}
}  // namespace kbcli

#ifndef KINOBEX_CLI_HAVE_SDL2

namespace kbcli {
int play_window(PlaySession&, const PlayOptions&) {
    throw Failure("--window", "this kinobex was built without SDL2");
}
}  // namespace kbcli

#else

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

namespace kbcli {
namespace {

constexpr double kStallSeconds = 10;  // no frame for this long: give up

// What the audio thread and the main loop share, under the device lock.
struct AudioState {
    PlaySession* session = nullptr;
    int playing = 0;         // the half being played
    int pos = 0;             // bytes of it already played
    int64_t consumed = 0;    // bytes played in all
    int64_t underruns = 0;   // callbacks that found no ready half
    bool over = false;       // the movie's sound has ended: play silence
    std::deque<int> played;  // halves played, waiting for their refill request
};

void SDLCALL audio_callback(void* user, Uint8* out, int len) {
    AudioState& a = *static_cast<AudioState*>(user);
    PlaySession& s = *a.session;
    while (len > 0) {
        if (!s.ready[a.playing]) {
            // The rest of the device buffer becomes silence, 0x80 being the middle of unsigned
            // 8-bit samples. consumed does not move, so the sound clock stands still and the
            // picture waits with it.
            std::memset(out, s.sample_bits() == 8 ? 0x80 : 0, size_t(len));
            if (!a.over) ++a.underruns;
            return;
        }
        // One request may span both halves. With halves of 8816 bytes and requests of 4096, the
        // third takes the last 624 bytes of one half and 3472 of the other.
        const int n = std::min(len, s.half_size() - a.pos);
        std::memcpy(out, s.half(a.playing) + a.pos, size_t(n));
        out += n;
        len -= n;
        a.pos += n;
        a.consumed += n;
        if (a.pos == s.half_size()) {
            s.ready[a.playing] = false;
            a.played.push_back(a.playing);
            a.playing ^= 1;
            a.pos = 0;
        }
    }
}

class Window {
public:
    Window(PlaySession& s, const PlayOptions& o, bool audio) : file_(o.file) {
        if (SDL_Init(SDL_INIT_VIDEO | (audio ? SDL_INIT_AUDIO : 0)) != 0) fail("cannot start SDL");
        // A width of 320 gives 2, 100 gives 6 cut to 4, and 800 gives 0 raised to 1.
        int scale = o.scale > 0 ? o.scale : std::max(1, std::min(4, 640 / s.width()));
        window_ = SDL_CreateWindow(("kinobex - " + base_name(o.file)).c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, s.width() * scale, s.height() * scale, SDL_WINDOW_RESIZABLE);
        if (!window_) fail("cannot open a window");
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) fail("cannot draw in the window");
        SDL_RenderSetLogicalSize(renderer_, s.width(), s.height());
        // SDL's RGB888 has 32 bits a pixel with the top byte unused, the layout of the session's
        // surface, so show() can upload it unconverted.
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, s.width(), s.height());
        if (!texture_) fail("cannot make a texture");
    }
    ~Window() {
        if (device_) SDL_CloseAudioDevice(device_);
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    void open_audio(PlaySession& s, AudioState& state) {
        SDL_AudioSpec want{}, have{};
        want.freq = s.rate();
        want.format = s.sample_bits() == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = Uint8(s.channels());
        want.samples = 1024;
        want.callback = audio_callback;
        want.userdata = &state;
        // No change of format is allowed, so SDL converts where the hardware differs and consumed
        // keeps counting the movie's own bytes. The device opens paused.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) fail("cannot open the audio device");
    }
    void show(PlaySession& s) {
        SDL_UpdateTexture(texture_, nullptr, s.surface(), int(s.pitch()));
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }
    SDL_AudioDeviceID device() const { return device_; }

private:
    [[noreturn]] void fail(const char* what) { throw Failure(file_, format("%s (SDL: %s)", what, SDL_GetError())); }

    std::string file_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
};

bool quit_requested() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) return true;
        if (e.type == SDL_KEYDOWN && (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_q)) return true;
    }
    return false;
}

}  // namespace

int play_window(PlaySession& s, const PlayOptions& o) {
    Window win(s, o, s.has_sound());
    AudioState audio;
    audio.session = &s;
    if (s.has_sound()) win.open_audio(s, audio);
    const SDL_AudioDeviceID dev = win.device();
    auto lock = [&] { if (dev) SDL_LockAudioDevice(dev); };
    auto unlock = [&] { if (dev) SDL_UnlockAudioDevice(dev); };

    const int64_t total = Movie_GetTotalFrames(s.movie());
    const double fps = s.fps() > 0 ? s.fps() : 25.0;
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    auto now = [&] { return double(SDL_GetPerformanceCounter() - start) / double(freq); };

    // Both halves are primed before the device is let run; the other way round, the callback would
    // find none ready and count underruns.
    s.start();
    if (dev) SDL_PauseAudioDevice(dev, 0);
    int64_t frames = 0, late = 0;
    bool video_done = total <= 0, sound_over = !s.has_sound(), quit = false;
    double last_progress = 0, wall_base = 0, clock_base = 0;
    bool wall_clock = sound_over;
    bool drained = false;
    int64_t last_consumed = 0;
    while (!quit && !(video_done && sound_over && drained)) {
        quit = quit_requested();
        // The sound clock: bytes the device has played. Once the sound is
        // over, the wall clock carries on from where it stopped.
        lock();
        const double sound_clock = s.has_sound() ? double(audio.consumed) / double(s.bytes_per_second()) : 0;
        int refill = -1;
        // A queued half waits until the request before it is answered. It is taken off the queue
        // under the lock but asked for after unlocking, so the audio thread is not held up by the
        // library call.
        if (!sound_over && !s.request_pending() && !audio.played.empty()) {
            refill = audio.played.front();
            audio.played.pop_front();
        }
        drained = !dev || (!s.ready[0] && !s.ready[1]);
        // Played sound counts as progress too, so a movie whose picture has ended is not taken for
        // stalled while its sound plays on.
        if (audio.consumed > last_consumed) last_consumed = audio.consumed, last_progress = now();
        unlock();
        if (refill >= 0) s.request_refill(refill);
        // Happens once. If the sound clock stood at 12.5 s, the clock reads 12.5 plus the time
        // since, so frame pacing does not jump.
        if (!wall_clock && sound_over) wall_clock = true, wall_base = now(), clock_base = sound_clock;
        const double clock = wall_clock ? clock_base + now() - wall_base : sound_clock;

        StreamerStatus r = STREAMER_OK;
        const int32_t before = Movie_GetCurrentFrame(s.movie());
        // The next frame is due at frames / fps: at 25 frames/s, with 50 handed out, it waits for
        // clock 2.0. A call that finds no frame ready leaves frames alone, so the next pass tries
        // again and may add to late once more.
        if (!video_done && double(frames) <= clock * fps) {
            r = s.stream(1);
            if (r == STREAMER_NO_FRAME_READY) ++late;
        } else if (s.request_pending()) {
            r = s.stream(0);
        } else {
            SDL_Delay(1);
        }
        if (r == STREAMER_LAST_FRAME) video_done = true;
        if (r == STREAMER_SOUND_ENDED) {
            sound_over = true;
            lock();
            audio.over = true;
            unlock();
        }
        if (Movie_GetCurrentFrame(s.movie()) > before) {
            frames = Movie_GetCurrentFrame(s.movie());
            win.show(s);
            last_progress = now();
        } else if (now() - last_progress > kStallSeconds) {
            // No frame, and after the last one no end of the sound, for too long.
            throw Failure(o.file, format("playing stalled at frame %lld", (long long)frames));
        }
    }
    const double wall = now();
    lock();
    const int64_t underruns = audio.underruns, consumed = audio.consumed;
    unlock();
    std::printf("kinobex: played %s in a window: %lld of %lld frames handed out, %lld late (result 29)%s\n",
                o.file.c_str(), (long long)frames, (long long)total, (long long)late, quit ? ", stopped" : "");
    std::printf("  time: %.3f s wall, %.1f frames/s; sound: %.3f s played, %lld underruns\n", wall,
                wall > 0 ? double(frames) / wall : 0.0,
                s.has_sound() ? double(consumed) / double(s.bytes_per_second()) : 0.0, (long long)underruns);
    // Stopping by hand is a success; otherwise all frames must have been handed out.
    return quit || frames == total ? 0 : 1;
}

}  // namespace kbcli

#endif
