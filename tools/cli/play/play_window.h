// kinobex play --window: the movie in an SDL2 window with its sound on the
// audio device, frames paced by the sound clock, and the player's keys.
#ifndef KINOBEX_TOOLS_CLI_PLAY_PLAY_WINDOW_H
#define KINOBEX_TOOLS_CLI_PLAY_PLAY_WINDOW_H

#include <cstdint>
#include <functional>
#include <memory>

#include "pace/late_words.h"
#include "play_command.h"
#include "play_session.h"

namespace kbcli {

// What a key does in the window.
enum class Control { None, Pause, Fullscreen, SeekBack, SeekForward, Mute, VolumeDown, VolumeUp, Quit };
// The control of an SDL key code (SDL_Keycode).
Control control_for_key(int32_t sdl_key);

// The window for pictures of width x height: `scale` times them (0: the largest
// whole scale up to 4 within kWindowWidth pixels wide, at least 1), made smaller to fit a screen of
// screen_width x screen_height (0 x 0: not known), keeping their shape.
struct WindowSize {
    int width = 0, height = 0;
    bool shrunk = false;  // made smaller than asked to fit the screen
};
WindowSize window_size(int width, int height, double scale, int screen_width, int screen_height);

// Seconds a seek key moves.
constexpr double kSeekSeconds = 10;
// Volume steps between silence and full volume.
constexpr int kVolumeSteps = 16;

struct WindowSummary {
    int64_t total_frames = 0;  // of the movie
    int64_t frames_shown = 0;  // frames drawn, the ones a seek decodes forward to included
    int64_t last_frame = -1;   // index of the frame on the screen at the end
    int64_t late_frames = 0;   // frames drawn after their frame time was over
    int64_t underruns = 0;     // device callbacks that found no ready half
    double sound_seconds = 0;  // sound played, all plays and seeks together
    int64_t seeks = 0;
    int plays = 0;             // plays that reached the end of the movie
    bool quit = false;         // closed by a key or the window
    bool paused = false, muted = false, fullscreen = false;
    int volume = kVolumeSteps;  // 0 .. kVolumeSteps
    bool sound = false;        // the sound went to an audio device
    int window_width = 0, window_height = 0;  // as opened
    // Why the library handed out no frame when one was due, for the late
    // frames it made late (Streamer_GetLateReasons); the rest the player's own.
    ReasonCounts late_reasons;
};

class WindowPlayer {
public:
    // Opens SDL, the window and (unless --no-sound) the audio device, then the
    // movie. Without an audio device the video plays alone after a warning.
    // need_display false accepts SDL's offscreen and dummy drivers (tests).
    WindowPlayer(SessionSettings settings, const PlayOptions& options, bool need_display = true);
    ~WindowPlayer();
    WindowPlayer(const WindowPlayer&) = delete;
    WindowPlayer& operator=(const WindowPlayer&) = delete;

    // Plays until the end (of the last loop) or a quit; SDL events queued
    // before the call are handled first. Returns the exit status.
    int run();
    const WindowSummary& summary() const;
    // Called at the start of every pass of the player's loop (tests queue
    // events from here once the summary shows the state they wait for).
    void on_pass(std::function<void(const WindowSummary&)> hook);
    // Called after each seek once the frame is shown, with the output byte of
    // the movie's sound the device resumes at (tests check both from here).
    void on_seek(std::function<void(const PlaySession&, int64_t sound_position)> hook);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

int play_window(const SessionSettings& settings, const PlayOptions& options);

}  // namespace kbcli

#endif
