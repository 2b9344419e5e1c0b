# Compiler settings shared by every target, and the helpers that add our targets.

add_library(polvane_settings INTERFACE)
target_compile_features(polvane_settings INTERFACE cxx_std_17)
target_compile_options(polvane_settings INTERFACE
    -Wall -Wextra -pedantic
    # Source file names in diagnostics are relative to the project root.
    "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
target_compile_definitions(polvane_settings INTERFACE
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER)
if(POLVANE_WERROR)
    target_compile_options(polvane_settings INTERFACE -Werror)
endif()

if(POLVANE_SANITIZER STREQUAL "address")
    target_compile_options(polvane_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(polvane_settings INTERFACE -fsanitize=address,undefined)
elseif(POLVANE_SANITIZER STREQUAL "thread")
    # -Wno-tsan: Qt's global statics use fences that ThreadSanitizer does not model.
    target_compile_options(polvane_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    target_link_options(polvane_settings INTERFACE -fsanitize=thread)
elseif(NOT POLVANE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "POLVANE_SANITIZER must be empty, 'address' or 'thread'")
endif()

# polvane_add_subdirectories(name...): adds each named folder below the current one
# that has a CMakeLists.txt, except those listed in POLVANE_SKIP.
function(polvane_add_subdirectories)
    foreach(dir ${ARGN})
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt" AND NOT dir IN_LIST POLVANE_SKIP)
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()

# polvane_add_library(name [STATIC|OBJECT] SOURCES ... [LIBS ...])
function(polvane_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PUBLIC_INCLUDES" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC polvane_settings ${ARG_LIBS})
    if(ARG_PUBLIC_INCLUDES)
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDES})
    else()
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
endfunction()

# polvane_add_executable(name SOURCES ... [LIBS ...])
function(polvane_add_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE polvane_settings ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "${name}${POLVANE_EXE_SUFFIX}")
endfunction()

# polvane_add_test(name SOURCES ... [LIBS ...] [SANITIZERS address thread]
#                  [LABELS ...] [TIMEOUT seconds] [ENVIRONMENT ...])
# A test is built in the plain tree always, and in a sanitizer tree only when it lists
# that sanitizer: the sanitizer trees run the tests that are worth their cost there.
function(polvane_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;SANITIZERS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT POLVANE_SANITIZER STREQUAL "" AND NOT POLVANE_SANITIZER IN_LIST ARG_SANITIZERS)
        return()
    endif()
    polvane_add_executable(${name} SOURCES ${ARG_SOURCES} LIBS Qt6::Test ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
        POLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        POLVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        POLVANE_BIN_DIR="${POLVANE_BIN_DIR}"
        POLVANE_EXE_SUFFIX="${POLVANE_EXE_SUFFIX}")
    # Every test runs on a session bus of its own, so that tests running side by side
    # never see each other's bus names, clients or activations.
    add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:${name}>)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # Integration tests start their peers with QProcess after Qt has started threads;
    # ThreadSanitizer would refuse that fork outright (die_after_fork).
    set(env QT_QPA_PLATFORM=offscreen
            "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
            "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp"
            ${ARG_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# polvane_add_translations(target AREA name): a widget library's own texts, translated
# in resources/lang/<name>_ru_ru.ts (kept up to date by scripts/update-translations.sh)
# and carried as ":/lang/<name>_ru_ru.qm"; the application installs every file of the
# chosen locale together.
function(polvane_add_translations target)
    cmake_parse_arguments(ARG "" "AREA" "" ${ARGN})
    qt_add_translations(${target}
        TS_FILES "${PROJECT_SOURCE_DIR}/resources/lang/${ARG_AREA}_ru_ru.ts"
        RESOURCE_PREFIX /lang
        LUPDATE_OPTIONS -no-obsolete)
endfunction()
