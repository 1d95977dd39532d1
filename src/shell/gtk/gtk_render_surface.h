#pragma once

// The video surface on a Wayland display: a GtkGLArea in the window's overlay that draws mpv's pictures
// through the render API (see gtk_render_surface.cpp). UI thread only.

#include "base/result.h"
#include "shell/shell.h"

#include <gtk/gtk.h>

namespace tideloom {

struct GtkRenderTarget;

// Whether the video surface of windows on `display` is a render target rather than a native window.
bool uses_render_target(GdkDisplay* display);

// Makes the area, realized, not yet in a container; it keeps its render state for its own life.
Result<GtkWidget*> create_render_surface();

// The render state of an area made by create_render_surface, or nothing for any other widget.
GtkRenderTarget* render_target_of(GtkWidget* surface);

Status attach_renderer(GtkRenderTarget& target, VideoRenderer renderer);
void detach_renderer(GtkRenderTarget& target, uint64_t player);

}
