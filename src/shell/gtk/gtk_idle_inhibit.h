#pragma once

// Holding off the screensaver and idle blanking for one window (UI thread only; see
// gtk_idle_inhibit.cpp): GTK's own call, and in a Wayland session the idle-inhibit protocol or the
// desktop portal.

#include <memory>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace tideloom {

class GtkIdleInhibit {
public:
    explicit GtkIdleInhibit(GtkApplication* application);
    ~GtkIdleInhibit(); // lets go of whatever it holds

    GtkIdleInhibit(GtkIdleInhibit const&) = delete;
    GtkIdleInhibit& operator=(GtkIdleInhibit const&) = delete;

    // Holds off idleness for `window` while `hold`, lets it be otherwise. Repeats change nothing.
    void update(GtkWindow* window, bool hold);

    struct State; // defined in the source only

private:
    std::shared_ptr<State> m_state; // shared with the portal's calls still in flight
};

}
