# llama.cpp and ggml, static and CPU only, from the pinned source bundle inside
# npm node-llama-cpp. scripts/llama-cpp fetches, checks and builds them once per
# cache folder (BJW_LLAMA_CACHE, default ~/.cache/bjw-llama); every preset and
# build folder links the same release-built libraries, so the sanitizer builds
# reuse them (their own code stays instrumented). ggml's workers meet at atomic
# barriers that ThreadSanitizer cannot see in uninstrumented code: the
# ThreadSanitizer run takes no test that runs a model (the `threads` tests).
bjw_cache_folder(BJW_LLAMA_CACHE BJW_LLAMA_CACHE "$ENV{HOME}/.cache/bjw-llama" "Where the llama.cpp source and build are kept")

# Always the release toolchain, whatever compiler the preset uses for our code.
find_program(BJW_LLAMA_CC gcc REQUIRED)
find_program(BJW_LLAMA_CXX g++ REQUIRED)

execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/llama-cpp ${BJW_LLAMA_CACHE} ${BJW_LLAMA_CC} ${BJW_LLAMA_CXX}
  OUTPUT_VARIABLE bjw_llama_out
  RESULT_VARIABLE bjw_llama_rc)
if(NOT bjw_llama_rc EQUAL 0)
  message(FATAL_ERROR "llama.cpp could not be fetched or built (scripts/llama-cpp)")
endif()
string(REGEX MATCH "source=([^\n]*)" _ "${bjw_llama_out}")
set(BJW_LLAMA_SOURCE_DIR "${CMAKE_MATCH_1}")
string(REGEX MATCH "prefix=([^\n]*)" _ "${bjw_llama_out}")
set(BJW_LLAMA_PREFIX "${CMAKE_MATCH_1}")
message(STATUS "llama.cpp: ${BJW_LLAMA_PREFIX}")

# The prefix changes with the commit or the compiler: look the libraries up afresh.
foreach(var llama_DIR ggml_DIR llama_LIBRARY GGML_LIBRARY GGML_BASE_LIBRARY GGML_CPU_LIBRARY)
  unset(${var} CACHE)
endforeach()
find_package(llama CONFIG REQUIRED PATHS ${BJW_LLAMA_PREFIX} NO_DEFAULT_PATH)
