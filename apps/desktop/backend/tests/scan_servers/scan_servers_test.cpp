// The scan road end to end against two real mail servers on 127.0.0.1, as one
// table over both: Dovecot (scripts/dovecot-peer; UIDPLUS) and GNU Mailutils
// imap4d and pop3d (scripts/mailutils-peer; no UIDPLUS, a UID that is gone
// answered with a neighbouring message or BAD, POP3 maildrop locking). Each
// row runs on an emptied mailbox and a fresh program state; in every row each
// mail that the user did not pick is still on the server at the end. A server
// that cannot start skips its rows with the reason.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "../scan_test_support.h"
#include "commands/delete_commands.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/mailutils/mailutils_peer.h"
#include "peer_required.h"
#include "scan/scan_account.h"

namespace bjw {
namespace {

enum class Server { dovecot, mailutils };
std::string_view name_of(Server server) { return server == Server::dovecot ? "Dovecot" : "Mailutils"; }
void PrintTo(Server server, std::ostream* out) { *out << name_of(server); }

test::DovecotPeer dovecot_peer;
test::MailutilsPeer mailutils_peer;

// The server's peer, started by this process on first use.
test::ServerPeer& peer_of(Server server) {
  test::ServerPeer& peer = server == Server::dovecot ? static_cast<test::ServerPeer&>(dovecot_peer) : mailutils_peer;
  if (peer.dir.empty() && peer.skip_reason.empty()) peer.start();
  return peer;
}

// What a row works with: one account on one server, its mailbox, the program.
struct Road {
  Road(Server server, ProtocolDto protocol)
      : server(server), peer(peer_of(server)), protocol(protocol),
        user(protocol == ProtocolDto::Imap ? "imap@example.org" : "pop3@example.org"),
        account([&] {
          MailAccount a = test::account("peer", true, protocol);
          a.server = account_from_input(protocol, "localhost", protocol == ProtocolDto::Imap ? peer.imaps : peer.pop3s,
                                        user, peer.password);
          return a;
        }()),
        h({account}, real_mail_access()) {}

  Server server;
  test::ServerPeer& peer;
  ProtocolDto protocol;
  std::string user;
  MailAccount account;
  test::ScanHarness h;
  std::set<std::string> kept;  // on the server, not picked by the user: must stay

  static std::string subject(int i) { return fmt::format("Betreff {}", i); }
  void save(int i) {
    auto [out, rc] = peer.save(user, fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: Betreff {0}\r\n"
                                                 "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                                                 "Message-ID: <m{0}@example.org>\r\n\r\nText {0}\r\n",
                                                 i));
    ASSERT_EQ(rc, 0) << out;
    kept.insert(subject(i));
  }
  // Another client or device takes the mail off the server.
  void removed_elsewhere(int i) {
    auto [out, rc] = peer.remove(user, subject(i));
    ASSERT_EQ(rc, 0) << out;
    kept.erase(subject(i));
  }
  Result<ScanCounts> scan() { return scan_account(*h.app, account.id, h.token()); }
  // Mails 1 to n, and the first scan, which rates them all.
  void first_scan(int n) {
    for (int i = 1; i <= n; ++i) ASSERT_NO_FATAL_FAILURE(save(i));
    EXPECT_EQ(rated(), static_cast<std::size_t>(n));
  }
  // Scans and answers how many mails were rated.
  std::size_t rated() {
    Result<ScanCounts> counts = scan();
    EXPECT_TRUE(counts) << counts.error().message;
    return counts ? counts->scanned : 0;
  }
  std::optional<std::string> message_id_of(int i) const {
    for (const FindingRecord& r : h.state->findings.copy())
      if (r.subject == subject(i)) return r.message_id;
    return std::nullopt;
  }
  std::set<std::string> finding_subjects() const {
    std::set<std::string> out;
    for (const FindingRecord& r : h.state->findings.copy()) out.insert(r.subject);
    return out;
  }
  // The user deletes the finding of mail i.
  Result<void> pick_and_delete(int i) {
    const std::optional<std::string> id = message_id_of(i);
    if (!id) return fail("kein Fund fuer " + subject(i));
    kept.erase(subject(i));
    return delete_message(*h.app, account.id, *id);
  }
  std::vector<std::string> on_server() const { return peer.subjects(user); }
  std::vector<std::string> subjects_of(std::initializer_list<int> numbers) const {
    std::vector<std::string> out;
    for (int i : numbers) out.push_back(subject(i));
    std::ranges::sort(out);
    return out;
  }
};

struct Row {
  std::string name;
  ProtocolDto protocol;
  std::function<void(Road&)> body;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"ImapFirstScan", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "Betreff 2", "Betreff 3"}));
       }},
      {"ImapPoll", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         for (int i = 4; i <= 5; ++i) ASSERT_NO_FATAL_FAILURE(r.save(i));
         EXPECT_EQ(r.rated(), 2u);
         const std::size_t events = r.h.events.events().size();
         EXPECT_EQ(r.rated(), 0u);  // a quiet poll
         EXPECT_EQ(r.h.events.events().size(), events);
         EXPECT_EQ(r.finding_subjects().size(), 5u);
       }},
      // The mail above the watermark is gone before the poll reads it: the
      // server's "*" is then the newest mail already rated.
      {"ImapPollAfterTheNewestIsDeleted", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         ASSERT_NO_FATAL_FAILURE(r.save(4));
         ASSERT_NO_FATAL_FAILURE(r.removed_elsewhere(4));
         const std::size_t events = r.h.events.events().size();
         for (int poll = 1; poll <= 3; ++poll) {
           SCOPED_TRACE(poll);
           EXPECT_EQ(r.rated(), 0u);
         }
         EXPECT_EQ(r.h.events.events().size(), events);
         EXPECT_EQ(r.finding_subjects().size(), 3u);
       }},
      // Another client flagged a mail \Deleted and has not expunged it yet.
      {"ImapDeleteBesideAnotherClientsDeletedMail", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         auto [out, rc] = r.peer.flag_deleted(r.user, Road::subject(1));
         ASSERT_EQ(rc, 0) << out;
         Result<void> deleted = r.pick_and_delete(2);
         if (r.server == Server::dovecot) {  // UIDPLUS: only the picked mail goes
           ASSERT_TRUE(deleted) << deleted.error().message;
           EXPECT_EQ(r.on_server(), r.subjects_of({1, 3}));
           EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "Betreff 3"}));
         } else {  // the only expunge would take the other client's mail too: ours stays flagged
           ASSERT_FALSE(deleted);
           EXPECT_TRUE(deleted.error().message.starts_with("Die Mail ist auf dem Server zum Löschen markiert"))
               << deleted.error().message;
           EXPECT_EQ(r.on_server(), r.subjects_of({1, 2, 3}));
           EXPECT_EQ(r.finding_subjects().size(), 3u);
         }
       }},
      // Mail removed by another device below the lowest, in a gap and above
      // the highest UID still there: each counts as deleted, nothing else is
      // flagged or expunged; then a mail that is there goes alone.
      {"ImapDeleteOfGoneMail", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(5));
         for (int i : {1, 3, 5}) ASSERT_NO_FATAL_FAILURE(r.removed_elsewhere(i));
         for (int i : {5, 1, 3}) {
           SCOPED_TRACE(i);
           Result<void> deleted = r.pick_and_delete(i);
           ASSERT_TRUE(deleted) << deleted.error().message;
           EXPECT_FALSE(r.message_id_of(i));
           EXPECT_EQ(r.on_server(), r.subjects_of({2, 4}));
         }
         Result<void> deleted = r.pick_and_delete(4);
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.on_server(), r.subjects_of({2}));
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 2"}));
       }},
      {"Pop3FirstScanAndPoll", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         ASSERT_NO_FATAL_FAILURE(r.save(4));
         EXPECT_EQ(r.rated(), 1u);
         EXPECT_EQ(r.rated(), 0u);  // a quiet poll
         EXPECT_EQ(r.finding_subjects().size(), 4u);
       }},
      // POP3 rows still to come here: another POP3 client logged in, an
      // oversized header line, a connection dropped during the listing.
  };
  return table;
}

class ScanServers : public testing::TestWithParam<std::tuple<Server, std::size_t>> {
 protected:
  static void TearDownTestSuite() {
    dovecot_peer.stop();
    mailutils_peer.stop();
  }
};

TEST_P(ScanServers, Row) {
  const auto [server, index] = GetParam();
  const Row& row = rows()[index];
  test::ServerPeer& peer = peer_of(server);
  if (!peer.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer.skip_reason);
  Road road(server, row.protocol);
  auto [out, rc] = peer.clear(road.user);
  ASSERT_EQ(rc, 0) << out;
  row.body(road);
  const std::vector<std::string> left = road.on_server();
  for (const std::string& subject : road.kept)
    EXPECT_TRUE(std::ranges::binary_search(left, subject)) << subject << " left the server without being picked";
}

INSTANTIATE_TEST_SUITE_P(Servers, ScanServers,
                         testing::Combine(testing::Values(Server::dovecot, Server::mailutils),
                                          testing::Range(std::size_t{0}, rows().size())),
                         [](const testing::TestParamInfo<ScanServers::ParamType>& info) {
                           return fmt::format("{}_{}", name_of(std::get<0>(info.param)),
                                              rows()[std::get<1>(info.param)].name);
                         });

}  // namespace
}  // namespace bjw
