#include "mail/pop3_client.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "mail/tracked_stream.h"
#include "runtime/clock.h"
#include "runtime/stop.h"

namespace bjw {
namespace {

struct Pop3Script {
  MemoryStream* stream = nullptr;
  Pop3Connection connection;
};

Pop3Script pop3_script(std::string server_bytes, const MailLimits& limits = {}) {
  auto stream = std::make_unique<MemoryStream>(std::move(server_bytes), 3);
  MemoryStream* raw = stream.get();
  return {raw, Pop3Connection(std::move(stream), limits, {"s3cret"})};
}

TEST(Pop3Lines, StatusAndLineRules) {
  struct Row {
    std::string server;
    std::string want;  // the status line, or the error
    bool ok;
  };
  const Row rows[] = {
      {"+OK\r\n", "+OK", true},
      {"+OK ready <1@x>\r\r\n", "+OK ready <1@x>", true},
      {"+OK a\rb\n", "+OK a\rb", true},
      {"+OK no line end", "+OK no line end", true},
      {"+ok\r\n", "POP3-Server meldet Fehler: +ok", false},
      {"\r\n", "POP3-Server meldet Fehler: ", false},
      {"-ERR [AUTH] bad s3cret\r\n", "POP3-Server meldet Fehler: -ERR [AUTH] bad ***", false},
      {"", "Verbindung wurde vom POP3-Server geschlossen", false},
      {"+OK " + std::string(100, 'x'), "Lesen der POP3-Antwort fehlgeschlagen: Antwortzeile des Servers ist laenger als 64 Bytes", false},
  };
  MailLimits limits;
  limits.max_line_bytes = 64;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server);
    auto s = pop3_script(row.server, limits);
    auto r = read_pop3_status(s.connection);
    EXPECT_EQ(r.has_value(), row.ok);
    EXPECT_EQ(r ? *r : r.error().message, row.want);
  }
}

TEST(Pop3Lines, MultilineUnstuffsDotsAndKeepsBytes) {
  struct Row {
    std::string name;
    std::string server;
    std::string want;
  };
  const Row rows[] = {
      {"empty", "+OK\r\n.\r\n", ""},
      {"dots", "+OK\r\n..two\r\n.one\r\nplain\r\n.\r\r\n", ".two\r\none\r\nplain\r\n"},
      {"bare LF and trailing CRs", "+OK\nline\r\r\n a\rb \n.\n", "line\r\n a\rb \r\n"},
      {"8-bit bytes", "+OK\r\nSubject: \xe4\xff\r\n\r\n\x80\x81\r\n.\r\n", "Subject: \xe4\xff\r\n\r\n\x80\x81\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = pop3_script(row.server);
    auto r = read_pop3_multiline(s.connection);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, row.want);
  }
  auto broken = pop3_script("+OK\r\nline\r\n");
  EXPECT_EQ(read_pop3_multiline(broken.connection).error().message, "Verbindung wurde vom POP3-Server geschlossen");
  MailLimits limits;
  limits.max_message_bytes = 10;
  auto big = pop3_script("+OK\r\n0123456789\r\n.\r\n", limits);
  EXPECT_EQ(read_pop3_multiline(big.connection).error().message,
            "Lesen der POP3-Antwort fehlgeschlagen: Antwort des POP3-Servers ist groesser als 10 Bytes");
}

TEST(Pop3Uidl, ParsesListAndSkipsOddLines) {
  auto s = pop3_script(
      "+OK\r\n1 abc\r\n2 def extra\r\n+3 ghi\r\nx jkl\r\n4\r\n4294967296 big\r\n5\tabc\r\n"
      "00000000006 zeros\r\n7 \r\n8\t \r\n\r\n.\r\n");
  auto r = pop3_uidl(s.connection);
  ASSERT_TRUE(r) << r.error().message;
  using Entry = std::pair<std::uint32_t, std::string>;
  // A number without a UIDL is a message with an empty one.
  EXPECT_EQ(*r, (std::vector<Entry>{{1, "abc"}, {2, "def"}, {3, "ghi"}, {4, ""}, {5, "abc"}, {6, "zeros"}, {7, ""},
                                    {8, ""}}));
  EXPECT_EQ(s.stream->written(), "UIDL\r\n");

  auto refused = pop3_script("-ERR no\r\n");
  EXPECT_EQ(pop3_uidl(refused.connection).error().message,
            "UIDL wird von diesem POP3-Server nicht unterstuetzt - stabile Nachrichtenkennungen nicht verfuegbar: "
            "POP3-Server meldet Fehler: -ERR no");
}

TEST(Pop3Fetch, RetrievesByUidlAndQuits) {
  const std::string uidl = "+OK\r\n1 aa\r\n2 Bb\r\n3 bb\r\n.\r\n";
  struct Row {
    std::string name;
    std::string server;
    std::string uidl;
    std::string want;  // message or error
    std::string written;
  };
  const Row rows[] = {
      {"found, QUIT answer ignored", uidl + "+OK\r\n..dot\r\n\xff\r\n.\r\n", "bb", ".dot\r\n\xff\r\n",
       "UIDL\r\nRETR 3\r\nQUIT\r\n"},
      {"case counts", uidl, "BB", "Mail ist auf dem Server nicht mehr vorhanden (evtl. bereits geloescht)", "UIDL\r\n"},
      {"RETR refused", uidl + "-ERR locked\r\n", "aa", "RETR 1 fehlgeschlagen: POP3-Server meldet Fehler: -ERR locked",
       "UIDL\r\nRETR 1\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = pop3_script(row.server);
    auto r = pop3_fetch_raw_message(s.connection, row.uidl);
    EXPECT_EQ(r ? *r : r.error().message, row.want);
    EXPECT_EQ(s.stream->written(), row.written);
  }
  // A UIDL that stands twice gives each of its mails its key, and stays among
  // the ids (a finding made under it before is not dropped).
  // The keys of an older version (the header block's alone) stand among them too.
  auto s = pop3_script("+OK\r\n1 aa\r\n2 aa\r\n3 bb\r\n.\r\n+OK\r\nSubject: 1\r\n.\r\n+OK 1 9\r\n-ERR gone\r\n"
                       "+OK\r\nSubject: 2\r\n.\r\n+OK 2 20\r\n+OK\r\nSubject: 2\r\n\r\nx\r\n.\r\n");
  auto set = pop3_existing_uidls(s.connection);
  ASSERT_FALSE(set);  // a RETR refused fails the listing
  EXPECT_EQ(set.error().message, "RETR 1 fehlgeschlagen: POP3-Server meldet Fehler: -ERR gone");
  const std::string one = pop3_header_key("Subject: 1\r\n"), two = pop3_header_key("Subject: 2\r\n");
  auto t = pop3_script("+OK\r\n1 aa\r\n2 aa\r\n3 bb\r\n.\r\n+OK\r\nSubject: 1\r\n.\r\n+OK 1 2\r\n+OK\r\n.\r\n"
                       "+OK\r\nSubject: 2\r\n.\r\n+OK 2 20\r\n+OK\r\nSubject: 2\r\n\r\nx\r\n.\r\n");
  set = pop3_existing_uidls(t.connection);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(*set, (std::set<std::string>{pop3_mail_key(one, ""), pop3_mail_key(two, "x\r\n"), one, two, "aa", "bb"}));
  EXPECT_EQ(t.stream->written(), "UIDL\r\nTOP 1 0\r\nLIST 1\r\nRETR 1\r\nTOP 2 0\r\nLIST 2\r\nRETR 2\r\nQUIT\r\n");
}

// A key is the header block's, apart from the fields a server rewrites as the
// mail's state changes, and it holds a blank, which no UIDL of a listing line can.
TEST(Pop3Keys, HeaderKeyLeavesOutTheStateFields) {
  const std::string key = pop3_header_key("From: a@b\r\nSubject: x\r\n");
  EXPECT_TRUE(key.starts_with(kPop3KeyPrefix)) << key;
  EXPECT_EQ(key.size(), kPop3KeyPrefix.size() + 32);
  EXPECT_NE(key.find(' '), std::string::npos);
  const std::string same[] = {
      "Status: RO\r\nFrom: a@b\r\nSubject: x\r\n",
      "From: a@b\r\nX-Status: A\r\nX-Keywords: one\r\n two\r\nSubject: x\r\nX-UID: 7\r\n",
      "X-IMAPbase: 1 2\r\nX-IMAP: 1 2\r\nFrom: a@b\r\nstatus : O\r\nSubject: x\r\n",
  };
  for (const std::string& headers : same) EXPECT_EQ(pop3_header_key(headers), key) << headers;
  const std::string other[] = {
      "From: a@b\r\nSubject: y\r\n",
      "From: a@b\r\nSubject: x\r\nX-UIDL: \r\n",
      "From: a@b\r\nSubject: x\r\n more\r\n",
      "From: a@b\r\nX-Statusline: A\r\nSubject: x\r\n",
      "",
  };
  for (const std::string& headers : other) EXPECT_NE(pop3_header_key(headers), key) << headers;
}

// The listing keeps every message apart: a UIDL that is missing or stands more
// than once gives the mail a key from its header block (its TOP), and a header
// block that two mails share gives the second an ordinal; only a message whose
// id is its alone can be reached by it.
TEST(Pop3Keys, ListingKeysTheMailsThatTheirUidlDoesNotTellApart) {
  // A keyed mail's answers: TOP, then LIST and RETR for its body's hash.
  const auto top = [](std::string_view subject, std::string_view body = "Text\r\n") {
    return fmt::format("+OK\r\nSubject: {0}\r\n.\r\n+OK 1 40\r\n+OK\r\nSubject: {0}\r\n\r\n{1}.\r\n", subject, body);
  };
  const auto key = [](std::string_view subject, std::string_view body = "Text\r\n") {
    return pop3_mail_key(pop3_header_key(fmt::format("Subject: {}\r\n", subject)), body);
  };
  const auto read = [](std::initializer_list<int> numbers) {
    std::string out = "UIDL\r\n";
    for (int n : numbers) out += fmt::format("TOP {0} 0\r\nLIST {0}\r\nRETR {0}\r\n", n);
    return out;
  };
  struct Want {
    std::uint32_t number;
    std::string id;
    bool keyed;
    bool alone;
  };
  struct Row {
    std::string name;
    std::string server;
    std::vector<Want> want;
    std::string written;
    std::set<std::string> unclear_uidls;
  };
  const Row rows[] = {
      {"clear UIDLs, no TOP", "+OK\r\n1 aa\r\n2 bb\r\n.\r\n", {{1, "aa", false, true}, {2, "bb", false, true}}, "UIDL\r\n", {}},
      {"no UIDL", "+OK\r\n1 aa\r\n2 \r\n3 bb\r\n.\r\n" + top("zwei"),
       {{1, "aa", false, true}, {2, key("zwei"), true, true}, {3, "bb", false, true}}, read({2}), {}},
      {"a UIDL twice", "+OK\r\n1 x\r\n2 y\r\n3 x\r\n.\r\n" + top("eins") + top("drei"),
       {{1, key("eins"), true, true}, {2, "y", false, true}, {3, key("drei"), true, true}}, read({1, 3}), {"x"}},
      // Header blocks alike byte for byte: the bodies tell the mails apart.
      {"the same header block twice, other bodies",
       "+OK\r\n1 \r\n2 z\r\n3 z\r\n.\r\n" + top("s", "Erste\r\n") + top("s", "Zweite\r\n") + top("t"),
       {{1, key("s", "Erste\r\n"), true, true}, {2, key("s", "Zweite\r\n"), true, true}, {3, key("t"), true, true}},
       read({1, 2, 3}), {"z"}},
      // Only copies of one mail share a key: the second gets an ordinal, and neither is reached.
      {"the same mail twice", "+OK\r\n1 \r\n2 z\r\n3 z\r\n.\r\n" + top("s") + top("s") + top("t"),
       {{1, key("s"), true, false}, {2, key("s") + " 2", true, false}, {3, key("t"), true, true}}, read({1, 2, 3}),
       {"z"}},
      {"a UIDL that looks like a key is only a UIDL", "+OK\r\n1 bjw-key\r\n.\r\n", {{1, "bjw-key", false, true}}, "UIDL\r\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = pop3_script(row.server);
    Result<Pop3Listing> listing = pop3_listing(s.connection);
    ASSERT_TRUE(listing) << listing.error().message;
    ASSERT_EQ(listing->messages.size(), row.want.size());
    for (std::size_t i = 0; i < row.want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(listing->messages[i].number, row.want[i].number);
      EXPECT_EQ(listing->messages[i].id, row.want[i].id);
      EXPECT_EQ(listing->messages[i].keyed, row.want[i].keyed);
      EXPECT_EQ(listing->messages[i].alone, row.want[i].alone);
    }
    EXPECT_EQ(listing->ids_unclear(), std::ranges::any_of(row.want, [](const Want& w) { return w.keyed; }));
    EXPECT_EQ(listing->unclear_uidls, row.unclear_uidls);
    EXPECT_EQ(s.stream->written(), row.written);
  }
  // A TOP that fails fails the listing.
  auto refused = pop3_script("+OK\r\n1 \r\n.\r\n-ERR no such message\r\n");
  EXPECT_EQ(pop3_listing(refused.connection).error().message,
            "TOP 1 0 fehlgeschlagen: POP3-Server meldet Fehler: -ERR no such message");
}

// A header block past the read caps (a line past the line cap, or more than
// the message cap) is that mail's own: it is left out as unreadable, its rest
// read and dropped, and the listing goes on over the same session. Only an
// answer that has no end within the message cap fails the listing.
// A header block past the read caps is keyed by the mail's size, which LIST
// gives, so the mail is listed (and later rated as unreadable and deletable);
// a server that gives no size leaves it out, counted.
TEST(Pop3Keys, HeaderBlockPastTheCapsIsKeyedByItsSize) {
  MailLimits limits;
  limits.max_line_bytes = 64;
  limits.max_message_bytes = 256;
  const std::string uidl = "+OK\r\n1 a\r\n2 \r\n3 \r\n.\r\n";
  const std::string next = "+OK\r\nSubject: drei\r\n.\r\n+OK 3 30\r\n+OK\r\nSubject: drei\r\n\r\nText\r\n.\r\n";
  const std::string line_past = "+OK\r\nSubject: " + std::string(100, 'x') + "\r\n.\r\n";
  std::string answer_past = "+OK\r\n";
  for (int i = 0; i < 10; ++i) answer_past += fmt::format("X-Pad-{}: {}\r\n", i, std::string(20, 'p'));
  answer_past += ".\r\n";
  for (const auto& [name, top] : {std::pair{"a line past the line cap", line_past}, {"past the message cap", answer_past}}) {
    for (const bool sized : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", name, sized ? "LIST gives the size" : "LIST refused"));
      auto s = pop3_script(uidl + top + (sized ? "+OK 2 4711\r\n" : "-ERR no\r\n") + next, limits);
      Result<Pop3Listing> listing = pop3_listing(s.connection);
      ASSERT_TRUE(listing) << listing.error().message;
      ASSERT_EQ(listing->messages.size(), sized ? 3u : 2u);
      EXPECT_EQ(listing->messages[0].id, "a");
      if (sized) {
        EXPECT_EQ(listing->messages[1].id, "bjw-key past-caps-4711");
        EXPECT_TRUE(listing->messages[1].keyed);
        EXPECT_TRUE(listing->messages[1].alone);
      }
      EXPECT_EQ(listing->messages.back().number, 3u);
      EXPECT_EQ(listing->messages.back().id, pop3_mail_key(pop3_header_key("Subject: drei\r\n"), "Text\r\n"));
      EXPECT_EQ(listing->unreadable, sized ? 0u : 1u);
      EXPECT_TRUE(listing->ids_unclear());
      EXPECT_TRUE(s.connection.in_step());
      EXPECT_EQ(s.stream->written(), "UIDL\r\nTOP 2 0\r\nLIST 2\r\nTOP 3 0\r\nLIST 3\r\nRETR 3\r\n");
    }
  }
  auto endless = pop3_script(uidl + "+OK\r\nSubject: " + std::string(1000, 'x'), limits);
  Result<Pop3Listing> failed = pop3_listing(endless.connection);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("TOP 2 0 fehlgeschlagen: ")) << failed.error().message;
}

// The key of a whole mail reads its body piece by piece: dot-stuffing undone,
// a line past the line cap read in pieces (nothing held whole), and a mail
// past the message cap, by LIST or by the RETR answer itself, keyed by its
// size, its rest read and dropped so the session stays in step.
TEST(Pop3Keys, MailKeyReadsTheBodyInPieces) {
  MailLimits limits;
  limits.max_line_bytes = 64;
  limits.max_message_bytes = 256;
  const std::string header = pop3_header_key("Subject: s\r\n");
  const std::string long_line = std::string(200, 'l') + "\r\n";
  struct Row {
    std::string name;
    std::string server;
    std::string want;
  };
  const Row rows[] = {
      {"dot-stuffed", "+OK 1 40\r\n+OK\r\nSubject: s\r\n\r\n..x\r\n.\r\n", pop3_mail_key(header, ".x\r\n")},
      {"a line past the line cap", "+OK 1 240\r\n+OK\r\nSubject: s\r\n\r\n" + long_line + ".\r\n",
       pop3_mail_key(header, long_line)},
      {"no body", "+OK 1 20\r\n+OK\r\nSubject: s\r\n.\r\n", pop3_mail_key(header, "")},
      {"past the cap by LIST", "+OK 1 4096\r\n", header + "-past-caps-4096"},
      {"past the cap by its answer", "-ERR no\r\n+OK\r\nSubject: s\r\n\r\n" + long_line + long_line + ".\r\n",
       header + "-past-caps-?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = pop3_script(row.server + "+OK bye\r\n", limits);
    Result<std::string> key = pop3_read_mail_key(s.connection, 1, header);
    EXPECT_EQ(key ? *key : key.error().message, row.want);
    EXPECT_TRUE(s.connection.in_step());
    EXPECT_EQ(read_pop3_status(s.connection).value_or(""), "+OK bye");
  }
  EXPECT_NE(pop3_mail_key(header, "a\r\n"), pop3_mail_key(header, "b\r\n"));
  EXPECT_TRUE(is_pop3_header_key(header));
  EXPECT_FALSE(is_pop3_header_key(pop3_mail_key(header, "")));
  EXPECT_FALSE(is_pop3_header_key(header + " 2"));
}

// Fetch and delete look a message up by its id: a key reaches the one mail
// with that header block (also once its UIDL has become clear), anything that
// no longer tells one mail apart is refused (not "gone": the mail may well be
// there), and what is not listed is gone.
TEST(Pop3Keys, LookupReachesOneMailOrRefuses) {
  const auto top = [](std::string_view subject) { return fmt::format("+OK\r\nSubject: {}\r\n.\r\n", subject); };
  // A keyed mail's answers in a listing: TOP, then LIST and RETR for its body's hash.
  const auto keyed = [&](std::string_view subject, std::string_view body = "Text\r\n") {
    return top(subject) + fmt::format("+OK 1 40\r\n+OK\r\nSubject: {}\r\n\r\n{}.\r\n", subject, body);
  };
  const auto old = [](std::string_view subject) { return pop3_header_key(fmt::format("Subject: {}\r\n", subject)); };
  const auto key = [&](std::string_view subject, std::string_view body = "Text\r\n") {
    return pop3_mail_key(old(subject), body);
  };
  const std::string gone = Error(ErrorCode::message_gone).message, unclear = Error(ErrorCode::pop3_unclear_mail).message;
  struct Row {
    std::string name;
    std::string server;
    std::string id;
    std::string want;  // the number, or the error
  };
  const Row rows[] = {
      {"a key after renumbering", "+OK\r\n1 a\r\n2 \r\n.\r\n" + keyed("phish"), key("phish"), "2"},
      {"a key among twins of a UIDL", "+OK\r\n1 x\r\n2 x\r\n.\r\n" + keyed("harmlos") + keyed("phish"), key("phish"),
       "2"},
      {"a UIDL that now stands twice", "+OK\r\n1 x\r\n2 x\r\n.\r\n" + keyed("harmlos") + keyed("phish"), "x", unclear},
      {"a key among mails whose header blocks are alike", "+OK\r\n1 \r\n2 \r\n.\r\n" + keyed("s", "Erste\r\n") +
       keyed("s", "Zweite\r\n"), key("s", "Zweite\r\n"), "2"},
      {"a key that a copy of its mail now shares", "+OK\r\n1 \r\n2 \r\n.\r\n" + keyed("s") + keyed("s"), key("s"),
       unclear},
      {"an ordinal of a mail now alone", "+OK\r\n1 \r\n.\r\n" + keyed("s"), key("s") + " 2", unclear},
      {"an older version's key of a block now alone", "+OK\r\n1 a\r\n2 \r\n.\r\n" + keyed("phish"), old("phish"), "2"},
      {"an older version's key of a block two mails share", "+OK\r\n1 \r\n2 \r\n.\r\n" + keyed("s", "E\r\n") +
       keyed("s", "Z\r\n"), old("s"), unclear},
      {"an older version's ordinal", "+OK\r\n1 \r\n2 \r\n.\r\n" + keyed("s", "E\r\n") + keyed("s", "Z\r\n"),
       old("s") + " 2", unclear},
      {"a key no mail has", "+OK\r\n1 a\r\n2 \r\n.\r\n" + keyed("other") + top("eins") + top("other"), key("phish"),
       gone},
      {"a key whose mail's UIDL has become clear", "+OK\r\n1 a\r\n2 b\r\n.\r\n" + top("eins") + keyed("phish"),
       key("phish"), "2"},
      {"an older version's key whose mail's UIDL has become clear",
       "+OK\r\n1 a\r\n2 b\r\n.\r\n" + top("eins") + top("phish"), old("phish"), "2"},
      {"a key of two mails with clear UIDLs", "+OK\r\n1 a\r\n2 b\r\n.\r\n" + keyed("s") + keyed("s"), key("s"), unclear},
      {"an ordinal of a mail whose UIDL has become clear", "+OK\r\n1 a\r\n.\r\n", key("s") + " 2", gone},
      {"a plain UIDL", "+OK\r\n1 a\r\n2 \r\n.\r\n" + keyed("other"), "a", "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = pop3_script(row.server);
    Result<std::uint32_t> number = pop3_find_message_number(s.connection, row.id);
    EXPECT_EQ(number ? std::to_string(*number) : number.error().message, row.want);
  }
}

// A key whose mail's UIDL has become clear is looked for only among the mails
// that the last listing did not give under their UIDLs, and among at most
// kPop3KeySearchLimit of them.
TEST(Pop3Keys, LookupOfAKeyReadsOnlyTheMailsNotListedBefore) {
  const auto top = [](std::string_view subject) { return fmt::format("+OK\r\nSubject: {}\r\n.\r\n", subject); };
  const std::string phish = pop3_header_key("Subject: phish\r\n");
  auto s = pop3_script("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n" + top("phish") + top("neu"));
  Result<std::uint32_t> number = pop3_find_message_number(s.connection, phish, {"a", "c", phish});
  ASSERT_TRUE(number) << number.error().message;
  EXPECT_EQ(*number, 2u);
  EXPECT_EQ(s.stream->written(), "UIDL\r\nTOP 2 0\r\nTOP 4 0\r\n");

  std::string many = "+OK\r\n";
  for (std::size_t i = 1; i <= kPop3KeySearchLimit + 1; ++i) many += fmt::format("{} u{}\r\n", i, i);
  auto t = pop3_script(many + ".\r\n");
  Result<std::uint32_t> refused = pop3_find_message_number(t.connection, phish);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::pop3_unclear_mail);
  EXPECT_EQ(t.stream->written(), "UIDL\r\n");
}

TEST(Pop3Send, RefusesLineBreaksAndNul) {
  for (const std::string& command : {std::string("USER a\r\nDELE 1"), std::string("PASS x\ny"), std::string("PASS a\0b", 8)}) {
    auto s = pop3_script("");
    auto r = pop3_send_command(s.connection, command);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Senden des POP3-Kommandos fehlgeschlagen: Kommando enthaelt einen Zeilenumbruch oder ein NUL-Zeichen");
    EXPECT_EQ(s.stream->written(), "");
  }
}

// The response code of a refused USER or PASS decides the error: only [AUTH]
// and an answer without a known code hint at the password.
TEST(Pop3ResponseCodes, LoginRefusalTexts) {
  using C = ErrorCode;
  constexpr C kPass = C::pop3_pass_refused;
  constexpr C kUser = C::pop3_user_refused;
  EXPECT_EQ(Error(kPass).message, "PASS wurde vom Server abgelehnt (Zugangsdaten falsch?)");
  EXPECT_EQ(Error(kUser).message, "USER wurde vom Server abgelehnt");
  struct Row {
    std::string line;
    std::string code;
    ErrorCode answer;  // the code of read_pop3_status's error
    ErrorCode stage;
    ErrorCode refusal;  // the stage's own code, or the code the answer names
  };
  const Row rows[] = {
      {"-ERR [IN-USE] Mailbox in use", "IN-USE", C::pop3_answer_in_use, kPass, C::pop3_in_use},
      {"-ERR [in-use] locked by pid 4711", "IN-USE", C::pop3_answer_in_use, kPass, C::pop3_in_use},
      {"-ERR [IN-USE] another session", "IN-USE", C::pop3_answer_in_use, kUser, C::pop3_in_use},
      {"-ERR [SYS/TEMP] try later", "SYS/TEMP", C::pop3_answer_sys_temp, kPass, C::pop3_busy},
      {"-ERR [SYS/TEMP/DISK] full", "SYS/TEMP/DISK", C::pop3_answer_sys_temp, kPass, C::pop3_busy},
      {"-ERR [SYS/PERM] quota broken", "SYS/PERM", C::pop3_answer_sys_perm, kPass, C::pop3_system_failure},
      {"-ERR [SYS] what", "SYS", C::pop3_answer, kPass, kPass},
      {"-ERR [AUTH] Authentication failed", "AUTH", C::pop3_answer_auth, kPass, kPass},
      {"-ERR [AUTH/X] sub-code", "AUTH/X", C::pop3_answer_auth, kUser, kUser},
      {"-ERR [LOGIN-DELAY] too soon", "LOGIN-DELAY", C::pop3_answer, kPass, kPass},
      {"-ERR [IN-USEX] not a sub-code", "IN-USEX", C::pop3_answer, kPass, kPass},
      {"-ERR invalid password", "", C::pop3_answer, kPass, kPass},
      {"-ERR invalid password", "", C::pop3_answer, kUser, kUser},
      {"-ERR [] empty", "", C::pop3_answer, kPass, kPass},
      {"-ERR [IN USE] blank inside", "", C::pop3_answer, kPass, kPass},
      {"-ERR [IN-USE no end", "", C::pop3_answer, kPass, kPass},
      {"-ERR  [IN-USE] two blanks", "", C::pop3_answer, kPass, kPass},
      {"+OK [IN-USE]", "", C::unspecified, kPass, kPass},
      {"", "", C::pop3_answer, kPass, kPass},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(pop3_response_code(row.line), row.code);
    auto s = pop3_script(row.line + "\r\n");
    auto answer = read_pop3_status(s.connection);
    if (!answer) {
      EXPECT_EQ(answer.error().code, row.answer);
      EXPECT_EQ(answer.error().message, "POP3-Server meldet Fehler: " + row.line);
      EXPECT_EQ(answer.error().cause, row.line);
    }
    const Error refused = pop3_login_refused(row.stage, answer ? Error(*answer) : answer.error());
    EXPECT_EQ(refused.code, row.refusal);
    EXPECT_EQ(refused.message, Error(row.refusal).message + ": " + (answer ? *answer : answer.error().message));
  }
  // The code decides, never the words: an answer whose text names another code.
  const Error in_use_in_other_words = Error(C::pop3_answer_in_use).with_cause("-ERR locked");
  EXPECT_EQ(pop3_login_refused(kPass, in_use_in_other_words).code, C::pop3_in_use);
  const Error plain_with_code_words = Error("POP3-Server meldet Fehler: -ERR [IN-USE] x");
  EXPECT_EQ(pop3_login_refused(kPass, plain_with_code_words).code, kPass);
  // A closed stream or a time-out keeps the stage's text.
  const Error closed("Verbindung wurde vom POP3-Server geschlossen");
  EXPECT_EQ(pop3_login_refused(kPass, closed).message, Error(kPass).message + ": " + closed.message);
}

// The login over an open stream: the greeting, USER and PASS, each refusal
// with its code; the password is masked in the cause, and a session that got
// through is noted in the ledger it was given (its end without QUIT too).
TEST(Pop3Login, OverAStreamRefusesByStageAndNotesTheSession) {
  using C = ErrorCode;
  const MailServerConfig config{"pop.example.org", 995, "anna", "s3cret"};
  struct Row {
    std::string name;
    std::string server;
    ErrorCode refusal;  // unspecified: logged in
    std::string written;
  } rows[] = {
      {"logged in", "+OK ready\r\n+OK\r\n+OK\r\n", C::unspecified, "USER anna\r\nPASS s3cret\r\n"},
      {"an IMAP server", "* OK IMAP4rev1\r\n", C::pop3_server_is_imap, ""},
      {"greeting refused", "-ERR [SYS/TEMP] later\r\n", C::pop3_no_greeting, ""},
      {"no greeting", "", C::pop3_no_greeting, ""},
      {"USER refused", "+OK\r\n-ERR [SYS/TEMP] busy\r\n", C::pop3_busy, "USER anna\r\n"},
      {"PASS in use", "+OK\r\n+OK\r\n-ERR [IN-USE] s3cret locked\r\n", C::pop3_in_use,
       "USER anna\r\nPASS s3cret\r\n"},
      {"PASS wrong", "+OK\r\n+OK\r\n-ERR [AUTH] no\r\n", C::pop3_pass_refused, "USER anna\r\nPASS s3cret\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pop3SessionLedger ledger;
    auto trace = std::make_shared<test::StreamTrace>();
    {
      Result<Pop3Connection> got = pop3_log_in(std::make_unique<test::TrackedStream>(row.server, trace), config, {}, ledger);
      EXPECT_EQ(got ? C::unspecified : got.error().code, row.refusal);
      if (!got) {
        EXPECT_EQ(got.error().message.find("s3cret"), std::string::npos) << got.error().message;
      }
    }
    EXPECT_EQ(trace->written, row.written);
    EXPECT_EQ(ledger.may_hold(pop3_session_key(config), real_clock()->now()), row.refusal == C::unspecified);
  }
}

// A session ends with QUIT while it is in step, also once an answer past the
// limits was read to its end; a break in the transport, or an answer with no
// end, closes it unsent. Either way the old stream is gone afterwards.
TEST(Pop3Session, EndsByQuitOrClose) {
  using Break = Pop3Connection::Break;
  MailLimits limits;
  limits.max_line_bytes = 16;
  limits.max_message_bytes = 64;
  const std::string long_line = "Subject: " + std::string(40, 'x');
  struct Row {
    std::string name;
    std::string server;
    Break broken;
    std::string written;
  } rows[] = {
      {"in step", "+OK\r\n.\r\n+OK bye\r\n", Break::none, "QUIT\r\n"},
      {"line past the cap, answer skipped to its end", "+OK\r\n" + long_line + "\r\n..\r\n.x\r\n.\r\n+OK bye\r\n",
       Break::line_past_cap, "QUIT\r\n"},
      {"last line with CRs", "+OK\r\n" + long_line + "\r\nb\r\n.\r\r\n+OK bye\r\n", Break::line_past_cap, "QUIT\r\n"},
      {"a dot inside a line does not end it", "+OK\r\n" + long_line + ".\r\n.\r\n", Break::line_past_cap, "QUIT\r\n"},
      {"line past the cap, no end", "+OK\r\n" + long_line + "\r\n", Break::line_past_cap, ""},
      {"rest longer than the message cap", "+OK\r\n" + long_line + std::string(100, 'y') + "\r\n.\r\n+OK bye\r\n",
       Break::line_past_cap, ""},
      {"closed mid-answer", "+OK\r\nSubject: a\r\n", Break::transport, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto trace = std::make_shared<test::StreamTrace>();
    Pop3Connection connection(std::make_unique<test::TrackedStream>(row.server, trace), limits);
    [[maybe_unused]] auto answer = read_pop3_multiline(connection);
    EXPECT_EQ(connection.broken(), row.broken);
    pop3_end_session(connection);
    EXPECT_EQ(trace->written, row.written);
    EXPECT_TRUE(trace->closed);
    EXPECT_FALSE(connection.in_step());
    EXPECT_FALSE(pop3_send_command(connection, "NOOP"));
    EXPECT_EQ(read_pop3_line(connection).error().message, "Verbindung wurde vom POP3-Server geschlossen");
  }
  // An answer past the whole-answer cap at a line's end is skipped from the next line on.
  limits.max_line_bytes = 1024;
  auto trace = std::make_shared<test::StreamTrace>();
  Pop3Connection connection(
      std::make_unique<test::TrackedStream>("+OK\r\n" + std::string(40, 'a') + "\r\n" + std::string(40, 'b') +
                                                "\r\n.\r\n+OK bye\r\n",
                                            trace),
      limits);
  EXPECT_FALSE(read_pop3_multiline(connection));
  EXPECT_EQ(connection.broken(), Break::answer_past_cap);
  pop3_end_session(connection);
  EXPECT_EQ(trace->written, "QUIT\r\n");
}


// A login refused as [IN-USE] right after a session of ours ended unclean
// waits for the server to let go: tries after 1, 2, 3 and 4 pauses on the
// clock of the limits, then the text of our own session held; without such
// a session the refusal is another program's, at once.
class Pop3OwnSession : public testing::Test {
 protected:
  Pop3OwnSession() { limits.clock = clock; }

  static Result<Pop3Connection> in_use() {
    return std::unexpected(Error(ErrorCode::pop3_in_use).with_cause("POP3-Server meldet Fehler: -ERR [IN-USE] locked"));
  }
  // Logs in on another thread, refused `refusals` times before it gets through.
  std::future<Result<Pop3Connection>> login(int refusals, std::stop_token stop = {}) {
    return std::async(std::launch::async, [this, refusals, stop] {
      return pop3_login_waiting_for_own_session(
          [this, refusals]() -> Result<Pop3Connection> {
            if (++tries > refusals) return pop3_script("").connection;
            return in_use();
          },
          ledger, "key", stop, limits);
    });
  }
  // Lets the waiting login's pauses pass: 1, 2, 3, 4 times the pause, as many as come.
  void pass_pauses(int pauses) {
    for (int step = 1; step <= pauses; ++step) {
      ASSERT_TRUE(clock->wait_for_timers(1));
      clock->advance(step * limits.pop3_own_session_pause);
    }
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  MailLimits limits;
  Pop3SessionLedger ledger;
  std::atomic<int> tries = 0;
};

TEST_F(Pop3OwnSession, AnotherProgramsLockFailsAtOnce) {
  auto got = login(99).get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, in_use().error().message);
  EXPECT_EQ(tries, 1);
  // An unclean end longer ago than the server's autologout is no longer believed.
  ledger.ended_unclean("key", clock->now());
  clock->advance(Pop3SessionLedger::kBelieved);
  EXPECT_FALSE(login(99).get());
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(clock->pending_timers(), 0u);
}

TEST_F(Pop3OwnSession, WaitsUntilTheServerLetsGo) {
  ledger.ended_unclean("key", clock->now());
  auto got = login(2);
  ASSERT_NO_FATAL_FAILURE(pass_pauses(2));
  auto connection = got.get();
  EXPECT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(tries, 3);
}

TEST_F(Pop3OwnSession, LockThatNeverFreesEndsWithTheOwnSessionText) {
  ledger.ended_unclean("key", clock->now());
  const Clock::time_point start = clock->now();
  auto got = login(99);
  ASSERT_NO_FATAL_FAILURE(pass_pauses(4));
  auto result = got.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            Error(ErrorCode::pop3_own_session_held).message + ": POP3-Server meldet Fehler: -ERR [IN-USE] locked");
  EXPECT_EQ(tries, 5);
  EXPECT_EQ(clock->now() - start, 10 * limits.pop3_own_session_pause);
}

TEST_F(Pop3OwnSession, StopEndsTheWait) {
  ledger.ended_unclean("key", clock->now());
  std::stop_source stop;
  auto got = login(99, stop.get_token());
  ASSERT_TRUE(clock->wait_for_timers(1));
  stop.request_stop();
  auto result = got.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kStoppedText);
  EXPECT_EQ(tries, 1);
}

// One session of ours per server and user at a time: a second waits for the
// first to give its turn back (or for its stop), another server and user does not.
TEST_F(Pop3OwnSession, ASecondSessionWaitsForTheTurnOfTheFirst) {
  Result<Pop3SessionTurn> first = ledger.wait_for_turn("k", {});
  ASSERT_TRUE(first);
  EXPECT_TRUE(ledger.wait_for_turn("other", {}));
  std::atomic<bool> second_has_it = false;
  auto second = std::async(std::launch::async, [&] {
    Result<Pop3SessionTurn> turn = ledger.wait_for_turn("k", {});
    second_has_it = turn.has_value();
    return turn.has_value();
  });
  while (ledger.waiting("k") == 0) std::this_thread::yield();
  EXPECT_FALSE(second_has_it);
  *first = Pop3SessionTurn();  // given back
  EXPECT_TRUE(second.get());

  Result<Pop3SessionTurn> held = ledger.wait_for_turn("k", {});
  ASSERT_TRUE(held);
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] { return ledger.wait_for_turn("k", stop.get_token()); });
  while (ledger.waiting("k") == 0) std::this_thread::yield();
  stop.request_stop();
  Result<Pop3SessionTurn> refused = stopped.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kStoppedText);
  EXPECT_EQ(ledger.waiting("k"), 0u);
}

// A logged-in session notes its end in the ledger unless QUIT was answered
// "+OK"; the next login ends the belief.
TEST_F(Pop3OwnSession, SessionsNoteTheirUncleanEnd) {
  struct Row {
    std::string name;
    std::string server;
    bool quit;
    bool noted;
  } rows[] = {
      {"dropped", "", false, true},
      {"QUIT answered", "+OK bye\r\n", true, false},
      {"QUIT refused", "-ERR no\r\n", true, true},
      {"QUIT unanswered", "", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      Pop3Connection connection(std::make_unique<MemoryStream>(row.server, 3), limits);
      connection.logged_in("key", ledger);
      EXPECT_FALSE(ledger.may_hold("key", clock->now()));
      if (row.quit) {
        EXPECT_TRUE(pop3_quit(connection));
      }
    }
    EXPECT_EQ(ledger.may_hold("key", clock->now()), row.noted);
    Pop3Connection next(std::make_unique<MemoryStream>("+OK\r\n", 3), limits);
    next.logged_in("key", ledger);
    EXPECT_FALSE(ledger.may_hold("key", clock->now()));
    EXPECT_TRUE(pop3_quit(next));
  }
  // Closed on purpose (pop3_end_session after a break) counts as unclean too.
  Pop3Connection cut(std::make_unique<MemoryStream>("", 3), limits);
  cut.logged_in("key", ledger);
  cut.close();
  EXPECT_TRUE(ledger.may_hold("key", clock->now()));
}

}  // namespace
}  // namespace bjw
