#pragma once

// The debugging port: WebKit's inspector behind a front that keeps web pages out (shell/devtools/devtools_front.h).

#include <cstdint>

namespace tideloom {

// Opens 127.0.0.1:`port` for the web inspector. Runs before the first web context is made, which is
// when WebKit reads where its inspector server goes. Says on standard error that the port is open, or
// why it is not; the program runs on either way.
void open_devtools_port(uint16_t port);

}
