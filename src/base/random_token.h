#pragma once

// Secrets of one launch that page scripts must not guess: 128 bits from the kernel's random source,
// as 32 lower-case hexadecimal digits.

#include <cstdio>
#include <random>
#include <string>

namespace tideloom {

inline std::string random_token()
{
    std::random_device entropy; // the kernel's random source on Linux
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(entropy()));
        token += part;
    }
    return token;
}

}
