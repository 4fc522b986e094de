#pragma once
// The IMAP session: a logged-in connection that sends tagged commands and
// collects their answers, and the connect with its staged time-outs. The
// mailbox operations on top of it are in imap_mailbox.h.
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"
#include "mail/imap_reader.h"
#include "mail/timeouts.h"

namespace bjw {

// One IMAP session over a stream it owns. Used by one task at a time; moving
// it is allowed between commands. Dropping it closes the connection without
// LOGOUT.
class ImapConnection {
 public:
  // `secrets` (the password) are masked wherever server text reaches an error.
  ImapConnection(std::unique_ptr<ByteStream> stream, const MailLimits& limits, std::vector<std::string> secrets = {});
  ImapConnection(ImapConnection&&) noexcept;
  ImapConnection& operator=(ImapConnection&&) noexcept;
  ~ImapConnection();

  struct Reply {
    std::vector<ImapResponse> untagged;  // in the order received
    std::string text;                    // the tagged OK's text
  };
  // Sends "{tag} {command}\r\n" and reads until its tagged answer. NO and BAD
  // are errors; a command holding CR, LF or NUL is refused unsent. The
  // untagged answers together may not pass `max_listing_bytes`. Waits at
  // most `imap_command` for each line or literal chunk, or until `deadline`
  // when one is given.
  ImapResult<Reply> command(std::string_view command, std::optional<Deadline> deadline = std::nullopt);
  // The commands one after another without waiting for each answer, at most
  // `window` unanswered at a time, and their answers in order: one round trip
  // for many commands. The commands in flight must fit the sockets' buffers
  // while the server answers (32 of a kilobyte each do), or both sides would
  // wait on a full buffer. Each reply as `command` gives it; once the stream
  // fails, every command after fails so.
  std::vector<ImapResult<Reply>> pipeline(std::span<const std::string> commands, std::size_t window = 32);

  // LOGIN with both texts as quoted strings, within `imap_login`. The
  // greeting is passed over as an untagged response.
  ImapResult<void> login(std::string_view username, std::string_view password);

  // LOGOUT; a server that says BYE and then closes counts as logged out.
  // Waits as `command` does.
  ImapResult<void> logout(std::optional<Deadline> deadline = std::nullopt);

  const MailLimits& limits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The error of an IMAP connection whose server greets with "+OK", as POP3 servers do.
inline constexpr std::string_view kImapServerIsPop3Text = "Der Server antwortet mit POP3, nicht mit IMAP";

// TCP, TLS and LOGIN with the texts of each stage (a server that greets as a
// POP3 server: kImapServerIsPop3Text); a LOGIN failure reads
// "IMAP-Login fehlgeschlagen: {description}", its time-out
// "Zeitueberschreitung beim IMAP-Login".
Result<ImapConnection> imap_connect(const MailServerConfig& config, std::stop_token stop = {},
                                    const MailLimits& limits = {});

// The IMAP quoted string of a text: C0 controls, DEL and C1 controls dropped,
// backslash and double quote escaped, everything else kept as UTF-8.
std::string quote_imap_string(std::string_view text);

}  // namespace bjw
