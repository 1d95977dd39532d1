function(tideloom_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(TIDELOOM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Headers most sources of a target include, parsed once per target instead of once per source: the
# JSON library and the test framework take several seconds of each compile otherwise.
option(TIDELOOM_PRECOMPILED_HEADERS "Precompile the common headers of the larger targets" ON)
function(tideloom_precompile target)
  if(TIDELOOM_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE
      <nlohmann/json.hpp> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
      <string_view> <thread> <vector> ${ARGN})
  endif()
endfunction()
