// The video's own Wayland surface. With a GtkGLArea in it, GTK 3 paints the whole window through
// OpenGL at every picture, and where EGL has no buffer age (Mesa's software EGL on Wayland) that means
// repainting, uploading and swapping the whole window for a 480x270 picture. A subsurface of the
// window's surface with an EGL surface of its own gets the picture alone: mpv draws into its default
// framebuffer and each swap commits only this surface (desynchronized from the window), so GTK and the
// web view are not repainted per picture, and the compositor, told the surface is opaque, composes only
// what it covers.
//
// The subsurface takes no input: the pointer falls through to the window's surface below, where GTK
// hands it to the widget holding the video's place, which passes it on to mpv as the GL area did.
// Positions and the stacking order of subsurfaces belong to the window's state and show at its next
// commit, which GTK makes when it paints.

#include "shell/gtk/gtk_video_subsurface.h"

#include "shell/gtk/gtk_wayland_global.h"

#include "shell/surface_place.h"

#include <epoxy/egl.h>
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace tideloom {

namespace {

void* subsurface_gl_proc_address(void*, char const* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// The compositor's wl_subcompositor, bound once per display (it has no events) and kept for the
// process.
wl_subcompositor* subcompositor_of(wl_display* display)
{
    static WaylandGlobal found;
    static wl_display* asked = nullptr;
    if (asked == display)
        return static_cast<wl_subcompositor*>(found.object);
    asked = display;
    found = bind_wayland_global(display, wl_subcompositor_interface, 1);
    return static_cast<wl_subcompositor*>(found.object);
}

std::string egl_failure(char const* what) { return std::string(what) + " failed (EGL error 0x" + [] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(eglGetError()));
    return std::string(hex);
}() + ")"; }

}

struct VideoSubsurface::Parts {
    wl_compositor* compositor { nullptr };
    wl_surface* parent { nullptr };
    wl_surface* surface { nullptr };
    wl_subsurface* subsurface { nullptr };
    wl_egl_window* egl_window { nullptr };
    wl_display* wayland { nullptr };
    EGLDisplay display { EGL_NO_DISPLAY };
    EGLContext context { EGL_NO_CONTEXT };
    EGLSurface egl_surface { EGL_NO_SURFACE };

    ~Parts()
    {
        if (display != EGL_NO_DISPLAY) {
            if (eglGetCurrentContext() == context)
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (egl_surface != EGL_NO_SURFACE)
                eglDestroySurface(display, egl_surface);
            if (context != EGL_NO_CONTEXT)
                eglDestroyContext(display, context);
            // The display stays initialized: GTK's own GL may share it.
        }
        if (egl_window)
            wl_egl_window_destroy(egl_window);
        if (subsurface)
            wl_subsurface_destroy(subsurface);
        if (surface)
            wl_surface_destroy(surface);
    }
};

Result<std::unique_ptr<VideoSubsurface>> VideoSubsurface::create(GtkWidget* toplevel)
{
    auto* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    if (!window)
        return fail("the window is not realized");
    auto* gdk_display = gdk_window_get_display(window);
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_display))
        return fail("no Wayland display");
    auto parts = std::make_unique<Parts>();
    parts->wayland = gdk_wayland_display_get_wl_display(gdk_display);
    parts->compositor = gdk_wayland_display_get_wl_compositor(gdk_display);
    parts->parent = gdk_wayland_window_get_wl_surface(window);
    auto* subcompositor = subcompositor_of(parts->wayland);
    if (!parts->compositor || !parts->parent)
        return fail("the window has no Wayland surface");
    if (!subcompositor)
        return fail("the compositor offers no subsurfaces");

    // EGL 1.0's calls: libepoxy resolves the later ones only where a display is current already.
    parts->display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(parts->wayland));
    if (parts->display == EGL_NO_DISPLAY || !eglInitialize(parts->display, nullptr, nullptr))
        return fail(egl_failure("EGL on the Wayland display"));
    // The API bound is the thread's, also for GTK's and the web engine's contexts: given back after.
    struct BoundApi {
        EGLenum api { eglQueryAPI() };
        ~BoundApi() { eglBindAPI(api); }
    } bound;
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail(egl_failure("OpenGL through EGL"));
    std::array<EGLint, 13> const wanted { EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
        EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 0, EGL_NONE };
    std::array<EGLConfig, 64> configs {};
    EGLint count = 0;
    if (!eglChooseConfig(parts->display, wanted.data(), configs.data(), configs.size(), &count) || count < 1)
        return fail(egl_failure("an EGL configuration for the video"));
    // EGL lists the deepest first: 10 bits a colour and alpha. The compositor copies XRGB8888 buffers
    // as they are, where it converts the others or blends them over what lies below.
    EGLConfig config = configs[0];
    auto attribute = [&](EGLConfig candidate, EGLint name) {
        EGLint value = -1;
        return eglGetConfigAttrib(parts->display, candidate, name, &value) ? value : -1;
    };
    for (EGLint i = 0; i < count; ++i) {
        if (attribute(configs[i], EGL_RED_SIZE) == 8 && attribute(configs[i], EGL_GREEN_SIZE) == 8
            && attribute(configs[i], EGL_BLUE_SIZE) == 8 && attribute(configs[i], EGL_ALPHA_SIZE) == 0) {
            config = configs[i];
            break;
        }
    }
    parts->context = eglCreateContext(parts->display, config, EGL_NO_CONTEXT, nullptr);
    if (parts->context == EGL_NO_CONTEXT)
        return fail(egl_failure("an EGL context for the video"));

    parts->surface = wl_compositor_create_surface(parts->compositor);
    parts->subsurface = wl_subcompositor_get_subsurface(subcompositor, parts->surface, parts->parent);
    wl_subsurface_set_desync(parts->subsurface);
    wl_region* nothing = wl_compositor_create_region(parts->compositor);
    wl_surface_set_input_region(parts->surface, nothing);
    wl_region_destroy(nothing);
    parts->egl_window = wl_egl_window_create(parts->surface, 1, 1);
    if (!parts->egl_window)
        return fail("the video's EGL window could not be made");
    parts->egl_surface = eglCreateWindowSurface(parts->display, config, reinterpret_cast<EGLNativeWindowType>(parts->egl_window), nullptr);
    if (parts->egl_surface == EGL_NO_SURFACE)
        return fail(egl_failure("the video's EGL surface"));

    std::unique_ptr<VideoSubsurface> made(new VideoSubsurface(std::move(parts)));
    // A swap must not wait for the compositor's next frame: that would hold the UI thread, and mpv
    // times its pictures itself.
    if (!made->with_context([&] { eglSwapInterval(made->m_parts->display, 0); }))
        return fail(egl_failure("making the video's EGL context current"));
    return made;
}

VideoSubsurface::VideoSubsurface(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) { }

VideoSubsurface::~VideoSubsurface() = default;

// EGL keeps a current context for each client API of a thread, and answers for the one bound: the
// OpenGL one is ours to change and give back, and the API bound goes back as it was.
std::optional<VideoSubsurface::Previous> VideoSubsurface::make_current()
{
    EGLenum api = eglQueryAPI();
    eglBindAPI(EGL_OPENGL_API);
    Previous previous { eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ), eglGetCurrentContext(), api };
    auto& p = *m_parts;
    if (!eglMakeCurrent(p.display, p.egl_surface, p.egl_surface, p.context)) {
        eglBindAPI(api);
        return std::nullopt;
    }
    return previous;
}

void VideoSubsurface::restore(Previous const& previous)
{
    if (previous.context == m_parts->context) {
        // Ours was current already: nothing to give back.
    } else if (previous.context != EGL_NO_CONTEXT) {
        eglMakeCurrent(previous.display, previous.draw, previous.read, previous.context);
    } else {
        eglMakeCurrent(m_parts->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglBindAPI(previous.api);
}

GlContextInfo VideoSubsurface::gl_info() const { return { subsurface_gl_proc_address, m_parts->wayland }; }

bool VideoSubsurface::place(int x, int y, int width, int height, int scale)
{
    width = std::max(1, width);
    height = std::max(1, height);
    scale = std::max(1, scale);
    if (x != m_x || y != m_y) {
        m_x = x;
        m_y = y;
        wl_subsurface_set_position(m_parts->subsurface, x, y);
    }
    if (width == m_width && height == m_height && scale == m_scale)
        return false;
    m_width = width;
    m_height = height;
    m_scale = scale;
    wl_egl_window_resize(m_parts->egl_window, width * scale, height * scale, 0, 0);
    // Opaque: the compositor need not compose what lies below it.
    wl_region* all = wl_compositor_create_region(m_parts->compositor);
    wl_region_add(all, 0, 0, width, height);
    wl_surface_set_opaque_region(m_parts->surface, all);
    wl_region_destroy(all);
    return true;
}

bool VideoSubsurface::buffer_has_size() const
{
    EGLint width = 0;
    EGLint height = 0;
    eglQuerySurface(m_parts->display, m_parts->egl_surface, EGL_WIDTH, &width);
    eglQuerySurface(m_parts->display, m_parts->egl_surface, EGL_HEIGHT, &height);
    return width == buffer_width() && height == buffer_height();
}

void VideoSubsurface::present()
{
    // The picture drawn just after a resize may still have the old size, since EGL had its buffer
    // already; a compositor refuses a buffer that is no whole multiple of its scale (such as the first,
    // 1x1, at scale 2), so each buffer gets the scale it was drawn for.
    EGLint width = 0;
    EGLint height = 0;
    eglQuerySurface(m_parts->display, m_parts->egl_surface, EGL_WIDTH, &width);
    eglQuerySurface(m_parts->display, m_parts->egl_surface, EGL_HEIGHT, &height);
    int scale = wayland_buffer_scale(width, height, m_scale);
    if (scale != m_buffer_scale) {
        m_buffer_scale = scale;
        wl_surface_set_buffer_scale(m_parts->surface, scale);
    }
    eglSwapBuffers(m_parts->display, m_parts->egl_surface);
    m_shown = true;
}

void VideoSubsurface::hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    wl_surface_attach(m_parts->surface, nullptr, 0, 0);
    wl_surface_commit(m_parts->surface);
}

void VideoSubsurface::place_above(VideoSubsurface& other) { wl_subsurface_place_above(m_parts->subsurface, other.m_parts->surface); }

void VideoSubsurface::set_synchronized(bool synchronized)
{
    if (synchronized)
        wl_subsurface_set_sync(m_parts->subsurface);
    else
        wl_subsurface_set_desync(m_parts->subsurface);
}

void VideoSubsurface::commit_window() { wl_surface_commit(m_parts->parent); }

}
