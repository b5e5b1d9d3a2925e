# quillrun_add_man_page(<program> NAME <one-line summary> [PAGE <roff file>])
#
# Installs a section 1 manual page for <program>, compressed as Debian wants it.
# Without PAGE the page is generated from the program's --help by help2man, with
# <program>.h2m beside the calling CMakeLists.txt included when it exists (the
# sections that --help is too short for). With PAGE the hand-written page is
# installed as it is. help2man is optional for the build: without it the
# generated pages are left out (scripts/package.sh installs it).
find_program(QUILLRUN_HELP2MAN help2man)
find_program(QUILLRUN_GZIP gzip)

function(quillrun_add_man_page program)
    cmake_parse_arguments(ARG "" "NAME;PAGE" "" ${ARGN})
    if(NOT ARG_NAME)
        message(FATAL_ERROR "quillrun_add_man_page(${program}): NAME is required")
    endif()
    if(NOT QUILLRUN_GZIP)
        message(STATUS "gzip not found: no manual page for ${program}")
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)

    if(ARG_PAGE)
        get_filename_component(source ${ARG_PAGE} ABSOLUTE)
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${source} ${page}
            COMMAND ${QUILLRUN_GZIP} -9nf ${page}
            DEPENDS ${source}
            COMMENT "Compressing the manual page of ${program}"
            VERBATIM)
    else()
        if(NOT QUILLRUN_HELP2MAN)
            message(STATUS "help2man not found: no manual page for ${program}")
            return()
        endif()
        set(include ${CMAKE_CURRENT_SOURCE_DIR}/${program}.h2m)
        set(include_args)
        set(include_deps)
        if(EXISTS ${include})
            set(include_args --include=${include})
            set(include_deps ${include})
        endif()
        # The version comes from the project, not from the program; the page carries no
        # pointer to an info manual, since there is none.
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
                    ${QUILLRUN_HELP2MAN} --no-info --no-discard-stderr
                    --version-string=${PROJECT_VERSION} --name=${ARG_NAME}
                    ${include_args} --output=${page} $<TARGET_FILE:${program}>
            COMMAND ${QUILLRUN_GZIP} -9nf ${page}
            DEPENDS ${program} ${include_deps}
            COMMENT "Generating the manual page of ${program} with help2man"
            VERBATIM)
    endif()
    add_custom_target(${program}-man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
