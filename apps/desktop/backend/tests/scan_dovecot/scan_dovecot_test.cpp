// Account scans against a real Dovecot on 127.0.0.1, started for the test
// process by scripts/dovecot-peer; skipped when Dovecot cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>


#include "mail/dovecot/dovecot_peer.h"
#include "peer_required.h"
#include "../scan_test_support.h"
#include "list_files.h"
#include "scan_account.h"

namespace bjw {
namespace {

class ScanDovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
  }

  static void save(const std::string& user, int i) {
    auto [out, rc] = peer_.save(user, fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: Betreff {0}\r\n"
                                                  "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                                                  "Message-ID: <m{0}@example.org>\r\n\r\nText {0}\r\n",
                                                  i));
    ASSERT_EQ(rc, 0) << out;
  }
  static void expunge(const std::string& user, const std::string& query) {
    auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX {}", user, query));
    ASSERT_EQ(rc, 0) << out;
  }

  // 80 messages, a first scan, 3 more, a second scan, one expunged, a third.
  void scan_through(ProtocolDto protocol, const std::string& user, std::uint16_t port) {
    MailAccount acc = test::account("peer", true, protocol);
    acc.server = account_from_input(protocol, "localhost", port, user, peer_.password);
    test::ScanHarness h({acc});
    h.app->mail = real_mail_access();
    for (int i = 1; i <= 80; ++i) ASSERT_NO_FATAL_FAILURE(save(user, i));

    Result<ScanCounts> first = scan_account(*h.app, acc.id, h.token());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->scanned, 50u);
    const auto findings = h.state->findings.copy();
    ASSERT_EQ(findings.size(), 50u);
    for (const FindingRecord& r : findings) EXPECT_TRUE(risk_band_of_text(r.risk_band)) << r.risk_band;
    const std::string file = test::read_file(h.tmp.path() / "findings.dat");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find("Betreff"), std::string::npos);  // encrypted
    EXPECT_EQ(load_findings_list(h.storage), findings);

    for (int i = 81; i <= 83; ++i) ASSERT_NO_FATAL_FAILURE(save(user, i));
    Result<ScanCounts> second = scan_account(*h.app, acc.id, h.token());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->scanned, 3u);
    EXPECT_EQ(h.state->findings.copy().size(), 53u);

    ASSERT_NO_FATAL_FAILURE(expunge(user, "header Subject \"Betreff 82\""));
    const std::size_t events_before = h.events.events().size();
    Result<ScanCounts> third = scan_account(*h.app, acc.id, h.token());
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->scanned, 0u);
    const auto after = h.state->findings.copy();
    EXPECT_EQ(after.size(), 52u);
    for (const FindingRecord& r : after) EXPECT_NE(r.subject, "Betreff 82");
    const auto events = h.events.events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().first, "findings-updated");
    EXPECT_EQ(events.back().second, "[]");
    EXPECT_EQ(load_findings_list(h.storage), after);
  }

  static inline test::DovecotPeer peer_;
};

TEST_F(ScanDovecot, Imap) { scan_through(ProtocolDto::Imap, "imap@example.org", peer_.imaps); }

TEST_F(ScanDovecot, Pop3) { scan_through(ProtocolDto::Pop3, "pop3@example.org", peer_.pop3s); }

}  // namespace
}  // namespace bjw
