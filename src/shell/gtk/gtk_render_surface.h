#pragma once

// The video surface on a Wayland display, drawing mpv's pictures through the render API: a subsurface
// of the video's own whose place a widget in the window's overlay holds, or a GtkGLArea there (see
// gtk_render_surface.cpp). UI thread only.

#include "base/result.h"
#include "shell/shell.h"

#include <gtk/gtk.h>

namespace tideloom {

struct GtkRenderTarget;

// Whether the video surface of windows on `display` is a render target rather than a native window.
bool uses_render_target(GdkDisplay* display);

// Makes the widget for a surface of the realized window `toplevel`, not yet in a container; it keeps
// its render state for its own life. A subsurface where the compositor and EGL allow one (otherwise a
// GL area, said once on standard error).
Result<GtkWidget*> create_render_surface(GtkWidget* toplevel);

// The render state of an area made by create_render_surface, or nothing for any other widget.
GtkRenderTarget* render_target_of(GtkWidget* surface);

Status attach_renderer(GtkRenderTarget& target, VideoRenderer renderer);
void detach_renderer(GtkRenderTarget& target, uint64_t player);
// Stacks the target's subsurface above the other's, from the window's next commit (GL areas stack as
// the overlay's children do).
void raise_render_target(GtkRenderTarget& target, GtkRenderTarget* other);
// For two subsurfaces: shows `incoming`'s picture at `place_in_overlay` (logical pixels of `overlay`)
// above `outgoing`, and hides that one, in one commit of the window. False for GL areas, which GTK's
// next frame swaps.
bool swap_render_targets(GtkRenderTarget& incoming, GtkRenderTarget& outgoing, GdkRectangle place_in_overlay, GtkWidget* overlay);

}
