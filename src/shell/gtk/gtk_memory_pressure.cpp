// The desktop's low-memory warnings through GLib's GMemoryMonitor: on a desktop the low-memory-monitor
// service on the system bus, in a sandbox the desktop portal. Each warning, whatever its level, goes
// to the program's handler on the UI thread, where GLib delivers it, and to the timing log. The shell
// listens from its first window's first picture on (or a few seconds after start-up when none
// paints): connecting costs a bus connection on the way to it, and until then there is nothing to give
// back.

#include "shell/gtk/gtk_shell.h"

#include "records/timing_log.h"

#include <gio/gio.h>

#include <string>
#include <utility>

namespace tideloom {

void GtkShell::set_memory_pressure_handler(std::function<void()> handler)
{
    post_to_ui([this, handler = std::move(handler)]() mutable { m_memory_pressure_handler = std::move(handler); });
}

void GtkShell::listen_for_memory_pressure()
{
    if (m_memory_monitor)
        return;
    // Without the service there are simply no warnings.
    m_memory_monitor.reset(g_memory_monitor_dup_default());
    if (!m_memory_monitor)
        return;
    g_signal_connect_swapped(m_memory_monitor.get(), "low-memory-warning", G_CALLBACK(+[](GtkShell* self, GMemoryMonitorWarningLevel level) {
        timing_line("memory_pressure level=" + std::to_string(static_cast<int>(level)));
        if (self->m_memory_pressure_handler)
            self->m_memory_pressure_handler();
    }), this);
}

}
