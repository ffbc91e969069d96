#include "play_window.h"

#include <algorithm>
#include <cmath>

#include "shared/cli_common.h"

namespace kbcli {

WindowSize window_size(int width, int height, double scale, int screen_width, int screen_height) {
    // By default the largest whole scale up to four that keeps the pictures within kWindowWidth pixels, at least 1.
    double k = scale > 0 ? scale : std::max(1, std::min(4, kWindowWidth / std::max(width, 1)));
    WindowSize out;
    if (screen_width > 0 && screen_height > 0) {
        const double fit = std::min(double(screen_width) / width, double(screen_height) / height);
        if (k > fit) k = fit, out.shrunk = true;
    }
    out.width = std::max(1, int(std::lround(width * k)));
    out.height = std::max(1, int(std::lround(height * k)));
    return out;
}

}  // namespace kbcli

#ifndef KINOBEX_CLI_HAVE_SDL2

namespace kbcli {
Control control_for_key(int32_t) { return Control::None; }
struct WindowPlayer::Impl {};
WindowPlayer::WindowPlayer(SessionSettings, const PlayOptions&, bool) {
    throw Failure("--window", "this kinobex was built without SDL2");
}
WindowPlayer::~WindowPlayer() = default;
int WindowPlayer::run() { return 1; }
const WindowSummary& WindowPlayer::summary() const {
    static const WindowSummary none;
    return none;
}
void WindowPlayer::on_pass(std::function<void(const WindowSummary&)>) {}
void WindowPlayer::on_seek(std::function<void(const PlaySession&, int64_t)>) {}
int play_window(const SessionSettings&, const PlayOptions&) {
    throw Failure("--window", "this kinobex was built without SDL2");
}
}  // namespace kbcli

#else

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kinobex_ext.h"
#include "sound_clock.h"

namespace kbcli {

Control control_for_key(int32_t key) {
    switch (key) {
        case SDLK_SPACE:
        case SDLK_p: return Control::Pause;
        case SDLK_f: return Control::Fullscreen;
        case SDLK_LEFT: return Control::SeekBack;
        case SDLK_RIGHT: return Control::SeekForward;
        case SDLK_m: return Control::Mute;
        case SDLK_9:
        case SDLK_KP_DIVIDE: return Control::VolumeDown;
        case SDLK_0:
        case SDLK_KP_MULTIPLY: return Control::VolumeUp;
        case SDLK_q:
        case SDLK_ESCAPE: return Control::Quit;
        default: return Control::None;
    }
}

namespace {

constexpr double kStallSeconds = 10;  // no frame and no sound for this long: give up

// What the audio thread and the main loop share, under the device lock.
struct AudioState {
    PlaySession* session = nullptr;
    int playing = 0;         // the half being played
    int pos = 0;             // bytes of it already played
    int64_t position = 0;    // output bytes of the movie's sound played so far (after a seek: from there)
    int64_t total = 0;       // output bytes of the movie's sound
    int64_t played_bytes = 0;  // bytes played in all, for the summary
    int64_t underruns = 0;   // callbacks that found no ready half
    int volume = SDL_MIX_MAXVOLUME;  // 0 when muted
    SDL_AudioFormat format = AUDIO_S16LSB;
    std::deque<int> played;  // halves played, in order, waiting to be handed back
    bool away = false;       // the main loop is rewinding the session: keep out of it
    // The last callback: where the bytes it handed over start, how many, and when.
    int64_t callback_start = 0;
    int callback_bytes = 0;
    double callback_wall = 0;
};

double wall_seconds() { return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency()); }

void SDLCALL audio_callback(void* user, Uint8* out, int len) {
    AudioState& a = *static_cast<AudioState*>(user);
    PlaySession& s = *a.session;
    const Uint8 silence = a.format == AUDIO_U8 ? 0x80 : 0;
    std::memset(out, silence, size_t(len));
    a.callback_wall = wall_seconds();
    a.callback_start = a.position;
    const int64_t start = a.position;
    struct Noted {
        AudioState& a;
        int64_t start;
        ~Noted() { a.callback_bytes = int(a.position - start); }
    } noted{a, start};
    while (len > 0 && !a.away && a.position < a.total) {
        if (!s.ready[a.playing]) {
            ++a.underruns;
            return;
        }
        const int n = std::min(len, s.half_bytes(a.playing) - a.pos);
        if (n > 0) {
            SDL_MixAudioFormat(out, s.half(a.playing) + a.pos, a.format, Uint32(n), a.volume);
            out += n;
            len -= n;
            a.pos += n;
            a.position += n;
            a.played_bytes += n;
        }
        if (a.pos >= s.half_bytes(a.playing)) {
            s.ready[a.playing] = false;
            a.played.push_back(a.playing);
            a.playing ^= 1;
            a.pos = 0;
        }
    }
}

// SDL's audio back ends (ALSA above all) write their own lines to stderr
// when they find no device; the tool says it in one line instead.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// The movie's time: the sound device's position while there is sound to play,
// else the wall clock from where the sound left it, stopped while paused.
class Clock {
public:
    Clock() : freq_(double(SDL_GetPerformanceFrequency())) {}
    double wall() const { return double(SDL_GetPerformanceCounter()) / freq_; }
    void set(double t) { base_ = t, since_ = wall(); }
    double now() const { return paused_ ? base_ : base_ + wall() - since_; }
    void pause(bool on) {
        if (on == paused_) return;
        base_ = now();
        since_ = wall();
        paused_ = on;
    }

private:
    double freq_;
    double base_ = 0, since_ = 0;
    bool paused_ = false;
};

}  // namespace

struct WindowPlayer::Impl {
    PlayOptions o;
    SessionSettings settings;
    bool need_display;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_AudioDeviceID device = 0;
    std::unique_ptr<PlaySession> session;
    AudioState audio;
    Clock wall_clock;
    bool sound_clock = false;  // the device's position is the clock
    SoundClock device_clock;   // that position between the device's callbacks
    WindowSummary sum;
    bool ended = false;        // the last frame of this play is out
    StreamerLateReason waited_for = STREAMER_LATE_NONE;  // why the frame due was not handed out, if it was not
    double last_progress = 0;
    int64_t last_position = 0;
    std::function<void(const WindowSummary&)> pass_hook;
    std::function<void(const PlaySession&, int64_t)> seek_hook;

    ~Impl() {
        if (device) SDL_CloseAudioDevice(device);
        session.reset();
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    [[noreturn]] void fail(const std::string& what) { throw Failure(o.file, format("%s (SDL: %s)", what.c_str(), SDL_GetError())); }

    void open_video() {
        bool started;
        {
            QuietStderr quiet;  // the back ends SDL tries and drops say so on stderr
            started = SDL_Init(SDL_INIT_VIDEO) == 0;
        }
        if (!started) throw Failure(o.file, format("no display (SDL: %s)", SDL_GetError()));
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string name = driver ? driver : "";
        if (need_display && (name == "offscreen" || name == "dummy"))
            throw Failure(o.file, "no display: SDL has only its '" + name + "' video driver; play it headless without --window");
    }

    void open_window(PlaySession& s) {
        SDL_Rect usable{0, 0, 0, 0};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, 0, 0};
        const WindowSize size = window_size(s.width(), s.height(), o.scale.value_or(0), usable.w, usable.h);
        if (size.shrunk && o.scale)
            std::fprintf(stderr, "kinobex: warning: --scale: %g does not fit the screen (%dx%d): the window is %dx%d\n",
                         *o.scale, usable.w, usable.h, size.width, size.height);
        window = SDL_CreateWindow(("kinobex - " + base_name(o.file)).c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, size.width, size.height, SDL_WINDOW_RESIZABLE);
        if (!window) fail("cannot open a window");
        SDL_GetWindowSize(window, &sum.window_width, &sum.window_height);
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) fail("cannot draw in the window");
        SDL_RenderSetLogicalSize(renderer, s.width(), s.height());
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, s.width(), s.height());
        if (!texture) fail("cannot make a texture");
    }

    // The audio device for the movie's sound; false, with the reason in
    // `why`, when there is none.
    bool open_audio(const PlaySession& s, std::string& why) {
        QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = SDL_GetError();
            return false;
        }
        SDL_AudioSpec want{}, have{};
        want.freq = s.rate();
        want.format = s.sample_bits() == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = Uint8(s.channels());
        want.samples = 1024;
        want.callback = audio_callback;
        want.userdata = &audio;
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device) {
            why = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        audio.format = want.format;
        return true;
    }

    void lock() {
        if (device) SDL_LockAudioDevice(device);
    }
    void unlock() {
        if (device) SDL_UnlockAudioDevice(device);
    }

    void show() {
        PlaySession& s = *session;
        SDL_UpdateTexture(texture, nullptr, s.surface(), int(s.pitch()));
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        ++sum.frames_shown;
        sum.last_frame = s.current_frame() - 1;
        last_progress = wall_clock.wall();
    }

    double fps() const { return session->fps() > 0 ? session->fps() : 25.0; }

    double now() {
        if (!sound_clock) return wall_clock.now();
        lock();
        const int64_t position = audio.position, total = audio.total;
        device_clock.on_callback(audio.callback_start, audio.callback_bytes, audio.callback_wall);
        unlock();
        // The last bytes handed over are played only as their time passes.
        const double t = device_clock.now(wall_seconds());
        if (position < total || t < double(total) / double(session->bytes_per_second())) return t;
        // The sound is over: the wall clock goes on from its end.
        sound_clock = false;
        wall_clock.set(double(total) / double(session->bytes_per_second()));
        wall_clock.pause(sum.paused);
        return wall_clock.now();
    }

    // Starts the movie from its first frame (fresh: as opened), or at frame
    // `index` through the library's seek.
    void seek_to(int64_t index, bool fresh = false) {
        PlaySession& s = *session;
        // Decoding forward can take a while: the device plays silence meanwhile
        // rather than wait for the lock.
        lock();
        audio.away = true;
        unlock();
        int offset = 0;
        if (fresh) s.start();
        else offset = s.seek(index);
        lock();
        audio.away = false;
        const int64_t position = s.has_sound() ? s.front_position() + offset : 0;
        if (s.has_sound()) {
            audio.playing = s.front_half();
            audio.pos = offset;
            audio.position = position;
            audio.played.clear();
            last_position = position;
            audio.callback_start = position;
            audio.callback_bytes = 0;
            audio.callback_wall = wall_seconds();
            device_clock = SoundClock(double(s.bytes_per_second()));
            device_clock.set(position, audio.callback_wall);
        }
        sound_clock = s.has_sound() && position < audio.total;
        unlock();
        ended = s.video_ended();
        if (s.current_frame() > 0) show();
        wall_clock.set(sound_clock ? double(position) / double(s.bytes_per_second()) : double(std::max<int64_t>(s.current_frame() - 1, 0)) / fps());
        wall_clock.pause(sum.paused);
        last_progress = wall_clock.wall();
        if (seek_hook && !fresh) seek_hook(s, position);
    }

    void seek_by(double seconds) {
        const int64_t total = session->total_frames();
        if (total <= 0) return;
        const int64_t shown = std::max<int64_t>(sum.last_frame, 0);
        const int64_t target = std::max<int64_t>(0, std::min<int64_t>(total - 1, shown + std::llround(seconds * fps())));
        seek_to(target);
        ++sum.seeks;
    }

    void set_volume() {
        lock();
        audio.volume = sum.muted ? 0 : sum.volume * SDL_MIX_MAXVOLUME / kVolumeSteps;
        unlock();
    }

    // Handles the events that are waiting; false when the player is to stop.
    bool handle_events() {
        if (pass_hook) pass_hook(sum);
        SDL_Event e;
        bool go_on = true;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) go_on = false;
            if (e.type != SDL_KEYDOWN || !go_on) continue;
            switch (control_for_key(e.key.keysym.sym)) {
                case Control::Quit: go_on = false; break;
                case Control::Pause:
                    sum.paused = !sum.paused;
                    wall_clock.pause(sum.paused);
                    if (device) SDL_PauseAudioDevice(device, sum.paused ? 1 : 0);
                    break;
                case Control::Fullscreen:
                    sum.fullscreen = !sum.fullscreen;
                    SDL_SetWindowFullscreen(window, sum.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                    break;
                case Control::SeekBack: seek_by(-kSeekSeconds); break;
                case Control::SeekForward: seek_by(kSeekSeconds); break;
                case Control::Mute: sum.muted = !sum.muted, set_volume(); break;
                case Control::VolumeDown: sum.volume = std::max(0, sum.volume - 1), set_volume(); break;
                case Control::VolumeUp: sum.volume = std::min(kVolumeSteps, sum.volume + 1), set_volume(); break;
                case Control::None: break;
            }
        }
        if (!go_on) sum.quit = true;
        return go_on;
    }

    // Hands the played halves back and asks for refills; true when the
    // movie's sound has all been played (or there is none).
    bool keep_sound_going() {
        PlaySession& s = *session;
        if (!s.has_sound()) return true;
        lock();
        while (!audio.played.empty()) {
            audio.played.pop_front();
            s.pop_front();
        }
        const bool over = audio.position >= audio.total;
        if (audio.position != last_position) last_position = audio.position, last_progress = wall_clock.wall();
        unlock();
        s.feed();
        return over;
    }

    // One pass of the loop: events, sound, the frame that is due.
    // False once this play has ended or the player is to stop.
    bool step() {
        if (!handle_events()) return false;
        PlaySession& s = *session;
        const bool sound_over = keep_sound_going();
        if (sum.paused) {
            SDL_Delay(5);
            last_progress = wall_clock.wall();
            return true;
        }
        if (ended && sound_over) return false;
        const double t = now();
        const int64_t next = s.current_frame();
        if (!ended && double(next) <= t * fps()) {
            const StreamerStatus r = s.stream(1);
            if (s.current_frame() > next) {
                show();
                if (t * fps() >= double(next + 1)) {
                    ++sum.late_frames;
                    if (waited_for != STREAMER_LATE_NONE) ++sum.late_reasons[waited_for];
                }
                waited_for = STREAMER_LATE_NONE;
            } else if (r == STREAMER_NO_FRAME_READY) {
                Streamer_GetLateReasons(s.movie(), &waited_for, nullptr);
                s.feed();
                s.stream(0);
            }
            ended = s.video_ended();
        } else if (s.request_pending() || s.waiting_for_sound()) {
            s.stream(0);
        } else {
            SDL_Delay(1);
        }
        if (wall_clock.wall() - last_progress > kStallSeconds)
            throw Failure(o.file, format("playing stalled at frame %lld", (long long)s.current_frame()));
        return true;
    }
};

WindowPlayer::WindowPlayer(SessionSettings settings, const PlayOptions& options, bool need_display)
    : impl_(new Impl) {
    Impl& m = *impl_;
    m.o = options;
    m.need_display = need_display;
    m.open_video();
    bool sound = settings.sound && !options.no_sound;
    settings.sound = sound;
    m.session.reset(new PlaySession(settings));
    if (m.session->has_sound()) {
        std::string why;
        if (!m.open_audio(*m.session, why)) {
            std::fprintf(stderr, "kinobex: warning: no audio device (%s): playing the video alone\n", why.c_str());
            settings.sound = false;
            m.session.reset();
            m.session.reset(new PlaySession(settings));
        }
    }
    m.settings = settings;
    m.audio.session = m.session.get();
    m.audio.total = m.session->has_sound() ? m.session->sound_output_bytes() : 0;
    m.sum.sound = m.device != 0;
    m.sum.total_frames = m.session->total_frames();
    m.open_window(*m.session);
}

WindowPlayer::~WindowPlayer() = default;

const WindowSummary& WindowPlayer::summary() const { return impl_->sum; }

void WindowPlayer::on_pass(std::function<void(const WindowSummary&)> hook) { impl_->pass_hook = std::move(hook); }

void WindowPlayer::on_seek(std::function<void(const PlaySession&, int64_t)> hook) { impl_->seek_hook = std::move(hook); }

int WindowPlayer::run() {
    Impl& m = *impl_;
    PlaySession& s = *m.session;
    for (int play = 0; m.o.loop <= 0 || play < m.o.loop; ++play) {
        if (play == 0) m.seek_to(0, true);
        else m.seek_to(0);
        if (m.device) SDL_PauseAudioDevice(m.device, m.sum.paused ? 1 : 0);
        while (m.step()) {
        }
        if (m.sum.quit) break;
        ++m.sum.plays;
    }
    // The last frame stays on the screen until the window is closed.
    while (!m.sum.quit && m.o.keep_open) {
        m.keep_sound_going();
        if (!m.handle_events()) break;
        if (!m.ended) {
            // A seek back from the end plays on from there.
            while (m.step()) {
            }
            continue;
        }
        SDL_Delay(10);
    }
    if (m.device) SDL_PauseAudioDevice(m.device, 1);
    m.lock();
    m.sum.underruns = m.audio.underruns;
    m.sum.sound_seconds = s.has_sound() ? double(m.audio.played_bytes) / double(s.bytes_per_second()) : 0.0;
    m.unlock();
    return 0;
}

int play_window(const SessionSettings& settings, const PlayOptions& o) {
    WindowPlayer player(settings, o);
    player.run();
    const WindowSummary& w = player.summary();
    std::string late = format("%lld late", (long long)w.late_frames);
    int64_t named = 0;
    for (const auto& r : w.late_reasons) named += r.second;
    if (named > 0)
        late += format(" (%s%s)", reason_counts_text(w.late_reasons, stdout_takes_colour()).c_str(),
                       named < w.late_frames ? "; the rest the player's own" : "");
    std::printf("kinobex: played %s in a window: %lld frames shown of %lld, %s, %d play%s to the end%s\n",
                printable(o.file).c_str(), (long long)w.frames_shown, (long long)w.total_frames, late.c_str(), w.plays,
                w.plays == 1 ? "" : "s",
                w.quit ? format(", stopped at frame %lld", (long long)w.last_frame).c_str() : "");
    if (w.sound)
        std::printf("  sound: %.3f s played, %lld underruns\n", w.sound_seconds, (long long)w.underruns);
    else
        std::printf("  sound: none\n");
    return 0;
}

}  // namespace kbcli

#endif
