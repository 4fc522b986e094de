#pragma once
// The POP3 client: a connection after greeting, USER and PASS; line input and
// output with their time-outs; UIDL and the operations built on it. Lines are
// bytes (8-bit mail is fetchable); only texts that reach an error message are
// made valid UTF-8. A connection serves one task at a time; dropping it closes
// it without QUIT.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mail/connection.h"
#include "mail/pop3_sessions.h"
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
  // The session is logged in to `key` (pop3_session_key): from now on, its end
  // without an answered QUIT is noted in `ledger`; its login ends the belief
  // in an earlier one.
  void logged_in(std::string key, Pop3SessionLedger& ledger);
  // QUIT was answered "+OK": the server ends the session on its own.
  void quit_answered();
  // The session's turn at its server and user, given back once the stream has gone.
  void hold_turn(Pop3SessionTurn turn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Once no other session of this process to the same server and user is open
// (Pop3SessionLedger::wait_for_turn; a stop while waiting: kStoppedText): TCP
// and TLS, the greeting ("+OK" within `pop3_line`; an IMAP server's
// greeting: kPop3ServerIsImapText), USER and PASS, each with its text. A user name or password holding CR, LF or NUL is refused
// before anything is sent.
Result<Pop3Connection> pop3_connect(const MailServerConfig& config, std::stop_token stop = {},
                                    const MailLimits& limits = {});

// pop3_connect's steps after TLS, over an open stream: the greeting, USER and
// PASS, with their errors; a session that gets through is noted in `ledger`.
Result<Pop3Connection> pop3_log_in(std::unique_ptr<ByteStream> stream, const MailServerConfig& config,
                                   const MailLimits& limits, Pop3SessionLedger& ledger);

// Writes "{command}\r\n" within `pop3_send`. A command holding CR, LF or NUL is
// refused unsent.
Result<void> pop3_send_command(Pop3Connection& connection, std::string_view command);
// One line within `pop3_line`, every CR and LF at its end removed; at most
// `max_line_bytes`.
Result<std::string> read_pop3_line(Pop3Connection& connection);
// A line that begins with "+OK", else pop3_answer_error of the line.
// The error of a POP3 connection whose server greets with "* OK", "* PREAUTH" or "* BYE", as IMAP servers do.
inline constexpr std::string_view kPop3ServerIsImapText = "Der Server antwortet mit IMAP, nicht mit POP3";
Result<std::string> read_pop3_status(Pop3Connection& connection);
// The status line, then the data lines up to ".", dot-unstuffed, each ended
// by CR LF; at most `max_message_bytes` together.
Result<std::string> read_pop3_multiline(Pop3Connection& connection);

// (message number, UIDL) in the server's order; a line with a number and no
// UIDL ("2 ") gives an empty UIDL, a line that does not start with a number
// is skipped.
Result<std::vector<std::pair<std::uint32_t, std::string>>> pop3_uidl(Pop3Connection& connection);

// One message of a listing by the id the program knows it by: its UIDL, or,
// where the UIDL does not tell it apart (none, or one that stands more than
// once in the listing), a key of the program's own made from the whole mail
// (pop3_mail_key: its header block's key and its body's hash), so that two
// different mails never share one. A key holds a space, which no UIDL read
// from a listing line can, so keys and UIDLs never meet.
struct Pop3Listed {
  std::uint32_t number = 0;
  std::string id;
  bool keyed = false;  // `id` is a key of ours
  std::string uidl;    // as the server listed it ("" for none)
  // A keyed message's header block key (pop3_header_key), the key older
  // versions gave it; "" where the header block was past the read caps.
  std::string header_key;
  // No other message of the listing has the same id (for a keyed message: the
  // same header block); only such a message can be fetched or deleted by its id.
  bool alone = true;
};
struct Pop3Listing {
  std::vector<Pop3Listed> messages;  // in the server's order
  std::set<std::string> unclear_uidls;  // UIDLs that stand more than once
  // Messages to be keyed whose header block broke off past the read caps and
  // whose size LIST did not give: left out of `messages`.
  std::size_t unreadable = 0;
  bool ids_unclear() const;  // some message is keyed, or was to be
};
// UIDL, then "TOP n 0" for each message whose UIDL is unclear (its header
// block's key), then "LIST n" and "RETR n" for its body's hash (not past the
// message cap; see pop3_mail_key); a
// TOP that fails fails the listing with "TOP {n} 0 fehlgeschlagen", unless
// its answer broke off past the read caps and the rest of it could be read
// and dropped within the message cap: that message (logged at warn, target
// `mail`) is keyed "bjw-key past-caps-{size}" by the size "LIST n" gives
// (`unreadable` when it gives none), and the listing goes on.
Result<Pop3Listing> pop3_listing(Pop3Connection& connection);
// The size that "LIST n" gives, or none when the server refuses it or its
// answer does not parse.
Result<std::optional<std::uint64_t>> pop3_listed_size(Pop3Connection& connection, std::uint32_t number);
// The key of a header block (the answer to "TOP n 0"): "bjw-key " and the
// first 16 bytes of its SHA-256 in hex, over every field but those a server
// rewrites as the mail's state changes (Status, X-Status, X-Keywords, X-UID,
// X-IMAP, X-IMAPbase). Older versions keyed a mail by it alone.
std::string pop3_header_key(std::string_view headers);
// Whether `id` is such a key of a header block alone, without an ordinal.
bool is_pop3_header_key(std::string_view id);
// The key of a whole mail: its header block's key, "-" and the first 16 bytes
// of the SHA-256 of its body in hex (the RETR answer after the blank line,
// dot-unstuffed, line ends as sent). A mail past the message cap has
// "-past-caps-{size}" for the hash ("?" where LIST gives no size). The
// second, third... copy of one mail in a listing (the same key) gets " 2",
// " 3"... after it; such copies cannot be told apart and are not reached.
std::string pop3_mail_key(std::string_view header_key, std::string_view body);
inline constexpr std::string_view kPop3KeyPrefix = "bjw-key ";
// pop3_mail_key of message `number`, whose header block has the key
// `header_key`: "LIST n", then "RETR n" read piece by piece into the hash (no
// line held whole, nothing of the mail kept). Past the message cap by LIST it
// is not read; a RETR answer that passes the cap is read to its end and
// dropped (that failing, the read fails as the stream broke).
Result<std::string> pop3_read_mail_key(Pop3Connection& connection, std::uint32_t number,
                                       const std::string& header_key);

// The number of the message listed as `id`. An id that no message has:
// message_gone; one that no longer tells a single message apart (a UIDL
// that now stands twice, a key that a copy of the mail shares, an older
// version's key of a header block that two listed mails share):
// pop3_unclear_mail, and nothing is to be done to it. An older version's key
// reaches the one listed mail with that header block. A key that the
// listing no longer gives (the mail's UIDL has become clear) is looked for
// by "TOP n 0" (and, where the header block is the key's, its body) among the messages whose ids are not in `listed_before` (the
// ids of the last listing the program read), at most kPop3KeySearchLimit of
// them (more: pop3_unclear_mail).
inline constexpr std::size_t kPop3KeySearchLimit = 100;
Result<std::uint32_t> pop3_find_message_number(Pop3Connection& connection, std::string_view id,
                                               const std::unordered_set<std::string>& listed_before = {});
// UIDL, RETR, QUIT on a connection of its own: the raw message, lines ended by
// CR LF. Nothing is deleted or marked. `listed_before` as for
// pop3_find_message_number.
Result<std::string> pop3_fetch_raw_message(const MailServerConfig& config, std::string_view uidl,
                                           std::stop_token stop = {}, const MailLimits& limits = {},
                                           const std::unordered_set<std::string>& listed_before = {});
Result<std::string> pop3_fetch_raw_message(Pop3Connection& connection, std::string_view uidl,
                                           const std::unordered_set<std::string>& listed_before = {});
// UIDL and QUIT on a connection of its own: the id of every listed message,
// each UIDL that stands for more than one, and for each keyed message the key
// an older version gave it (its header block's, with the ordinal where
// several shared it).
Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& config, std::stop_token stop = {},
                                                  const MailLimits& limits = {});
Result<std::set<std::string>> pop3_existing_uidls(Pop3Connection& connection);

// Sends QUIT (its failure fails) and reads one line, whatever it says; the
// session's turn is given back.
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

// The error of a "-ERR" line: pop3_answer, or the pop3_answer_… code of its
// response code ([IN-USE], [SYS/TEMP], [SYS/PERM], [AUTH] and their
// sub-codes), with the line (secrets masked by the caller) as the cause.
Error pop3_answer_error(std::string_view line);

// The error of USER or PASS refused with `answer` (read_pop3_status's error),
// by its code: [IN-USE], [SYS/TEMP], [SYS/PERM] give pop3_in_use, pop3_busy,
// pop3_system_failure (no hint at the password, the next poll tries again);
// [AUTH], no code or an unknown one (RFC 2449: ignored) keep `stage` (pop3_user_refused or pop3_pass_refused).
// The answer is the cause.
Error pop3_login_refused(ErrorCode stage, const Error& answer);

// Runs `login` and gives its result; while it is refused as [IN-USE]
// (pop3_in_use) and `ledger` believes a session of ours to `key` may hold
// the maildrop, tries again after 1, 2, 3 and 4 times
// `limits.pop3_own_session_pause` (about 10 s in all, on `limits`' clock). Still
// refused: pop3_own_session_held with the server's answer as the cause. A
// stop during a pause ends the wait at once with kStoppedText. Without such a
// session, [IN-USE] comes back at once, as another program's.
// The connect of the user's view or delete: a maildrop our last session still
// holds says to try again later (pop3_own_session_held_try_later), since no
// later check repeats what the user asked for.
Result<Pop3Connection> pop3_connect_for_the_user(const MailServerConfig& config, std::stop_token stop,
                                                 const MailLimits& limits);

Result<Pop3Connection> pop3_login_waiting_for_own_session(const std::function<Result<Pop3Connection>()>& login,
                                                          Pop3SessionLedger& ledger, const std::string& key,
                                                          std::stop_token stop, const MailLimits& limits);


}  // namespace bjw
