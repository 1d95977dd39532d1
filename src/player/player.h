#pragma once

// One native player instance. Every field is read and written only with PlayerShared::slot held.

#include <chrono>
#include <cstdint>

namespace tideloom {

struct Player {
    std::chrono::steady_clock::time_point started; // when the current load began
    uint64_t instance_id { 0 };
    uint64_t load_id { 1 };
    uint32_t retries { 0 };
    bool first_picture { false };
    bool small { false };
};

}
