#pragma once
// Every time and size limit of a mail connection, in one place. The defaults are
// the production values; tests pass shorter ones. A plain value, copied freely.
#include <chrono>
#include <cstddef>
#include <memory>

#include "runtime/clock.h"

namespace bjw {

struct MailLimits {
  using ms = std::chrono::milliseconds;
  // Connection set-up; each covers one stage only.
  ms tcp_connect{20'000};    // name look-up included
  ms tls_handshake{25'000};  // TLS client set-up included
  ms imap_login{30'000};     // LOGIN sent to tagged answer, greeting included
  // After login: the longest the server may stay silent while an IMAP command's
  // answer is read (each line, and each chunk of a literal, restarts it).
  ms imap_command{60'000};
  // The user's delete and search: each of their IMAP commands, from sending it
  // to its tagged answer, however the server trickles it.
  ms imap_command_whole{120'000};
  ms pop3_send{15'000};  // one POP3 command written whole
  ms pop3_line{30'000};  // one POP3 answer line read whole
  // A POP3 login refused as [IN-USE] while the server may still hold a session
  // of ours that broke: tried again after 1, 2, 3 and 4 times this pause.
  ms pop3_own_session_pause{1'000};
  // The clock of those waits and of the sessions' ends; null: the real clock.
  std::shared_ptr<Clock> clock;

  // What a server may send before the operation fails with a clear error.
  std::size_t max_line_bytes = 8u << 20;      // one response line without its literals
  std::size_t max_message_bytes = 50u << 20;  // one whole message
  std::size_t max_listing_bytes = 64u << 20;  // every answer to one command together
};

}  // namespace bjw
