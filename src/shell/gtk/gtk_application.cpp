// GTK 3 hands the running instance the startup id of an X11 launcher (DESKTOP_STARTUP_ID), and the
// running instance presents its window with it: on X11 with its time, on Wayland through xdg-activation.
// A Wayland launcher sets XDG_ACTIVATION_TOKEN instead, which GTK 3 never reads: this subclass adds it
// to the platform data of a second launch's activation, under the name GTK's running instance reads.

#include "shell/gtk/gtk_application.h"

#include <gtk/gtk.h>

// Last: X11's headers define macros (Status, None, Bool).
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace {

struct TideloomApplication {
    GtkApplication parent;
    char* startup_id; // sent with a remote activation; owned
};

struct TideloomApplicationClass {
    GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(TideloomApplication, tideloom_application, GTK_TYPE_APPLICATION)

void tideloom_application_init(TideloomApplication* self) { self->startup_id = nullptr; }

void finalize(GObject* object)
{
    g_free(reinterpret_cast<TideloomApplication*>(object)->startup_id);
    G_OBJECT_CLASS(tideloom_application_parent_class)->finalize(object);
}

void add_platform_data(GApplication* application, GVariantBuilder* builder)
{
    G_APPLICATION_CLASS(tideloom_application_parent_class)->add_platform_data(application, builder);
    if (char const* id = reinterpret_cast<TideloomApplication*>(application)->startup_id)
        g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(id));
}

void tideloom_application_class_init(TideloomApplicationClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    G_APPLICATION_CLASS(klass)->add_platform_data = add_platform_data;
}

}

namespace tideloom {

GtkApplication* new_gtk_application(char const* application_id, int flags, std::string const& startup_id)
{
    auto* application = static_cast<TideloomApplication*>(
        g_object_new(tideloom_application_get_type(), "application-id", application_id, "flags", static_cast<GApplicationFlags>(flags), nullptr));
    if (!startup_id.empty())
        application->startup_id = g_strdup(startup_id.c_str());
    return GTK_APPLICATION(application);
}

void set_display_startup_id(std::string const& startup_id)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    if (GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_startup_notification_id(display, startup_id.c_str());
#ifdef GDK_WINDOWING_WAYLAND
    else if (GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, startup_id.c_str());
#endif
}

}
