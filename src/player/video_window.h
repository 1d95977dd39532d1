#pragma once

// The video window: the shell's native surface over the main window's web view, into which mpv draws.
// It is created by the first show and kept for the life of the process; these functions keep its
// handle in the player slot and do the window work on the UI thread.

#include "base/result.h"
#include "player/player_shared.h"


namespace tideloom {

// Creates or reuses the window, makes it cover the main window's client area and shows it (or keeps
// it hidden). Waits for the UI thread up to PlayerShared::ui_answer_limit, never with `slot` held: "no window", "timed out waiting on
// channel", "channel is empty and sending half is closed", or the shell's failure text.
Result<VideoWindowHandle> show_video_window(PlayerShared& shared, bool visible);

// Hides the window when it exists; queued, nothing waits.
void hide_video_window(PlayerShared& shared);

// The main window's resize handler (UI thread): a full-size window, shown or hidden, follows the client
// area; a small picture stays where the page put it.
void fit_video_window(PlayerShared& shared);

}
