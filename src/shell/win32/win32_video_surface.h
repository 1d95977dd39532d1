#pragma once

// The video surface on Windows: a black child window in the main window's client area, above the web
// view's window, into which mpv draws (its "wid" option takes the handle). It follows the rules of
// Shell's video surface: shown it covers the client area, or sits at the small picture's place until
// the next show or fit, and it never takes the keyboard focus. Everything but the keeper thread runs
// on the thread that owns the main window (the UI thread).
//
// The keeper thread keeps the child enabled: a modal dialog disables its owner, and a child left
// disabled would take no clicks once the dialog is gone. The thread only looks and posts; the UI
// thread enables the window.

#include "base/result.h"
#include "shell/shell.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tideloom {

class Win32VideoSurface {
public:
    // Creates the hidden child of `parent` and starts its keeper, which looks every `keeper_interval`.
    static Result<std::unique_ptr<Win32VideoSurface>> create(HWND parent,
        std::chrono::milliseconds keeper_interval = std::chrono::milliseconds(250));
    // Stops the keeper (waiting at most a second for it) and destroys the child.
    ~Win32VideoSurface();
    Win32VideoSurface(Win32VideoSurface const&) = delete;
    Win32VideoSurface& operator=(Win32VideoSurface const&) = delete;

    HWND window() const { return m_window; }
    NativeWindowHandle handle() const { return static_cast<NativeWindowHandle>(reinterpret_cast<std::uintptr_t>(m_window)); }

    // Covers the client area, shown or hidden; forgets a small picture's place.
    void show(bool visible);
    void hide();
    // After a resize: a full-size surface covers the client area again; a small picture stays put,
    // cut to what the client area shows.
    void fit();
    // Shows the surface at `rect` of the client area (device pixels), cut to the client area; hidden
    // when none of it lies inside.
    void place(SurfaceRect rect);
    // Takes `outgoing`'s place (the client area, or the small picture's) and its visibility, on top,
    // and hides it, in one deferred move of both windows, so no frame shows both or neither.
    void take_place_of(Win32VideoSurface& outgoing);

    // Where it is in the parent's client area, and whether it is shown.
    SurfaceRect rect() const;
    bool visible() const;

private:
    struct Keeper;
    Win32VideoSurface(HWND parent, HWND window, std::shared_ptr<Keeper> keeper);
    void cover_client_area();

    HWND m_parent;
    HWND m_window;
    std::shared_ptr<Keeper> m_keeper;
    std::optional<SurfaceRect> m_place;
};

}
