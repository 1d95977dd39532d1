# The Windows build stops above the page bridge (the player, the update and the page commands). Of the shell it has the video surface's
# Win32 child window (src/shell/win32); the WebView2 side is still on paper (docs/windows-webview2.md).
file(GLOB TIDELOOM_SHELL_WIN32_SOURCES CONFIGURE_DEPENDS src/shell/win32/*.cpp)
add_library(tideloom_shell_win32 STATIC ${TIDELOOM_SHELL_WIN32_SOURCES})
target_link_libraries(tideloom_shell_win32 PUBLIC tideloom_shell tideloom_windows_system user32 gdi32)
add_dependencies(tideloom_shell_win32 tideloom_layers)
tideloom_warnings(tideloom_shell_win32)

# Their tests, under Wine (scripts/test-windows.sh).
if(BUILD_TESTING)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
