# Included by llama.cpp's own configure (scripts/llama-cpp, CMAKE_PROJECT_INCLUDE):
# its library of model graphs (src/, some 180 files) compiles in unity batches, as
# our code does, for about a third of the CPU time. ggml, the numeric kernels,
# still compiles file by file, so no macro of one kernel file can reach another.
# gemma3n.cpp and gemma4.cpp each define a file-local ggml_view_2d_slice, so
# gemma4.cpp compiles alone. Deferred to the end of the top folder, when the
# target and its folder exist.
if(NOT bjw_llama_unity_deferred)
  set(bjw_llama_unity_deferred ON)
  function(bjw_llama_unity)
    set_target_properties(llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/src/models/gemma4.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/src
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL bjw_llama_unity)
endif()
