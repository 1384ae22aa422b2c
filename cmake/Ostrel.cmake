# Build helpers shared by every module. Use them instead of raw add_library/add_executable so the
# ThreadSanitizer and benchmark configurations can pick what they need.
include_guard(GLOBAL)

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
find_package(PkgConfig REQUIRED)

set(OSTREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter)
if(OSTREL_WERROR)
  list(APPEND OSTREL_WARNINGS -Werror)
endif()

if(OSTREL_FUZZ)
  # libFuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer on every module; only the
  # programs in fuzz/ link the fuzzer's main. Undefined behaviour stops the run too (the programs
  # default to halt_on_error); it is built recoverable only so that scripts/fuzz can suppress a
  # report it already has and look for others.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang; scripts/fuzz configures its own tree with it")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fsanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # A shared library leaves the sanitizer runtime to the program that loads it, so a module's
  # own --no-undefined is undone at the end of its link line.
  foreach(lang C CXX)
    string(APPEND CMAKE_${lang}_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
    string(APPEND CMAKE_${lang}_CREATE_SHARED_MODULE " -Wl,-z,undefs")
  endforeach()
endif()

if(OSTREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(_ostrel_exclude EXCLUDE_FROM_ALL)
else()
  set(_ostrel_exclude "")
endif()

# Real-time code, what runs on the audio thread, is built at the benchmark tree's level in every
# configuration but Debug. At RelWithDebInfo's -O2 the same kernels took about 11 % longer (the 8x
# limiter, the master chain) and the true-peak meter half as long again (ostrel-peers-bench, both
# builds side by side). The rest keeps its configuration's flags: -O3 buys nothing in UI and host
# code and costs build time. The sanitizer trees, which no user runs, keep theirs too.
if(OSTREL_TSAN OR OSTREL_FUZZ)
  set(OSTREL_REALTIME_OPTIONS "")
else()
  set(OSTREL_REALTIME_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O3>)
endif()

# ostrel_realtime(<target>...): builds the targets' own sources with OSTREL_REALTIME_OPTIONS
# (after the configuration's flags, so they win).
function(ostrel_realtime)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "ostrel_realtime: there is no target ${target}")
    endif()
    target_compile_options(${target} PRIVATE ${OSTREL_REALTIME_OPTIONS})
  endforeach()
endfunction()

# ostrel_library(<name> [STATIC|SHARED|INTERFACE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#                [INCLUDE <dir>...])
# INCLUDE directories are public; the module's own folder is the default.
function(ostrel_library name)
  cmake_parse_arguments(A "STATIC;SHARED;INTERFACE;MODULE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE" ${ARGN})
  if(NOT A_INCLUDE)
    set(A_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDE})
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_LIBS})
    return()
  endif()
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${_ostrel_exclude} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_INCLUDE})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  target_compile_options(${name} PRIVATE ${OSTREL_WARNINGS})
endfunction()

# ostrel_executable(<name> SOURCES ... [LIBS ...])
function(ostrel_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${_ostrel_exclude} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE ${OSTREL_WARNINGS})
endfunction()

# ostrel_test(<name> SOURCES ... [LIBS ...] [TSAN] [JACK] [DISPLAY] [LABELS ...] [ENV VAR=value ...]
#             [LAUNCHER command ...] [PREFIX text])
# A GoogleTest program registered with CTest, one CTest test per test case.
# TSAN: the program is also built and run in the ThreadSanitizer configuration (scripts/test
# builds that configuration too); without it the test exists only in the normal build.
# JACK: the test talks to the run's one JACK test server (scripts/test-env). Such tests run one at
# a time: the server runs its clients in step, so one test's clients coming and going would stall
# another's cycles.
# DISPLAY: the test opens windows; it runs against a private headless X server of its own
# (testing/with-display.sh) with Qt on xcb, so the test step needs no display.
# LAUNCHER: a command that runs the test program (given as its arguments), for listing and for
# every run; it sees the ENV values (and runs on the private X server with DISPLAY).
# PREFIX: put before each CTest test name, for a program built twice from the same test sources.
# Tests run with OSTREL_TEST_DATA pointing at the module's folder.
function(ostrel_test name)
  cmake_parse_arguments(A "TSAN;JACK;DISPLAY" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;ENV;LAUNCHER" ${ARGN})
  if(OSTREL_TSAN AND NOT A_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${OSTREL_WARNINGS})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(labels ${A_LABELS})
  if(A_TSAN)
    list(APPEND labels tsan)
  endif()
  # The environment travels through an `env` launcher: gtest_discover_tests cannot pass a list
  # property through to each test.
  set(launch env "OSTREL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}" ${A_ENV})
  if(A_DISPLAY)
    list(APPEND launch QT_QPA_PLATFORM=xcb ${PROJECT_SOURCE_DIR}/testing/with-display.sh)
  endif()
  list(APPEND launch ${A_LAUNCHER})
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${launch})
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_JACK)
    list(APPEND props RESOURCE_LOCK jack_server)
  endif()
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${A_PREFIX}" PROPERTIES ${props})
endfunction()

# ostrel_test_alignment_checked(<test>): the test program stops at the first misaligned access
# (the undefined-behaviour sanitizer's alignment check), in code compiled into it. Not in the
# ThreadSanitizer configuration, whose runtime cannot sit beside it.
function(ostrel_test_alignment_checked name)
  if(OSTREL_TSAN OR NOT TARGET ${name})
    return()
  endif()
  target_compile_options(${name} PRIVATE -fsanitize=alignment -fno-sanitize-recover=alignment)
  target_link_options(${name} PRIVATE -fsanitize=alignment)
endfunction()

# ostrel_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, built only when
# OSTREL_BENCHMARKS is on (scripts/bench); never registered with CTest.
function(ostrel_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT OSTREL_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_options(${name} PRIVATE ${OSTREL_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY OSTREL_BENCHMARK_TARGETS ${name})
endfunction()

# ostrel_url_scheme_handler(<target> SCHEME <scheme> NAME <name> [ID <desktop id>] [ARGS ...]
#                           [DIRECTORY <dir>])
# Writes the desktop entry <dir>/<id>.desktop (default dir: <build>/share/applications, id: the
# target's name) that starts the built <target> with ARGS and the URL (%u), and names it the
# handler of x-scheme-handler/<scheme>. It goes into the build tree, never into the system; a user
# registers it by copying it into ~/.local/share/applications (xdg-mime default <id>.desktop
# x-scheme-handler/<scheme>). The build folder's path must hold no blanks: the Exec line is not
# quoted, as simple launchers (xdg-open) take its first word as the program.
function(ostrel_url_scheme_handler target)
  cmake_parse_arguments(A "" "SCHEME;NAME;ID;DIRECTORY" "ARGS" ${ARGN})
  if(NOT A_SCHEME OR NOT A_NAME)
    message(FATAL_ERROR "ostrel_url_scheme_handler(${target}): SCHEME and NAME are required")
  endif()
  if(NOT A_SCHEME MATCHES "^[A-Za-z][A-Za-z0-9+.-]*$")
    message(FATAL_ERROR "ostrel_url_scheme_handler(${target}): \"${A_SCHEME}\" is not a URL scheme")
  endif()
  if(NOT A_ID)
    set(A_ID ${target})
  endif()
  if(NOT A_DIRECTORY)
    set(A_DIRECTORY ${CMAKE_BINARY_DIR}/share/applications)
  endif()
  list(JOIN A_ARGS " " args)
  if(args)
    set(args " ${args}")
  endif()
  file(GENERATE OUTPUT ${A_DIRECTORY}/${A_ID}.desktop CONTENT "[Desktop Entry]
Type=Application
Version=1.4
Name=${A_NAME}
Exec=$<TARGET_FILE:${target}>${args} %u
Terminal=false
MimeType=x-scheme-handler/${A_SCHEME};
")
endfunction()
