// The scan road end to end against three real mail servers on 127.0.0.1, as
// one table over all: Dovecot (scripts/dovecot-peer; UIDPLUS), GNU Mailutils
// imap4d and pop3d (scripts/mailutils-peer; no UIDPLUS, a UID that is gone
// answered with a neighbouring message or BAD, POP3 maildrop locking) and
// Cyrus IMAP (scripts/cyrus-peer; UIDPLUS, long section names cut in its
// answers, a recreated mailbox for a new UIDVALIDITY). Each
// row runs on an emptied mailbox and a fresh program state; in every row each
// mail that the user did not pick is still on the server at the end. A server
// that cannot start skips its rows with the reason. The Authentication-Results
// rows rate one phish of a whitelisted sender twice: with the provider's field
// above its entry hop's Received, and with the same field forged below it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "../scan_test_support.h"
#include "attachment_fixtures.h"
#include "commands/delete_commands.h"
#include "commands/message_content_commands.h"
#include "commands/rerun_stage2.h"
#include "commands/verdict_commands.h"
#include "heuristics/check_ids.h"
#include "mail/mail_message.h"
#include "cutting_proxy.h"
#include "mail/cyrus/cyrus_peer.h"
#include "mail/deep_mail.h"
#include "mail/dovecot/dovecot_peer.h"
#include "mail/full_fetch.h"
#include "mail/mailutils/mailutils_peer.h"
#include "mail/pop3_client.h"
#include "mail/pop3_mailbox.h"
#include "mail/pop3_sessions.h"
#include "peer_required.h"
#include "scan/scan_account.h"
#include "../scripted_model_server.h"
#include "stage2/engine_services_fake.h"

namespace bjw {
namespace {

enum class Server { dovecot, mailutils, cyrus };

test::DovecotPeer dovecot_peer;
test::MailutilsPeer mailutils_peer;
test::CyrusPeer cyrus_peer;

test::ServerPeer& peer_object(Server server) {
  switch (server) {
    case Server::dovecot: return dovecot_peer;
    case Server::mailutils: return mailutils_peer;
    case Server::cyrus: return cyrus_peer;
  }
  std::abort();
}
std::string name_of(Server server) { return peer_object(server).name(); }
void PrintTo(Server server, std::ostream* out) { *out << name_of(server); }
// Mailutils' imap4d alone has no UIDPLUS: its only expunge takes every mail flagged \Deleted.
bool has_uidplus(Server server) { return server != Server::mailutils; }
void stop_peers() {
  for (Server server : {Server::dovecot, Server::mailutils, Server::cyrus}) peer_object(server).stop();
}

// The server's peer, started by this process on first use.
test::ServerPeer& peer_of(Server server) {
  test::ServerPeer& peer = peer_object(server);
  if (peer.dir.empty() && peer.skip_reason.empty()) peer.start();
  return peer;
}

// The mail library, and once a POP3 listing has been read `after_listing`
// runs before the scan goes on: what the user does while a scan is under way.
class ActingDuringTheScan final : public MailAccess {
 public:
  ActingDuringTheScan(std::shared_ptr<MailAccess> inner, std::function<void()> after_listing)
      : inner_(std::move(inner)), after_listing_(std::move(after_listing)) {}
  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& c, std::optional<std::uint32_t> l, std::size_t n,
                                             std::stop_token s) override {
    return inner_->imap_fetch_new_headers(c, l, n, s);
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& c, std::stop_token s) override {
    return inner_->imap_existing_uids(c, s);
  }
  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig& c, const std::unordered_set<std::string>& seen,
                                             std::size_t n, std::stop_token s) override {
    Result<Pop3NewMail> listed = inner_->pop3_fetch_new_headers(c, seen, n, s);
    if (after_listing_) std::exchange(after_listing_, nullptr)();
    return listed;
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& c, std::stop_token s) override {
    return inner_->pop3_existing_uidls(c, s);
  }
  Result<MailMessage> fetch_full_message(const AccountServer& server, std::string_view id,
                                         const std::unordered_set<std::string>& before, std::stop_token s) override {
    return inner_->fetch_full_message(server, id, before, s);
  }

 private:
  std::shared_ptr<MailAccess> inner_;
  std::function<void()> after_listing_;
};

// What a row works with: one account on one server, its mailbox, the program.
struct Road {
  Road(Server server, ProtocolDto protocol, std::shared_ptr<EngineServices> engines = nullptr)
      : server(server), peer(peer_of(server)), protocol(protocol),
        user(protocol == ProtocolDto::Imap ? "imap@example.org" : "pop3@example.org"),
        account([&] {
          MailAccount a = test::account("peer", true, protocol);
          a.server = account_from_input(protocol, "localhost", protocol == ProtocolDto::Imap ? peer.imaps : peer.pop3s,
                                        user, peer.password);
          return a;
        }()),
        h({account}, 300, engines ? std::move(engines) : std::shared_ptr<EngineServices>(services),
          real_mail_access()) {}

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
  std::optional<std::string> message_id_of(int i) const { return message_id_of(subject(i)); }
  std::optional<std::string> message_id_of(const std::string& subject) const {
    for (const FindingRecord& r : h.state->findings.copy())
      if (r.subject == subject) return r.message_id;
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
  Result<void> pick_and_delete(int i) { return pick_and_delete(subject(i)); }
  Result<void> pick_and_delete(const std::string& subject) {
    const std::optional<std::string> id = message_id_of(subject);
    if (!id) return fail("kein Fund fuer " + subject);
    kept.erase(subject);
    return delete_message(*h.app, account.id, *id);
  }
  // The user opens the finding with this subject: the subject of the mail
  // that the server gives for it.
  std::string opened_subject(const std::string& subject) const {
    const std::optional<std::string> id = message_id_of(subject);
    if (!id) return "kein Fund fuer " + subject;
    // As the view asks: with the ids of the last listing.
    Result<MailMessage> mail =
        fetch_full_message(account.server, *id, {}, {}, h.state->accounts.copy()[0].pop3_seen_uidls);
    return mail ? mail->subject : mail.error().message;
  }
  std::vector<std::string> scan_failure_texts() const {
    std::vector<std::string> out;
    for (const ScanFailureDto& f : h.state->scan_failures.copy()) out.push_back(f.error.message);
    return out;
  }
  std::vector<std::string> on_server() const { return peer.subjects(user); }
  // What `look` shows, looked at again after a fresh session of another client
  // until it shows `want`, at most 100 times: a server may still apply what a
  // session did after its last answer (Mailutils renames its files as the
  // session closes).
  template <class T, class Look>
  T until_shown(const Look& look, const T& want) const {
    T got = look();
    for (int i = 0; i < 100 && got != want; ++i) {
      (void)peer.deleted_uids(user);
      got = look();
    }
    return got;
  }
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
  // Asked, the body is rated too: its "Bitte bestaetigen Sie Ihre Daten" is urgency wording.
  EXPECT_EQ(faked->risk_band, with_model ? "Orange" : "Yellow") << +faked->risk_score;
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

// What the whole mail shows, read wherever the server gives it: a link to a host
// written as one number is named at the address the browser opens, and a From
// without an address is a header finding.
void numeric_link_and_a_sender_without_address(Road& r) {
  r.use_model();
  const std::string linked = "Dringend: Zustellung offen";
  const std::string nameless = "Gewinn";
  ASSERT_NO_FATAL_FAILURE(r.save_raw(linked, "From: Paket <versand@paket-service.example.com>\r\nSubject: " + linked +
                                                 "\r\nMessage-ID: <n1@paket-service.example.com>\r\n\r\nIhr Paket: "
                                                 "http://3405803853/login/paket\r\n"));
  ASSERT_NO_FATAL_FAILURE(r.save_raw(nameless, "From: Congratulations!\r\nSubject: " + nameless +
                                                   "\r\nMessage-ID: <n2@gewinn.example.com>\r\n\r\nSie haben gewonnen.\r\n"));
  EXPECT_EQ(r.rated(), 2u);
  const std::optional<FindingRecord> link = r.record_of(linked);
  ASSERT_TRUE(link);
  const CheckReport* links = report_of(*link, "link_mismatch");
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->detail, "Link führt zu einer nackten IP-Adresse statt zu einem Domainnamen: \"203.0.113.77\"");
  const std::optional<FindingRecord> sender = r.record_of(nameless);
  ASSERT_TRUE(sender);
  const CheckReport* ratware = report_of(*sender, "ratware_headers");
  ASSERT_NE(ratware, nullptr);
  EXPECT_TRUE(ratware->detail.starts_with("Absenderzeile (From) ohne Mailadresse: \"Congratulations!\"")) << ratware->detail;
}

// Mail nested 45 and 200 levels deep beside plain mail (Cyrus cuts the
// section names it echoes for the deepest parts): the listing goes on, the
// plain mails are rated as usual, and each deep one is a finding of its own,
// past the parser's limits (the same band for both), that the user deletes.
void deep_mail_beside_plain_mail(Road& r) {
  ASSERT_NO_FATAL_FAILURE(r.save(1));
  ASSERT_NO_FATAL_FAILURE(r.save_raw("deep 45", test::nested_mail(45, "deep 45")));
  ASSERT_NO_FATAL_FAILURE(r.save(2));
  ASSERT_NO_FATAL_FAILURE(r.save_raw("deep 200", test::nested_mail(200, "deep 200")));
  EXPECT_EQ(r.rated(), 4u);
  EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "Betreff 2", "deep 45", "deep 200"}));
  std::set<std::string> bands;
  for (const std::string deep : {"deep 45", "deep 200"}) {
    SCOPED_TRACE(deep);
    const std::optional<FindingRecord> record = r.record_of(deep);
    ASSERT_TRUE(record);
    const CheckReport* attachments = report_of(*record, "attachments");
    ASSERT_NE(attachments, nullptr);
    EXPECT_TRUE(attachments->detail.contains("Aufbau der Mail überschreitet die Grenzen des Parsers"))
        << attachments->detail;
    bands.insert(record->risk_band);
    EXPECT_EQ(r.opened_subject(deep), deep);
    Result<void> deleted = r.pick_and_delete(deep);
    ASSERT_TRUE(deleted) << deleted.error().message;
  }
  EXPECT_EQ(bands.size(), 1u);
  EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, r.subjects_of({1, 2})), r.subjects_of({1, 2}));
  EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "Betreff 2"}));
  EXPECT_EQ(r.rated(), 0u);
}

// A header block past the message cap (here 64 KiB; the program's is 50 MB):
// over IMAP the server's literal is read off the stream and dropped, over POP3
// the TOP answer past the cap is read to its end; either way that mail alone
// is a finding of its own, unreadable (orange), the other mails are rated as
// usual, a poll reads nothing again, and the mail can be deleted.
void header_past_the_message_cap(Road& r) {
  MailLimits limits;
  limits.max_message_bytes = 64u << 10;
  r.h.app->mail = real_mail_access(limits);
  ASSERT_NO_FATAL_FAILURE(r.save(1));
  std::string big = "From: Sender <s@example.org>\r\nSubject: lang\r\n";
  for (int i = 0; i < 100; ++i) big += fmt::format("X-Pad-{}: {}\r\n", i, std::string(1000, 'p'));
  ASSERT_NO_FATAL_FAILURE(r.save_raw("lang", big + "\r\nText\r\n"));
  ASSERT_NO_FATAL_FAILURE(r.save(2));
  EXPECT_EQ(r.rated(), 3u);
  EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "", "Betreff 2"}));  // "": unreadable
  EXPECT_EQ(r.record_of("").value_or(FindingRecord{}).risk_band, "Orange");
  EXPECT_EQ(r.rated(), 0u);
  r.kept.erase("lang");  // the unreadable finding ("") is that mail
  Result<void> deleted = r.pick_and_delete("");
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, r.subjects_of({1, 2})), r.subjects_of({1, 2}));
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
         if (has_uidplus(r.server)) {  // only the picked mail goes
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
      // Another client flags a mail and takes the flag back later: the user's
      // pick that its flag kept back on a server without UIDPLUS is the
      // program's own flagged mail, not another program's, so each of the
      // next deletes removes the picked mail (and that earlier pick with it).
      {"ImapDeletesAfterAnotherClientTookItsFlagBack", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(6));
         const auto uid_of = [&](int i) { return static_cast<std::uint32_t>(std::stoul(r.message_id_of(i).value())); };
         const auto flagged = [&] { return r.peer.deleted_uids(r.user); };
         const auto on_server = [&] { return r.on_server(); };
         auto [out, rc] = r.peer.flag_deleted(r.user, Road::subject(1));
         ASSERT_EQ(rc, 0) << out;
         ASSERT_EQ(r.until_shown(flagged, std::set<std::uint32_t>{uid_of(1)}), std::set<std::uint32_t>{uid_of(1)});
         const std::uint32_t first_pick = uid_of(2);
         Result<void> deleted = r.pick_and_delete(2);
         std::set<std::uint32_t> own_flagged;
         if (has_uidplus(r.server)) {  // only the picked mail goes
           ASSERT_TRUE(deleted) << deleted.error().message;
           EXPECT_EQ(r.until_shown(on_server, r.subjects_of({1, 3, 4, 5, 6})), r.subjects_of({1, 3, 4, 5, 6}));
         } else {
           ASSERT_FALSE(deleted);
           EXPECT_EQ(deleted.error().code, ErrorCode::message_left_flagged) << deleted.error().message;
           EXPECT_EQ(r.on_server(), r.subjects_of({1, 2, 3, 4, 5, 6}));
           own_flagged.insert(first_pick);
         }
         auto [back, rc2] = r.peer.unflag_deleted(r.user, Road::subject(1));
         ASSERT_EQ(rc2, 0) << back;
         // Another client's flag gone, the program's own still there.
         ASSERT_EQ(r.until_shown(flagged, own_flagged), own_flagged);
         for (int i = 3; i <= 6; ++i) {
           SCOPED_TRACE(i);
           deleted = r.pick_and_delete(i);
           ASSERT_TRUE(deleted) << deleted.error().message;
           std::vector<std::string> want = r.subjects_of({1});
           for (int later = i + 1; later <= 6; ++later) want.push_back(Road::subject(later));
           std::ranges::sort(want);
           EXPECT_EQ(r.until_shown(on_server, want), want);
         }
         EXPECT_EQ(r.until_shown(flagged, std::set<std::uint32_t>{}), std::set<std::uint32_t>{});
         EXPECT_EQ(r.rated(), 0u);  // the reconcile drops the finding of the first pick
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1"}));
       }},
      // A finding whose mail another device removed, below the lowest UID, in
      // a gap and above the highest: opening it says the mail is gone, with
      // that code, and changes nothing; a mail that is there opens.
      {"ImapOpenGoneMail", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(5));
         for (int i : {1, 3, 5}) ASSERT_NO_FATAL_FAILURE(r.removed_elsewhere(i));
         const auto findings = r.h.state->findings.copy();
         for (int i : {1, 3, 5}) {
           SCOPED_TRACE(i);
           const std::optional<std::string> id = r.message_id_of(i);
           ASSERT_TRUE(id);
           Result<MessageContentDto> opened = get_message_content(*r.h.app, r.account.id, *id);
           ASSERT_FALSE(opened);
           EXPECT_EQ(opened.error().code, ErrorCode::message_gone_uid);
           EXPECT_EQ(opened.error().message, fmt::format("Mail {} ist auf dem Server nicht mehr vorhanden (evtl. bereits "
                                                         "mit einem anderen Programm abgerufen/geloescht)",
                                                         *id));
         }
         const std::optional<std::string> there = r.message_id_of(4);
         ASSERT_TRUE(there);
         Result<MessageContentDto> opened = get_message_content(*r.h.app, r.account.id, *there);
         ASSERT_TRUE(opened) << opened.error().message;
         EXPECT_TRUE(opened->body_text.contains("Text 4")) << opened->body_text;
         EXPECT_EQ(r.h.state->findings.copy(), findings);
       }},
      {"ImapAuthFieldAboveAndBelowTheEntry", ProtocolDto::Imap,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, false); }},
      {"ImapAuthFieldAboveAndBelowTheEntryWithAModel", ProtocolDto::Imap,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, true); }},
      {"Pop3AuthFieldAboveAndBelowTheEntry", ProtocolDto::Pop3,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, false); }},
      {"Pop3AuthFieldAboveAndBelowTheEntryWithAModel", ProtocolDto::Pop3,
       [](Road& r) { whitelisted_phish_with_a_field_above_and_below_the_entry(r, true); }},
      {"ImapNumericLinkAndASenderWithoutAddress", ProtocolDto::Imap,
       [](Road& r) { numeric_link_and_a_sender_without_address(r); }},
      {"Pop3NumericLinkAndASenderWithoutAddress", ProtocolDto::Pop3,
       [](Road& r) { numeric_link_and_a_sender_without_address(r); }},
      {"ImapDeepMailBesidePlainMail", ProtocolDto::Imap, [](Road& r) { deep_mail_beside_plain_mail(r); }},
      {"Pop3DeepMailBesidePlainMail", ProtocolDto::Pop3, [](Road& r) { deep_mail_beside_plain_mail(r); }},
      {"ImapHeaderPastTheMessageCap", ProtocolDto::Imap, [](Road& r) { header_past_the_message_cap(r); }},
      {"Pop3HeaderPastTheMessageCap", ProtocolDto::Pop3, [](Road& r) { header_past_the_message_cap(r); }},
      // The mailbox is renumbered under a new UIDVALIDITY (on Cyrus another
      // client deletes and recreates it), and a new mail takes the UID that
      // the judged one had: the verdict stays with its mail, under its new
      // UID, and the new mail is rated without it.
      {"ImapUidValidityChangeKeepsTheVerdictWithItsMail", ProtocolDto::Imap,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         const std::string judged = r.message_id_of(3).value_or("");
         auto verdict = set_user_override(*r.h.app, r.account.id, judged, true);
         ASSERT_TRUE(verdict) << verdict.error().message;
         ASSERT_NO_FATAL_FAILURE(r.removed_elsewhere(1));
         std::uint32_t uid_validity = 4242;
         auto [out, rc] = r.peer.renumber(r.user, uid_validity);
         ASSERT_EQ(rc, 0) << out;
         ASSERT_NO_FATAL_FAILURE(r.save(4));
         EXPECT_EQ(r.rated(), 1u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{Road::subject(2), Road::subject(3), Road::subject(4)}));
         EXPECT_EQ(r.record_of(Road::subject(3)).value_or(FindingRecord{}).user_override, std::optional<bool>(true));
         EXPECT_EQ(r.record_of(Road::subject(4)).value_or(FindingRecord{}).user_override, std::nullopt);
         for (int i : {2, 3, 4}) EXPECT_EQ(r.opened_subject(Road::subject(i)), Road::subject(i));
         EXPECT_EQ(r.h.state->accounts.copy()[0].uid_validity, uid_validity);
         for (const FindingRecord& f : r.h.state->findings.copy()) EXPECT_EQ(f.uid_validity, uid_validity) << f.subject;
         // The account's own UIDVALIDITY lost (a state of an older version, or
         // the program closed while it changed): the findings' own tell the
         // next change, and the verdict still stays with its mail.
         r.h.state->accounts.write([](auto& accounts) { accounts[0].uid_validity.reset(); });
         ASSERT_NO_FATAL_FAILURE(r.removed_elsewhere(2));  // the judged mail's UID goes to the next
         std::uint32_t next_validity = 4343;
         auto [again, rc2] = r.peer.renumber(r.user, next_validity);
         ASSERT_EQ(rc2, 0) << again;
         ASSERT_NO_FATAL_FAILURE(r.save(5));
         // Before the next scan, the old UIDs name other mails (mail 4's is
         // mail 5's now): the view and a delete of a finding reach none of them.
         Result<MessageContentDto> stale = get_message_content(*r.h.app, r.account.id, r.message_id_of(3).value_or(""));
         EXPECT_EQ(stale ? ErrorCode::unspecified : stale.error().code, ErrorCode::message_renumbered);
         Result<void> refused = delete_message(*r.h.app, r.account.id, r.message_id_of(4).value_or(""));
         EXPECT_EQ(refused ? ErrorCode::unspecified : refused.error().code, ErrorCode::message_renumbered);
         EXPECT_EQ(r.rated(), 1u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{Road::subject(3), Road::subject(4), Road::subject(5)}));
         EXPECT_EQ(r.record_of(Road::subject(3)).value_or(FindingRecord{}).user_override, std::optional<bool>(true));
         EXPECT_EQ(r.record_of(Road::subject(5)).value_or(FindingRecord{}).user_override, std::nullopt);
         for (const FindingRecord& f : r.h.state->findings.copy()) EXPECT_EQ(f.uid_validity, next_validity) << f.subject;
         for (int i : {3, 4, 5}) EXPECT_EQ(r.opened_subject(Road::subject(i)), Road::subject(i));
       }},
      // The user deletes a mail while a scan of the account is under way,
      // after its listing was read: the scan's watermark does not bring the
      // deleted mail's id back.
      {"Pop3DeleteDuringAScanStaysDeleted", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(3));
         ASSERT_NO_FATAL_FAILURE(r.save(4));
         const std::string deleted_id = r.message_id_of(2).value_or("");
         ASSERT_TRUE(r.h.state->accounts.copy()[0].pop3_seen_uidls.contains(deleted_id));
         const std::shared_ptr<MailAccess> real = r.h.app->mail;
         Result<void> deleted = fail("kein Loeschen waehrend des Scans");
         r.h.app->mail = std::make_shared<ActingDuringTheScan>(real, [&] { deleted = r.pick_and_delete(2); });
         EXPECT_EQ(r.rated(), 1u);
         r.h.app->mail = real;
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_FALSE(r.h.state->accounts.copy()[0].pop3_seen_uidls.contains(deleted_id));
         EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, r.subjects_of({1, 3, 4})), r.subjects_of({1, 3, 4}));
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{Road::subject(1), Road::subject(3), Road::subject(4)}));
       }},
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
      // of a wrong password, at once (no session of ours broke before, so
      // nothing is waited for); once the phone has logged out, the next scan
      // reads the mail and the note goes.
      {"Pop3AnotherClientLoggedIn", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.save(1));
         // Through a relay of its own: to this process another server, whose
         // session does not wait for the scan's turn.
         test::CuttingProxy relay(r.peer.pop3s, SIZE_MAX);
         ASSERT_NE(relay.port(), 0);
         MailServerConfig elsewhere = r.account.server.config;
         elsewhere.port = relay.port();
         Result<Pop3Connection> phone = pop3_connect(elsewhere);
         ASSERT_TRUE(phone) << phone.error().message;
         const ScanCounts busy = scan_all_accounts(*r.h.app, r.h.token());
         if (r.server == Server::mailutils) {
           ASSERT_EQ(busy.failed_accounts.size(), 1u);
           const ErrorDto& failure = busy.failed_accounts[0].error;
           const std::string& error = failure.message;
           EXPECT_EQ(failure.code, "pop3_in_use") << error;  // the server's [IN-USE], read as a code
           EXPECT_TRUE(error.starts_with(Error(ErrorCode::pop3_in_use).message + ": ")) << error;
           EXPECT_NE(failure.cause.find("[IN-USE]"), std::string::npos) << error;
           EXPECT_EQ(error.find("Zugangsdaten"), std::string::npos) << error;
           EXPECT_EQ(r.h.state->scan_failures.copy().size(), 1u);
           EXPECT_TRUE(r.finding_subjects().empty());
         } else {  // sessions share the maildrop (Dovecot, Cyrus)
           EXPECT_TRUE(busy.failed_accounts.empty());
         }
         ASSERT_TRUE(pop3_quit(*phone));
         const ScanCounts after = scan_all_accounts(*r.h.app, r.h.token());
         EXPECT_TRUE(after.failed_accounts.empty()) << after.failed_accounts[0].error.message;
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
      // The next scan starts at once: where the server still holds the cut
      // session's maildrop lock ([IN-USE]), its login waits until the server
      // has let go, and the scan goes through.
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
         EXPECT_TRUE(cut.failed_accounts[0].error.message.starts_with("TOP 2 0 fehlgeschlagen: ")) << cut.failed_accounts[0].error.message;
         EXPECT_EQ(r.h.state->scan_failures.copy().size(), 1u);
         EXPECT_TRUE(r.finding_subjects().empty());
         EXPECT_TRUE(r.h.state->accounts.copy()[0].pop3_seen_uidls.empty());
         EXPECT_EQ(proxy.connections(), 1);  // no second session after a break in the transport

         const ScanCounts again = scan_all_accounts(*r.h.app, r.h.token());
         // In the XML report: 2 (the listing and the reconcile), and one more
         // for each login refused while the server still held the cut session.
         testing::Test::RecordProperty("connections_after_the_cut", proxy.connections() - 1);
         EXPECT_TRUE(again.failed_accounts.empty()) << again.failed_accounts[0].error.message;
         EXPECT_EQ(again.scanned, 3u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "gross", "Betreff 2"}));
         EXPECT_EQ(r.h.state->accounts.copy()[0].pop3_seen_uidls.size(), 3u);
         EXPECT_TRUE(r.h.state->scan_failures.copy().empty());
       }},

      // POP3 ids that do not tell the mails apart. Mailutils' pop3d takes a
      // mail's own X-UIDL header as its UIDL (Dovecot does not, by default:
      // there every mail keeps a UIDL of the server's own, and nothing is
      // noted). Each mail is listed, rated, opened and deleted as itself,
      // under a key of the program's own where its UIDL is unclear, and the
      // scan's failure list says why. The other mails stay on the server.
      {"Pop3DuplicateUidl", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.save(1));
         const auto mail = [](const std::string& subject, const std::string& text) {
           return fmt::format("From: Sender <s@example.org>\r\nSubject: {}\r\nX-UIDL: doppelt\r\n"
                              "Message-ID: <{}@example.org>\r\n\r\n{}\r\n",
                              subject, subject, text);
         };
         ASSERT_NO_FATAL_FAILURE(r.save_raw("harmlos", mail("harmlos", "Bis morgen")));
         ASSERT_NO_FATAL_FAILURE(r.save_raw("phish", mail("phish", "Ihr Konto wird gesperrt")));
         EXPECT_EQ(r.rated(), 3u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "harmlos", "phish"}));
         const bool keyed = r.server == Server::mailutils;
         for (const std::string subject : {"harmlos", "phish"}) {
           SCOPED_TRACE(subject);
           EXPECT_EQ(r.message_id_of(subject).value_or("").starts_with(kPop3KeyPrefix), keyed);
           EXPECT_EQ(r.opened_subject(subject), subject);
         }
         EXPECT_NE(r.message_id_of("harmlos"), r.message_id_of("phish"));
         EXPECT_EQ(r.scan_failure_texts(), keyed ? std::vector<std::string>{Error(ErrorCode::pop3_ids_unclear).message}
                                                 : std::vector<std::string>{});
         EXPECT_EQ(r.rated(), 0u);  // the keys stay the mails' own, also after they were opened
         EXPECT_EQ(r.finding_subjects().size(), 3u);
         Result<void> deleted = r.pick_and_delete("phish");
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.on_server(), (std::vector<std::string>{"Betreff 1", "harmlos"}));
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "harmlos"}));
         // The mail left alone is found by its key, and from the next scan on
         // it goes by its UIDL again, its finding with it (found by the key of
         // its header block), not rated again.
         EXPECT_EQ(r.opened_subject("harmlos"), "harmlos");
         EXPECT_EQ(r.rated(), 0u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "harmlos"}));
         EXPECT_EQ(r.h.state->findings.copy().size(), 2u);
         EXPECT_FALSE(r.message_id_of("harmlos").value_or(std::string(kPop3KeyPrefix)).starts_with(kPop3KeyPrefix));
         EXPECT_TRUE(r.scan_failure_texts().empty());
       }},
      {"Pop3EmptyUidl", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.save(1));
         ASSERT_NO_FATAL_FAILURE(r.save_raw("leer", "From: Sender <s@example.org>\r\nSubject: leer\r\nX-UIDL: \r\n"
                                                    "Message-ID: <leer@example.org>\r\n\r\nIhr Konto wird gesperrt\r\n"));
         ASSERT_NO_FATAL_FAILURE(r.save(2));
         EXPECT_EQ(r.rated(), 3u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "leer", "Betreff 2"}));
         const bool keyed = r.server == Server::mailutils;
         EXPECT_EQ(r.message_id_of("leer").value_or("").starts_with(kPop3KeyPrefix), keyed);
         EXPECT_EQ(r.opened_subject("leer"), "leer");
         EXPECT_EQ(r.scan_failure_texts(), keyed ? std::vector<std::string>{Error(ErrorCode::pop3_ids_unclear).message}
                                                 : std::vector<std::string>{});
         EXPECT_EQ(r.rated(), 0u);
         Result<void> deleted = r.pick_and_delete("leer");
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.on_server(), r.subjects_of({1, 2}));
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"Betreff 1", "Betreff 2"}));
         // With no unclear id left, the next scan takes the note back.
         EXPECT_EQ(r.rated(), 0u);
         EXPECT_TRUE(r.scan_failure_texts().empty());
       }},
      // A sender's X-UIDL equal to the UIDL of a mail rated before (Mailutils
      // takes it as the UIDL): the rated mail keeps its finding and the
      // user's verdict, told from the newcomer by the subject, sender and
      // date its finding holds; the newcomer is rated as itself. Once the
      // newcomer is deleted, the old mail goes by its UIDL again, its verdict
      // still with it.
      {"Pop3SendersUidlOfARatedMail", ProtocolDto::Pop3,
       [](Road& r) {
         const auto mail = [](const std::string& subject, const std::string& text) {
           return fmt::format("From: Sender <s@example.org>\r\nSubject: {}\r\nX-UIDL: geteilt\r\n"
                              "Message-ID: <{}@example.org>\r\n\r\n{}\r\n",
                              subject, subject, text);
         };
         ASSERT_NO_FATAL_FAILURE(r.save_raw("alt", mail("alt", "Bis morgen")));
         EXPECT_EQ(r.rated(), 1u);
         const std::string old_id = r.message_id_of("alt").value_or("");
         auto verdict = set_user_override(*r.h.app, r.account.id, old_id, false);
         ASSERT_TRUE(verdict) << verdict.error().message;
         const auto verdict_of = [&](const std::string& subject) {
           return r.record_of(subject).value_or(FindingRecord{}).user_override;
         };
         ASSERT_NO_FATAL_FAILURE(r.save_raw("phish", mail("phish", "Ihr Konto wird gesperrt")));
         EXPECT_EQ(r.rated(), 1u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"alt", "phish"}));
         EXPECT_EQ(r.h.state->findings.copy().size(), 2u);
         EXPECT_EQ(verdict_of("alt"), std::optional<bool>(false));
         EXPECT_EQ(verdict_of("phish"), std::nullopt);
         for (const std::string subject : {"alt", "phish"}) EXPECT_EQ(r.opened_subject(subject), subject);
         Result<void> deleted = r.pick_and_delete("phish");
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, std::vector<std::string>{"alt"}),
                   std::vector<std::string>{"alt"});
         EXPECT_EQ(r.rated(), 0u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"alt"}));
         EXPECT_EQ(verdict_of("alt"), std::optional<bool>(false));
         EXPECT_EQ(r.message_id_of("alt"), old_id);
         EXPECT_EQ(r.opened_subject("alt"), "alt");
       }},
      // A twin of a rated mail: the same X-UIDL, subject, sender and date,
      // another Message-ID. The verdict stays with the first mail, the twin
      // alone is rated, and each finding opens and deletes its own mail.
      {"Pop3TwinOfARatedMailKeepsTheVerdictWithItsMail", ProtocolDto::Pop3,
       [](Road& r) {
         const auto mail = [](const std::string& message_id, const std::string& text) {
           return fmt::format("From: Sender <s@example.org>\r\nSubject: Rechnung\r\nX-UIDL: zwilling\r\n"
                              "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\nMessage-ID: <{}@example.org>\r\n\r\n{}\r\n",
                              message_id, text);
         };
         ASSERT_NO_FATAL_FAILURE(r.save_raw("Rechnung", mail("a", "Erste")));
         EXPECT_EQ(r.rated(), 1u);
         auto verdict = set_user_override(*r.h.app, r.account.id, r.message_id_of("Rechnung").value_or(""), false);
         ASSERT_TRUE(verdict) << verdict.error().message;
         ASSERT_NO_FATAL_FAILURE(r.save_raw("Rechnung", mail("b", "Zweite")));
         EXPECT_EQ(r.rated(), 1u);
         std::map<std::string, FindingRecord> by_message_id;
         for (const FindingRecord& f : r.h.state->findings.copy()) by_message_id.emplace(f.mail_message_id, f);
         ASSERT_EQ(by_message_id.size(), 2u);
         EXPECT_EQ(by_message_id.at("<a@example.org>").user_override, std::optional<bool>(false));
         EXPECT_EQ(by_message_id.at("<b@example.org>").user_override, std::nullopt);
         for (const auto& [message_id, finding] : by_message_id) {
           SCOPED_TRACE(message_id);
           Result<MailMessage> opened = fetch_full_message(r.account.server, finding.message_id, {}, {},
                                                           r.h.state->accounts.copy()[0].pop3_seen_uidls);
           ASSERT_TRUE(opened) << opened.error().message;
           EXPECT_EQ(message_id_field(*opened), message_id);
         }
         Result<void> deleted = delete_message(*r.h.app, r.account.id, by_message_id.at("<b@example.org>").message_id);
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, std::vector<std::string>{"Rechnung"}),
                   std::vector<std::string>{"Rechnung"});
         EXPECT_EQ(r.rated(), 0u);
         ASSERT_EQ(r.h.state->findings.copy().size(), 1u);
         EXPECT_EQ(r.h.state->findings.copy()[0].user_override, std::optional<bool>(false));
         EXPECT_EQ(r.opened_subject("Rechnung"), "Rechnung");
       }},
      // Two mails whose header blocks are alike byte for byte (the same
      // X-UIDL, Message-ID, subject, sender and date), their bodies not: each
      // has an id of its own (on Mailutils, which takes the X-UIDL as the
      // UIDL, a key of its whole mail), each opens its own mail, a re-scan
      // keeps the ids, a verdict stays with its mail, and deleting the other
      // leaves that mail with its verdict (on Mailutils under its UIDL again).
      {"Pop3TwinsAlikeButForTheirBodies", ProtocolDto::Pop3,
       [](Road& r) {
         const auto mail = [](const std::string& text) {
           return fmt::format("From: Sender <s@example.org>\r\nSubject: Rechnung\r\nX-UIDL: gleich\r\n"
                              "Date: Mon, 15 Jan 2024 09:00:00 -0500\r\nMessage-ID: <gleich@example.org>\r\n\r\n{}\r\n",
                              text);
         };
         ASSERT_NO_FATAL_FAILURE(r.save_raw("Rechnung", mail("Erste Fassung")));
         ASSERT_NO_FATAL_FAILURE(r.save_raw("Rechnung", mail("Zweite Fassung")));
         EXPECT_EQ(r.rated(), 2u);
         const auto body_of = [&](const std::string& id) {
           Result<MailMessage> opened =
               fetch_full_message(r.account.server, id, {}, {}, r.h.state->accounts.copy()[0].pop3_seen_uidls);
           return opened ? opened->body_text : opened.error().message;
         };
         std::map<std::string, std::string> by_body;  // the body's first word -> the finding's id
         for (const FindingRecord& f : r.h.state->findings.copy()) by_body.emplace(body_of(f.message_id).substr(0, 5), f.message_id);
         ASSERT_EQ(by_body.size(), 2u);
         ASSERT_TRUE(by_body.contains("Erste") && by_body.contains("Zweit")) << testing::PrintToString(by_body);
         EXPECT_EQ(by_body.at("Erste").starts_with(kPop3KeyPrefix), r.server == Server::mailutils);
         auto verdict = set_user_override(*r.h.app, r.account.id, by_body.at("Erste"), true);
         ASSERT_TRUE(verdict) << verdict.error().message;
         EXPECT_EQ(r.rated(), 0u);  // the same ids again
         Result<void> deleted = delete_message(*r.h.app, r.account.id, by_body.at("Zweit"));
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, std::vector<std::string>{"Rechnung"}),
                   std::vector<std::string>{"Rechnung"});
         EXPECT_EQ(r.rated(), 0u);
         const std::vector<FindingRecord> left = r.h.state->findings.copy();
         ASSERT_EQ(left.size(), 1u);
         EXPECT_EQ(left[0].user_override, std::optional<bool>(true));
         EXPECT_TRUE(body_of(left[0].message_id).starts_with("Erste Fassung")) << body_of(left[0].message_id);
       }},
      // A mail that the program deleted leaves the watermark: a later mail
      // that the server lists under the same UIDL (Mailutils takes the
      // sender's X-UIDL) is new to the next scan and rated, not hidden.
      {"Pop3UidlOfADeletedMailAgain", ProtocolDto::Pop3,
       [](Road& r) {
         const auto mail = [](const std::string& subject) {
           return fmt::format("From: Sender <s@example.org>\r\nSubject: {}\r\nX-UIDL: wieder\r\n"
                              "Message-ID: <{}@example.org>\r\n\r\nText\r\n",
                              subject, subject);
         };
         ASSERT_NO_FATAL_FAILURE(r.save_raw("erste", mail("erste")));
         EXPECT_EQ(r.rated(), 1u);
         Result<void> deleted = r.pick_and_delete("erste");
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, std::vector<std::string>{}), std::vector<std::string>{});
         ASSERT_NO_FATAL_FAILURE(r.save_raw("zweite", mail("zweite")));
         EXPECT_EQ(r.rated(), 1u);
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{"zweite"}));
       }},
      // A mail keyed by the program (its UIDL stood twice, on Mailutils) whose
      // twin the user deleted, in a box of more than 100 mails: until the next
      // scan lists it by its UIDL again, the view, a "Spam" verdict (which
      // reads the body for brands) and the re-check reach it by its key, looked
      // for among the mails that the last listing did not give.
      {"Pop3KeyedMailClearAgainInALargeBox", ProtocolDto::Pop3,
       [](Road& r) {
         for (int i = 1; i <= 101; ++i) ASSERT_NO_FATAL_FAILURE(r.save(i));
         const auto mail = [](const std::string& subject, const std::string& text) {
           return fmt::format("From: Sender <s@example.org>\r\nSubject: {}\r\nX-UIDL: zwilling\r\n"
                              "Message-ID: <{}@example.org>\r\n\r\n{}\r\n",
                              subject, subject, text);
         };
         ASSERT_NO_FATAL_FAILURE(r.save_raw("harmlos", mail("harmlos", "Ihr PayPal-Konto ist bereit")));
         ASSERT_NO_FATAL_FAILURE(r.save_raw("phish", mail("phish", "Ihr Konto wird gesperrt")));
         EXPECT_EQ(r.rated(), kNewMailCap);
         Result<void> deleted = r.pick_and_delete("phish");
         ASSERT_TRUE(deleted) << deleted.error().message;
         const auto phish_gone = [&] { return std::ranges::count(r.on_server(), std::string("phish")) == 0; };
         ASSERT_TRUE(r.until_shown(phish_gone, true));
         const std::string id = r.message_id_of("harmlos").value_or("");
         EXPECT_EQ(id.starts_with(kPop3KeyPrefix), r.server == Server::mailutils);
         EXPECT_EQ(r.opened_subject("harmlos"), "harmlos");
         auto verdict = set_user_override(*r.h.app, r.account.id, id, true);
         ASSERT_TRUE(verdict) << verdict.error().message;
         const std::vector<LearnedSpamEntry> spam = r.h.state->learned_spam.copy();
         ASSERT_EQ(spam.size(), 1u);
         EXPECT_EQ(spam[0].brand_names, std::vector<std::string>{"paypal"});
         r.use_model();
         Result<void> rechecked = rerun_stage2_check(*r.h.app, r.account.id, id, r.h.token());
         ASSERT_TRUE(rechecked) << rechecked.error().message;
         ASSERT_EQ(r.model.prompts.size(), 1u);
         EXPECT_NE(r.model.prompts[0].find("Ihr PayPal-Konto ist bereit"), std::string::npos) << r.model.prompts[0];
       }},
      // A mail to be keyed (its X-UIDL empty, on Mailutils) whose header block
      // is past the read caps fails alone, on every scan: it is left out and
      // the note says so; the other mails are listed and rated. Where its
      // UIDL is the server's own (Dovecot), it is rated as unreadable.
      {"Pop3KeyedHeaderPastTheCap", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.save(1));
         ASSERT_NO_FATAL_FAILURE(r.save_raw("lang", "From: Sender <s@example.org>\r\nSubject: lang\r\nX-UIDL: \r\n"
                                                        "X-Long: " + std::string(9u << 20, 'a') + "\r\n\r\nText\r\n"));
         ASSERT_NO_FATAL_FAILURE(r.save(2));
         // Mailutils gives it no UIDL: it is keyed by its size, and rated as unreadable as on Dovecot.
         const bool keyed = r.server == Server::mailutils;
         const std::set<std::string> rated = {"Betreff 1", "", "Betreff 2"};  // "": unreadable
         const std::vector<std::string> note =
             keyed ? std::vector<std::string>{Error(ErrorCode::pop3_ids_unclear).message} : std::vector<std::string>{};
         for (const std::size_t scan : {1, 2}) {
           SCOPED_TRACE(scan);
           EXPECT_EQ(r.rated(), scan == 2 ? 0u : rated.size());
           EXPECT_EQ(r.finding_subjects(), rated);
           EXPECT_EQ(r.scan_failure_texts(), note);
         }
         EXPECT_EQ(r.record_of("").value_or(FindingRecord{}).risk_band, "Orange");
         r.kept.erase("lang");  // the unreadable finding ("") is that mail
         Result<void> deleted = r.pick_and_delete("");
         ASSERT_TRUE(deleted) << deleted.error().message;
         EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, r.subjects_of({1, 2})), r.subjects_of({1, 2}));
       }},
      // A view and a delete while a session of ours (a scan's) has the
      // maildrop: each waits for that session's end, instead of being refused
      // by the lock it holds, and then goes through.
      {"Pop3ViewAndDeleteWaitForTheScansSession", ProtocolDto::Pop3,
       [](Road& r) {
         ASSERT_NO_FATAL_FAILURE(r.first_scan(2));
         const std::string key = pop3_session_key(r.account.server.config);
         const auto during_a_session = [&](const std::function<std::string()>& act) -> std::string {
           Result<Pop3Connection> scan = pop3_connect(r.account.server.config);
           if (!scan) return "no session: " + scan.error().message;
           std::future<std::string> acting = std::async(std::launch::async, act);
           // The sign that it waits, unless it ended first (then it did not wait).
           while (pop3_sessions().waiting(key) == 0 && acting.wait_for(2ms) != std::future_status::ready) {
           }
           const bool waited = acting.wait_for(0s) != std::future_status::ready;
           EXPECT_TRUE(pop3_quit(*scan));
           const std::string got = acting.get();
           return waited ? got : "did not wait: " + got;
         };
         EXPECT_EQ(during_a_session([&] { return r.opened_subject(Road::subject(1)); }), Road::subject(1));
         EXPECT_EQ(during_a_session([&] {
           Result<void> deleted = r.pick_and_delete(2);
           return deleted ? std::string("deleted") : deleted.error().message;
         }), "deleted");
         EXPECT_EQ(r.until_shown([&] { return r.on_server(); }, r.subjects_of({1})), r.subjects_of({1}));
         EXPECT_EQ(r.finding_subjects(), (std::set<std::string>{Road::subject(1)}));
       }},
  };
  return table;
}

class ScanServers : public testing::TestWithParam<std::tuple<Server, std::size_t>> {
 protected:
  static void TearDownTestSuite() { stop_peers(); }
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
                         testing::Combine(testing::Values(Server::dovecot, Server::mailutils, Server::cyrus),
                                          testing::Range(std::size_t{0}, rows().size())),
                         [](const testing::TestParamInfo<ScanServers::ParamType>& info) {
                           return fmt::format("{}_{}", name_of(std::get<0>(info.param)),
                                              rows()[std::get<1>(info.param)].name);
                         });

// Attachments through the whole road, as one table: mails whose parts carry
// their names in several forms, on IMAP and POP3 of both servers, rated by the
// header pass alone (no model) and again on the whole mail (a scripted model
// that finds nothing). For each mail, on every road: the attachments check's
// findings, the rating, the names the view lists, and the file the save
// writes, whose name the check rated.
const std::string kMz = "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAA=";  // "MZ" and the start of a PE header

std::string mail_with(const std::string& subject, const std::string& parts) {
  return "From: Buchhaltung <rechnung@lieferant.example>\r\nTo: imap@example.org\r\nSubject: " + subject +
         "\r\nDate: Mon, 15 Jan 2024 09:00:00 -0500\r\nMessage-ID: <" + subject +
         "@lieferant.example>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"aussen\"\r\n\r\n"
         "--aussen\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGuten Tag, anbei die Unterlagen.\r\n" +
         parts + "--aussen--\r\n";
}
std::string exe_part(const std::string& fields) {
  return "--aussen\r\n" + fields + "Content-Transfer-Encoding: base64\r\n\r\n" + kMz + "\r\n";
}

struct AttachmentCase {
  std::string subject;
  std::string raw;
  std::vector<std::string> shown;        // the view's names, in order
  std::size_t saved = 0;                 // the attachment saved, by its place in the view
  std::vector<std::string> findings;     // the attachments check's reasons, on every road
  std::optional<std::string> inside;     // the saved one's winmail.dat, for a file out of one
};

const std::string kRiskyExe = "Anhang 'rechnung.exe' hat riskanten Dateityp '.exe'";
// A part with two Content-Type fields: which one a reader takes is its own choice.
const std::string kAmbiguous = "Mehrdeutiger Aufbau: ein Teil mit mehreren Content-Type-Feldern oder einer ung\u00fcltigen "
                               "Boundary \u2013 Mailprogramme sehen verschiedene Anh\u00e4nge";
std::string conflicting(const std::string& shown, const std::string& names) {
  return "Anhang '" + shown + "' trägt widersprüchliche Dateinamen (" + names +
         ") – je nach Mailprogramm wird er unter einem anderen Namen angezeigt oder gespeichert";
}

const std::vector<AttachmentCase>& attachment_cases() {
  static const std::vector<AttachmentCase> cases = {
      {"zwei-dispositionen",
       mail_with("zwei-dispositionen", exe_part("Content-Type: application/pdf\r\n"
                                                "Content-Disposition: attachment; filename=\"rechnung.pdf\"\r\n"
                                                "Content-Disposition: attachment; filename=\"rechnung.exe\"\r\n")),
       {"rechnung.exe"}, 0, {kRiskyExe, conflicting("rechnung.exe", "rechnung.exe / rechnung.pdf")}},
      {"umgekehrt",
       mail_with("umgekehrt", exe_part("Content-Type: application/pdf\r\n"
                                       "Content-Disposition: attachment; filename=\"rechnung.exe\"\r\n"
                                       "Content-Disposition: attachment; filename=\"rechnung.pdf\"\r\n")),
       {"rechnung.pdf"}, 0, {kRiskyExe, conflicting("rechnung.pdf", "rechnung.pdf / rechnung.exe")}},
      {"zwei-typen",
       mail_with("zwei-typen", exe_part("Content-Type: application/pdf; name=\"rechnung.pdf\"\r\n"
                                        "Content-Type: application/x-msdownload; name=\"rechnung.exe\"\r\n")),
       {"rechnung.exe"}, 0, {kRiskyExe, conflicting("rechnung.exe", "rechnung.exe / rechnung.pdf"), kAmbiguous}},
      {"filename-stern",
       mail_with("filename-stern", exe_part("Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                                            "filename=\"rechnung.pdf\"; filename*=utf-8''rechnung.exe\r\n")),
       {"rechnung.pdf"}, 0, {kRiskyExe, conflicting("rechnung.pdf", "rechnung.pdf / rechnung.exe")}},
      {"weitergeleitet",
       mail_with("weitergeleitet",
                 "--aussen\r\nContent-Type: message/rfc822\r\n\r\nFrom: <kollege@lieferant.example>\r\n"
                 "Subject: Fwd\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"innen\"\r\n\r\n"
                 "--innen\r\nContent-Type: text/plain\r\n\r\nsiehe Anhang\r\n--innen\r\n"
                 "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"rechnung.exe\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n" + kMz + "\r\n--innen--\r\n"),
       {"unbenannt", "rechnung.exe"}, 1, {kRiskyExe}},
      {"schlicht",
       mail_with("schlicht", exe_part("Content-Type: application/octet-stream\r\n"
                                      "Content-Disposition: attachment; filename=\"rechnung.exe\"\r\n")),
       {"rechnung.exe"}, 0, {kRiskyExe}},
      {"harmlos",
       mail_with("harmlos", exe_part("Content-Type: application/pdf\r\n"
                                     "Content-Disposition: attachment; filename=\"rechnung.pdf\"\r\n")),
       {"rechnung.pdf"}, 0, {}},
      // Outlook's winmail.dat: its file is rated, listed after it and saved on its own.
      {"winmail",
       mail_with("winmail", "--aussen\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
                            "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                                test::base64_of(test::tnef_stream({{"rechnung.exe", test::tiny_program()}})) + "\r\n"),
       {"winmail.dat", "rechnung.exe"}, 1, {kRiskyExe}, "winmail.dat"},
  };
  return cases;
}

// A model server that finds nothing in any mail.
class NothingFound final : public LemonadeApi {
 public:
  Result<LemonadeHealth> check_lemonade_health(const LemonadeClient&, const StopToken&) override {
    return LemonadeHealth{"1.0", "m"};
  }
  Result<LemonadeClient> ensure_lemonade_running(const std::optional<std::string>&, const StopToken&) override {
    return client;
  }
  Result<void> load_lemonade_model(const LemonadeClient&, const std::string&, const std::optional<std::string>&,
                                   const StopToken&) override {
    return {};
  }
  Result<std::string> lemonade_chat_completion(const LemonadeClient&, const std::string&, std::string_view,
                                               std::string_view, const StopToken&) override {
    ++chats;
    return std::string(R"({"category": "None", "confidence": 0, "reason": "unauffaellig"})");
  }
  LemonadeClient client{"http://127.0.0.1:13305", std::nullopt};
  std::atomic<int> chats{0};
};

void use_model(Road& r, NothingFound& model) {
  r.h.state->llm.set(LlmState{.selected_model_id = "lemonade:m",
                              .engine_mode = EngineMode::Lemonade,
                              .engine = std::make_shared<Stage2Engine>(
                                  Stage2Engine::Lemonade{model.client, "m", std::nullopt})});
}

struct AttachmentRoad {
  Server server;
  ProtocolDto protocol;
  bool model;
};

class AttachmentRows : public testing::TestWithParam<AttachmentRoad> {
 protected:
  static void TearDownTestSuite() { stop_peers(); }
  // The row's server and protocol, through the scripted model where the row has one.
  Road& open_road(const AttachmentRoad& road) {
    engines_->stage2_api = &model_;
    Road& r = road_.emplace(road.server, road.protocol, road.model ? engines_ : nullptr);
    if (road.model) use_model(r, model_);
    return r;
  }
  NothingFound model_;
  std::shared_ptr<FakeEngineServices> engines_ = std::make_shared<FakeEngineServices>();
  std::optional<Road> road_;  // destroyed before the engines and the model it uses
};

TEST_P(AttachmentRows, OneReadingOfTheNamesForRatingViewAndSave) {
  const AttachmentRoad road = GetParam();
  test::ServerPeer& peer = peer_of(road.server);
  if (!peer.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer.skip_reason);
  Road& r = open_road(road);
  auto [out, rc] = peer.clear(r.user);
  ASSERT_EQ(rc, 0) << out;
  for (const AttachmentCase& c : attachment_cases()) ASSERT_NO_FATAL_FAILURE(r.save_raw(c.subject, c.raw));
  ASSERT_EQ(r.rated(), attachment_cases().size());
  if (road.model) {
    // The mails with a finding went to the model, but for one past doubt (the exe under two Content-Types).
    EXPECT_GE(model_.chats.load(), 5);
  }

  test::TempDir saved_to;
  for (const AttachmentCase& c : attachment_cases()) {
    SCOPED_TRACE(c.subject);
    std::optional<FindingRecord> record;
    for (const FindingRecord& f : r.h.state->findings.copy())
      if (f.subject == c.subject) record = f;
    ASSERT_TRUE(record);
    const auto report = std::ranges::find_if(record->result.checks,
                                             [](const CheckReport& x) { return x.id == check_id::kAttachments; });
    ASSERT_NE(report, record->result.checks.end());
    EXPECT_TRUE(report->ran) << report->detail;
    std::vector<std::string> reasons;
    for (const ScanFinding& f : report->findings) reasons.push_back(f.reason);
    EXPECT_EQ(reasons, c.findings) << report->detail;
    // The rating: the attachment alone decides it (orange for a risky file,
    // red with a disguise beside it, green for the harmless one).
    const std::string band = c.findings.empty() ? "Green" : c.findings.size() == 1 ? "Orange" : "Red";
    EXPECT_EQ(record->risk_band, band) << record->risk_score;

    Result<MessageContentDto> content = get_message_content(*r.h.app, r.account.id, record->message_id);
    ASSERT_TRUE(content) << content.error().message;
    std::vector<std::string> shown;
    for (const AttachmentDto& a : content->attachments) shown.push_back(a.file_name);
    EXPECT_EQ(shown, c.shown);
    ASSERT_LT(c.saved, content->attachments.size());
    const AttachmentDto& picked = content->attachments[c.saved];
    // The name the view shows and the save proposes is one the check rated.
    EXPECT_TRUE(std::ranges::any_of(report->findings, [&](const ScanFinding& f) {
      return f.reason.find("'" + picked.file_name + "'") != std::string::npos;
    }) || c.findings.empty()) << picked.file_name;
    EXPECT_EQ(picked.save_name, picked.file_name);
    EXPECT_EQ(picked.inside, c.inside);
    const std::filesystem::path path = saved_to.path() / picked.save_name;
    Result<void> saved = save_message_attachment(*r.h.app, r.account.id, record->message_id, picked.index, path);
    ASSERT_TRUE(saved) << saved.error().message;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(bytes.starts_with("MZ")) << path;
    EXPECT_EQ(bytes.size(), picked.size_bytes);
    if (c.inside) {
      // Past the last file listed, nothing is saved.
      const std::filesystem::path past = saved_to.path() / "dahinter";
      Result<void> refused =
          save_message_attachment(*r.h.app, r.account.id, record->message_id, content->attachments.back().index + 1, past);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code, ErrorCode::attachment_not_found);
      EXPECT_FALSE(std::filesystem::exists(past));
    }
  }
}

// Mails whose parts readers see otherwise: two Content-Type fields at the top
// and one level down, in both orders, and a boundary with a comment; and a
// mail nested past the parser's depth. Every reading is rated (the server's
// and GMime's, on both protocols), so each mail has one rating on every road;
// the ambiguity is a finding of its own. The view lists only parts the check
// rated (each named by a finding, every part being a program), POP3 all of the
// whole mail's readings, which its scan rated; the save writes exactly the
// listed parts and refuses every other index.
std::string exe_in(const std::string& boundary) {
  return "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
         "filename=\"rechnung.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kMz + "\r\n";
}
std::string with_top_fields(const std::string& subject, const std::string& fields, const std::string& body) {
  return "From: Buchhaltung <rechnung@lieferant.example>\r\nTo: imap@example.org\r\nSubject: " + subject +
         "\r\nDate: Mon, 15 Jan 2024 09:00:00 -0500\r\nMessage-ID: <" + subject +
         "@lieferant.example>\r\nMIME-Version: 1.0\r\n" + fields + "\r\n" + body;
}
// The exe 60 multiparts deep.
std::string nested_exe(const std::string& subject) {
  std::string part = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n" + exe_in("b1") + "--b1--\r\n";
  for (int level = 60; level >= 2; --level)
    part = fmt::format("Content-Type: multipart/mixed; boundary=\"c{0}\"\r\n\r\n--c{0}\r\n{1}\r\n--c{0}--\r\n", level, part);
  const std::string top = with_top_fields(subject, "", "");
  return top.substr(0, top.size() - 2) + part;
}
const std::string kPastLimits = "Aufbau der Mail \u00fcberschreitet die Grenzen des Parsers (Kopfzeilen, Teile oder "
                                "Verschachtelung) \u2013 Anh\u00e4nge und Inhalt konnten nicht vollst\u00e4ndig gepr\u00fcft werden";
struct PartTreeCase {
  std::string subject;
  std::string raw;
  std::vector<std::string> findings;  // the attachments check's reasons, sorted, on every road
  std::string band;                   // and the rating, on every road
  int score = 0;
};
const std::vector<PartTreeCase>& part_tree_cases() {
  const std::string plain = "Content-Type: text/plain\r\n";
  const std::string mixed = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n";
  const std::string inner = "\r\n--b1\r\nContent-Type: text/plain\r\n\r\nsiehe Anhang\r\n" + exe_in("b1") + "--b1--\r\n";
  std::vector<std::string> ambiguous_exe{kRiskyExe, kAmbiguous};
  std::ranges::sort(ambiguous_exe);
  static const std::vector<PartTreeCase> cases = {
      {"typen-oben", with_top_fields("typen-oben", plain + mixed, inner), ambiguous_exe, "Red", 84},
      {"typen-oben-umgekehrt", with_top_fields("typen-oben-umgekehrt", mixed + plain, inner), ambiguous_exe, "Red", 84},
      {"typen-innen", mail_with("typen-innen", "--aussen\r\n" + plain + mixed + inner), ambiguous_exe, "Red", 84},
      {"typen-innen-umgekehrt", mail_with("typen-innen-umgekehrt", "--aussen\r\n" + mixed + plain + inner), ambiguous_exe,
       "Red", 84},
      {"boundary-kommentar",
       with_top_fields("boundary-kommentar", "Content-Type: multipart/mixed; boundary=b1 (x)\r\n", inner), ambiguous_exe,
       "Red", 84},
      {"tief", nested_exe("tief"), {kRiskyExe, kPastLimits}, "Red", 84},
  };
  return cases;
}

TEST_P(AttachmentRows, WhereReadersDifferTheViewAndTheSaveOfferOnlyRatedParts) {
  const AttachmentRoad road = GetParam();
  test::ServerPeer& peer = peer_of(road.server);
  if (!peer.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer.skip_reason);
  Road& r = open_road(road);
  auto [out, rc] = peer.clear(r.user);
  ASSERT_EQ(rc, 0) << out;
  for (const PartTreeCase& c : part_tree_cases()) ASSERT_NO_FATAL_FAILURE(r.save_raw(c.subject, c.raw));
  ASSERT_EQ(r.rated(), part_tree_cases().size());

  test::TempDir saved_to;
  for (const auto& [subject, raw, findings, band, score] : part_tree_cases()) {
    SCOPED_TRACE(subject);
    std::optional<FindingRecord> record;
    for (const FindingRecord& f : r.h.state->findings.copy())
      if (f.subject == subject) record = f;
    ASSERT_TRUE(record);
    const auto report = std::ranges::find_if(record->result.checks,
                                             [](const CheckReport& x) { return x.id == check_id::kAttachments; });
    ASSERT_NE(report, record->result.checks.end());
    std::vector<std::string> reasons;
    for (const ScanFinding& f : report->findings) reasons.push_back(f.reason);
    std::ranges::sort(reasons);
    EXPECT_EQ(reasons, findings);
    EXPECT_EQ(record->risk_band, band);
    EXPECT_EQ(record->risk_score, score);

    Result<MessageContentDto> content = get_message_content(*r.h.app, r.account.id, record->message_id);
    ASSERT_TRUE(content) << content.error().message;
    const std::optional<MailMessage> whole = mail_message_from_raw("1", raw);
    ASSERT_TRUE(whole);
    std::set<std::uint64_t> offered;
    std::vector<std::string> shown;
    for (const AttachmentDto& a : content->attachments) {
      offered.insert(a.index);
      shown.push_back(a.file_name);
      EXPECT_TRUE(std::ranges::any_of(reasons, [&](const std::string& reason) {
        return reason.find("'" + a.file_name + "'") != std::string::npos;
      })) << a.file_name << " listed, not rated: " << testing::PrintToString(reasons);
    }
    if (road.protocol == ProtocolDto::Pop3) {
      std::vector<std::string> read;
      for (const MailAttachment& a : whole->attachments) read.push_back(a.file_name);
      EXPECT_EQ(shown, read);
    }
    for (std::uint64_t index = 0; index < whole->attachments.size() + 1; ++index) {
      const std::filesystem::path path = saved_to.path() / fmt::format("{}-{}", subject, index);
      Result<void> saved = save_message_attachment(*r.h.app, r.account.id, record->message_id, index, path);
      EXPECT_EQ(saved.has_value(), offered.contains(index)) << index;
      if (!saved) {
        EXPECT_EQ(saved.error().code, ErrorCode::attachment_not_found);
        EXPECT_FALSE(std::filesystem::exists(path));
        continue;
      }
      std::ifstream in(path, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_TRUE(bytes.starts_with("MZ")) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, AttachmentRows,
                         testing::Values(AttachmentRoad{Server::dovecot, ProtocolDto::Imap, false},
                                         AttachmentRoad{Server::dovecot, ProtocolDto::Imap, true},
                                         AttachmentRoad{Server::dovecot, ProtocolDto::Pop3, false},
                                         AttachmentRoad{Server::dovecot, ProtocolDto::Pop3, true},
                                         AttachmentRoad{Server::mailutils, ProtocolDto::Imap, false},
                                         AttachmentRoad{Server::mailutils, ProtocolDto::Imap, true},
                                         AttachmentRoad{Server::mailutils, ProtocolDto::Pop3, false},
                                         AttachmentRoad{Server::mailutils, ProtocolDto::Pop3, true},
                                         AttachmentRoad{Server::cyrus, ProtocolDto::Imap, false},
                                         AttachmentRoad{Server::cyrus, ProtocolDto::Imap, true},
                                         AttachmentRoad{Server::cyrus, ProtocolDto::Pop3, false},
                                         AttachmentRoad{Server::cyrus, ProtocolDto::Pop3, true}),
                         [](const testing::TestParamInfo<AttachmentRoad>& info) {
                           return fmt::format("{}_{}_{}", name_of(info.param.server),
                                              info.param.protocol == ProtocolDto::Imap ? "Imap" : "Pop3",
                                              info.param.model ? "WithModel" : "HeaderPassOnly");
                         });

}  // namespace
}  // namespace bjw
