/*
 * Sets up two loopback ports in a fixed order: it finds a free one for WebKit's inspector server,
 * opens the front on the requested one, and only then names the server's port in the environment
 * for WebKit to read.
 */
#include "shell/gtk/gtk_devtools.h"

#include "shell/devtools/devtools_front.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tideloom {

namespace {

// Kept for the life of the process, like the inspector server behind it.
DevtoolsFront* kept_front = nullptr;

}

void open_devtools_port(uint16_t port)
{
    // WebKit starts one inspector server per process, with the first web context.
    static bool asked = false;
    if (asked)
        return;
    // Set before the attempt, so a failed one is not retried.
    asked = true;

    auto refuse = [port](std::string const& why) {
        std::fprintf(stderr, "TideLoom: debugging port 127.0.0.1:%u not opened (%s); running without it.\n",
            static_cast<unsigned>(port), why.c_str());
        std::fflush(stderr);
    };

    std::vector<uint16_t> candidates;
    for (uint16_t candidate : browser_blocked_ports) {
        // The front has not bound its port yet, so the search could find that port free and give
        // both sides the same one.
        if (candidate != port)
            candidates.push_back(candidate);
    }
    auto backend_port = pick_free_loopback_port(candidates);
    if (!backend_port) {
        refuse(backend_port.error());
        return;
    }
    auto front = DevtoolsFront::open({ .port = port, .backend_port = *backend_port });
    if (!front) {
        refuse(front.error());
        return;
    }
    kept_front = front.value().release();

    auto address = "127.0.0.1:" + std::to_string(*backend_port);
    // The 1 replaces a value already in the environment.
    setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), 1);
    std::fprintf(stderr, "TideLoom: debugging port 127.0.0.1:%u is open; for development only.\n",
        static_cast<unsigned>(port));
    std::fflush(stderr);
}

}
