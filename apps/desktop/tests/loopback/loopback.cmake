# The loopback bridge (a test program: the real back end, dispatch and page asset table
# on 127.0.0.1) and the browser test that drives the real page through it.
if(BJW_TESTS AND NOT BJW_FUZZ)
  set(loopback_dir ${CMAKE_CURRENT_LIST_DIR})
  add_executable(loopback_bridge ${loopback_dir}/loopback_bridge.cpp)
  bjw_defaults(loopback_bridge)
  target_include_directories(loopback_bridge PRIVATE ${PROJECT_SOURCE_DIR}/core/tests
    ${PROJECT_SOURCE_DIR}/apps/desktop/backend/tests)
  target_link_libraries(loopback_bridge PRIVATE backend PkgConfig::HTTPLIB)
  add_test(NAME page_loopback COMMAND ${loopback_dir}/run)
  bjw_set_test_labels(page_loopback peer chromium keyring)
  set_tests_properties(page_loopback PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 COST ${BJW_LONG_TEST_COST}
    ENVIRONMENT "BJW_LOOPBACK_BRIDGE=$<TARGET_FILE:loopback_bridge>")
  # The mails view against a real Dovecot, started by the test through scripts/dovecot-peer.
  add_test(NAME page_loopback_dovecot COMMAND ${loopback_dir}/run loopback/mails-dovecot.test.mjs)
  bjw_set_test_labels(page_loopback_dovecot peer chromium keyring dovecot)
  set_tests_properties(page_loopback_dovecot PROPERTIES TIMEOUT 600
    SKIP_RETURN_CODE 77 COST ${BJW_LONG_TEST_COST} ENVIRONMENT "BJW_LOOPBACK_BRIDGE=$<TARGET_FILE:loopback_bridge>")
  # The settings view's accounts, whitelist and sources against the same Dovecot.
  add_test(NAME page_loopback_settings_dovecot COMMAND ${loopback_dir}/run loopback/settings-dovecot.test.mjs)
  bjw_set_test_labels(page_loopback_settings_dovecot peer chromium keyring dovecot)
  set_tests_properties(page_loopback_settings_dovecot PROPERTIES TIMEOUT 600
    SKIP_RETURN_CODE 77 COST ${BJW_LONG_TEST_COST} ENVIRONMENT "BJW_LOOPBACK_BRIDGE=$<TARGET_FILE:loopback_bridge>")
endif()
