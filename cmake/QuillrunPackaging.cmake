# A Debian package of everything installed: the viewer with its desktop entry, metainfo and
# icons (src/app) and the two command-line tools (each installed by its own folder).

# Packaging belongs to the top-level build only; a parent project packages itself.
if(NOT PROJECT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
    return()
endif()

set(QUILLRUN_MAINTAINER "Velmora Quillrun developers <quillrun@velmora.example>"
    CACHE STRING "Maintainer of the Debian package: a name and an e-mail address")

# Debian wants the changelog compressed to the full (and without a time stamp) and
# the copyright in the machine-readable format, both in the package's doc folder.
# The changelog's newest entry names the version; one that lags the project's would
# ship a package whose changelog does not know it.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quillrun \\(${PROJECT_VERSION}\\)")
    message(WARNING "packaging/changelog has no entry for version ${PROJECT_VERSION} at the top")
endif()
set(QUILLRUN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quillrun)
if(QUILLRUN_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog
                ${PROJECT_BINARY_DIR}/changelog
        COMMAND ${QUILLRUN_GZIP} -9nf ${PROJECT_BINARY_DIR}/changelog
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
        VERBATIM)
    add_custom_target(quillrun-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${QUILLRUN_DOC_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${QUILLRUN_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillrun)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLRUN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLRUN_MAINTAINER}")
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
