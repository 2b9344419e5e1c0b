# The fuzzing tree (-DPOLVANE_FUZZ=ON, with clang): the harnesses of tests/fuzz linked
# with libFuzzer, and only the libraries they need, all with AddressSanitizer and
# UndefinedBehaviorSanitizer. Qt comes from the system and is not instrumented.
#
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DPOLVANE_FUZZ=ON
#
# scripts/dev.sh fuzz configures, builds and runs it.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "POLVANE_FUZZ needs clang (CC=clang CXX=clang++): libFuzzer comes with it")
endif()
if(NOT POLVANE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "POLVANE_FUZZ brings its own sanitizers: leave POLVANE_SANITIZER empty")
endif()

# Libraries get the coverage instrumentation without libFuzzer's main; the harnesses
# link libFuzzer (tests/fuzz/CMakeLists.txt).
target_compile_options(polvane_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(polvane_settings INTERFACE -fsanitize=address,undefined)

# The harnesses land in build/bin beside the replay programs of the other trees.
set(POLVANE_EXE_SUFFIX "_fuzz")
set(POLVANE_BUILD_GUI OFF)

# Everything below is left out of "all": a build makes the harnesses and what they link.
add_subdirectory(platform EXCLUDE_FROM_ALL)
add_subdirectory(polvane EXCLUDE_FROM_ALL)
add_subdirectory(tests/fuzz)
