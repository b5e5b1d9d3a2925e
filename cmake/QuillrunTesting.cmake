# quillrun_add_test(<name> SOURCES <files...> LIBS <targets...> LABELS <labels...>
#                   [TZ <zone>] [ENV <VAR=value...>])
#
# Builds a Qt Test executable and registers it with CTest, always under the
# offscreen platform so that widget tests run without a display.
#
# LABELS must hold quick (a few seconds at most, run by `ctest -L quick` in
# the developer's loop) or slow; gui marks tests of widgets, exporter the
# exporter's tests, threads those that run threads of ours (./test.sh runs
# them under the thread sanitizer).
function(quillrun_add_test name)
    cmake_parse_arguments(ARG "" "TZ" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
    if(NOT "quick" IN_LIST ARG_LABELS AND NOT "slow" IN_LIST ARG_LABELS)
        message(FATAL_ERROR "quillrun_add_test(${name}): LABELS needs quick or slow")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt::Test ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
        QUILLRUN_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen" ${ARG_ENV})
    if(ARG_TZ)
        list(APPEND env "TZ=${ARG_TZ}")
    endif()
    # Instrumented builds run several times slower; give them room rather
    # than fail a test for the sanitizer's overhead.
    set(timeout 300)
    if(QUILLRUN_SANITIZE OR QUILLRUN_TSAN)
        set(timeout 900)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${timeout}
                         LABELS "${ARG_LABELS}")
endfunction()
