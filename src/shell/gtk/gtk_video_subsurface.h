#pragma once

// A Wayland surface of the video's own: a wl_subsurface of the window's surface, above it, drawn with
// an EGL surface and context of its own (see gtk_video_subsurface.cpp). UI thread only.

#include "base/result.h"
#include "shell/mpv_render_surface.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace tideloom {

class VideoSubsurface {
public:
    // A subsurface of the realized `toplevel`'s surface, hidden, taking no input (the pointer goes to
    // the window below it, where GTK hands it to the widget holding the video's place). Fails, saying
    // why, where the display is no Wayland one or the compositor or EGL cannot give what it needs.
    static Result<std::unique_ptr<VideoSubsurface>> create(GtkWidget* toplevel);
    ~VideoSubsurface();
    VideoSubsurface(VideoSubsurface const&) = delete;
    VideoSubsurface& operator=(VideoSubsurface const&) = delete;

    // Runs `work` with this surface's GL context current, and makes whatever was current before current
    // again afterwards (GTK and the web engine each remember which of theirs is). False when it cannot.
    template<typename Work>
    bool with_context(Work&& work)
    {
        auto previous = make_current();
        if (!previous)
            return false;
        work();
        restore(*previous);
        return true;
    }
    GlContextInfo gl_info() const;

    // Where it lies in the window's surface (logical pixels) and the scale of its buffers. True when
    // the size changed, so a picture at the new size is due.
    bool place(int x, int y, int width, int height, int scale);
    int buffer_width() const { return m_width * m_scale; }
    int buffer_height() const { return m_height * m_scale; }

    // Whether what is drawn now lands in a buffer of the size last placed. Right after a resize EGL may
    // still hand out a buffer of the old size, once.
    bool buffer_has_size() const;
    // Shows what was drawn into framebuffer 0 (with the context current): swaps it onto the surface.
    void present();
    // Takes the picture off the screen until the next present.
    void hide();
    bool shown() const { return m_shown; }
    // Lies above `other` from the window's next commit.
    void place_above(VideoSubsurface& other);
    // While synchronized, what this surface commits waits for the window's next commit, so several
    // changes show in one frame; otherwise each picture shows as it is presented.
    void set_synchronized(bool synchronized);
    // Commits the window's surface (nothing of GTK's is pending between its frames): positions,
    // stacking and synchronized pictures show now.
    void commit_window();

private:
    // EGL's current display, surfaces and context, as EGL's opaque handles.
    struct Previous {
        void* display;
        void* draw;
        void* read;
        void* context;
        unsigned api; // the client API bound
    };
    struct Parts;
    explicit VideoSubsurface(std::unique_ptr<Parts> parts);
    std::optional<Previous> make_current();
    void restore(Previous const& previous);

    std::unique_ptr<Parts> m_parts;
    int m_x { 0 };
    int m_y { 0 };
    int m_width { 1 };
    int m_height { 1 };
    int m_scale { 1 };
    int m_buffer_scale { 1 }; // what the compositor was told last
    bool m_shown { false };
};

}
