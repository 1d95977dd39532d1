#pragma once

// The video window: the shell's surfaces over the main window's web view (two, so that a zap's next
// channel opens under the picture on screen), which mpv draws into or which draw mpv's pictures (a
// render target). Each is created by its first show and kept for the life of the process; these functions keep what it is in the session registry and do the window work on the UI thread.

#include "base/result.h"
#include "player/player_shared.h"

#include <functional>
#include <string>
#include <vector>

namespace tideloom {

class MpvHandle;

// Creates or reuses the window, makes it cover the main window's client area and shows it (or keeps
// it hidden). Waits for the UI thread up to PlayerShared::ui_answer_limit, holding no lock: "no window",
// "the window did not answer within N ms", "the window is gone" (the shell dropped the work unrun), or
// the shell's failure text.
Result<VideoTarget> show_video_window(PlayerShared& shared, bool visible, VideoSurfaceId surface = VideoSurfaceId::First);

// The surface a spare player is made on: the known one as it is, shown or hidden, or a new one kept
// hidden. Waits as show_video_window does.
Result<VideoTarget> video_window_for_spare(PlayerShared& shared, VideoSurfaceId surface);

// A render target draws the instance's pictures from now on: its render context is made on the UI
// thread, after mpv_initialize and before the first loadfile (mpv opens its video output only once it
// exists). `pointer_input` queues the pointer's commands for the instance's session. Waits as
// show_video_window does; the shell's failure text when no render context can be made.
Status attach_video_renderer(PlayerShared& shared, VideoSurfaceId surface, uint64_t instance_id, MpvHandle const& mpv,
    std::function<void(std::vector<std::string>)> pointer_input);

// The instance's render context is freed on the UI thread; waits as show_video_window does. Only after
// it has succeeded may the instance's mpv be destroyed.
Status detach_video_renderer(PlayerShared& shared, VideoSurfaceId surface, uint64_t instance_id);

// Hides the window when it exists; queued, nothing waits.
void hide_video_window(PlayerShared& shared, VideoSurfaceId surface = VideoSurfaceId::First);

// The main window's resize handler (UI thread): a full-size window, shown or hidden, follows the client
// area; a small picture stays where the page put it.
void fit_video_window(PlayerShared& shared);

}
