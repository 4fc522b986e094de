// POP3 account scans over both real servers on 127.0.0.1: Dovecot, which lets
// POP3 sessions share a maildrop, and Mailutils pop3d, which locks it per
// session and answers a second login "-ERR [IN-USE]". Skipped when a server
// cannot start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <ostream>

#include "../scan_test_support.h"
#include "cutting_proxy.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/mailutils/mailutils_peer.h"
#include "mail/pop3_client.h"
#include "peer_required.h"
#include "scan/scan_account.h"

namespace bjw {
namespace {

constexpr const char* kUser = "pop3@example.org";

struct Server {
  const char* name;
  bool locks_maildrop;  // a second session is refused while one is open
  std::unique_ptr<test::ServerPeer> (*make)();
};

void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }

const Server kServers[] = {
    {"Dovecot", false, [] { return std::unique_ptr<test::ServerPeer>(new test::DovecotPeer); }},
    {"Mailutils", true, [] { return std::unique_ptr<test::ServerPeer>(new test::MailutilsPeer); }},
};

class ScanPop3 : public testing::TestWithParam<Server> {
 protected:
  // One server per test process, started by the first test that needs it.
  static test::ServerPeer& peer() {
    auto& slot = peers_[GetParam().name];
    if (!slot) {
      slot = GetParam().make();
      slot->start();
    }
    return *slot;
  }
  static void TearDownTestSuite() {
    for (auto& [name, p] : peers_) p->stop();
    peers_.clear();
  }
  void SetUp() override {
    if (!peer().skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer().skip_reason);
  }

  void save(const std::string& raw) {
    auto [out, rc] = peer().save(kUser, raw);
    ASSERT_EQ(rc, 0) << out;
  }
  void save_plain(int i) {
    ASSERT_NO_FATAL_FAILURE(save(fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: Betreff {0}\r\n"
                                             "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                                             "Message-ID: <m{0}@example.org>\r\n\r\nText {0}\r\n",
                                             i)));
  }
  MailServerConfig config(std::uint16_t port) { return {"localhost", port, kUser, peer().password}; }
  MailAccount account(std::uint16_t port) {
    MailAccount acc = test::account("peer", true, ProtocolDto::Pop3);
    acc.server = account_from_input(ProtocolDto::Pop3, "localhost", port, kUser, peer().password);
    return acc;
  }
  static std::vector<std::string> subjects(const test::ScanHarness& h) {
    std::vector<std::string> out;
    for (const FindingRecord& r : h.state->findings.copy()) out.push_back(r.subject);
    return out;
  }

  static inline std::map<std::string, std::unique_ptr<test::ServerPeer>> peers_;
};

// Another client (a phone) is logged in: where the server locks the maildrop,
// the scan fails and is noted as a mailbox in use, with no word of a wrong
// password; once the phone has logged out, the next scan reads the mail and
// the note goes.
TEST_P(ScanPop3, AnotherClientLoggedIn) {
  ASSERT_NO_FATAL_FAILURE(save_plain(1));
  test::ScanHarness h({account(peer().pop3s)}, real_mail_access());
  Result<Pop3Connection> phone = pop3_connect(config(peer().pop3s));
  ASSERT_TRUE(phone) << phone.error().message;

  const ScanCounts busy = scan_all_accounts(*h.app, h.token());
  if (GetParam().locks_maildrop) {
    ASSERT_EQ(busy.failed_accounts.size(), 1u);
    const std::string& error = busy.failed_accounts[0].error;
    EXPECT_TRUE(error.starts_with(std::string(kPop3InUseText) + ": ")) << error;
    EXPECT_NE(error.find("[IN-USE]"), std::string::npos) << error;
    EXPECT_EQ(error.find("Zugangsdaten"), std::string::npos) << error;
    EXPECT_TRUE(h.state->findings.copy().empty());
  } else {
    EXPECT_TRUE(busy.failed_accounts.empty());
  }

  ASSERT_TRUE(pop3_quit(*phone));
  const ScanCounts after = scan_all_accounts(*h.app, h.token());
  EXPECT_TRUE(after.failed_accounts.empty()) << after.failed_accounts[0].error;
  EXPECT_EQ(subjects(h), std::vector<std::string>{"Betreff 1"});
  EXPECT_TRUE(h.state->scan_failures.copy().empty());
}

// A header line of 9 MiB, past the 8 MiB line cap of a TOP answer: that mail
// is rated from what was read, and the rest of the listing goes over a new
// session, which a locking server grants only once the broken one is closed.
TEST_P(ScanPop3, HeaderLinePastTheCap) {
  ASSERT_NO_FATAL_FAILURE(save_plain(1));
  ASSERT_NO_FATAL_FAILURE(save("From: Sender <s@example.org>\r\nSubject: lang\r\nX-Long: " + std::string(9u << 20, 'a') +
                               "\r\n\r\nText\r\n"));
  ASSERT_NO_FATAL_FAILURE(save_plain(2));
  test::ScanHarness h({account(peer().pop3s)}, real_mail_access());

  const Uuid id = h.state->accounts.copy()[0].id;
  Result<ScanCounts> counts = scan_account(*h.app, id, h.token());
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->scanned, 3u);
  const auto findings = h.state->findings.copy();
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].subject, "Betreff 1");
  EXPECT_EQ(findings[2].subject, "Betreff 2");
  EXPECT_EQ(h.state->accounts.copy()[0].pop3_seen_uidls.size(), 3u);
  // The next poll rates nothing, and its reconcile, a session right after the
  // listing's, drops the finding of a message another program removed.
  auto [removed, rc] = peer().remove(kUser, "Betreff 1");
  ASSERT_EQ(rc, 0) << removed;
  Result<ScanCounts> quiet = scan_account(*h.app, id, h.token());
  ASSERT_TRUE(quiet) << quiet.error().message;
  EXPECT_EQ(quiet->scanned, 0u);
  EXPECT_EQ(subjects(h), (std::vector<std::string>{"", "Betreff 2"}));  // the long one unreadable
}

// The connection drops in the middle of a TOP answer: the scan fails and is
// noted, nothing is rated and no UIDL counts as seen, so the next scan reads
// all three messages, the one cut off included, none of them as unreadable.
TEST_P(ScanPop3, ConnectionDroppedInTheHeaderLoop) {
  ASSERT_NO_FATAL_FAILURE(save_plain(1));
  std::string big = "From: Sender <s@example.org>\r\nSubject: gross\r\n";
  for (int i = 0; i < 200; ++i) big += fmt::format("X-Pad-{}: {}\r\n", i, std::string(1000, 'p'));
  ASSERT_NO_FATAL_FAILURE(save(big + "\r\nText\r\n"));
  ASSERT_NO_FATAL_FAILURE(save_plain(2));
  // Past the handshake, the listing and the first message, inside the second's 200 kB.
  test::CuttingProxy proxy(peer().pop3s, 64u << 10);
  ASSERT_NE(proxy.port(), 0);
  test::ScanHarness h({account(proxy.port())}, real_mail_access());

  const ScanCounts cut = scan_all_accounts(*h.app, h.token());
  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(cut.scanned, 0u);
  ASSERT_EQ(cut.failed_accounts.size(), 1u);
  EXPECT_TRUE(cut.failed_accounts[0].error.starts_with("TOP 2 0 fehlgeschlagen: ")) << cut.failed_accounts[0].error;
  EXPECT_EQ(h.state->scan_failures.copy().size(), 1u);
  EXPECT_TRUE(h.state->findings.copy().empty());
  EXPECT_TRUE(h.state->accounts.copy()[0].pop3_seen_uidls.empty());
  EXPECT_EQ(proxy.connections(), 1);  // no second session after a break in the transport

  const ScanCounts again = scan_all_accounts(*h.app, h.token());
  EXPECT_TRUE(again.failed_accounts.empty()) << again.failed_accounts[0].error;
  EXPECT_EQ(again.scanned, 3u);
  EXPECT_EQ(subjects(h), (std::vector<std::string>{"Betreff 1", "gross", "Betreff 2"}));
  EXPECT_EQ(h.state->accounts.copy()[0].pop3_seen_uidls.size(), 3u);
  EXPECT_TRUE(h.state->scan_failures.copy().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, ScanPop3, testing::ValuesIn(kServers),
                         [](const testing::TestParamInfo<Server>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bjw
