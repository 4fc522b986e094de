#include "mail/imap_mailbox.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "imap_script.h"
#include "mail/full_fetch.h"
#include "mail/mail_message.h"

namespace bjw {
namespace {

using test::imap_script;
using test::kBye;
using test::select_ok;

std::string header_item(int seq, std::optional<int> uid, std::string_view subject) {
  const std::string header = fmt::format("From: A <a@example.org>\r\nSubject: {}\r\n\r\n", subject);
  const std::string uid_part = uid ? fmt::format("UID {} ", *uid) : "";
  return fmt::format("* {} FETCH ({}BODY[HEADER] {{{}}}\r\n{} BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1))\r\n",
                     seq, uid_part, header.size(), header);
}
std::vector<std::string> ids(const std::vector<MailMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

// Nothing at or below the watermark comes back: UIDNEXT decides first, then a
// UID-only answer to "{next}:*", whose "*" is the highest UID in use when all
// mail above the watermark is gone again; a header answer holding an older
// message (as that range allows) has it dropped.
TEST(ImapFetchNewHeaders, ListsOnlyMailAboveTheWatermark) {
  constexpr std::string_view kProbe = "a2 UID FETCH 42:* (UID)\r\n";
  constexpr std::string_view kHeaders = "a3 UID FETCH 42:* (UID BODY.PEEK[HEADER] BODYSTRUCTURE)\r\n";
  struct Row {
    std::string name;
    std::optional<std::uint32_t> watermark;
    std::string uidnext_line;
    std::optional<std::string> probe_answer;  // none: no probe is sent
    bool fetches_headers;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"41 with UIDNEXT 43, 42 there", 41, "* OK [UIDNEXT 43] n\r\n", "* 5 FETCH (UID 42)\r\n", true, {"42"}},
      {"41 with UIDNEXT 43, 42 gone", 41, "* OK [UIDNEXT 43] n\r\n", "* 4 FETCH (UID 41)\r\n", false, {}},
      {"41 with UIDNEXT 43, mailbox empty", 41, "* OK [UIDNEXT 43] n\r\n", "", false, {}},
      {"41 with UIDNEXT 42", 41, "* OK [UIDNEXT 42] n\r\n", std::nullopt, false, {}},
      {"no UIDNEXT", 41, "", std::nullopt, false, {}},
      {"highest UID", 4294967295u, "* OK [UIDNEXT 4294967295] n\r\n", std::nullopt, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string server = select_ok("a1", row.uidnext_line);
    std::string want_written = "a1 SELECT INBOX\r\n";
    int tag = 2;
    if (row.probe_answer) {
      server += *row.probe_answer + "a2 OK done\r\n";
      want_written += kProbe;
      ++tag;
    }
    if (row.fetches_headers) {
      server += header_item(4, 41, "old but highest") + header_item(5, 42, "new") + "a3 OK done\r\n";
      want_written += kHeaders;
      ++tag;
    }
    server += fmt::format("{}a{} OK bye\r\n", kBye, tag);
    want_written += fmt::format("a{} LOGOUT\r\n", tag);
    auto s = imap_script(server);
    auto got = imap_fetch_new_headers(s.connection, row.watermark, 50);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->uid_validity, 777u);
    EXPECT_EQ(s.stream->written(), want_written);
    EXPECT_EQ(ids(got->messages), row.want);
    if (!row.want.empty()) {
      EXPECT_EQ(got->messages[0].subject, "new");
    }
  }
}

TEST(ImapFetchNewHeaders, FirstScanTakesTheNewestUids) {
  std::string search = "* SEARCH";
  for (int uid = 1; uid <= 120; ++uid) search += " " + std::to_string(uid);
  std::string server = select_ok("a1") + search + "\r\na2 OK s\r\n";
  for (int uid = 71; uid <= 120; ++uid) server += header_item(uid, uid, "s");
  server += "a3 OK f\r\n" + std::string(kBye) + "a4 OK bye\r\n";
  auto s = imap_script(server);
  auto got = imap_fetch_new_headers(s.connection, std::nullopt, 50);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->messages.size(), 50u);
  std::string set;
  for (int uid = 71; uid <= 120; ++uid) set += (set.empty() ? "" : ",") + std::to_string(uid);
  EXPECT_NE(s.stream->written().find("a3 UID FETCH " + set + " (UID"), std::string::npos) << s.stream->written();
  EXPECT_EQ(advance_watermark(std::nullopt, got->messages), 120u);
}

TEST(ImapFetchNewHeaders, EmptyChoiceSendsNoFetch) {
  for (std::size_t limit : {std::size_t{0}, std::size_t{50}}) {
    SCOPED_TRACE(limit);
    const std::string search = limit == 0 ? "* SEARCH 3 4\r\n" : "* SEARCH\r\n";
    auto s = imap_script(select_ok("a1") + search + "a2 OK s\r\n" + std::string(kBye) + "a3 OK bye\r\n");
    auto got = imap_fetch_new_headers(s.connection, std::nullopt, limit);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->messages.empty());
    EXPECT_EQ(s.stream->written(), "a1 SELECT INBOX\r\na2 UID SEARCH ALL\r\na3 LOGOUT\r\n");
  }
}

// A server that cuts the section name it echoes (no "]"): the value after it
// is still read, so the answer stays in step; that message is listed as
// unreadable and the next one is read as usual.
TEST(ImapFetchNewHeaders, ACutSectionNameMakesOnlyItsMessageUnreadable) {
  auto s = imap_script(select_ok("a1") + "* SEARCH 5 6\r\na2 OK s\r\n" +
                       "* 1 FETCH (UID 5 BODY[HEADE {12}\r\nSubject: x\r\n BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL "
                       "\"7bit\" 1 1))\r\n" +
                       header_item(2, 6, "next") + "a3 OK f\r\n" + std::string(kBye) + "a4 OK bye\r\n");
  auto got = imap_fetch_new_headers(s.connection, std::nullopt, 50);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(ids(got->messages), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(got->messages[0], unreadable_mail_message("5"));
  EXPECT_EQ(got->messages[1].subject, "next");
  EXPECT_FALSE(got->messages[1].past_parser_limits);
}

// A header block past the message cap (a sender's doing) is read off the
// stream and dropped, not kept: that message alone is unreadable, the answer
// stays in step and the listing goes on; the next message and the part fetch
// after it are read as usual.
TEST(ImapFetchNewHeaders, AHeaderPastTheMessageCapMakesOnlyItsMessageUnreadable) {
  MailLimits limits;
  limits.max_message_bytes = 64;
  const std::string big = "Subject: gross\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
  auto s = imap_script(select_ok("a1") + "* SEARCH 5 6\r\na2 OK s\r\n" +
                           fmt::format("* 1 FETCH (UID 5 BODY[HEADER] {{{}}}\r\n{} BODYSTRUCTURE (\"text\" \"plain\" "
                                       "NIL NIL NIL \"7bit\" 1 1))\r\n",
                                       big.size(), big) +
                           header_item(2, 6, "next") + "a3 OK f\r\n" + std::string(kBye) + "a4 OK bye\r\n",
                       {}, limits);
  auto got = imap_fetch_new_headers(s.connection, std::nullopt, 50);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(ids(got->messages), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(got->messages[0], unreadable_mail_message("5"));
  EXPECT_EQ(got->messages[1].subject, "next");
  EXPECT_FALSE(got->messages[1].unreadable);
}

TEST(ImapFetchNewHeaders, OddItemsAndFailures) {
  // An item without UID gets "unknown-uid"; one without header section, and an
  // unsolicited flag update, give no record. An empty header block is listed
  // as unreadable; a structure nested past the reader's cap keeps its message,
  // marked, and the answer goes on.
  const std::string deep = "* 5 FETCH (UID 11 BODYSTRUCTURE " + std::string(kMaxImapDepth, '(') +
                           "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1" + std::string(kMaxImapDepth, ')') +
                           " BODY[HEADER] {15}\r\nSubject: tief\r\n)\r\n";
  auto s = imap_script(select_ok("a1") + "* 6 FETCH (UID 12)\r\na2 OK p\r\n" + header_item(1, std::nullopt, "x") +
                       "* 2 FETCH (UID 9 BODYSTRUCTURE NIL)\r\n" +
                       "* 3 FETCH (FLAGS (\\Seen))\r\n* 4 FETCH (UID 10 BODY[HEADER] {0}\r\n)\r\n" + deep +
                       header_item(6, 12, "danach") + "a3 OK f\r\n" + std::string(kBye) + "a4 OK bye\r\n");
  auto got = imap_fetch_new_headers(s.connection, 7, 50);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(ids(got->messages), (std::vector<std::string>{"unknown-uid", "10", "11", "12"}));
  EXPECT_EQ(got->messages[1], unreadable_mail_message("10"));
  EXPECT_EQ(got->messages[2].subject, "tief");
  EXPECT_TRUE(got->messages[2].past_parser_limits);
  EXPECT_FALSE(got->messages[3].past_parser_limits);

  struct Row {
    std::string name;
    std::string server;
    std::string want;
  };
  const Row rows[] = {
      {"SELECT refused", "a1 NO [NONEXISTENT] Mailbox doesn't exist\r\n",
       "INBOX konnte nicht ausgewaehlt werden: no response: [NONEXISTENT] Mailbox doesn't exist"},
      {"SEARCH refused", select_ok("a1") + "a2 BAD nope\r\n",
       "Suche nach allen Nachrichten fehlgeschlagen: bad response: nope"},
      {"FETCH refused", select_ok("a1") + "* SEARCH 1\r\na2 OK\r\na3 NO busy\r\n",
       "Leichter Abruf der Nachrichten-Metadaten fehlgeschlagen: no response: busy"},
      {"FETCH answer broken off", select_ok("a1") + "* SEARCH 1\r\na2 OK\r\n* 1 FETCH (UID 1 BODY[HEADER] {50}\r\nab",
       "Lesen des Nachrichten-Streams fehlgeschlagen: connection lost"},
      {"LOGOUT fails", select_ok("a1") + "* SEARCH 1\r\na2 OK\r\n" + header_item(1, 1, "x") + "a3 OK\r\na4 NO no\r\n",
       "IMAP-Logout fehlgeschlagen: no response: no"},
      {"closed without BYE", select_ok("a1") + "* SEARCH\r\na2 OK\r\n", "IMAP-Logout fehlgeschlagen: connection lost"},
      {"wrong tag", "a9 OK what\r\n", "INBOX konnte nicht ausgewaehlt werden: parse: answer with an unknown tag"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s2 = imap_script(row.server);
    auto r = imap_fetch_new_headers(s2.connection, std::nullopt, 50);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.want);
  }
}

// A message whose parts readers see otherwise (two Content-Type fields at its
// top) is fetched whole after its size is asked, and the whole reading's parts
// are rated with the server's; one past the message cap, or a server that
// refuses, leaves the server's reading, marked as not read whole, and the
// listing goes on. The view's record of the same message (imap_listed_message)
// is the scan's, so the view offers what the scan rated: every part of the
// whole mail's readings, or, not read whole, only those the server names.
TEST(ImapFetchNewHeaders, AnAmbiguousMailIsReadWholeWithinTheCap) {
  const std::string header = "From: A <a@example.org>\r\nSubject: x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
  const std::string whole = header + "--b1\r\nContent-Type: application/octet-stream; name=\"rechnung.exe\"\r\n\r\n"
                                     "MZ\r\n--b1--\r\n";
  const std::string listed = fmt::format(
      "* 1 FETCH (UID 5 BODY[HEADER] {{{}}}\r\n{} BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1))\r\n",
      header.size(), header);
  struct Row {
    std::string name;
    std::string size_answer;  // {0}: the tag
    bool fetches_whole;
  };
  const Row rows[] = {
      {"within the cap", fmt::format("* 1 FETCH (UID 5 RFC822.SIZE {})\r\n{{0}} OK f\r\n", whole.size()), true},
      {"past the cap", "* 1 FETCH (UID 5 RFC822.SIZE 60000000)\r\n{0} OK f\r\n", false},
      {"refused", "{0} NO no\r\n", false},
  };
  // The server's side from the header fetch on, its first tag `tag`; the commands it answers.
  const auto from_header_fetch = [&](const Row& row, int tag, std::string& want) {
    std::string server = listed + fmt::format("a{} OK f\r\n", tag) +
                         fmt::format(fmt::runtime(row.size_answer), fmt::format("a{}", tag + 1));
    want += fmt::format("a{} UID FETCH 5 (UID BODY.PEEK[HEADER] BODYSTRUCTURE)\r\na{} UID FETCH 5 (UID RFC822.SIZE)\r\n",
                        tag, tag + 1);
    tag += 2;
    if (row.fetches_whole) {
      server += fmt::format("* 1 FETCH (UID 5 BODY[] {{{}}}\r\n{})\r\na{} OK f\r\n", whole.size(), whole, tag);
      want += fmt::format("a{} UID FETCH 5 (UID BODY.PEEK[])\r\n", tag);
      ++tag;
    }
    want += fmt::format("a{} LOGOUT\r\n", tag);
    return server + fmt::format("{}a{} OK bye\r\n", kBye, tag);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string want = "a1 SELECT INBOX\r\na2 UID SEARCH ALL\r\n";
    auto s = imap_script(select_ok("a1") + "* SEARCH 5\r\na2 OK s\r\n" + from_header_fetch(row, 3, want));
    auto got = imap_fetch_new_headers(s.connection, std::nullopt, 50);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(s.stream->written(), want);
    ASSERT_EQ(got->messages.size(), 1u);
    EXPECT_TRUE(got->messages[0].ambiguous_parts);
    std::vector<std::string> names;
    for (const MailAttachment& a : got->messages[0].attachments) names.push_back(a.file_name);
    EXPECT_EQ(names, row.fetches_whole ? std::vector<std::string>{"rechnung.exe"} : std::vector<std::string>{});
    EXPECT_EQ(got->messages[0].not_read_whole, !row.fetches_whole);

    // The view's record of the mail is the scan's, and the view offers the
    // parts of the whole mail's readings that it names.
    std::string view_want = "a1 SELECT INBOX\r\n";
    auto view = imap_script(select_ok("a1") + from_header_fetch(row, 2, view_want));
    auto record = imap_listed_message(view.connection, "5");
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(view.stream->written(), view_want);
    EXPECT_EQ(*record, got->messages[0]);
    const std::optional<MailMessage> read = mail_message_from_raw("5", whole);
    ASSERT_TRUE(read);
    EXPECT_EQ(parts_rated_alike(read->attachments, record->attachments),
              row.fetches_whole ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
  }
}

TEST(ImapExistingUids, ListsUidsAsTexts) {
  auto s = imap_script(select_ok("a1") + "* SEARCH 7 12\r\na2 OK\r\n" + std::string(kBye) + "a3 OK\r\n");
  auto got = imap_existing_uids(s.connection);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (std::set<std::string>{"7", "12"}));
  auto refused = imap_script(select_ok("a1") + "a2 NO x\r\n");
  EXPECT_EQ(imap_existing_uids(refused.connection).error().message,
            "Suche nach vorhandenen Nachrichten fehlgeschlagen: no response: x");
}

// Only the item that names the UID is the message. A UID that is not there
// reads as gone, with its code, on every server: no item (a UID past the
// highest), only another message (a neighbour for a UID below the lowest or
// in a gap), only an unsolicited FETCH without a UID, or BAD (Mailutils for a
// UID in a gap) while UID SEARCH ALL does not list it.
TEST(ImapFetchRawMessage, TakesTheBodyOfTheItem) {
  const std::string body = "Subject: \xe4\r\n\r\n8-bit \xff body\r\n";
  auto s = imap_script(select_ok("a1") + "* 1 FETCH (FLAGS (\\Seen))\r\n" +
                       fmt::format("* 2 FETCH (UID 123 BODY[] {{{}}}\r\n{})\r\na2 OK\r\n", body.size(), body) +
                       std::string(kBye) + "a3 OK\r\n");
  auto got = imap_fetch_raw_message(s.connection, "123");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, body);
  EXPECT_NE(s.stream->written().find("a2 UID FETCH 123 (UID BODY.PEEK[])\r\n"), std::string::npos);

  const std::string gone =
      "Mail 123 ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm abgerufen/geloescht)";
  struct Row {
    std::string name;
    std::string server;
    std::string want;
    ErrorCode code = ErrorCode::unspecified;
  };
  const Row rows[] = {
      {"gone: no item", select_ok("a1") + "a2 OK\r\n", gone, ErrorCode::message_gone_uid},
      {"gone: another message only", select_ok("a1") + "* 2 FETCH (UID 5 BODY[] {1}\r\nx)\r\na2 OK\r\n", gone,
       ErrorCode::message_gone_uid},
      {"gone: an unsolicited FETCH without a UID only", select_ok("a1") + "* 2 FETCH (FLAGS (\\Seen))\r\na2 OK\r\n",
       gone, ErrorCode::message_gone_uid},
      {"gone: BAD, and SEARCH does not list it",
       select_ok("a1") + "a2 BAD UID FETCH Failed to parse message set\r\n* SEARCH 5 200\r\na3 OK\r\n", gone,
       ErrorCode::message_gone_uid},
      {"BAD while SEARCH lists it", select_ok("a1") + "a2 BAD busy\r\n* SEARCH 5 123\r\na3 OK\r\n",
       "Abruf der vollstaendigen Mail fehlgeschlagen: bad response: busy", ErrorCode::full_fetch_failed},
      {"BAD, then SEARCH refused", select_ok("a1") + "a2 BAD busy\r\na3 NO later\r\n",
       "Abruf der vollstaendigen Mail fehlgeschlagen: no response: later", ErrorCode::full_fetch_failed},
      {"NO", select_ok("a1") + "a2 NO [UNAVAILABLE] later\r\n",
       "Abruf der vollstaendigen Mail fehlgeschlagen: no response: [UNAVAILABLE] later",
       ErrorCode::full_fetch_failed},
      {"no content", select_ok("a1") + "* 2 FETCH (UID 123)\r\na2 OK\r\n" + std::string(kBye) + "a3 OK\r\n",
       "Mail 123 enthielt keinen abrufbaren Inhalt", ErrorCode::mail_no_content},
      // Past the cap (here 64 bytes): read off and dropped, and the session logged out.
      {"too big", select_ok("a1") + "* 2 FETCH (UID 123 BODY[] {65}\r\n" + std::string(65, 'x') + ")\r\na2 OK\r\n" +
                      std::string(kBye) + "a3 OK\r\n",
       "Lesen des Nachrichten-Streams fehlgeschlagen: Mail ist groesser als 64 Bytes", ErrorCode::imap_stream_failed},
  };
  MailLimits limits;
  limits.max_message_bytes = 64;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s2 = imap_script(row.server, {}, limits);
    auto r = imap_fetch_raw_message(s2.connection, "123");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.want);
    EXPECT_EQ(r.error().code, row.code);
    if (row.code == ErrorCode::message_gone_uid) {
      EXPECT_FALSE(s2.stream->written().contains("LOGOUT"));
    }
  }
}

// The UID of a finding made under another UIDVALIDITY (the script's is 777)
// is not fetched: the view would show another mail under the finding.
TEST(ImapFetchRawMessage, AUidOfAnotherUidValidityIsNotFetched) {
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "the listed record" : "the whole mail");
    auto s = imap_script(select_ok("a1") + std::string(kBye) + "a2 OK\r\n");
    const Error error = listed ? imap_listed_message(s.connection, "123", 776u).error()
                               : imap_fetch_raw_message(s.connection, "123", 776u).error();
    EXPECT_EQ(error.code, ErrorCode::message_renumbered);
    EXPECT_TRUE(error.message.starts_with("Mail 123: Der Posteingang wurde auf dem Server neu nummeriert")) << error.message;
    EXPECT_EQ(s.stream->written(), "a1 SELECT INBOX\r\na2 LOGOUT\r\n");
  }
  auto same = imap_script(select_ok("a1") + "* 2 FETCH (UID 123 BODY[] {1}\r\nx)\r\na2 OK\r\n" + std::string(kBye) +
                          "a3 OK\r\n");
  EXPECT_EQ(imap_fetch_raw_message(same.connection, "123", 777u).value_or(""), "x");
}

TEST(ImapFetchRawMessage, RefusesIdsThatAreNoUidBeforeConnecting) {
  // Port 1 on a name that cannot resolve: reaching the network would fail differently.
  const MailServerConfig nowhere{"", 1, "u", "p"};
  for (std::string_view id : {"unknown-uid", "", "1:*", "1,2", "4294967296", "+5", "12345678901", " 7"}) {
    SCOPED_TRACE(id);
    auto r = imap_fetch_raw_message(nowhere, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Abruf der vollstaendigen Mail fehlgeschlagen");
  }
}

TEST(ImapSearchMessages, QuotesTheTextInFiveFields) {
  EXPECT_EQ(imap_search_criteria("a\"b"), "CHARSET UTF-8 OR OR OR OR SUBJECT \"a\\\"b\" FROM \"a\\\"b\" TO \"a\\\"b\" CC "
                                          "\"a\\\"b\" BODY \"a\\\"b\"");
  EXPECT_EQ(imap_search_criteria("x\\y\tz\n\u0085 \u00FC"), imap_search_criteria("x\\yz \u00FC"));
  EXPECT_TRUE(imap_search_criteria("x\\y").contains("SUBJECT \"x\\\\y\" "));
}

TEST(ImapLogin, QuotesRefusesAndMasksThePassword) {
  auto s = imap_script("* OK ready\r\na1 OK logged in\r\n");
  ASSERT_TRUE(s.connection.login("me@example.org", "p\"a\\ss"));
  EXPECT_EQ(s.stream->written(), "a1 LOGIN \"me@example.org\" \"p\\\"a\\\\ss\"\r\n");

  using Pair = std::pair<std::string, std::string>;
  for (const auto& [user, pass] : {Pair{"u\r\n", "p"}, Pair{"u", "p\nX"}, Pair{"u", std::string("p\0q", 3)}}) {
    auto refused = imap_script("* OK ready\r\n");
    auto r = refused.connection.login(user, pass);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImapError::Kind::validate);
    EXPECT_EQ(refused.stream->written(), "");
  }

  // A server that echoes the command back must not put the password into the error.
  auto echo = imap_script("* OK ready\r\na1 BAD unknown command LOGIN \"u\" \"se\\\"cret\"\r\n", {"se\"cret"});
  auto r = echo.connection.login("u", "se\"cret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "bad response: unknown command LOGIN \"u\" \"***\"");
}

}  // namespace
}  // namespace bjw
