#pragma once
// The POP3 client: a connection after greeting, USER and PASS; line input and
// output with their time-outs; UIDL and the operations built on it. Lines are
// bytes (8-bit mail is fetchable); only texts that reach an error message are
// made valid UTF-8. A connection serves one task at a time; dropping it closes
// it without QUIT.
#include <cstdint>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/connection.h"
#include "mail/timeouts.h"

namespace bjw {

class Pop3Connection {
 public:
  // Over any stream (owned); `secrets` are masked in server text that reaches an error.
  Pop3Connection(std::unique_ptr<ByteStream> stream, const MailLimits& limits, std::vector<std::string> secrets = {});
  Pop3Connection(Pop3Connection&&) noexcept;
  Pop3Connection& operator=(Pop3Connection&&) noexcept;
  ~Pop3Connection();

  ByteStream& stream();
  BufferedReader& reader();
  const MailLimits& limits() const;
  std::string masked(std::string_view server_line) const;

  // How a read broke off: in the transport (time-out, I/O failure, closed
  // stream), or past the limits in the middle of a line or at a line's end.
  // The rest of that answer is unread, so no further answer can be told from
  // it until it is skipped.
  enum class Break { none, transport, line_past_cap, answer_past_cap };
  Break broken() const;
  void mark_broken(Break how);
  bool in_step() const { return broken() == Break::none; }
  // The break was the server's answer past the limits (the mail's own size).
  bool broke_past_limits() const { return broken() == Break::line_past_cap || broken() == Break::answer_past_cap; }
  // Closes the stream now; later reads find it closed, writes fail.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// TCP and TLS, the greeting ("+OK" within `pop3_line`; an IMAP server's
// greeting: kPop3ServerIsImapText), USER and PASS, each with its text. A user name or password holding CR, LF or NUL is refused
// before anything is sent.
Result<Pop3Connection> pop3_connect(const MailServerConfig& config, std::stop_token stop = {},
                                    const MailLimits& limits = {});

// Writes "{command}\r\n" within `pop3_send`. A command holding CR, LF or NUL is
// refused unsent.
Result<void> pop3_send_command(Pop3Connection& connection, std::string_view command);
// One line within `pop3_line`, every CR and LF at its end removed; at most
// `max_line_bytes`.
Result<std::string> read_pop3_line(Pop3Connection& connection);
// A line that begins with "+OK", else kPop3ServerError followed by the line.
inline constexpr std::string_view kPop3ServerError = "POP3-Server meldet Fehler: ";
// The error of a POP3 connection whose server greets with "* OK", "* PREAUTH" or "* BYE", as IMAP servers do.
inline constexpr std::string_view kPop3ServerIsImapText = "Der Server antwortet mit IMAP, nicht mit POP3";
Result<std::string> read_pop3_status(Pop3Connection& connection);
// The status line, then the data lines up to ".", dot-unstuffed, each ended
// by CR LF; at most `max_message_bytes` together.
Result<std::string> read_pop3_multiline(Pop3Connection& connection);

// (message number, UIDL) in the server's order; lines that do not parse are skipped.
Result<std::vector<std::pair<std::uint32_t, std::string>>> pop3_uidl(Pop3Connection& connection);
// The number of the first entry whose UIDL equals `uidl` byte for byte.
Result<std::uint32_t> pop3_find_message_number(Pop3Connection& connection, std::string_view uidl);

// UIDL, RETR, QUIT on a connection of its own: the raw message, lines ended by
// CR LF. Nothing is deleted or marked.
Result<std::string> pop3_fetch_raw_message(const MailServerConfig& config, std::string_view uidl,
                                           std::stop_token stop = {}, const MailLimits& limits = {});
Result<std::string> pop3_fetch_raw_message(Pop3Connection& connection, std::string_view uidl);
// UIDL and QUIT on a connection of its own: every listed UIDL once.
Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& config, std::stop_token stop = {},
                                                  const MailLimits& limits = {});
Result<std::set<std::string>> pop3_existing_uidls(Pop3Connection& connection);

// Sends QUIT (its failure fails) and reads one line, whatever it says.
Result<void> pop3_quit(Pop3Connection& connection);
// Ends a session before another is opened, so that a server which locks the
// maildrop per session has let go of it: an answer broken off past the limits
// is first read to its end and dropped (at most `max_message_bytes`, each read
// within `pop3_line`), then QUIT while the stream is in step (its answer read,
// whatever it says); then the socket is closed. Closing alone is not enough:
// a locking server busy writing the rest of the answer keeps the lock until
// it has noticed.
void pop3_end_session(Pop3Connection& connection);

// The response code of a "-ERR [CODE] text" line (RFC 2449), upper-cased
// ("SYS/TEMP"); empty when the line has none.
std::string pop3_response_code(std::string_view line);
// Whether `code` is `wanted` or one of its sub-codes ("SYS/TEMP/X" is SYS/TEMP).
bool pop3_code_is(std::string_view code, std::string_view wanted);

// The texts of a USER or PASS refused with a response code that names the
// cause: no hint at the password, the next poll tries again.
inline constexpr std::string_view kPop3InUseText = "Postfach wird gerade von einem anderen Programm benutzt";
inline constexpr std::string_view kPop3BusyText = "POP3-Server ist voruebergehend ausgelastet";
inline constexpr std::string_view kPop3SystemFailureText =
    "POP3-Server meldet einen dauerhaften Fehler (Betreiber des Servers fragen)";
// The error of USER or PASS refused with `answer` (read_pop3_status's error):
// [IN-USE], [SYS/TEMP], [SYS/PERM] get their own texts; [AUTH], no code or an
// unknown one (RFC 2449: ignored) keep `stage_text`. The answer is the cause.
Error pop3_login_refused(std::string_view stage_text, const Error& answer);

}  // namespace bjw
