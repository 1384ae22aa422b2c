# The analyzer frameworks QelDSP, QelGUI and QelUtility: shared libraries with public headers in
# include/ and sources in src/, whose symbols are hidden unless a public header marks them with
# the framework's export macro.
include_guard(GLOBAL)

# qel_framework(<Name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Builds the code once as the static library ostrel_<name>_core (hidden visibility; tests of
# internal pieces link it) and makes lib<Name>.so of the whole of it. PUBLIC_LIBS are what the
# public headers need; PRIVATE_LIBS stay inside. The version script keeps instantiations of
# library templates (std::vector<...> members and the like) from being exported beside the API.
function(qel_framework name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  string(TOLOWER ${name} lower)
  set(core ostrel_${lower}_core)
  ostrel_library(${core} STATIC SOURCES ${A_SOURCES}
    PUBLIC_LIBS ${A_PUBLIC_LIBS} PRIVATE_LIBS ${A_PRIVATE_LIBS}
    INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_include_directories(${core} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set_target_properties(${core} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_library.cpp
    CONTENT "// lib${name}.so is the whole of ${core}.\n")
  ostrel_library(${name} SHARED SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${name}_library.cpp
    PUBLIC_LIBS ${A_PUBLIC_LIBS} INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>")
  target_link_options(${name} PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QelFramework.map)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QelFramework.map)
endfunction()

# qel_framework_test(<name> FRAMEWORK <Name> [DISPLAY] SOURCES ... [LIBS ...] [ENV ...])
# A test of a framework's public interface: it links the shared library, and QEL_FRAMEWORK_FILE
# names the library so the test can read what it exports (QelExports.h). DISPLAY as for
# ostrel_test: on a private headless X server.
function(qel_framework_test name)
  cmake_parse_arguments(A "DISPLAY" "FRAMEWORK" "SOURCES;LIBS;ENV" ${ARGN})
  set(display "")
  if(A_DISPLAY)
    set(display DISPLAY)
  endif()
  ostrel_test(${name} ${display} SOURCES ${A_SOURCES} LIBS ${A_FRAMEWORK} ${A_LIBS}
    ENV QEL_FRAMEWORK_FILE=$<TARGET_FILE:${A_FRAMEWORK}> ${A_ENV})
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  endif()
endfunction()
