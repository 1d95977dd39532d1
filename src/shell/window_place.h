#pragma once

// Where the main window opens on the monitors there are now. Kept apart from the toolkit so it can be
// tested.

#include "records/window_state.h"
#include "shell/shell.h"

#include <algorithm>
#include <optional>
#include <span>

namespace tideloom {

struct MonitorArea {
    SurfaceRect workarea; // the monitor less panels and docks
    bool primary;
};

struct WindowPoint {
    int x;
    int y;
    bool operator==(WindowPoint const&) const = default;
};

// A saved place is used only when at least this much of the window, each way, would land on one monitor.
inline constexpr int visible_enough = 64;

inline bool lands_on_a_monitor(WindowGeometry const& saved, std::span<MonitorArea const> monitors)
{
    return std::any_of(monitors.begin(), monitors.end(), [&](MonitorArea const& monitor) {
        auto const& area = monitor.workarea;
        int overlap_width = std::min(saved.x + saved.width, area.x + area.width) - std::max(saved.x, area.x);
        int overlap_height = std::min(saved.y + saved.height, area.y + area.height) - std::max(saved.y, area.y);
        return overlap_width >= visible_enough && overlap_height >= visible_enough;
    });
}

// The saved place when there is one and it is still reachable; otherwise the middle of the primary monitor (the first one
// when none is marked primary), kept inside it when the window is larger. Nothing without monitors.
inline std::optional<WindowPoint> opening_place(std::optional<WindowGeometry> const& saved, int width, int height,
    std::span<MonitorArea const> monitors)
{
    if (saved && saved->positioned && lands_on_a_monitor(*saved, monitors))
        return WindowPoint { saved->x, saved->y };
    if (monitors.empty())
        return std::nullopt;
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](MonitorArea const& m) { return m.primary; });
    auto const& area = (primary != monitors.end() ? *primary : monitors.front()).workarea;
    if (saved) {
        width = saved->width;
        height = saved->height;
    }
    return WindowPoint { area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2) };
}

// What is kept of the window when it closes: its size and place while neither maximised nor
// fullscreen, and whether it was maximised. A Wayland session tells no client where its window is
// (through XWayland neither: the compositor places it), so there only the size and the state.
inline WindowGeometry geometry_to_keep(WindowGeometry normal, bool maximized, bool wayland_session)
{
    normal.maximized = maximized;
    normal.positioned = !wayland_session;
    if (wayland_session)
        normal.x = normal.y = 0;
    return normal;
}

}
