# The page tests, run through apps/desktop/tests/run; a skipped run exits 77.
if(BJW_TESTS AND NOT BJW_FUZZ)
  set(page_tests_dir ${CMAKE_CURRENT_LIST_DIR})
  add_test(NAME page_node COMMAND ${page_tests_dir}/run node)
  set_tests_properties(page_node PROPERTIES LABELS "unit;node" TIMEOUT 120)
  add_test(NAME page_chromium COMMAND ${page_tests_dir}/run chromium)
  # All browser tests of the page in one run: about 150 s on two cores, so a wide limit.
  set_tests_properties(page_chromium PROPERTIES LABELS "peer;chromium" TIMEOUT 900 SKIP_RETURN_CODE 77)
  # No Windows words in what the Linux program shows or logs.
  add_test(NAME linux_words COMMAND python3 ${page_tests_dir}/linux_words.py ${PROJECT_SOURCE_DIR})
  set_tests_properties(linux_words PROPERTIES LABELS "unit" TIMEOUT 60)
endif()
