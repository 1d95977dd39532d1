#pragma once

// How many threads Mesa's software rasteriser (llvmpipe) starts in this process, when the program
// draws the video itself on a Wayland display.
//
// There GTK 3 composites the whole window with OpenGL, and Mesa's software EGL on Wayland offers no
// buffer age, so every video frame repaints, uploads and swaps the whole window, in several GL
// flushes besides mpv's own. llvmpipe wakes every one of its threads (one per processor by default)
// for each flush; for a small picture that waking costs more than the drawing it shares out. A few
// threads draw a full window as fast. Only llvmpipe reads the variable: a GPU driver ignores it, and
// a value the user set is kept.

#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

inline constexpr char const* software_gl_threads_variable = "LP_NUM_THREADS";
inline constexpr char const* software_gl_threads = "4";

struct GlThreadsEnvironment {
    std::optional<std::string> wayland_display; // WAYLAND_DISPLAY
    std::optional<std::string> gdk_backend;     // GDK_BACKEND, after the program's own choice
    bool threads_set;                           // LP_NUM_THREADS is already set
};

// Whether the count in the environment is the program's own, not the user's: the programs it starts
// for the user (the browser for a link) get their own default then.
inline bool& software_gl_threads_set_by_program()
{
    static bool set = false;
    return set;
}

// True when the program should set its own llvmpipe thread count: GTK is going to run on a Wayland
// display (so the video surface is the GL area) and the user has not chosen a count.
inline bool limit_software_gl_threads(GlThreadsEnvironment const& env)
{
    if (env.threads_set || !env.wayland_display || env.wayland_display->empty())
        return false;
    if (!env.gdk_backend || env.gdk_backend->empty())
        return true;
    // GDK tries the backends in the listed order; the first decides where a Wayland display is there.
    std::string_view backends = *env.gdk_backend;
    auto first = backends.substr(0, backends.find(','));
    return first == "wayland" || first == "*";
}

}
