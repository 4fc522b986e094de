# Unity builds (on by default): our libraries, test binaries and programs compile
# their sources in batches, so the heavy common headers (spdlog and fmt,
# GoogleTest and gmock, the JSON records, GMime) are parsed once a batch rather
# than once a file: a cold release tree takes about 40 % of the CPU time.
# A batch joins files of one target into one translation unit, so their
# file-local names (unnamed namespaces, static functions and constants, macros,
# using-declarations) must differ, or one file's helper could take over a call of
# its neighbour's: a helper two files need is shared in a header, else each file
# names its own after what it does; bjw_compile_alone() below keeps a file out.
# 16 sources a batch cost a sixth less than 8 (backend_tests); a change to one
# file recompiles its batch. -DBJW_UNITY=OFF compiles file by file.
option(BJW_UNITY "Compile our targets in batches of sources (unity build)" ON)
set(BJW_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")

# bjw_compile_alone([DIR <dir>] <files>): sources kept out of the unity batches,
# for files that cannot share a translation unit without a larger change (say why
# at the call); names are relative to DIR. Call it in the folder that makes the
# target.
function(bjw_compile_alone)
  cmake_parse_arguments(A "" "DIR" "" ${ARGN})
  if(A_DIR)
    list(TRANSFORM A_UNPARSED_ARGUMENTS PREPEND ${A_DIR}/)
  endif()
  set_source_files_properties(${A_UNPARSED_ARGUMENTS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Linking with lld, else gold: linking the test binaries costs much with ld.bfd.
include(CheckLinkerFlag)
foreach(ld lld gold)
  check_linker_flag(CXX -fuse-ld=${ld} BJW_HAVE_LD_${ld})
  if(BJW_HAVE_LD_${ld})
    add_link_options(-fuse-ld=${ld})
    break()
  endif()
endforeach()

# A sanitizer tree (asan, tsan, fuzz): its flags name a -fsanitize= option.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(BJW_SANITIZED ON)
else()
  set(BJW_SANITIZED OFF)
endif()

# Compile options for our own code: warnings are errors.
function(bjw_defaults target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${BJW_UNITY} UNITY_BUILD_BATCH_SIZE ${BJW_UNITY_BATCH_SIZE})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND BJW_SANITIZED)
    # gcc 12's flow analysis under the sanitizers' -O1 reports uninitialised
    # values that are not (std::stop_source's constructor in a unity batch): a
    # warning there, still an error in the release build.
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # libstdc++'s <expected> needs the C++20 concepts level that clang 16 has
    # but does not announce.
    target_compile_options(${target} PRIVATE -Wno-macro-redefined -D__cpp_concepts=202002L)
  endif()
endfunction()

# bjw_library(NAME DIR <dir> [DEPS ...]): a static library of every .cpp below
# DIR, or an interface library while the folder has no sources yet.
function(bjw_library name)
  cmake_parse_arguments(A "" "DIR;INCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT A_INCLUDE)
    set(A_INCLUDE ${A_DIR}/..)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    bjw_defaults(${name})
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDE})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# bjw_tests(NAME DIR <dir> [PATTERN <glob>] [DATA <dir>] [LIBS ...] [LABELS ...]
#           [SOURCES ...] [TIMEOUT s]): one GoogleTest
# executable of every file matching PATTERN (default *_test.cpp) in DIR, registered
# with CTest; BJW_TEST_DATA names the fixture folder (default DIR/data). A test that calls GTEST_SKIP is reported as skipped, never as passed.
function(bjw_tests name)
  cmake_parse_arguments(A "" "DIR;PATTERN;TIMEOUT;DATA" "LIBS;LABELS;SOURCES" ${ARGN})
  if(NOT BJW_TESTS OR BJW_FUZZ)
    return()
  endif()
  if(NOT A_PATTERN)
    set(A_PATTERN "*_test.cpp")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_DATA)
    set(A_DATA ${A_DIR}/data)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/${A_PATTERN})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${A_SOURCES})
  bjw_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared test helpers (peer_required.h, the Dovecot peer) sit in core/tests.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/core/tests)
  target_compile_definitions(${name} PRIVATE
    BJW_TEST_DATA="${A_DATA}"
    BJW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${name}_discovered
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  bjw_label_discovered_tests(${name} ${A_LABELS})
  # threads_tests builds the binaries that the ThreadSanitizer run needs, and no more.
  if("threads" IN_LIST A_LABELS)
    if(NOT TARGET threads_tests)
      add_custom_target(threads_tests)
    endif()
    add_dependencies(threads_tests ${name})
  endif()
endfunction()

# Gives every test that gtest_discover_tests finds in TARGET all LABELS.
# (Its PROPERTIES argument splits a list value, so only the first label would stick.)
function(bjw_label_discovered_tests target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
    "foreach(test IN LISTS ${target}_discovered)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARGN}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
