# Cross-building the Windows program (x86-64) on Debian with mingw-w64's posix thread model: the win32
# model has no std::thread or std::mutex. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TIDELOOM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TIDELOOM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIDELOOM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TIDELOOM_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw-w64 tree only, never from the Linux system's.
set(CMAKE_FIND_ROOT_PATH /usr/${TIDELOOM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime DLLs (libstdc++, libgcc, libwinpthread) a built program needs beside it or on WINEPATH.
file(GLOB TIDELOOM_MINGW_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${TIDELOOM_MINGW_TRIPLE}/*-posix)
set(TIDELOOM_MINGW_RUNTIME_DIRS ${TIDELOOM_MINGW_GCC_DIRS} /usr/${TIDELOOM_MINGW_TRIPLE}/lib)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
