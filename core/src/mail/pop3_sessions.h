#pragma once
// What this process knows of its own POP3 sessions per server and user: when
// one last ended without an answered QUIT (cut, timed out, broken off past the
// limits, dropped on an error path). A server that locks the maildrop per
// session keeps that lock until it notices the end, which may take from
// milliseconds (a clean cut) to its idle time-out (a silent drop), so a login
// refused as [IN-USE] right after such an end is our own session, not another
// program's: the login waits for the server to let go, a bounded while.
#include <mutex>
#include <string>
#include <unordered_map>

#include "mail/connection.h"
#include "mail/timeouts.h"
#include "runtime/clock.h"

namespace bjw {

// Process-wide in production (pop3_sessions()); tests make their own.
// Thread-safe.
class Pop3SessionLedger {
 public:
  // How long an unclean end is believed to hold the lock: RFC 1939 gives a
  // server's autologout timer at least 10 minutes. A login that gets through
  // ends the belief at once.
  static constexpr std::chrono::minutes kBelieved{10};

  void ended_unclean(const std::string& key, Clock::time_point when);
  void logged_in(const std::string& key);
  // Whether a session of ours to `key` ended unclean within kBelieved before `now`.
  bool may_hold(const std::string& key, Clock::time_point now) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Clock::time_point> ended_;  // guarded by mu_
};

Pop3SessionLedger& pop3_sessions();
// The ledger's key of a server and user: host and port as entered, user name.
std::string pop3_session_key(const MailServerConfig& config);
// The clock of `limits` (the real one when it names none).
const std::shared_ptr<Clock>& mail_clock(const MailLimits& limits);

}  // namespace bjw
