# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on: the stack
# protector, fortified libc calls, read-only relocations bound at start-up (relro, bind-now) and format
# checks. Only those: optimisation and debug information stay the build type's. Position-independent
# executables are the compiler's default on Debian (dpkg-buildflags then adds nothing for them), and the
# package test's hardening-check proves all of it on the packaged binaries.
#
# Not with the sanitizers (they bring checks of their own, and fortified calls hide accesses from
# AddressSanitizer), and fortify only where the build type optimises: glibc refuses it at -O0.

option(TIDELOOM_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

if(TIDELOOM_HARDENING AND NOT WIN32 AND NOT TIDELOOM_SANITIZE AND NOT TIDELOOM_SANITIZE_THREAD)
  find_program(TIDELOOM_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT TIDELOOM_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags is missing (scripts/setup.sh installs dpkg-dev), or configure with -DTIDELOOM_HARDENING=OFF")
  endif()

  function(tideloom_buildflags variable out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TIDELOOM_DPKG_BUILDFLAGS} --get ${variable}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()

  tideloom_buildflags(CPPFLAGS TIDELOOM_HARDENING_CPPFLAGS)
  tideloom_buildflags(CXXFLAGS TIDELOOM_HARDENING_CXXFLAGS)
  tideloom_buildflags(LDFLAGS TIDELOOM_HARDENING_LDFLAGS)
  set(optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
  foreach(flag ${TIDELOOM_HARDENING_CPPFLAGS})
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options("$<${optimised}:${flag}>")
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  add_compile_options(${TIDELOOM_HARDENING_CXXFLAGS})
  add_link_options(${TIDELOOM_HARDENING_LDFLAGS})
  message(STATUS "Hardening: ${TIDELOOM_HARDENING_CPPFLAGS} ${TIDELOOM_HARDENING_CXXFLAGS} ${TIDELOOM_HARDENING_LDFLAGS}")
endif()
