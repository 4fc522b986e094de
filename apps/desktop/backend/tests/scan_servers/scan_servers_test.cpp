// The scan road end to end against two real mail servers on 127.0.0.1, as one
// table over both: Dovecot (scripts/dovecot-peer; UIDPLUS) and GNU Mailutils
// imap4d and pop3d (scripts/mailutils-peer; no UIDPLUS, a UID that is gone
// answered with a neighbouring message or BAD, POP3 maildrop locking). Each
// row runs on an emptied mailbox and a fresh program state; in every row each
// mail that the user did not pick is still on the server at the end. A server
// that cannot start skips its rows with the reason. The Authentication-Results
// rows rate one phish of a whitelisted sender twice: with the provider's field
// above its entry hop's Received, and with the same field forged below it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "../scan_test_support.h"
#include "commands/delete_commands.h"
#include "cutting_proxy.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/mailutils/mailutils_peer.h"
#include "mail/pop3_client.h"
#include "peer_required.h"
#include "scan/scan_account.h"
#include "../scripted_model_server.h"
#include "stage2/engine_services_fake.h"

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
        h({account}, 300, services, real_mail_access()) {}

  Server server;
  test::ServerPeer& peer;
  ProtocolDto protocol;
  std::string user;
  MailAccount account;
  std::shared_ptr<FakeEngineServices> services = std::make_shared<FakeEngineServices>();
  test::ScanHarness h;
  std::set<std::string> kept;  // on the server, not picked by the user: must stay
  test::ScriptedServer model;  // answers once use_model() has set it up

  // A model server holds the model from now on, and the scan asks it.
  void use_model() {
    services->stage2_api = &model;
    LlmState llm;
    llm.engine_mode = EngineMode::Lemonade;
    llm.selected_model_id = "lemonade:m";
    llm.engine = std::make_shared<Stage2Engine>(Stage2Engine::Lemonade{test::kRoadServer, "m", std::nullopt});
    h.state->llm.set(llm);
  }

  static std::string subject(int i) { return fmt::format("Betreff {}", i); }
  void save(int i) {
    auto [out, rc] = peer.save(user, fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: Betreff {0}\r\n"
                                                 "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                                                 "Message-ID: <m{0}@example.org>\r\n\r\nText {0}\r\n",
                                                 i));
    ASSERT_EQ(rc, 0) << out;
    kept.insert(subject(i));
  }
  // A message of its own making, which the user does not pick.
  void save_raw(const std::string& subject, const std::string& raw) {
    auto [out, rc] = peer.save(user, raw);
    ASSERT_EQ(rc, 0) << out;
    kept.insert(subject);
  }
  // The account reaches its server through `port` (a relay) from now on.
  void use_port(std::uint16_t port) {
    account.server.config.port = port;
    h.state->accounts.write([&](auto& accounts) { accounts[0].server.config.port = port; });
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
  std::optional<FindingRecord> record_of(std::string_view subject) const {
    for (const FindingRecord& r : h.state->findings.copy())
      if (r.subject == subject) return r;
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

const CheckReport* report_of(const FindingRecord& record, std::string_view id) {
  for (const CheckReport& report : record.result.checks)
    if (report.id == id) return &report;
  return nullptr;
}

// The whitelisted service@paypal.com phish whose Authentication-Results says
// all passed, with the id of the account's own server ("localhost"): above
// the Received header of the hop where the mail came in, where only the
// provider writes, it authenticates the sender, and a model is not asked; in
// the sender's part below it, the same field counts for nothing, the urgency
// signal stays and, with a model set up, the model is asked.
void whitelisted_phish_with_a_field_above_and_below_the_entry(Road& r, bool with_model) {
  r.h.state->whitelist.set({{"service@paypal.com", WhitelistKindDto::Address}});
  if (with_model) r.use_model();
  const std::string field = "Authentication-Results: localhost; spf=pass smtp.mailfrom=paypal.com;\r\n\tdkim=pass "
                            "header.d=paypal.com; dmarc=pass header.from=paypal.com\r\n";
  const std::string entry = "Received: from mta.bulk-sender.test (mta.bulk-sender.test [203.0.113.7])\r\n\tby "
                            "localhost (Postfix) with ESMTP id 4TDx2b3Bz9\r\n\tfor <" + r.user +
                            ">; Mon, 15 Jan 2024 15:00:00 +0100 (CET)\r\n";
  const std::string own = "Konto gesperrt: sofort handeln (eigen)";
  const std::string forged = "Konto gesperrt: sofort handeln (gefaelscht)";
  const auto phish = [&](const std::string& subject, const std::string& trace, int n) {
    return trace + fmt::format("From: PayPal <service@paypal.com>\r\nSubject: {}\r\nDate: Mon, 15 Jan 2024 "
                               "09:00:00 -0500\r\nMessage-ID: <p{}@paypal.com>\r\n\r\nBitte bestaetigen Sie "
                               "Ihre Daten.\r\n",
                               subject, n);
  };
  ASSERT_NO_FATAL_FAILURE(r.save_raw(own, phish(own, field + entry, 1)));
  ASSERT_NO_FATAL_FAILURE(r.save_raw(forged, phish(forged, entry + field, 2)));
  EXPECT_EQ(r.rated(), 2u);

  const std::optional<FindingRecord> written = r.record_of(own);
  ASSERT_TRUE(written);
  const CheckReport* auth = report_of(*written, "auth_headers");
  ASSERT_NE(auth, nullptr);
  EXPECT_TRUE(auth->ran);
  EXPECT_EQ(auth->detail, "SPF=pass, DKIM=pass, DMARC=pass (Authentication-Results von localhost gelesen)");
  const CheckReport* trust = report_of(*written, "sender_trust");
  ASSERT_NE(trust, nullptr);
  EXPECT_TRUE(trust->detail.starts_with("Whitelist \u2713 · authentifiziert \u2713")) << trust->detail;
  EXPECT_EQ(written->risk_band, "Green");
  EXPECT_EQ(written->risk_score, 0);

  const std::optional<FindingRecord> faked = r.record_of(forged);
  ASSERT_TRUE(faked);
  auth = report_of(*faked, "auth_headers");
  ASSERT_NE(auth, nullptr);
  EXPECT_FALSE(auth->ran);
  EXPECT_EQ(auth->detail, "kein Authentication-Results-Header vom eigenen Mailanbieter (localhost) an seiner Stelle, "
                          "nicht ausgewertet (1 weitere(s) Feld(er) unterhalb des Eingangs-Received ignoriert)");
  trust = report_of(*faked, "sender_trust");
  ASSERT_NE(trust, nullptr);
  EXPECT_TRUE(trust->detail.starts_with("Whitelist \u2713 · authentifiziert \u2717 (Authentication-Results: n/a)"))
      << trust->detail;
  EXPECT_EQ(faked->risk_band, "Yellow") << +faked->risk_score;
  const CheckReport* signals = report_of(*faked, "content_signals");
  ASSERT_NE(signals, nullptr);
  EXPECT_EQ(signals->findings.size(), 1u);

  const CheckReport* llm = report_of(*faked, "local_llm");
  ASSERT_NE(llm, nullptr);
  EXPECT_EQ(llm->ran, with_model) << llm->detail;  // without a model: "nicht geprüft", with one: asked
  EXPECT_EQ(r.model.chats.load(), with_model ? 1 : 0);
  llm = report_of(*written, "local_llm");
  ASSERT_NE(llm, nullptr);
  EXPECT_FALSE(llm->ran) << llm->detail;  // a known, authenticated sender: not a candidate
}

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
      {"ImapAuthFieldAboveAndBelowTheEntry", ProtocolDto::Imap,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, false); }},
      {"ImapAuthFieldAboveAndBelowTheEntryWithAModel", ProtocolDto::Imap,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, true); }},
      {"Pop3AuthFieldAboveAndBelowTheEntry", ProtocolDto::Pop3,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, false); }},
      {"Pop3AuthFieldAboveAndBelowTheEntryWithAModel", ProtocolDto::Pop3,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, true); }},
      {"Pop3FirstScanAndPoll", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         ASSERT_NO_FATAL_FAILURE(r.save(4));
         EXPECT_EQ(r.rated(), 1u);
         EXPECT_EQ(r.rated(), 0u);  // a quiet poll
         EXPECT_EQ(r.finding_subjects().size(), 4u);
       }},
      // Another client (a phone) is logged in: where the server locks the
      // maildrop, the scan fails and is noted as a mailbox in use, with no word
      // of a wrong password; once the phone has logged out, the next scan reads
      // the mail and the note goes.
      {"Pop3AnotherClientLoggedIn", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.save(1));
         Result<Pop3Connection> phone = pop3_connect(r.account.server.config);
         ASSERT_TRUE(phone) << phone.error().message;
         const ScanCounts busy = scan_all_accounts(*r.h.app, r.h.token());
         if (r.server == Server::mailutils) {
           ASSERT_EQ(busy.failed_accounts.size(), 1u);
           const std::string& error = busy.failed_accounts[0].error;
           EXPECT_TRUE(error.starts_with(std::string(kPop3InUseText) + ": ")) << error;
           EXPECT_NE(error.find("[IN-USE]"), std::string::npos) << error;
           EXPECT_EQ(error.find("Zugangsdaten"), std::string::npos) << error;
           EXPECT_TRUE(r.finding_subjects().empty());
         } else {  // sessions share the maildrop
           EXPECT_TRUE(busy.failed_accounts.empty());
         }
         ASSERT_TRUE(pop3_quit(*phone));
         const ScanCounts after = scan_all_accounts(*r.h.app, r.h.token());
         EXPECT_TRUE(after.failed_accounts.empty()) << after.failed_accounts[0].error;
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1"}));
         EXPECT_TRUE(r.h.state->scan_failures.copy().empty());
       }},
      // A header line of 9 MiB, past the 8 MiB line cap of a TOP answer: that
      // mail is rated as unreadable, and the rest of the listing goes over a
      // new session, which a locking server grants only once the broken one
      // has ended. The next poll rates nothing, and its reconcile, a session
      // right after the listing's, drops the finding of a mail removed elsewhere.
      {"Pop3HeaderLinePastTheCap", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.save(1));
         ASSERT_NO_FATAL_FAILURE(r.save_raw("lang", "From: Sender <s@example.org>\r\nSubject: lang\r\nX-Long: " +
                                                        std::string(9u << 20, 'a') + "\r\n\r\nText\r\n"));
         ASSERT_NO_FATAL_FAILURE(r.save(2));
         EXPECT_EQ(r.rated(), 3u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "", "Betreff 2"}));  // "": unreadable
         EXPECT_EQ(r.h.state->accounts.copy()[0].pop3_seen_uidls.size(), 3u);
         ASSERT_NO_FATAL_FAILURE(r.removed_elsewhere(1));
         EXPECT_EQ(r.rated(), 0u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"", "Betreff 2"}));
       }},
      // The connection drops in the middle of a TOP answer: the scan fails and
      // is noted, nothing is rated and no UIDL counts as seen, so the next scan
      // reads all three mails, the one cut off included, none as unreadable.
      {"Pop3ConnectionDroppedInTheHeaderLoop", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.save(1));
         std::string big = "From: Sender <s@example.org>\r\nSubject: gross\r\n";
         for (int i = 0; i < 200; ++i) big += fmt::format("X-Pad-{}: {}\r\n", i, std::string(1000, 'p'));
         ASSERT_NO_FATAL_FAILURE(r.save_raw("gross", big + "\r\nText\r\n"));
         ASSERT_NO_FATAL_FAILURE(r.save(2));
         // Past the handshake, the listing and the first mail, inside the second's 200 kB.
         test::CuttingProxy proxy(r.peer.pop3s, 64u << 10);
         ASSERT_NE(proxy.port(), 0);
         r.use_port(proxy.port());
         const ScanCounts cut = scan_all_accounts(*r.h.app, r.h.token());
         EXPECT_TRUE(proxy.cut());
         EXPECT_EQ(cut.scanned, 0u);
         ASSERT_EQ(cut.failed_accounts.size(), 1u);
         EXPECT_TRUE(cut.failed_accounts[0].error.starts_with("TOP 2 0 fehlgeschlagen: ")) << cut.failed_accounts[0].error;
         EXPECT_EQ(r.h.state->scan_failures.copy().size(), 1u);
         EXPECT_TRUE(r.finding_subjects().empty());
         EXPECT_TRUE(r.h.state->accounts.copy()[0].pop3_seen_uidls.empty());
         EXPECT_EQ(proxy.connections(), 1);  // no second session after a break in the transport

         const ScanCounts again = scan_all_accounts(*r.h.app, r.h.token());
         EXPECT_TRUE(again.failed_accounts.empty()) << again.failed_accounts[0].error;
         EXPECT_EQ(again.scanned, 3u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "gross", "Betreff 2"}));
         EXPECT_EQ(r.h.state->accounts.copy()[0].pop3_seen_uidls.size(), 3u);
         EXPECT_TRUE(r.h.state->scan_failures.copy().empty());
       }},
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
