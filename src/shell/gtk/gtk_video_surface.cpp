// The video surface on GTK: a native X11 child window in the window's GtkOverlay, above the web view.

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window_entry.h"

namespace tideloom {

void GtkShell::minimize(std::string_view label)
{
    post_to_ui([this, label = std::string(label)] {
        if (auto* entry = find_window(label))
            gtk_window_iconify(entry->window);
    });
}

// FIXME: the X11 child surface is being built; until then native playback cannot show a picture.
Result<NativeWindowHandle> GtkShell::show_video_surface(std::string_view, bool) { return fail("no video surface"); }

void GtkShell::hide_video_surface(std::string_view) { }

void GtkShell::fit_video_surface(std::string_view) { }

}
