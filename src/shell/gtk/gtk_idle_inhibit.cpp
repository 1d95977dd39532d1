// The screensaver and idle blanking are held off while a stream plays natively over the whole window:
// nobody touches the keyboard or mouse while watching a film. The small picture over the page, or no
// picture at all, lets the desktop blank as usual. GTK reaches the session manager or the desktop
// portal; where neither answers, nothing is held and the next change of the surface tries again.

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window_entry.h"

namespace tideloom {

void GtkShell::update_idle_inhibit(GtkWindowEntry& window)
{
    bool covers_window = window.video_surface && gtk_widget_get_visible(window.video_surface) && !window.video_place;
    if (covers_window && m_idle_inhibit_cookie == 0 && m_application) {
        m_idle_inhibit_cookie = gtk_application_inhibit(m_application.get(), window.window, GTK_APPLICATION_INHIBIT_IDLE,
            "Playing a video");
    } else if (!covers_window && m_idle_inhibit_cookie != 0) {
        gtk_application_uninhibit(m_application.get(), m_idle_inhibit_cookie);
        m_idle_inhibit_cookie = 0;
    }
}

}
