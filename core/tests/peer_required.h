#pragma once
// A test whose peer (Dovecot, dnsmasq, gnome-keyring, Node.js) cannot start is
// skipped with the reason; under BJW_REQUIRE_PEERS=1 (set by CI) it fails with
// the reason instead, so a broken peer never passes as a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace bjw::test {

inline bool peers_required() {
  const char* v = std::getenv("BJW_REQUIRE_PEERS");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace bjw::test

// Ends the current test (a return from the test body or SetUp).
#define BJW_PEER_UNAVAILABLE(reason)                                                          \
  do {                                                                                        \
    if (::bjw::test::peers_required())                                                        \
      GTEST_FAIL() << "peer required (BJW_REQUIRE_PEERS=1) but not available: " << (reason); \
    else                                                                                      \
      GTEST_SKIP() << (reason);                                                               \
  } while (0)
