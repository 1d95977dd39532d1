// A window of the shell's own, held off idle the way the program holds its window off idle, for the
// end-to-end test that a compositor offering the idle-inhibit protocol sees it (test_idle_protocol.py).
// Shows a window titled "TideLoom idle probe" and reads lines from standard input: "hold" and
// "release" change the hold and answer "held" or "released" once the compositor has the requests,
// "quit" ends it.

#include "shell/gtk/gtk_idle_inhibit.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Probe {
    GtkWindow* window { nullptr };
    std::unique_ptr<tideloom::GtkIdleInhibit> inhibit;
};

gboolean on_line(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto& probe = *static_cast<Probe*>(data);
    gchar* raw = nullptr;
    if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string line(raw);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line == "quit") {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (line == "hold" || line == "release") {
        probe.inhibit->update(probe.window, line == "hold");
        gdk_display_sync(gdk_display_get_default()); // the compositor has had the requests
        std::printf("%s\n", line == "hold" ? "held" : "released");
        std::fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
}

}

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "idle probe: cannot open the display\n");
        return 1;
    }
    Probe probe;
    probe.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(probe.window, "TideLoom idle probe");
    gtk_window_set_default_size(probe.window, 320, 200);
    gtk_widget_show_all(GTK_WIDGET(probe.window));
    probe.inhibit = std::make_unique<tideloom::GtkIdleInhibit>(nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, &probe);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    probe.inhibit.reset();
    g_io_channel_unref(input);
    return 0;
}
