#pragma once

// Leaves a Guarded value poisoned, as a holder that failed while holding its lock would.

#include "base/guarded.h"

#include <stdexcept>

namespace tideloom::test {

template<typename T>
void poison(Guarded<T>& guarded)
{
    try {
        auto access = guarded.lock();
        throw std::runtime_error("holder failed");
    } catch (std::runtime_error const&) {
    }
}

}
