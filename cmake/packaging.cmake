# `cpack -G DEB` in a build folder: a Debian package of what `cmake --install`
# puts under /usr. Its dependencies are Debian's own packages: those of the
# shared libraries the executables and modules link (dpkg-shlibdeps, which
# brings Qt WebEngine's helper process too) and the engine itself, which the
# launcher executes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvani)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build folder, as Debian's packages leave it out.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop SIP softphone for office users")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SOLVANI_SUPPORT_ADDRESS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The hold-music decoder loads FFmpeg on its first conversion, and the HTTPS
# client libcurl on its first exchange, so dpkg-shlibdeps sees neither: their
# packages are named by their sonames.
set(solvani_deb_depends "baresip-core (>= 1.0.0)" "libcurl4 (>= ${CURL_VERSION_STRING})")
foreach(lib IN ITEMS avformat avcodec avutil)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_lib${lib}_VERSION}")
  list(APPEND solvani_deb_depends "lib${lib}${major}")
endforeach()
list(JOIN solvani_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
