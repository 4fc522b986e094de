# The compiler cache: every preset compiles through ccache when it is installed,
# so the builds made while working warm the cache that CI looks up. A launcher
# set by the caller (CMAKE_<LANG>_COMPILER_LAUNCHER, also from the environment)
# is kept as it is.
#
# Another checkout of the same sources hits the same entries: ccache makes the
# paths below the source folder relative (CCACHE_BASEDIR), and the paths that
# the compiler writes into the objects (debug information, __FILE__) are made
# relative to the source folder, so neither the hash nor the objects name the
# checkout's place. The paths that tests read at run time sit in small generated
# files of their own (bjw_places, Project.cmake), the only objects that miss.
option(BJW_CCACHE "Compile through ccache when it is installed" ON)
if(BJW_CCACHE)
  find_program(BJW_CCACHE_PROGRAM ccache)
endif()
if(BJW_CCACHE AND BJW_CCACHE_PROGRAM)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        ${BJW_CCACHE_PROGRAM})
    endif()
  endforeach()
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
string(FIND "${CMAKE_BINARY_DIR}/" "${CMAKE_SOURCE_DIR}/" bjw_build_at)
if(NOT bjw_build_at EQUAL 0)
  # A build folder outside the sources.
  add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
endif()
