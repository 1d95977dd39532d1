#include "shell/gtk/gtk_web_view_parts.h"

#include <string>

namespace tideloom {

GObjectPtr<WebKitWebContext> make_web_context(std::optional<WebProfileFolders> const& profile)
{
    if (!profile) {
        auto manager = adopt_object(webkit_website_data_manager_new_ephemeral());
        return adopt_object(webkit_web_context_new_with_website_data_manager(manager.get()));
    }
    // Local storage, IndexedDB and the rest take their places below the base folders. The context takes
    // a reference of its own on the manager.
    auto manager = adopt_object(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
        "base-data-directory", profile->data.c_str(), "base-cache-directory", profile->cache.c_str(), nullptr)));
    // Without a file of their own, cookies would last only as long as the network process: every
    // restart would sign the user out.
    auto cookies = (profile->data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
        cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return adopt_object(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}
