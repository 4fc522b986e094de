# The data key against a real gnome-keyring in a private D-Bus session.
if(BJW_TESTS AND NOT BJW_FUZZ)
  add_executable(backend_keyring_tests ${BACKEND_DIR}/tests/keyring_peer.cpp)
  bjw_defaults(backend_keyring_tests)
  target_link_libraries(backend_keyring_tests PRIVATE backend GTest::gtest)
  target_include_directories(backend_keyring_tests PRIVATE ${PROJECT_SOURCE_DIR}/core/tests)
  gtest_discover_tests(backend_keyring_tests
    DISCOVERY_TIMEOUT 120
    TEST_LIST backend_keyring_tests_discovered
    PROPERTIES TIMEOUT 120)
  bjw_label_discovered_tests(backend_keyring_tests peer keyring)
endif()

# Account scans end to end against a real Dovecot on 127.0.0.1.
bjw_tests(backend_scan_dovecot_tests DIR ${BACKEND_DIR}/tests/scan_dovecot LIBS backend LABELS peer dovecot slow)
# The AI set-up guide on fake folders and hardware, with a scripted model server.
bjw_tests(backend_guide_tests DIR ${BACKEND_DIR}/tests PATTERN "*_httpfake.cpp" LIBS backend LABELS peer httpfake)
if(TARGET backend_guide_tests)
  target_include_directories(backend_guide_tests PRIVATE ${PROJECT_SOURCE_DIR}/llm/tests
    ${PROJECT_SOURCE_DIR}/llm/tests/lemonade)
  target_link_libraries(backend_guide_tests PRIVATE PkgConfig::HTTPLIB)
endif()

# Backup files, export, import and the remembered location (fixtures in backup/data).
bjw_tests(backend_backup_tests DIR ${BACKEND_DIR}/tests/backup LIBS backend LABELS unit threads)
if(TARGET backend_backup_tests)
  target_include_directories(backend_backup_tests PRIVATE ${BACKEND_DIR}/tests)
endif()
