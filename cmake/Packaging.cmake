# The Debian package, built by CPack (scripts/package.sh). Its dependencies come from the libraries the
# binary links (dpkg-shlibdeps); libmpv is loaded at run time only when present, so it is recommended:
# without it the page plays every stream itself.
#
# The GStreamer plugins the page's own player needs for H.264, AAC and HLS or DASH through Media Source
# Extensions are dependencies, not recommendations: the page's player is the one every install has
# (libmpv may be left out with the recommendations), and without these plugins it plays next to
# nothing, only WebM VP8. The web engine itself only recommends libav and the "bad" set, so an install
# without recommendations would otherwise leave the program unable to play at all.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tideloom-player)
set(CPACK_PACKAGE_VENDOR "TideLoom")
set(CPACK_PACKAGE_VERSION ${TIDELOOM_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop player for the TideLoom streaming service")
# Debian's long description, under the summary line: lines of at most 80 characters.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "TideLoom Player opens the TideLoom streaming service's web player in a window"
  "of its own and plays its streams natively with mpv: films and live channels,"
  "in full screen or as a small picture over the page. An offline start page"
  "shows when the service cannot be reached.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TideLoom Player maintainers <maintainers@tideloom.tv>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tideloom.tv/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Joined with what dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmpv2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# CPack adds "ldconfig" to postinst and postrm for any shared object under /usr/lib, even the page
# extension in a folder of its own that the loader never reads, and no setting turns that off: the
# scripts, which do nothing else, are taken out of the finished package.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DropLdconfig.cmake)

include(CPack)
