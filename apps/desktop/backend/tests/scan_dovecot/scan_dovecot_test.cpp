// Account scans against a real Dovecot on 127.0.0.1, started for the test
// process by scripts/dovecot-peer; skipped when Dovecot cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>


#include "mail/dovecot/dovecot_peer.h"
#include "peer_required.h"
#include "../scan_test_support.h"
#include "storage/list_files.h"
#include "scan/scan_account.h"
#include "test_places.h"

namespace bjw {
namespace {

// Scans mailboxes on one Dovecot that is started once for the suite, and checks the returned
// counts, the findings in memory and on disk, and the events sent. Two scenario methods hold the
// steps and expectations; the tests pick protocol, user, port and, where needed, a hostile
// message. Mail is added and removed through the peer rather than through the scanner, so a scan
// meets each change as the work of another program. Tests of the same protocol share a user, so
// mail left by one is still in the mailbox when the next starts, while each scenario builds its
// own harness.
class ScanDovecot : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_.start(); }
  static void TearDownTestSuite() { peer_.stop(); }
  void SetUp() override {
    if (!peer_.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer_.skip_reason);
  }

  // A failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // as well. The number makes subject and Message-ID distinct; the date is the same for every
  // message.
  static void save(const std::string& user, int i) {
    auto [out, rc] = peer_.save(user, fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: Betreff {0}\r\n"
                                                  "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                                                  "Message-ID: <m{0}@example.org>\r\n\r\nText {0}\r\n",
                                                  i));
    ASSERT_EQ(rc, 0) << out;
  }
  static void expunge(const std::string& user, const std::string& query) {
    // The query goes into the command as it is, so a caller must quote values with spaces itself.
    auto [out, rc] = peer_.doveadm(fmt::format("expunge -u {} mailbox INBOX {}", user, query));
    ASSERT_EQ(rc, 0) << out;
  }

  // 80 messages, a first scan, 3 more, a second scan, one expunged, a third.
  void scan_through(ProtocolDto protocol, const std::string& user, std::uint16_t port) {
    MailAccount acc = test::account("peer", true, protocol);
    acc.server = account_from_input(protocol, "localhost", port, user, peer_.password);
    test::ScanHarness h({acc}, real_mail_access());
    for (int i = 1; i <= 80; ++i) ASSERT_NO_FATAL_FAILURE(save(user, i));

    Result<ScanCounts> first = scan_account(*h.app, acc.id, h.token());
    ASSERT_TRUE(first) << first.error().message;
    // The first scan rates 50 of the 80 waiting messages. The other 30 are not caught up later:
    // the second scan reports 3, not 33.
    EXPECT_EQ(first->scanned, 50u);
    const auto findings = h.state->findings.copy();
    ASSERT_EQ(findings.size(), 50u);
    for (const FindingRecord& r : findings) EXPECT_TRUE(risk_band_of_text(r.risk_band)) << r.risk_band;
    const std::string file = test::read_file(h.tmp.path() / "findings.dat");
    // Without this check an empty file would pass the search for the plain subject below.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find("Betreff"), std::string::npos);  // encrypted
    EXPECT_EQ(load_findings_list(h.storage), findings);

    for (int i = 81; i <= 83; ++i) ASSERT_NO_FATAL_FAILURE(save(user, i));
    Result<ScanCounts> second = scan_account(*h.app, acc.id, h.token());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->scanned, 3u);
    EXPECT_EQ(h.state->findings.copy().size(), 53u);

    // Number 82 came in with the second scan, so it is surely among the 53 findings; one of the
    // first 80 might never have been rated.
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
    // The payload carries newly rated records, not the 52 that remain, so a mere removal is
    // announced with an empty list.
    EXPECT_EQ(events.back().second, "[]");
    EXPECT_EQ(load_findings_list(h.storage), after);
  }

  // Two hostile messages between two normal ones; one scan rates all four,
  // the hostile ones at least orange with the past-the-limits finding of the
  // attachments check, and the watermark passes them (a second scan finds nothing).
  void hostile_between_normal(ProtocolDto protocol, const std::string& user, std::uint16_t port,
                              const std::string& hostile) {
    // The count of exactly four below needs a mailbox without mail from an earlier test.
    ASSERT_NO_FATAL_FAILURE(expunge(user, "all"));
    MailAccount acc = test::account("peer", true, protocol);
    acc.server = account_from_input(protocol, "localhost", port, user, peer_.password);
    test::ScanHarness h({acc}, real_mail_access());
    ASSERT_NO_FATAL_FAILURE(save(user, 1));
    for (const std::string& raw : {hostile, padded_phishing()}) {
      auto [out, rc] = peer_.save(user, raw);
      ASSERT_EQ(rc, 0) << out;
    }
    // Saved last, so a scan that gave up at a hostile message would miss it.
    ASSERT_NO_FATAL_FAILURE(save(user, 2));

    Result<ScanCounts> counts = scan_account(*h.app, acc.id, h.token());
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->scanned, 4u);
    const auto findings = h.state->findings.copy();
    ASSERT_EQ(findings.size(), 4u);
    int normal = 0;
    for (const FindingRecord& r : findings) {
      SCOPED_TRACE(r.subject);
      // The normal messages are the ones recognised by subject, because a hostile one may end up
      // with an unreadable, empty subject.
      if (r.subject == "Betreff 1" || r.subject == "Betreff 2") {
        ++normal;
        continue;
      }
      EXPECT_TRUE(r.risk_band == "Orange" || r.risk_band == "Red") << r.risk_band;
      const auto attachments = std::ranges::find(r.result.checks, std::string("attachments"), &CheckReport::id);
      ASSERT_NE(attachments, r.result.checks.end());
      EXPECT_TRUE(std::ranges::any_of(attachments->findings, [](const ScanFinding& f) {
        return f.category == ThreatCategory::ObfuscatedSpam;
      })) << attachments->detail;
    }
    // With four findings in total, this proves that exactly two went through the hostile checks
    // above.
    EXPECT_EQ(normal, 2);
    Result<ScanCounts> again = scan_account(*h.app, acc.id, h.token());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->scanned, 0u);
  }

  // The red phishing fixture behind 50,001 header lines, past the parser's cap.
  static std::string padded_phishing() {
    std::string raw;
    // No blank line follows the padding, so the fixture's own headers continue the same header
    // block, behind all the pad lines.
    for (int i = 0; i <= 50'000; ++i) raw += fmt::format("X-Pad-{}: x\r\n", i);
    return raw + test::read_file(std::filesystem::path(bjw::places::source_dir) / "core/tests/data/stage1/phishing_lookalike.eml");
  }

  static inline test::DovecotPeer peer_;
};

// A message nested 120 deep: Dovecot's BODYSTRUCTURE nests past the reader's cap.
TEST_F(ScanDovecot, ImapDeepNestingAndPaddedHeaders) {
  std::string deep = "From: PayPal Service <service@paypa1.com>\r\nSubject: tief\r\nMIME-Version: 1.0\r\n";
  // The first round completes the message's own header; each later one writes the header of the
  // part just opened, so b1 lies inside b0 and so on down to b119.
  for (int i = 0; i < 120; ++i)
    deep += fmt::format("Content-Type: multipart/mixed; boundary=\"b{0}\"\r\n\r\n--b{0}\r\n", i);
  deep += "Content-Type: text/plain\r\n\r\ntief\r\n";
  // Boundaries close from the innermost outwards, b119 first and b0 last, to keep the nesting well
  // formed.
  for (int i = 119; i >= 0; --i) deep += fmt::format("--b{}--\r\n", i);
  hostile_between_normal(ProtocolDto::Imap, "imap@example.org", peer_.imaps, deep);
}

// A header line of 9 MiB, past the 8 MiB line cap of a TOP answer.
TEST_F(ScanDovecot, Pop3LongHeaderLineAndPaddedHeaders) {
  // 9u << 20 is 9,437,184 bytes against a cap of 8,388,608. The value has no line break, so it
  // counts as a single line.
  const std::string long_line = "From: Sender <s@example.org>\r\nSubject: lang\r\nX-Long: " + std::string(9u << 20, 'a') +
                                "\r\n\r\nText\r\n";
  hostile_between_normal(ProtocolDto::Pop3, "pop3@example.org", peer_.pop3s, long_line);
}

TEST_F(ScanDovecot, Imap) { scan_through(ProtocolDto::Imap, "imap@example.org", peer_.imaps); }

TEST_F(ScanDovecot, Pop3) { scan_through(ProtocolDto::Pop3, "pop3@example.org", peer_.pop3s); }

}  // namespace
}  // namespace bjw
