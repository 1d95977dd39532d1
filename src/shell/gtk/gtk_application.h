#pragma once

// The program's GtkApplication, which also hands a Wayland launcher's activation token to the running
// instance on a second launch (see gtk_application.cpp). UI thread only.

#include <string>

typedef struct _GtkApplication GtkApplication;

namespace tideloom {

// A new application (GApplicationFlags `flags`) that sends `startup_id`, when not empty, with its
// activation of the running instance, as GTK sends the X11 launcher's startup id.
GtkApplication* new_gtk_application(char const* application_id, int flags, std::string const& startup_id);

// Gives the default display the launcher's token for the window it shows first, as GTK does with an
// X11 launcher's startup id.
void set_display_startup_id(std::string const& startup_id);

}
