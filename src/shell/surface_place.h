#pragma once

// Where a rectangle of the client area in device pixels lies in a toolkit's logical pixels, given the
// window's scale factor and the web view's zoom level. Kept apart from the toolkit so it can be tested.

#include "shell/shell.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tideloom {

// X11 window coordinates are 16-bit signed; a place beyond this many device pixels is cut to it.
inline constexpr double device_coordinate_limit = 30000;

// The page measures its frame in CSS pixels and multiplies by its devicePixelRatio. In WebKitGTK
// devicePixelRatio is the window's scale factor (GDK_SCALE: 1 or 2 gives 1 or 2) and leaves out the
// web view's zoom level, while one CSS pixel spans `zoom` logical pixels (zoom 2 halves innerWidth).
// So logical = device pixels / scale factor x zoom, and X draws it at scale factor times that. Edges
// are rounded rather than the size, so both edges stay within half a logical pixel of the frame's;
// the size is at least one pixel.
inline SurfaceRect logical_surface_place(SurfaceRect device, int scale_factor, double zoom)
{
    double scale = std::max(1, scale_factor);
    if (!std::isfinite(zoom) || zoom <= 0)
        zoom = 1;
    double limit = device_coordinate_limit / scale;
    auto edge = [&](double pixels) {
        return static_cast<int>(std::clamp(std::round(pixels * zoom / scale), -limit, limit));
    };
    int left = edge(device.x);
    int top = edge(device.y);
    int right = edge(static_cast<double>(device.x) + device.width);
    int bottom = edge(static_cast<double>(device.y) + device.height);
    return { left, top, std::max(1, right - left), std::max(1, bottom - top) };
}

// The part of `place` inside an area of `width` by `height` (same pixels, from its top-left corner), or
// nothing when none of it is. The surface is cut to what the window shows: what lies outside cannot be
// seen, and mpv, which renders at the surface's size, must not spend a 20000-pixel picture on it.
inline std::optional<SurfaceRect> clip_surface_place(SurfaceRect place, int width, int height)
{
    long long left = std::max<long long>(place.x, 0);
    long long top = std::max<long long>(place.y, 0);
    long long right = std::min<long long>(static_cast<long long>(place.x) + place.width, width);
    long long bottom = std::min<long long>(static_cast<long long>(place.y) + place.height, height);
    if (right <= left || bottom <= top)
        return std::nullopt;
    return SurfaceRect { static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top) };
}

// The scale to tell a Wayland compositor for a buffer of `width` by `height` drawn for a surface of
// `scale`: the compositor refuses a buffer that is no whole multiple of its scale, and the buffer drawn
// just after a resize may be one of the old size (or EGL's first, 1x1), which then shows at scale 1.
inline int wayland_buffer_scale(int width, int height, int scale)
{
    if (scale <= 1 || width <= 0 || height <= 0)
        return 1;
    return width % scale == 0 && height % scale == 0 ? scale : 1;
}

}
