# The Windows build stops above the page bridge (the player, the update and the page commands).

# Their tests, under Wine (scripts/test-windows.sh).
if(BUILD_TESTING)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
