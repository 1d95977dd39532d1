#pragma once

// Where the page wants the small picture: its video frame's rectangle in page pixels, turned into
// device pixels of the main window's client area, or "hidden".

#include "base/json_reader.h"
#include "base/result.h"
#include "shell/shell.h"

#include <optional>

namespace tideloom {

struct PlayerShared;

struct MiniRect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    bool visible { false };
    double scale { 1 }; // device pixels per page pixel: the page's devicePixelRatio
};

// Object form, or an array of at most six numbers in field order; a duplicate field is an error.
Result<MiniRect> read_mini_rect(JsonValue value);

// The rectangle to show the picture at, or nothing to hide it: hidden when the frame is not visible, a
// value is not finite, or the picture would be smaller than 40 by 24. The scale is kept within 0.5 to 5,
// and every value within 20000 pixels either way.
std::optional<SurfaceRect> small_picture_place(MiniRect const& rect);

// Puts the small picture where the page's frame is. A rectangle for a player that is not small is
// ignored (and noted in the timing log). The session decides, in the order of its work, and queues the
// placing for the UI thread after every show and hide it asked for before.
void place_small_picture(PlayerShared& shared, MiniRect const& rect);

}
