# The block-list engine through the real resolver against dnsmasq: one CTest
# entry that scripts/dnsmasq-peer runs inside a private network namespace.
# Exit code 77 (no dnsmasq, no namespaces) or a skipped test inside reports it
# as skipped; under BJW_REQUIRE_PEERS=1 the script fails instead.
if(BJW_TESTS AND NOT BJW_FUZZ)
  file(GLOB dnsmasq_peer_srcs CONFIGURE_DEPENDS ${CORE_TESTS}/heuristics/*_peer.cpp)
  add_executable(core_heuristics_dnsmasq_tests ${dnsmasq_peer_srcs})
  bjw_defaults(core_heuristics_dnsmasq_tests)
  target_link_libraries(core_heuristics_dnsmasq_tests PRIVATE core_heuristics GTest::gtest GTest::gtest_main)
  target_include_directories(core_heuristics_dnsmasq_tests PRIVATE ${CORE_TESTS})
  add_test(NAME core_heuristics_dnsmasq_tests
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/dnsmasq-peer run $<TARGET_FILE:core_heuristics_dnsmasq_tests>)
  bjw_set_test_labels(core_heuristics_dnsmasq_tests peer dnsmasq)
  set_tests_properties(core_heuristics_dnsmasq_tests PROPERTIES
    SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 120)
endif()

# The URL host parser compared with Node.js's URL, a node process beside the test
# (skips itself without node).
bjw_tests(core_heuristics_node_tests DIR ${CORE_TESTS}/heuristics PATTERN "*_nodediff.cpp"
  DATA ${CORE_TEST_DATA} LIBS core_heuristics LABELS peer node)

# The URL host parser compared with the browser that opens a mail's links
# (Debian's Chromium, headless on a local file; skips itself without it).
bjw_tests(core_heuristics_chromium_tests DIR ${CORE_TESTS}/heuristics PATTERN "*_chromiumdiff.cpp"
  DATA ${CORE_TEST_DATA} LIBS core_heuristics LABELS peer chromium)
