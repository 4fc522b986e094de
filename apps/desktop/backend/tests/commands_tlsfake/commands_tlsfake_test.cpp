// The delete, search and rescan commands against scripted IMAP and POP3
// servers over TLS on 127.0.0.1: the answers a real server will not give on
// demand (NO to STORE or LOGOUT, no UIDPLUS, 800 messages, a refused TOP).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "../scan_test_support.h"
#include "commands/delete_commands.h"
#include "commands/scan_commands.h"
#include "commands/search_commands.h"
#include "fake_tls_server.h"
#include "handle/mail_access.h"

namespace bjw {
namespace {

using test::FakeServer;
using test::Peer;
using test::ServerTls;

// One answer of the scripted IMAP server: for a command (after its tag) that
// begins with `prefix`, these untagged lines, then "{tag} {status}". An
// empty status closes the connection instead.
struct Rule {
  // Compared with starts_with, and the first rule that fits wins. "EXPUNGE" therefore does not
  // catch "UID EXPUNGE 7", while "UID FETCH" catches every UID FETCH command.
  std::string prefix;
  // Sent exactly as written in front of the tagged line, so a non-empty value must bring its own
  // \r\n at the end of each line.
  std::string untagged;
  std::string status = "OK done";
};

// The commands the server received, each without tag and line end.
struct Received {
  // Guards lines: the server's handler appends while the test's own thread is running the command
  // under test.
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  // Returns the list by value, so that the caller can walk, index or erase from it without holding
  // the lock.
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Builds the handler for one scripted connection. The defaults below are appended after the
// caller's rules, and as the first match wins, a test overrides a default just by naming a prefix
// that fits the same command. The rules are copied into the handler, but received is held by
// reference and must outlive the server. Plain EXPUNGE and UID SEARCH ALL have no default: a test
// that does not script them gets BAD.
std::function<void(Peer&)> imap_server(std::vector<Rule> rules, Received& received) {
  rules.push_back({"LOGIN", ""});
  // Message 7 exists and has sequence number 2. The delete takes the mail as present because the
  // UID in this answer is the one it asked for.
  rules.push_back({"UID FETCH 7 (UID)", "* 2 FETCH (UID 7)\r\n"});
  rules.push_back({"UID STORE", ""});
  rules.push_back({"UID EXPUNGE", "* 2 EXPUNGE\r\n"});
  // Lists just the message that the delete itself has flagged, which is the condition for falling
  // back to the plain EXPUNGE.
  rules.push_back({"UID SEARCH DELETED", "* SEARCH 7\r\n"});
  rules.push_back({"SELECT INBOX", "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n", "OK [READ-WRITE] selected"});
  rules.push_back({"LOGOUT", "* BYE bye\r\n"});
  return [rules, &received](Peer& p) {
    p.send("* OK IMAP4rev1 ready\r\n");
    // An empty string from read_line ends the loop. LOGOUT does not end it, so the handler keeps
    // reading until no further line comes.
    for (std::string line; !(line = p.read_line()).empty();) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // Splits at the first space: "a1 UID EXPUNGE 7" gives the tag "a1" and the command "UID
      // EXPUNGE 7". The tag is needed again for the closing line of the answer.
      const std::string tag = line.substr(0, line.find(' '));
      const std::string command = line.substr(tag.size() + 1);
      // Recorded before a rule is looked up, so commands that are refused or left without an
      // answer also appear in the list a test compares.
      received.add(command);
      const auto rule = std::ranges::find_if(rules, [&](const Rule& r) { return command.starts_with(r.prefix); });
      if (rule == rules.end()) {
        p.send(tag + " BAD unknown\r\n");
        continue;
      }
      // Leaving the handler here drops the connection after the command was read but before any
      // answer, which the client reports as "connection lost".
      if (rule->status.empty()) return;
      p.send(rule->untagged + tag + " " + rule->status + "\r\n");
    }
  };
}

class CommandsTlsFake : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new test::Identity(test::make_ca("throwaway test CA"));
    cert_ = new test::Identity(test::make_server_cert("DNS:localhost,IP:127.0.0.1", ca_));
    trusted_ = new test::TrustedCa(*ca_);
  }
  static void TearDownTestSuite() { delete trusted_; }

  // Only the server part of the prepared account is replaced, so the id from test::account stays
  // and can be used for findings. The port must come from a server that is already running.
  static MailAccount account_on(std::uint16_t port, ProtocolDto protocol = ProtocolDto::Imap) {
    MailAccount a = test::account("fake", true, protocol);
    a.server = account_from_input(protocol, "127.0.0.1", port, "user@example.org", "pw");
    return a;
  }
  // Sets the two fields that tie a record to a mail and leaves the rest at their defaults, so two
  // calls with the same arguments compare equal.
  static FindingRecord finding(const Uuid& account, std::string message_id) {
    FindingRecord r;
    r.account_id = account;
    r.message_id = std::move(message_id);
    return r;
  }

  static inline test::Identity* ca_ = nullptr;
  static inline test::TrustedCa* trusted_ = nullptr;
  static inline test::Identity* cert_ = nullptr;
};

// Only the picked message is flagged and expunged: a UID that is gone (the
// probe names another message, answers nothing, or BAD while UID SEARCH ALL
// does not list it) counts as deleted with nothing flagged; without UIDPLUS
// the plain EXPUNGE is sent only while no message that the program did not
// flag carries \Deleted.
TEST_F(CommandsTlsFake, ImapDelete) {
  const std::string probe = "UID FETCH 7 (UID)";
  const std::string store = "UID STORE 7 +FLAGS.SILENT (\\Deleted)";
  struct Row {
    const char* name;
    std::vector<Rule> rules;
    std::string error;  // empty: deleted; else the start of the error text
    // The exact commands expected after LOGIN, in order. A missing, additional or reordered
    // command fails the row.
    std::vector<std::string> sent;
    Lang lang = kGerman;
  };
  // Each row overrides just the answers it is about. A refused SELECT, STORE or plain EXPUNGE, or
  // a NO to the probe, ends the list without LOGOUT, whereas a mail that is gone or left flagged
  // still logs out. Any refusal of UID EXPUNGE, BAD or NO, leads to UID SEARCH DELETED; a broken
  // connection at that point does not.
  const Row rows[] = {
      {"UIDPLUS", {{"UID EXPUNGE", "* 2 EXPUNGE\r\n"}}, "", {"SELECT INBOX", probe, store, "UID EXPUNGE 7", "LOGOUT"}},
      {"no UIDPLUS: plain EXPUNGE",
       {{"UID EXPUNGE", "", "BAD unknown command"}, {"EXPUNGE", "* 2 EXPUNGE\r\n"}},
       "",
       {"SELECT INBOX", probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED", "EXPUNGE", "LOGOUT"}},
      {"no UIDPLUS, another message flagged \\Deleted",
       {{"UID EXPUNGE", "", "BAD unknown command"}, {"UID SEARCH DELETED", "* SEARCH 5 7\r\n"}},
       "Die Mail ist auf dem Server zum Löschen markiert, aber noch nicht entfernt",
       {"SELECT INBOX", probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED", "LOGOUT"}},
      // The error's words are German whatever the language: the page renders its code.
      {"the same with English set",
       {{"UID EXPUNGE", "", "BAD unknown command"}, {"UID SEARCH DELETED", "* SEARCH 5 7\r\n"}},
       "Die Mail ist auf dem Server zum Löschen markiert, aber noch nicht entfernt",
       {"SELECT INBOX", probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED", "LOGOUT"}, kEnglish},
      {"gone: a neighbour answers", {{"UID FETCH", "* 3 FETCH (UID 9)\r\n"}}, "", {"SELECT INBOX", probe, "LOGOUT"}},
      {"gone: no answer", {{"UID FETCH", ""}}, "", {"SELECT INBOX", probe, "LOGOUT"}},
      {"gone: BAD for a UID in a gap, which UID SEARCH ALL does not list",
       {{"UID FETCH", "", "BAD Failed to parse message set"}, {"UID SEARCH ALL", "* SEARCH 5 9\r\n"}}, "",
       {"SELECT INBOX", probe, "UID SEARCH ALL", "LOGOUT"}},
      {"NO to the probe", {{"UID FETCH", "", "NO busy"}},
       "Pruefen der Mail auf dem Server fehlgeschlagen: no response: busy", {"SELECT INBOX", probe}},
      {"NO to STORE", {{"UID STORE", "", "NO read-only"}}, "Markieren als geloescht fehlgeschlagen: no response: read-only",
       {"SELECT INBOX", probe, store}},
      {"STORE answer broken off", {{"UID STORE", "", ""}}, "Lesen der STORE-Antwort fehlgeschlagen: connection lost",
       {"SELECT INBOX", probe, store}},
      {"NO to LOGOUT", {{"LOGOUT", "", "NO not now"}}, "IMAP-Logout fehlgeschlagen: no response: not now",
       {"SELECT INBOX", probe, store, "UID EXPUNGE 7", "LOGOUT"}},
      {"NO to both expunges",
       {{"UID EXPUNGE", "", "NO no"}, {"EXPUNGE", "", "NO locked"}},
       "EXPUNGE fehlgeschlagen: no response: locked",
       {"SELECT INBOX", probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED", "EXPUNGE"}},
      {"UID EXPUNGE answer broken off", {{"UID EXPUNGE", "", ""}},
       "Lesen der UID-EXPUNGE-Antwort fehlgeschlagen: connection lost", {"SELECT INBOX", probe, store, "UID EXPUNGE 7"}},
      {"NO to SELECT", {{"SELECT", "", "NO no mailbox"}}, "INBOX konnte nicht ausgewaehlt werden: no response: no mailbox",
       {"SELECT INBOX"}},
      // Words of a gone mail in a server's refusal decide nothing.
      {"NO to STORE in words of a gone mail", {{"UID STORE", "", "NO Mail ist auf dem Server nicht mehr vorhanden"}},
       "Markieren als geloescht fehlgeschlagen: no response: Mail ist auf dem Server nicht mehr vorhanden",
       {"SELECT INBOX", probe, store}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared outside the inner block because the server's handler writes to it by reference; the
    // server is destroyed at the end of that block, and the results are read afterwards.
    Received received;
    std::optional<test::ScanHarness> h;
    Result<void> deleted;
    Uuid id;
    {
      FakeServer server(cert_, ServerTls::modern, imap_server(row.rules, received));
      const MailAccount acc = account_on(server.port());
      id = acc.id;
      h.emplace(std::vector<MailAccount>{acc});
      h->state->language.set(row.lang);
      // Two records for message 7 and one for 8: a success must leave one record, a failure all
      // three.
      h->state->findings.set({finding(acc.id, "7"), finding(acc.id, "8"), finding(acc.id, "7")});
      deleted = delete_message(*h->app, acc.id, "7");
    }
    std::vector<std::string> sent = received.copy();
    // Stops the test here, since front() and erase() below are undefined on an empty vector.
    ASSERT_FALSE(sent.empty());
    // Checked by its beginning and then removed, so that the rows need not repeat the login
    // arguments.
    EXPECT_TRUE(sent.front().starts_with("LOGIN "));
    sent.erase(sent.begin());
    EXPECT_EQ(sent, row.sent);
    const auto left = h->state->findings.copy();
    if (row.error.empty()) {
      EXPECT_TRUE(deleted) << deleted.error().message;
      EXPECT_EQ(left, std::vector<FindingRecord>{finding(id, "8")});  // both records of the message go
      // A successful delete raises one event, even when it removed two records; a failed one
      // raises none.
      EXPECT_EQ(h->events.events().size(), 1u);
    } else {
      ASSERT_FALSE(deleted);
      EXPECT_TRUE(deleted.error().message.starts_with(row.error)) << deleted.error().message;
      // Both rows with a foreign \Deleted message come through here; the code must be the same for
      // German and English, as the page builds its text from it.
      if (row.error.starts_with("Die Mail ist auf dem Server zum")) {
        EXPECT_EQ(deleted.error().code, ErrorCode::message_left_flagged);
      }
      EXPECT_EQ(left.size(), 3u);
      EXPECT_TRUE(h->events.events().empty());
    }
  }
}

TEST_F(CommandsTlsFake, Pop3DeleteRefusals) {
  struct Row {
    const char* name;
    std::string dele, quit, error;
  };
  // In the last row DELE succeeds and QUIT fails. POP3 removes marked messages only when QUIT is
  // carried out, so this counts as a failure and the finding stays.
  const Row rows[] = {
      {"deleted", "+OK", "+OK bye", ""},
      {"DELE refused", "-ERR locked", "+OK", "DELE wurde vom Server abgelehnt: POP3-Server meldet Fehler: -ERR locked"},
      {"QUIT refused", "+OK", "-ERR failed",
       "QUIT fehlgeschlagen (Loeschung wurde moeglicherweise nicht uebernommen): POP3-Server meldet Fehler: -ERR failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Received received;
    Result<void> deleted;
    std::optional<test::ScanHarness> h;
    {
      FakeServer server(cert_, ServerTls::modern, [&](Peer& p) {
        p.send("+OK ready\r\n");
        for (std::string line; !(line = p.read_line()).empty();) {
          line.resize(line.size() - 2);
          received.add(line);
          // "bbb" is listed as number 2, which is why the delete must send "DELE 2": POP3 commands
          // take the message number, not the unique id.
          if (line == "UIDL") p.send("+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n");
          else if (line.starts_with("DELE")) p.send(row.dele + "\r\n");
          else if (line == "QUIT") p.send(row.quit + "\r\n");
          else p.send("+OK\r\n");
        }
      });
      const MailAccount acc = account_on(server.port(), ProtocolDto::Pop3);
      h.emplace(std::vector<MailAccount>{acc});
      h->state->findings.set({finding(acc.id, "bbb")});
      deleted = delete_on_server(*h->app, acc.id, "bbb");
    }
    if (row.error.empty()) {
      EXPECT_TRUE(deleted) << deleted.error().message;
      EXPECT_TRUE(h->state->findings.copy().empty());
    } else {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error().message, row.error);
      EXPECT_EQ(h->state->findings.copy().size(), 1u);
    }
    const auto sent = received.copy();
    // Makes the indexes below valid. Two login commands come before UIDL, hence positions 2 and 3.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[2], "UIDL");
    EXPECT_EQ(sent[3], "DELE 2");
  }
}

TEST_F(CommandsTlsFake, SearchQuotesTheQueryAndDropsHitsOfAFailedLogout) {
  struct Row {
    const char* name;
    std::vector<Rule> rules;
    std::vector<std::string> hits;
    std::uint64_t limited;
    std::string logged;  // the start of the cause in the warn line
  };
  // In the first row the server finds 3, 9 and 11. There is no finding for 11, so it is dropped,
  // and the finding 4 is not in the answer. In the second row the search itself succeeds, yet the
  // refused LOGOUT discards its hits and counts the account as limited.
  const Row rows[] = {
      {"hits", {{"UID SEARCH", "* SEARCH 3 9 11\r\n"}}, {"9", "3"}, 0, ""},
      {"failing LOGOUT", {{"UID SEARCH", "* SEARCH 3 9\r\n"}, {"LOGOUT", "", "NO later"}}, {}, 1,
       "IMAP-Logout fehlgeschlagen: no response: later"},
      {"charset refused", {{"UID SEARCH", "", "NO [BADCHARSET] no"}}, {}, 1,
       "Suche auf dem Mailserver fehlgeschlagen: no response: [BADCHARSET] no"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Received received;
    test::LogCapture log("commands");
    MailSearchResultDto result;
    Uuid id;
    {
      FakeServer server(cert_, ServerTls::modern, imap_server(row.rules, received));
      const MailAccount acc = account_on(server.port());
      const MailAccount other = test::account("other", false);
      id = acc.id;
      // The other account has a finding with the same id "3". It must not show up as a hit,
      // because message ids are meaningful only within their account.
      AppState state(AppStateInit{.accounts = {acc, other},
                                  .findings = {finding(acc.id, "9"), finding(other.id, "3"), finding(acc.id, "4"),
                                               finding(acc.id, "3")}});
      // The outer blanks are trimmed and the inner one is kept. The quote and the backslash each
      // get a backslash in front, as an IMAP quoted string requires, giving the value of q below.
      result = search_mails(state, "  a\"b\\c d  ");
    }
    std::vector<MailSearchHitDto> want;  // in the order of the findings list: "9" before "3"
    for (const std::string& m : row.hits) want.push_back({id, m});
    EXPECT_EQ(result.hits, want);
    EXPECT_EQ(result.limited_accounts, row.limited);
    const std::string q = R"("a\"b\\c d")";
    const auto sent = received.copy();
    ASSERT_GE(sent.size(), 3u);
    // OR takes exactly two search keys and is written in front of them, so five keys need four
    // ORs.
    EXPECT_EQ(sent[2], "UID SEARCH CHARSET UTF-8 OR OR OR OR SUBJECT " + q + " FROM " + q + " TO " + q + " CC " + q +
                           " BODY " + q);
    const auto lines = log.lines();
    if (row.logged.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("warning|Mail-Suche fuer Konto " + id.to_string() + " fehlgeschlagen: " +
                                       row.logged))
          << lines[0];
    }
  }
}

// A POP3 server with `count` messages; "TOP {refuse} 0" is answered "-ERR".
std::function<void(Peer&)> pop3_server(int count, int refuse, Received& received) {
  // count and refuse are copied into the handler; received is a reference and must outlive the
  // server.
  return [=, &received](Peer& p) {
    p.send("+OK ready\r\n");
    for (std::string line; !(line = p.read_line()).empty();) {
      line.resize(line.size() - 2);
      received.add(line);
      if (line == "UIDL") {
        std::string listing = "+OK\r\n";
        for (int i = 1; i <= count; ++i) listing += std::to_string(i) + " uid-" + std::to_string(i) + "\r\n";
        p.send(listing + ".\r\n");
      } else if (line.starts_with("TOP ")) {
        // stoi stops at the space, so "301 0" gives 301.
        const int n = std::stoi(line.substr(4));
        // Message numbers start at 1, so a refuse of 0 matches nothing and the server answers
        // every TOP.
        if (n == refuse) {
          p.send("-ERR no such message\r\n");
        } else {
          // Headers, the blank line and the closing dot with no body between them, as "TOP n 0"
          // asks for zero body lines.
          p.send("+OK\r\nFrom: s" + std::to_string(n) + "@example.org\r\nSubject: Nummer " + std::to_string(n) +
                 "\r\n\r\n.\r\n");
        }
      } else if (line == "QUIT") {
        p.send("+OK bye\r\n");
        return;
      } else {
        p.send("+OK\r\n");
      }
    }
  };
}

TEST_F(CommandsTlsFake, Pop3RescanReadsTheLast500) {
  Received received, refused_received;
  test::LogCapture log("commands");
  std::optional<test::ScanHarness> h;
  ScanCounts counts;
  Uuid refusing_id;
  {
    FakeServer refusing(cert_, ServerTls::modern, pop3_server(5, 3, refused_received));
    FakeServer server(cert_, ServerTls::modern, pop3_server(800, 0, received));
    const MailAccount first = account_on(refusing.port(), ProtocolDto::Pop3);
    MailAccount second = account_on(server.port(), ProtocolDto::Pop3);
    // Marks one message as seen beforehand, to show below that a rescan leaves this set as it was
    // and does not add the 500 messages it read.
    second.pop3_seen_uidls = {"uid-1"};
    refusing_id = first.id;
    // The refusing account comes first, so the second one is read only if the rescan carries on
    // after a failure.
    h.emplace(std::vector<MailAccount>{first, second}, real_mail_access());
    counts = rescan_now(*h->app, h->token());
  }
  // Of 800 messages the last 500 are numbers 301 to 800. The refusing account adds nothing to the
  // count, although its server would answer TOP for messages other than 3.
  EXPECT_EQ(counts.scanned, 500u);
  std::vector<std::string> tops;
  for (const std::string& line : received.copy())
    if (line.starts_with("TOP ")) tops.push_back(line);
  ASSERT_EQ(tops.size(), 500u);
  EXPECT_EQ(tops.front(), "TOP 301 0");
  EXPECT_EQ(tops.back(), "TOP 800 0");
  EXPECT_EQ(received.copy().back(), "QUIT");
  const auto findings = h->state->findings.copy();
  ASSERT_EQ(findings.size(), 500u);
  EXPECT_EQ(findings.front().message_id, "uid-301");
  EXPECT_EQ(h->state->accounts.copy().at(1).pop3_seen_uidls, (std::unordered_set<std::string>{"uid-1"}));

  // The refusing account: nothing rated, logged, and the next one followed.
  for (const FindingRecord& r : findings) EXPECT_NE(r.account_id, refusing_id);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Compared in full: the warning names the account and the exact command that was refused, and
  // the single line shows that the second account logged nothing.
  EXPECT_EQ(lines[0], "warning|Erneute Pruefung fuer Konto " + refusing_id.to_string() +
                          " fehlgeschlagen: TOP 3 0 fehlgeschlagen: POP3-Server meldet Fehler: -ERR no such message");
}

}  // namespace
}  // namespace bjw
