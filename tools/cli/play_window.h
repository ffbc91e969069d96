// kinobex play --window: the movie in an SDL2 window with its sound on the
// audio device, frames paced by the sound clock.
#ifndef KINOBEX_TOOLS_CLI_PLAY_WINDOW_H
#define KINOBEX_TOOLS_CLI_PLAY_WINDOW_H

#include "commands.h"
#include "play_session.h"

namespace kbcli {

struct MovieInfo;

// The sound half and step size that keep pace (sound_pace.h), for a session
// that decodes the sound as the header says it is stored.
void window_sound_settings(SessionSettings& settings, const MovieInfo& info);

int play_window(PlaySession& session, const PlayOptions& options);

}  // namespace kbcli

#endif
