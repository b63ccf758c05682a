# Shared compile settings and helpers for every target of the project.

add_library(ulm_options INTERFACE)
target_compile_options(ulm_options INTERFACE
  -Wall -Wextra
  -fvisibility=hidden -fvisibility-inlines-hidden
  -mcx16)
target_include_directories(ulm_options INTERFACE ${PROJECT_SOURCE_DIR}/Sources)
target_compile_definitions(ulm_options INTERFACE _FILE_OFFSET_BITS=64)
# A unique symbol (g++ makes one for every static inside inline code, the standard headers' included) marks a
# module as never to be unloaded: dlclose would keep it and its teardown would not run until process exit.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ulm_options INTERFACE -fno-gnu-unique)
endif()
# Thread-local descriptors for every object of the module and its libraries (Platform/ThreadLocal.h says why): an
# object left in the default dialect reaches its variables through __tls_get_addr, which can allocate on a
# thread's first call. clang 14 has no such option.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-mtls-dialect=gnu2)
endif()

if(ULM_SANITIZE STREQUAL "address")
  target_compile_options(ulm_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ulm_options INTERFACE -fsanitize=address,undefined)
  # The instrumentation's check-site records hold well over a million pointers per test executable: linked
  # position-independent, each is a relocation applied again by every test process (half its start-up time).
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
elseif(ULM_SANITIZE STREQUAL "thread")
  target_compile_options(ulm_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ulm_options INTERFACE -fsanitize=thread)
elseif(ULM_SANITIZE)
  message(FATAL_ERROR "ULM_SANITIZE must be empty, 'address' or 'thread'")
endif()

# lld links the suites' large executables several times faster than ld.bfd; the plain linker is the fallback.
option(ULM_USE_LLD "Link with lld when it is installed" ON)
find_program(ULM_LLD ld.lld)
if(ULM_USE_LLD AND ULM_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Exact floating point for kernels and DSP code whose results are compared bit for bit.
function(ulm_exact_fp target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

# Test code is assertion-heavy and spends its run time in the libraries it drives, which keep their own flags: a
# light optimisation level with line tables only halves its compile time in CI. The sanitizer build's libraries
# run at -O1 (the suites spend their time there), its test code at -O0; that is parse-bound, so there the test
# framework's headers are precompiled once per executable.
# Most of a suite's compile time goes to the headers and templates each file shares with the others, so the
# files of a suite are compiled a batch at a time (one file per batch with ULM_UNITY_TESTS off). g++ flags a
# fixture in one file's anonymous namespace as soon as that file is not the unit's main file: noise in a batch.
option(ULM_UNITY_TESTS "Compile test sources in batches" ON)
set(ULM_UNITY_BATCH 8 CACHE STRING "Test sources per batch (0: a suite's files in one)")
function(ulm_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1> $<$<CONFIG:Debug>:-O0>)
  if(ULM_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ULM_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory>)
  endif()
endfunction()

# Nearly every library file reaches the same standard headers through the framework's own (atomics, threads,
# locks, maths): they are parsed once per library instead of once per file (a third off clang's sanitizer builds;
# with g++, whose precompiled image is much larger to map into every file, still 8 % of the CPU time of the
# libraries, header built included). The test suites' batches share too few files for g++'s to pay. Sources with
# options of their own (instruction sets, floating-point contraction) compile without it, as a header built with
# other options would not load.
option(ULM_LIBRARY_PCH "Precompile the standard headers the libraries share" ON)
set(ULM_LIBRARY_PCH_HEADERS
  <algorithm> <atomic> <cassert> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio> <cstring> <deque>
  <functional> <map> <memory> <mutex> <new> <optional> <string> <thread> <type_traits> <utility> <vector>)
function(ulm_library_pch)
  if(NOT ULM_LIBRARY_PCH)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} PRIVATE ${ULM_LIBRARY_PCH_HEADERS})
    get_target_property(srcs ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(src IN LISTS srcs)
      get_source_file_property(own ${src} DIRECTORY ${dir} COMPILE_OPTIONS)
      if(own)
        set_source_files_properties(${src} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# ulm_area_library(name folder [DEPS ...]): a static library of every source in the folder.
function(ulm_area_library name folder)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/Sources/${folder}/*.cpp
    ${PROJECT_SOURCE_DIR}/Sources/${folder}/*.h)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ulm_options ${A_DEPS})
endfunction()

# ulm_test_suite(name folder [TIMEOUT seconds] [DEPS ...]): one GoogleTest executable of every test source in the
# folder; TIMEOUT (300 unless given) bounds each case.
find_package(GTest REQUIRED)
include(GoogleTest)
function(ulm_test_suite name folder)
  cmake_parse_arguments(A "" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Files with thread cases (their names hold "Thread" or "Concurrent": what the TSan stage runs), files without
  # tests (fixtures and helpers the others use) and files that define the framework's hooks for their suite.
  set(thread_srcs)
  foreach(src IN LISTS srcs)
    file(STRINGS ${src} threaded REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*(Thread|Concurrent)|^TEST(_F|_P)?\\([A-Za-z0-9_]*, *[A-Za-z0-9_]*(Thread|Concurrent)")
    file(STRINGS ${src} tests REGEX "^TEST(_F|_P)?\\(")
    file(STRINGS ${src} hooks REGEX "^namespace ulm")
    if(threaded OR hooks OR NOT tests)
      list(APPEND thread_srcs ${src})
    endif()
    if(threaded)
      set(has_thread_cases ON)
    endif()
  endforeach()
  # The TSan build runs only the thread cases, so it compiles only the files that hold them.
  if(ULM_SANITIZE STREQUAL "thread" AND has_thread_cases)
    set(srcs ${thread_srcs})
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} ulm_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  ulm_test_compile_options(${name})
  ulm_add_gtests(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(has_thread_cases)
    ulm_add_thread_suite(${name})
  endif()
endfunction()

# ulm_add_gtests(target [ONE_PER_CASE] [PROPERTIES ...]): the target's GoogleTest cases as CTest tests, one
# process each. In the ASan build, where every process pays some 0.2 CPU s for the runtime's start-up and leak check,
# runs of whole suites (about ULM_SANITIZER_CHUNK cases) share a process instead (tests/support/GroupTests.cmake),
# but for the cases tests/support/run-alone.txt names, or every case with ONE_PER_CASE.
option(ULM_GROUP_SANITIZER_TESTS "ASan build: test cases in runs of whole suites, two servers per X suite" ON)
set(ULM_SANITIZER_CHUNK 40 CACHE STRING "ASan build: about this many test cases share a process")
function(ulm_add_gtests target)
  cmake_parse_arguments(A "ONE_PER_CASE" "" "PROPERTIES" ${ARGN})
  # The cases run in a folder of the suite's own that they leave empty: they write only into their temporary
  # folders, and scripts/test.sh fails on anything found there.
  set(cwd ${CMAKE_BINARY_DIR}/test-cwd/${target})
  file(MAKE_DIRECTORY ${cwd})
  list(APPEND A_PROPERTIES WORKING_DIRECTORY ${cwd})
  if(NOT ULM_SANITIZE STREQUAL "address" OR NOT ULM_GROUP_SANITIZER_TESTS)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${A_PROPERTIES})
    return()
  endif()
  set(support ${PROJECT_SOURCE_DIR}/tests/support)
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.txt)
  add_custom_command(TARGET ${target} POST_BUILD BYPRODUCTS ${listing}
    COMMAND ${CMAKE_COMMAND} -D MODE=list -D PROGRAM=$<TARGET_FILE:${target}> -D LISTING=${listing}
      -P ${support}/GroupTests.cmake
    VERBATIM)
  set(properties "")
  foreach(p IN LISTS A_PROPERTIES)
    string(APPEND properties " [==[${p}]==]")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake CONTENT
"set(NAME [==[${target}]==])
set(PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(LISTING [==[${listing}]==])
set(RUNNER [==[${support}/run-group.sh]==])
set(ALONE [==[${support}/run-alone.txt]==])
set(CHUNK ${ULM_SANITIZER_CHUNK})
set(CHUNK_TIMEOUT 1800)
set(ONE_PER_CASE ${A_ONE_PER_CASE})
set(PROPERTIES${properties})
include([==[${support}/GroupTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake)
endfunction()

# Test executables the TSan stage builds and runs.
function(ulm_add_thread_suite name)
  set_property(GLOBAL APPEND PROPERTY ULM_THREAD_SUITES ${name})
endfunction()

find_package(Threads REQUIRED)
