# A Debian package of everything installed: the viewer with its desktop entry, metainfo and
# icons (src/app) and the two command-line tools (each installed by its own folder).

# Packaging belongs to the top-level build only; a parent project packages itself.
if(NOT PROJECT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillrun)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillrun developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for the log of a network licence server")
set(CPACK_PACKAGE_DESCRIPTION "\
Quillrun reads the log of a Brennmoor licence server and shows the users
per client as a pie, and the active users over a chosen time range as a
line chart. It follows a log that is still being written.
Comes with quillrun-report, a command-line summary of a log, and
quillrun-simlog, which writes demo logs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Dependencies come from the binaries themselves (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
