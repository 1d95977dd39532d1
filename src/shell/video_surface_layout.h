#pragma once

// Where a window's two video surfaces are, which of them shows and which lies on top, kept apart from
// the toolkit so that its decisions can be tested: each shell moves its native surfaces to match after
// every change. Places are in the same pixels as the client area the shell measures, already cut to it.
//
// Two surfaces exist so that the next stream can open in one while the other still shows the last
// picture, and take its place at its first picture (swap): the incoming one goes where the outgoing
// one was, on top of it, in the same step that hides the outgoing one, so no frame shows both or neither.

#include "records/video_target.h"
#include "shell/shell.h"

#include <array>
#include <cstddef>
#include <optional>

namespace tideloom {

class VideoSurfaceLayout {
public:
    struct Surface {
        bool visible { false };
        // The small picture's place; nothing while the surface covers the client area.
        std::optional<SurfaceRect> place;
        bool operator==(Surface const&) const = default;
    };

    Surface const& operator[](VideoSurfaceId id) const { return m_surfaces[index(id)]; }
    // The one drawn above the other where both show.
    VideoSurfaceId top() const { return m_top; }

    // Covers the client area, shown or hidden; a surface shown goes on top.
    void show(VideoSurfaceId id, bool visible)
    {
        auto& surface = at(id);
        surface.place.reset();
        surface.visible = visible;
        if (visible)
            m_top = id;
    }

    // The place it had stays, for the next show or fit to decide on.
    void hide(VideoSurfaceId id) { at(id).visible = false; }

    // Shows the surface at `place`, on top.
    void place(VideoSurfaceId id, SurfaceRect place)
    {
        auto& surface = at(id);
        surface.place = place;
        surface.visible = true;
        m_top = id;
    }

    // After a resize a surface placed small stays where the page put it; one covering the client area
    // follows it. True when the surface must be made to cover the client area again.
    bool follows_client_area(VideoSurfaceId id) const { return !at(id).place; }

    // `incoming` takes `outgoing`'s place (the whole client area, or the small picture's rectangle)
    // and its visibility, on top, and `outgoing` is hidden. A small picture the page has put out of
    // sight stays out of sight with the new stream in it. Nothing happens when both are the same.
    void swap(VideoSurfaceId incoming, VideoSurfaceId outgoing)
    {
        if (incoming == outgoing)
            return;
        auto& in = at(incoming);
        auto& out = at(outgoing);
        in.place = out.place;
        in.visible = out.visible;
        out.visible = false;
        m_top = incoming;
    }

    // Whether a shown surface covers the whole client area (a film or channel full size), which holds
    // the screensaver off.
    bool covers_window() const
    {
        for (auto const& surface : m_surfaces) {
            if (surface.visible && !surface.place)
                return true;
        }
        return false;
    }

private:
    static std::size_t index(VideoSurfaceId id) { return id == VideoSurfaceId::First ? 0 : 1; }
    Surface& at(VideoSurfaceId id) { return m_surfaces[index(id)]; }
    Surface const& at(VideoSurfaceId id) const { return m_surfaces[index(id)]; }

    std::array<Surface, 2> m_surfaces {};
    VideoSurfaceId m_top { VideoSurfaceId::First };
};

}
