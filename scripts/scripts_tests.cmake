# The source checks in scripts/, as tests of the release tree (they run none of
# our C++ code, so a sanitizer tree would only repeat them).
if(BJW_TESTS AND NOT BJW_FUZZ AND NOT BJW_SANITIZED)
  set(scripts_dir ${CMAKE_CURRENT_LIST_DIR})
  # No error of the program's own words without a code (each one's file:line).
  add_test(NAME uncoded_errors COMMAND python3 ${scripts_dir}/uncoded-errors ${PROJECT_SOURCE_DIR})
  bjw_set_test_labels(uncoded_errors unit)
  set_tests_properties(uncoded_errors PROPERTIES TIMEOUT 60)
  # The check itself, on planted cases.
  add_test(NAME uncoded_errors_check COMMAND python3 ${scripts_dir}/uncoded_errors_test.py)
  bjw_set_test_labels(uncoded_errors_check unit)
  set_tests_properties(uncoded_errors_check PROPERTIES TIMEOUT 60)
endif()
