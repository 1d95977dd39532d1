#pragma once

// What a native player draws into, as the shell hands it out and the player takes it: either a window
// of the window system that mpv draws into itself (`wid`), or a surface of the shell's own that draws
// mpv's pictures through libmpv's render API. For the second the shell needs the render API's entry
// points, which the player's libmpv binding resolves (libmpv is loaded at run time, never linked): this
// record carries them down to the shell.

#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tideloom {

// Native handle of a window of the window system (an X11 window id).
using NativeWindowHandle = unsigned long;

// Each window has two video surfaces, so that the next stream can open in the one under the picture on
// screen and take its place at its first picture, without a black frame between the two.
enum class VideoSurfaceId : uint8_t { First, Second };

constexpr VideoSurfaceId other_video_surface(VideoSurfaceId id)
{
    return id == VideoSurfaceId::First ? VideoSurfaceId::Second : VideoSurfaceId::First;
}

constexpr char const* video_surface_name(VideoSurfaceId id) { return id == VideoSurfaceId::First ? "first" : "second"; }

struct VideoTarget {
    enum class Kind {
        Window,       // mpv draws into `window` itself (X11: the child window's id as `wid`)
        RenderTarget, // the shell draws mpv's pictures through the render API (vo=libmpv)
    };
    Kind kind { Kind::Window };
    NativeWindowHandle window { 0 }; // Window only
    bool operator==(VideoTarget const&) const = default;
};

// libmpv's render API, resolved from the loaded library. Complete only when every entry is there.
struct MpvRenderApi {
    decltype(&::mpv_render_context_create) create {};
    decltype(&::mpv_render_context_set_update_callback) set_update_callback {};
    decltype(&::mpv_render_context_update) update {};
    decltype(&::mpv_render_context_render) render {};
    decltype(&::mpv_render_context_free) free {};
    bool complete() const { return create && set_update_callback && update && render && free; }
};

// One player that draws into a render target.
//
// Only mpv_render_* functions may be called with `mpv`, and only by the shell's UI thread: every other
// call on that handle belongs to the player's owner thread. The handle stays valid until the shell has
// been told to let it go (and has freed its render context); the player destroys it only after that.
struct VideoRenderer {
    uint64_t player { 0 }; // which player instance this is, to let go of the right one
    MpvRenderApi api;
    mpv_handle* mpv { nullptr };
    // The pointer over the picture, as mpv input commands ("mouse X Y", "keydown MBTN_LEFT", ...), since
    // mpv has no window of its own to read it from. Queues the command for the player's owner thread and
    // returns at once; called on the UI thread.
    std::function<void(std::vector<std::string> command)> pointer_input;
};

}
