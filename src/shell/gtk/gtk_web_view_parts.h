#pragma once

// The pieces a window's web view is put together from. UI thread only.

#include "shell/gtk/gtk_window_entry.h"
#include "shell/glib_ptr.h"

namespace tideloom {

// The web context with the window's profile: persistent in its folders, or ephemeral without them.
GObjectPtr<WebKitWebContext> make_web_context(std::optional<WebProfileFolders> const& profile);

// The program's own pages on the tideloom scheme.
void register_local_scheme(WebKitWebContext* context, GtkWindowEntry& entry);

// The channel script, the page's init script and the handler that takes page calls.
void install_page_channel(WebKitUserContentManager* manager, GtkWindowEntry& entry);

// Which navigations the web view follows, and where the others go. The web process extension that
// decides top-level navigations is set up on the context before any web process starts.
Status load_page_extension(WebKitWebContext* context, GtkWindowEntry& entry);
// Also shows what the window has instead of a failed load of a page, gives the pages the window
// trusts autoplay with sound, and reports the steps of top-level loads and network changes.
void connect_navigation(GtkWindowEntry& entry);

}
