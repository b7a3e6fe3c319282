# Shared build habits: warnings, sanitizer flags and the one-library-per-module rule.

set(LIRATO_SANITIZE "" CACHE STRING "Sanitizers to build with: address, thread or empty")

add_library(lirato_options INTERFACE)
target_compile_options(lirato_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
  $<$<BOOL:${LIRATO_WERROR}>:-Werror>)
if(LIRATO_SANITIZE STREQUAL "address")
  target_compile_options(lirato_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(lirato_options INTERFACE -fsanitize=address,undefined)
elseif(LIRATO_SANITIZE STREQUAL "thread")
  target_compile_options(lirato_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(lirato_options INTERFACE -fsanitize=thread)
endif()
if(WIN32)
  set(LIRATO_PLATFORM_SUFFIX windows)
  set(LIRATO_OTHER_PLATFORM_SUFFIX posix)
  include(${CMAKE_CURRENT_LIST_DIR}/Windows.cmake)
else()
  set(LIRATO_PLATFORM_SUFFIX posix)
  set(LIRATO_OTHER_PLATFORM_SUFFIX windows)
endif()

# lirato_module(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# Builds every .cpp of the calling folder (not its subfolders) into the static library
# lirato_<name>, leaving out the other platform's _posix.cpp / _windows.cpp files.
# Modules include each other by path below engine/internal, e.g. "audio/mixer/router.hpp".
function(lirato_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_${LIRATO_OTHER_PLATFORM_SUFFIX}\\.cpp$")
  if(NOT sources)
    # A module still being written: headers only for now.
    add_library(lirato_${name} INTERFACE)
    target_include_directories(lirato_${name} INTERFACE ${LIRATO_ENGINE_INTERNAL})
    target_link_libraries(lirato_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(lirato_${name} STATIC ${sources})
  target_include_directories(lirato_${name} PUBLIC ${LIRATO_ENGINE_INTERNAL})
  target_link_libraries(lirato_${name} PUBLIC ${ARG_DEPS} PRIVATE lirato_options ${ARG_PRIVATE_DEPS})
endfunction()

# lirato_tests(<name> DEPS <targets>... [LABELS <labels>...] [TIMEOUT <seconds>])
# One GoogleTest program per module from every .cpp of the calling folder, run by ctest as one
# entry labelled "engine", the module name and any extra labels ("concurrency" marks the
# programs that the thread-sanitizer build runs, "windows" those the Windows build runs).
function(lirato_tests name)
  if(NOT LIRATO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  # The Windows build (run under Wine) builds the test programs that opted in with the label
  # "windows": the rest lean on POSIX fixtures (fork, pseudo-terminals, JACK).
  if(WIN32 AND NOT "windows" IN_LIST ARG_LABELS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_${LIRATO_OTHER_PLATFORM_SUFFIX}\\.cpp$")
  if(NOT sources)
    return()  # tests still being written
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} lirato_test_support GTest::gmock GTest::gtest_main lirato_options)
  add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "engine;${name};${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
