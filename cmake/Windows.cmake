# The Windows build's dependencies and its POSIX-only sources (each has a "_windows.cpp" twin, or its
# folder is not built for Windows yet).

# Built by their "_windows.cpp" twins.
set(TIDELOOM_POSIX_ONLY_SOURCES
  base/dynamic_library.cpp
  base/http_agent.cpp
  base/environment.cpp
  records/user_folder.cpp
  records/timing_log_file.cpp
  # The web engine's profile folders: the GTK shell's alone so far.
  records/web_profile.cpp
  update/installer_posix.cpp
  update/update_platform.cpp
  # D-Bus and sockets: the Linux desktop's alone.
  update/packagekit_installer.cpp
  # Debian's tools, run as processes.
  update/debian_package.cpp)
# (The debugging port's front, src/shell/devtools, is GIO's and its folder is not built for Windows.)

# A file that moved would silently be built for Windows again: every name here must exist.
foreach(posix_only ${TIDELOOM_POSIX_ONLY_SOURCES})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${posix_only})
    message(FATAL_ERROR "cmake/Windows.cmake names src/${posix_only}, which does not exist")
  endif()
endforeach()

# Header-only libraries from the Debian packages, seen through a folder of their own so that no other
# Linux header can be picked up by the Windows compiler.
set(TIDELOOM_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
file(MAKE_DIRECTORY ${TIDELOOM_WINDOWS_HEADERS})
foreach(header_folder nlohmann mpv)
  if(NOT EXISTS /usr/include/${header_folder})
    message(FATAL_ERROR "/usr/include/${header_folder} is missing (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${header_folder} ${TIDELOOM_WINDOWS_HEADERS}/${header_folder} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${TIDELOOM_WINDOWS_HEADERS})

# The Windows libraries the program's seams use: WinHTTP (update and subtitles), BCrypt (SHA-256),
# the shell's known folders.
add_library(tideloom_windows_system INTERFACE)
target_include_directories(tideloom_windows_system SYSTEM INTERFACE ${TIDELOOM_WINDOWS_HEADERS})
target_compile_definitions(tideloom_windows_system INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
  _WIN32_WINNT=0x0A00)
target_link_libraries(tideloom_windows_system INTERFACE winhttp bcrypt shell32 ole32 uuid)
