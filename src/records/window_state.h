#pragma once

// The saved geometry of the main window in ".window-state.json" of the per-user folder:
// {"main":{"width":..,"height":..,"x":..,"y":..,"maximized":..}}, keyed by window label. A Wayland
// session tells no window where it is: then x and y are left out.

#include "base/result.h"

#include <filesystem>
#include <optional>

namespace tideloom {

struct WindowGeometry {
    int width;
    int height;
    int x;
    int y;
    bool maximized;
    bool positioned = true; // x and y say where the window was; false where nobody knew
};

// The saved geometry of the main window; nothing when the file is missing, unreadable or corrupt, or holds
// values no X11 window can have. Without both x and y it is not positioned (x and y 0); with one of them
// it is unusable.
std::optional<WindowGeometry> load_window_state(std::filesystem::path const& file);

// Saves the main window's geometry by temporary file and rename.
// Creates the folder when missing.
Status save_window_state(std::filesystem::path const& file, WindowGeometry const& geometry);

}
