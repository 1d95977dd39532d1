#pragma once

// What this build of the program runs on, fixed when it is compiled. The build names the system
// (CMake's WIN32 gives "Windows", everything else "Linux"); the service sees it in the user agents.

#include <string_view>

namespace tideloom {

inline constexpr std::string_view platform_name = TIDELOOM_PLATFORM_NAME;
inline constexpr bool windows_build = platform_name == "Windows";

// The machine architecture as Debian names it, which is how the package file is named.
inline constexpr std::string_view debian_architecture =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "i386";
#elif defined(__arm__)
    "armhf";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    "ppc64el";
#elif defined(__s390x__)
    "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

}
