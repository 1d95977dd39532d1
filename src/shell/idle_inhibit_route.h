#pragma once

// How the screensaver and idle blanking are held off while a film fills the window, besides GTK's own
// call (which reaches GNOME's session manager): the decisions, kept apart from the toolkit so that they
// can be tested.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tideloom {

struct IdleSession {
    bool gdk_on_wayland;   // the window is a Wayland surface
    bool wayland_session;  // the desktop is a Wayland session (also when the window goes through XWayland)
    bool protocol_offered; // the compositor offers the idle-inhibit protocol
};

enum class IdleRoute {
    toolkit_only, // an X11 desktop: GTK's call reaches the screensaver, and mpv's own does too
    protocol,     // the idle-inhibit protocol on the window's own surface
    portal,       // org.freedesktop.portal.Inhibit, which the desktop's portal passes on
};

constexpr IdleRoute idle_route(IdleSession session)
{
    if (session.gdk_on_wayland)
        return session.protocol_offered ? IdleRoute::protocol : IdleRoute::portal;
    // Through XWayland neither GTK's call nor mpv's reaches the compositor, and an X11 window has no
    // surface to put the protocol on.
    return session.wayland_session ? IdleRoute::portal : IdleRoute::toolkit_only;
}

// The portal's name for the window asking: "wayland:" with the handle the compositor exported for it,
// "x11:" with the window's id in hexadecimal, or empty when there is neither.
inline std::string portal_parent_window(bool gdk_on_wayland, std::string_view exported_handle, unsigned long xid)
{
    if (gdk_on_wayland)
        return exported_handle.empty() ? std::string() : "wayland:" + std::string(exported_handle);
    if (xid == 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "x11:%lx", xid);
    return text;
}

// The portal's inhibition through its asynchronous calls: Inhibit answers with a request object, and
// closing that object releases it. The shell performs the step each change returns.
class PortalInhibition {
public:
    enum class Step { nothing, ask, close };
    struct Next {
        Step step { Step::nothing };
        std::string request; // for Step::close: the request object to close
    };

    // The picture fills the window: ask, unless held or asked already.
    Next hold()
    {
        m_wanted = true;
        if (m_asking || !m_request.empty())
            return {};
        m_asking = true;
        return { Step::ask, {} };
    }

    // It no longer does: close what is held. An answer still to come is closed when it comes.
    Next release()
    {
        m_wanted = false;
        if (m_request.empty())
            return {};
        return { Step::close, std::exchange(m_request, {}) };
    }

    // Inhibit answered with its request object, or failed (nothing: nothing is held, and the next
    // change of the picture asks again).
    Next answered(std::optional<std::string> request)
    {
        m_asking = false;
        if (!request || request->empty())
            return {};
        if (!m_wanted)
            return { Step::close, std::move(*request) };
        m_request = std::move(*request);
        return {};
    }

    bool held() const { return !m_request.empty(); }

private:
    bool m_wanted { false };
    bool m_asking { false };
    std::string m_request; // the request object of the inhibition held; empty while none is
};

}
