#pragma once

// Names the calling thread for debuggers and `top -H`. Linux keeps at most 15 bytes of it.

#include <pthread.h>

#include <string>

namespace tideloom {

inline void set_current_thread_name(std::string const& name)
{
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}
