#include "mail/pop3_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mail/tracked_stream.h"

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
      "00000000006 zeros\r\n.\r\n");
  auto r = pop3_uidl(s.connection);
  ASSERT_TRUE(r) << r.error().message;
  using Entry = std::pair<std::uint32_t, std::string>;
  EXPECT_EQ(*r, (std::vector<Entry>{{1, "abc"}, {2, "def"}, {3, "ghi"}, {5, "abc"}, {6, "zeros"}}));
  EXPECT_EQ(s.stream->written(), "UIDL\r\n");

  auto refused = pop3_script("-ERR no\r\n");
  EXPECT_EQ(pop3_uidl(refused.connection).error().message,
            "UIDL wird von diesem POP3-Server nicht unterstuetzt - stabile Nachrichtenkennungen nicht verfuegbar: "
            "POP3-Server meldet Fehler: -ERR no");
}

TEST(Pop3Fetch, RetrievesByUidlAndQuits) {
  const std::string uidl = "+OK\r\n1 aa\r\n2 Bb\r\n3 bb\r\n3 bb\r\n.\r\n";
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
  auto s = pop3_script("+OK\r\n1 aa\r\n1 aa\r\n2 bb\r\n.\r\n");
  auto set = pop3_existing_uidls(s.connection);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(*set, (std::set<std::string>{"aa", "bb"}));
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

// The response code of a refused USER or PASS decides the text: only [AUTH]
// and an answer without a known code hint at the password.
TEST(Pop3ResponseCodes, LoginRefusalTexts) {
  constexpr std::string_view kPass = "PASS wurde vom Server abgelehnt (Zugangsdaten falsch?)";
  constexpr std::string_view kUser = "USER wurde vom Server abgelehnt";
  struct Row {
    std::string line;
    std::string code;
    std::string_view stage;
    std::string_view text;
  };
  const Row rows[] = {
      {"-ERR [IN-USE] Mailbox in use", "IN-USE", kPass, kPop3InUseText},
      {"-ERR [in-use] locked by pid 4711", "IN-USE", kPass, kPop3InUseText},
      {"-ERR [IN-USE] another session", "IN-USE", kUser, kPop3InUseText},
      {"-ERR [SYS/TEMP] try later", "SYS/TEMP", kPass, kPop3BusyText},
      {"-ERR [SYS/TEMP/DISK] full", "SYS/TEMP/DISK", kPass, kPop3BusyText},
      {"-ERR [SYS/PERM] quota broken", "SYS/PERM", kPass, kPop3SystemFailureText},
      {"-ERR [SYS] what", "SYS", kPass, kPass},
      {"-ERR [AUTH] Authentication failed", "AUTH", kPass, kPass},
      {"-ERR [LOGIN-DELAY] too soon", "LOGIN-DELAY", kPass, kPass},
      {"-ERR [IN-USEX] not a sub-code", "IN-USEX", kPass, kPass},
      {"-ERR invalid password", "", kPass, kPass},
      {"-ERR invalid password", "", kUser, kUser},
      {"-ERR [] empty", "", kPass, kPass},
      {"-ERR [IN USE] blank inside", "", kPass, kPass},
      {"-ERR [IN-USE no end", "", kPass, kPass},
      {"-ERR  [IN-USE] two blanks", "", kPass, kPass},
      {"+OK [IN-USE]", "", kPass, kPass},
      {"", "", kPass, kPass},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(pop3_response_code(row.line), row.code);
    auto s = pop3_script(row.line + "\r\n");
    auto answer = read_pop3_status(s.connection);
    const Error refused = pop3_login_refused(row.stage, answer ? Error(*answer) : answer.error());
    EXPECT_EQ(refused.message, std::string(row.text) + ": " + (answer ? *answer : answer.error().message));
  }
  // A closed stream or a time-out keeps the stage's text.
  const Error closed("Verbindung wurde vom POP3-Server geschlossen");
  EXPECT_EQ(pop3_login_refused(kPass, closed).message, std::string(kPass) + ": " + closed.message);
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

}  // namespace
}  // namespace bjw
