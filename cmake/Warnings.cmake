function(tideloom_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(TIDELOOM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

