/*
 * Carries the page's frame rectangle to the player: JSON is read into a MiniRect, scaled to device
 * pixels, and passed to the current session, with an empty result meaning hidden. The conversion
 * touches no shared state, so the session lookup and hand-over stay in the last step.
 */
#include "player/mini_rect.h"

#include "player/player_session.h"
#include "player/player_shared.h"
#include "records/timing_log.h"

#include <algorithm>
#include <cmath>

namespace tideloom {

namespace {

constexpr double pixel_limit = 20000;

// Nearest whole pixel (halves away from zero), kept within the limit.
int window_pixels(double page_pixels, double scale)
{
    // The clamp works on the double, before the cast, because casting a value outside int's range
    // is undefined.
    return static_cast<int>(std::clamp(std::round(page_pixels * scale), -pixel_limit, pixel_limit));
}

}

Result<MiniRect> read_mini_rect(JsonValue value)
{
    return read_record<MiniRect>(value, [](RecordReader& reader, MiniRect& rect) {
        reader.number("x", rect.x);
        reader.number("y", rect.y);
        reader.number("width", rect.width);
        reader.number("height", rect.height);
        reader.boolean("visible", rect.visible);
        reader.number("scale", rect.scale);
    });
}

std::optional<SurfaceRect> small_picture_place(MiniRect const& rect)
{
    // This must come before the arithmetic: clamp lets a NaN through, and the cast to int would
    // then be undefined.
    for (double value : { rect.x, rect.y, rect.width, rect.height, rect.scale }) {
        if (!std::isfinite(value))
            return std::nullopt;
    }
    if (!rect.visible)
        return std::nullopt;
    double scale = std::clamp(rect.scale, 0.5, 5.0);
    int width = window_pixels(rect.width, scale);
    int height = window_pixels(rect.height, scale);
    // The minimum applies to the scaled size, so a frame 30 page pixels wide passes at scale 2
    // (60) but is hidden at scale 1. Negative sizes end here too.
    if (width < 40 || height < 24)
        return std::nullopt;
    return SurfaceRect { window_pixels(rect.x, scale), window_pixels(rect.y, scale), width, height };
}

void place_small_picture(PlayerShared& shared, MiniRect const& rect)
{
    auto current = shared.sessions.current();
    if (!current) {
        timing_line("mini_rect ignored: not small");
        return;
    }
    current->session->place_small_picture(small_picture_place(rect));
}

}
