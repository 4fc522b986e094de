# The page tests, run through apps/desktop/tests/run; a skipped run exits 77.
# They (and the word check of the sources) run none of our C++ code: the page
# drives a fake bridge. A sanitizer tree would only repeat the release tree's
# run, so they are the release tree's alone. (The loopback tests, which run the
# back end, stay in every tree.)
if(BJW_TESTS AND NOT BJW_FUZZ AND NOT BJW_SANITIZED)
  set(page_tests_dir ${CMAKE_CURRENT_LIST_DIR})
  add_test(NAME page_node COMMAND ${page_tests_dir}/run node)
  bjw_set_test_labels(page_node unit node)
  set_tests_properties(page_node PROPERTIES TIMEOUT 120)
  # The browser tests of the page, one CTest entry a file, so that they spread over
  # ctest's jobs; a high COST starts them first, so the long ones do not come last.
  # All of them take about 150 s on two cores, so a wide limit.
  file(GLOB chromium_tests CONFIGURE_DEPENDS RELATIVE ${page_tests_dir} ${page_tests_dir}/chromium/*.test.mjs)
  foreach(test ${chromium_tests})
    get_filename_component(name ${test} NAME_WE)
    add_test(NAME page_chromium_${name} COMMAND ${page_tests_dir}/run chromium ${test})
    bjw_set_test_labels(page_chromium_${name} peer chromium)
    set_tests_properties(page_chromium_${name} PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
      COST 100)
  endforeach()
  # No Windows words in what the Linux program shows or logs.
  add_test(NAME linux_words COMMAND python3 ${page_tests_dir}/linux_words.py ${PROJECT_SOURCE_DIR})
  bjw_set_test_labels(linux_words unit)
  set_tests_properties(linux_words PROPERTIES TIMEOUT 60)
endif()
