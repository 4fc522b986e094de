#include "mail/imap_delete.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "imap_script.h"

namespace bjw {
namespace {

using test::imap_script;
using test::kBye;

constexpr std::string_view kBox = "host:993/user";

std::string selected(std::string_view tag, std::optional<std::uint32_t> uid_validity = 777) {
  const std::string validity = uid_validity ? fmt::format("* OK [UIDVALIDITY {}] v\r\n", *uid_validity) : "";
  return fmt::format("* 9 EXISTS\r\n{}{} OK [READ-WRITE] done\r\n", validity, tag);
}

// The commands a client wrote, without their tags.
std::vector<std::string> commands(const std::string& written) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < written.size();) {
    const std::size_t end = written.find("\r\n", at);
    const std::string line = written.substr(at, end - at);
    out.push_back(line.substr(line.find(' ') + 1));
    at = end + 2;
  }
  return out;
}

// One delete against scripted answers: the outcome or the error is classified
// from the answers' status and data, never from their words.
// The UID of a finding made under another UIDVALIDITY than the mailbox's now
// may name another mail: nothing is flagged, the session is logged out, and
// the delete says the mailbox was renumbered. Under the same one, or where
// either is unknown, the delete goes on.
TEST(ImapDeleteMessage, AUidOfAnotherUidValidityIsNotFlagged) {
  struct Row {
    std::string name;
    std::optional<std::uint32_t> server, finding;
    bool refused;
  };
  const Row rows[] = {
      {"another", 778, 777, true},
      {"the same", 777, 777, false},
      {"the finding knows none", 777, std::nullopt, false},
      {"the server gives none", std::nullopt, 777, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImapDeleteMarks marks;
    auto s = imap_script(selected("a1", row.server) + (row.refused ? std::string(kBye) + "a2 OK\r\n"
                                                                   : "* 2 FETCH (UID 7)\r\na2 OK\r\na3 OK\r\na4 OK\r\n" +
                                                                         std::string(kBye) + "a5 OK\r\n"));
    Result<MailDeleteOutcome> got = imap_delete_message(s.connection, "7", marks, std::string(kBox), row.finding);
    const std::vector<std::string> sent = commands(s.stream->written());
    if (row.refused) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, ErrorCode::message_renumbered);
      EXPECT_EQ(sent, (std::vector<std::string>{"SELECT INBOX", "LOGOUT"}));
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, MailDeleteOutcome::deleted);
    }
  }
}

TEST(ImapDeleteMessage, ClassifiesTheAnswers) {
  const std::string probe = "UID FETCH 7 (UID)";
  const std::string store = "UID STORE 7 +FLAGS.SILENT (\\Deleted)";
  const std::string there = "* 2 FETCH (UID 7)\r\na2 OK\r\n";
  const std::string no_uidplus = "a3 OK\r\na4 BAD unknown command\r\n";
  struct Row {
    std::string name;
    std::string server;  // after the SELECT
    std::optional<MailDeleteOutcome> outcome;
    std::string error;  // without an outcome
    std::vector<std::string> sent;  // after the SELECT
  };
  const Row rows[] = {
      {"UIDPLUS", there + "a3 OK\r\n* 2 EXPUNGE\r\na4 OK\r\n" + std::string(kBye) + "a5 OK\r\n",
       MailDeleteOutcome::deleted, "", {probe, store, "UID EXPUNGE 7", "LOGOUT"}},
      {"no UIDPLUS, only the pick flagged",
       there + no_uidplus + "* SEARCH 7\r\na5 OK\r\n* 2 EXPUNGE\r\na6 OK\r\n" + std::string(kBye) + "a7 OK\r\n",
       MailDeleteOutcome::deleted, "", {probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED", "EXPUNGE", "LOGOUT"}},
      {"no UIDPLUS, another program's flag", there + no_uidplus + "* SEARCH 5 7\r\na5 OK\r\n" + std::string(kBye) +
       "a6 OK\r\n", MailDeleteOutcome::left_flagged, "", {probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED", "LOGOUT"}},
      {"gone: a neighbour answers", "* 3 FETCH (UID 9)\r\na2 OK\r\n" + std::string(kBye) + "a3 OK\r\n",
       MailDeleteOutcome::gone, "", {probe, "LOGOUT"}},
      {"gone: an unsolicited FETCH without a UID", "* 3 FETCH (FLAGS (\\Seen))\r\na2 OK\r\n" + std::string(kBye) +
       "a3 OK\r\n", MailDeleteOutcome::gone, "", {probe, "LOGOUT"}},
      {"gone: BAD, and SEARCH does not list it",
       "a2 BAD UID FETCH Failed to parse message set\r\n* SEARCH 5 9\r\na3 OK\r\n" + std::string(kBye) + "a4 OK\r\n",
       MailDeleteOutcome::gone, "", {probe, "UID SEARCH ALL", "LOGOUT"}},
      {"gone, and LOGOUT refused", "a2 OK\r\na3 NO later\r\n", MailDeleteOutcome::gone, "", {probe, "LOGOUT"}},
      {"BAD while SEARCH lists it",
       "a2 BAD busy\r\n* SEARCH 5 7\r\na3 OK\r\na4 OK\r\n* 2 EXPUNGE\r\na5 OK\r\n" + std::string(kBye) + "a6 OK\r\n",
       MailDeleteOutcome::deleted, "", {probe, "UID SEARCH ALL", store, "UID EXPUNGE 7", "LOGOUT"}},
      {"NO to the probe", "a2 NO busy\r\n", std::nullopt, "Pruefen der Mail auf dem Server fehlgeschlagen: no response: busy",
       {probe}},
      // A NO whose words say the mail is gone is a refusal like any other.
      {"NO to STORE, in words of a gone mail", there + "a3 NO Mail ist auf dem Server nicht mehr vorhanden\r\n",
       std::nullopt,
       "Markieren als geloescht fehlgeschlagen: no response: Mail ist auf dem Server nicht mehr vorhanden",
       {probe, store}},
      {"STORE answer broken off", there, std::nullopt, "Lesen der STORE-Antwort fehlgeschlagen: connection lost",
       {probe, store}},
      {"UID EXPUNGE answer broken off", there + "a3 OK\r\n", std::nullopt,
       "Lesen der UID-EXPUNGE-Antwort fehlgeschlagen: connection lost", {probe, store, "UID EXPUNGE 7"}},
      {"SEARCH DELETED refused", there + no_uidplus + "a5 NO no\r\n", std::nullopt,
       "Suche nach markierten Mails fehlgeschlagen: no response: no",
       {probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED"}},
      {"both expunges refused", there + no_uidplus + "* SEARCH 7\r\na5 OK\r\na6 NO locked\r\n", std::nullopt,
       "EXPUNGE fehlgeschlagen: no response: locked", {probe, store, "UID EXPUNGE 7", "UID SEARCH DELETED", "EXPUNGE"}},
      {"LOGOUT refused after the expunge", there + "a3 OK\r\na4 OK\r\na5 NO not now\r\n", std::nullopt,
       "IMAP-Logout fehlgeschlagen: no response: not now", {probe, store, "UID EXPUNGE 7", "LOGOUT"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImapDeleteMarks marks;
    auto s = imap_script(selected("a1") + row.server);
    Result<MailDeleteOutcome> got = imap_delete_message(s.connection, "7", marks, std::string(kBox));
    std::vector<std::string> sent = commands(s.stream->written());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "SELECT INBOX");
    sent.erase(sent.begin());
    EXPECT_EQ(sent, row.sent);
    if (row.outcome) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *row.outcome);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, row.error);
    }
  }

  ImapDeleteMarks marks;
  for (std::string_view id : {"", "abc", "7 ", "1:*"}) {
    auto s = imap_script("");
    EXPECT_EQ(imap_delete_message(s.connection, id, marks, std::string(kBox)).error().message, "Ungueltige IMAP-UID");
    EXPECT_EQ(s.stream->written(), "");
  }
  // Past the highest UID there can be: gone, nothing flagged.
  auto past = imap_script(selected("a1") + std::string(kBye) + "a2 OK\r\n");
  EXPECT_EQ(imap_delete_message(past.connection, "4294967296", marks, std::string(kBox)), MailDeleteOutcome::gone);
  EXPECT_EQ(commands(past.stream->written()), (std::vector<std::string>{"SELECT INBOX", "LOGOUT"}));
}

// A server without UIDPLUS, one delete after the other with the same marks:
// another program's flag keeps the first pick flagged; once that flag is taken
// back, the program's own flagged pick no longer counts as another program's,
// and the next delete expunges both picks. A mark counts only under its
// UIDVALIDITY, only in its mailbox, and only while the server shows the flag.
TEST(ImapDeleteMessage, OwnFlagsAreThePicksOfTheUser) {
  ImapDeleteMarks marks;
  // The delete of `uid` on the scripted server whose SEARCH DELETED answers `flagged`.
  auto delete_with = [&](std::uint32_t uid, std::string_view flagged, std::optional<std::uint32_t> validity = 777,
                         std::string box = std::string(kBox)) -> std::pair<MailDeleteOutcome, bool> {
    auto s = imap_script(selected("a1", validity) + fmt::format("* 2 FETCH (UID {})\r\na2 OK\r\n", uid) +
                         "a3 OK\r\na4 NO no UIDPLUS\r\n" + fmt::format("* SEARCH {}\r\na5 OK\r\n", flagged) +
                         "* 1 EXPUNGE\r\na6 OK\r\n" + std::string(kBye) + "a7 OK\r\n");
    Result<MailDeleteOutcome> got = imap_delete_message(s.connection, std::to_string(uid), marks, box);
    EXPECT_TRUE(got) << got.error().message;
    return {got.value_or(MailDeleteOutcome::gone), s.stream->written().contains(" EXPUNGE\r\n")};
  };
  using Outcome = MailDeleteOutcome;
  using Step = std::pair<Outcome, bool>;  // the outcome, and whether the plain EXPUNGE was sent
  EXPECT_EQ(delete_with(7, "5 7"), (Step{Outcome::left_flagged, false}));  // 5: another program's
  EXPECT_EQ(delete_with(8, "7 8"), (Step{Outcome::deleted, true}));        // 5's flag taken back
  for (std::uint32_t uid : {9u, 10u, 11u}) EXPECT_EQ(delete_with(uid, std::to_string(uid)), (Step{Outcome::deleted, true}));

  EXPECT_EQ(delete_with(12, "5 12"), (Step{Outcome::left_flagged, false}));
  // Under another UIDVALIDITY, 12 is another message: not the program's.
  EXPECT_EQ(delete_with(13, "12 13", 778), (Step{Outcome::left_flagged, false}));
  // Nor in another mailbox.
  EXPECT_EQ(delete_with(14, "13 14", 778, "other:993/user"), (Step{Outcome::left_flagged, false}));
  // Without a UIDVALIDITY nothing can be told apart but this delete's own pick.
  EXPECT_EQ(delete_with(15, "13 15", std::nullopt), (Step{Outcome::left_flagged, false}));
  EXPECT_EQ(delete_with(16, "13 16", 778), (Step{Outcome::deleted, true}));
}

}  // namespace
}  // namespace bjw
