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
# The stage-2 road there: the tiny in-process models and the scripted model server.
if(TARGET backend_scan_dovecot_tests)
  target_link_libraries(backend_scan_dovecot_tests PRIVATE llm_tiny_models llama PkgConfig::HTTPLIB)
  target_include_directories(backend_scan_dovecot_tests PRIVATE ${PROJECT_SOURCE_DIR}/llm/tests/lemonade)
endif()
# The scan road as one table over three real servers: Dovecot, GNU Mailutils and Cyrus.
bjw_tests(backend_scan_servers_tests DIR ${BACKEND_DIR}/tests/scan_servers LIBS backend
  LABELS peer dovecot mailutils cyrus slow)
# The AI set-up guide on fake folders and hardware, with a scripted model server.
bjw_tests(backend_guide_tests DIR ${BACKEND_DIR}/tests PATTERN "*_httpfake.cpp" LIBS backend LABELS peer httpfake)
if(TARGET backend_guide_tests)
  target_include_directories(backend_guide_tests PRIVATE ${PROJECT_SOURCE_DIR}/llm/tests
    ${PROJECT_SOURCE_DIR}/llm/tests/lemonade)
  target_link_libraries(backend_guide_tests PRIVATE PkgConfig::HTTPLIB)
endif()

# Command bodies: the delete, search and rescan commands against scripted IMAP
# and POP3 servers over TLS, and against Dovecot.
bjw_tests(backend_commands_tlsfake_tests DIR ${BACKEND_DIR}/tests/commands_tlsfake LIBS backend
  fake_tls_server
  LABELS peer tlsfake)
if(TARGET backend_commands_tlsfake_tests)
  target_include_directories(backend_commands_tlsfake_tests PRIVATE ${PROJECT_SOURCE_DIR}/core/tests/mail/tls)
endif()
bjw_tests(backend_commands_dovecot_tests DIR ${BACKEND_DIR}/tests/commands_dovecot LIBS backend
  LABELS peer dovecot slow)
# The block-list source test through the real resolver against dnsmasq, run
# inside scripts/dnsmasq-peer's private network namespace.
if(BJW_TESTS AND NOT BJW_FUZZ)
  add_executable(backend_commands_dnsmasq_tests ${BACKEND_DIR}/tests/commands_dnsmasq/blocklist_test_peer.cpp)
  bjw_defaults(backend_commands_dnsmasq_tests)
  target_link_libraries(backend_commands_dnsmasq_tests PRIVATE backend GTest::gtest GTest::gtest_main)
  target_include_directories(backend_commands_dnsmasq_tests PRIVATE ${PROJECT_SOURCE_DIR}/core/tests)
  add_test(NAME backend_commands_dnsmasq_tests
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/dnsmasq-peer run $<TARGET_FILE:backend_commands_dnsmasq_tests>)
  bjw_set_test_labels(backend_commands_dnsmasq_tests peer dnsmasq)
  set_tests_properties(backend_commands_dnsmasq_tests PROPERTIES
    SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 120)
endif()
# A hostile backup restored, then a scan against Dovecot with dnsmasq as the
# resolver, in the same namespace (the test starts its Dovecot inside).
if(BJW_TESTS AND NOT BJW_FUZZ)
  add_executable(backend_backup_dnsmasq_tests ${BACKEND_DIR}/tests/backup_dnsmasq/restore_scan_peer.cpp)
  bjw_defaults(backend_backup_dnsmasq_tests)
  target_link_libraries(backend_backup_dnsmasq_tests PRIVATE backend GTest::gtest GTest::gtest_main)
  target_include_directories(backend_backup_dnsmasq_tests PRIVATE ${PROJECT_SOURCE_DIR}/core/tests ${BACKEND_DIR}/tests)
  bjw_places(backend_backup_dnsmasq_tests source_dir ${PROJECT_SOURCE_DIR})
  add_test(NAME backend_backup_dnsmasq_tests
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/dnsmasq-peer run $<TARGET_FILE:backend_backup_dnsmasq_tests>)
  bjw_set_test_labels(backend_backup_dnsmasq_tests peer dnsmasq dovecot)
  set_tests_properties(backend_backup_dnsmasq_tests PROPERTIES
    COST ${BJW_LONG_TEST_COST} SKIP_RETURN_CODE 77
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 300)
endif()
# The stage-2 re-run end to end on a tiny scripted model in the process.
bjw_tests(backend_commands_rerun_tests DIR ${BACKEND_DIR}/tests/commands_rerun LIBS backend llama llm_tiny_models
  LABELS unit slow TIMEOUT 900)
# Backup files, export, import and the remembered location (fixtures in backup/data).
bjw_tests(backend_backup_tests DIR ${BACKEND_DIR}/tests/backup LIBS backend LABELS unit threads)
if(TARGET backend_backup_tests)
  target_include_directories(backend_backup_tests PRIVATE ${BACKEND_DIR}/tests)
endif()
