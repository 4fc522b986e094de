#pragma once
// What this process knows of its own POP3 sessions per server and user: when
// one last ended without an answered QUIT (cut, timed out, broken off past the
// limits, dropped on an error path). A server that locks the maildrop per
// session keeps that lock until it notices the end, which may take from
// milliseconds (a clean cut) to its idle time-out (a silent drop), so a login
// refused as [IN-USE] right after such an end is our own session, not another
// program's: the login waits for the server to let go, a bounded while. And
// whose turn it is: one session of ours per server and user at a time, so
// that a view or a delete during a scan waits for the scan's session instead
// of being refused by the lock that session holds.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "mail/connection.h"
#include "mail/timeouts.h"
#include "runtime/clock.h"

namespace bjw {

class Pop3SessionLedger;

// A session's turn at a server and user (Pop3SessionLedger::wait_for_turn),
// given back when this goes.
class Pop3SessionTurn {
 public:
  Pop3SessionTurn() = default;
  Pop3SessionTurn(Pop3SessionTurn&& other) noexcept;
  Pop3SessionTurn& operator=(Pop3SessionTurn&& other) noexcept;
  ~Pop3SessionTurn();

 private:
  friend class Pop3SessionLedger;
  Pop3SessionTurn(Pop3SessionLedger* ledger, std::string key) : ledger_(ledger), key_(std::move(key)) {}
  void give_back();
  Pop3SessionLedger* ledger_ = nullptr;
  std::string key_;
};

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

  // Waits until no other session of ours to `key` is open, then gives this one
  // its turn; kStoppedText when `stop` comes first. Never within a session of
  // ours to the same `key` on the same thread: that would wait for itself.
  Result<Pop3SessionTurn> wait_for_turn(const std::string& key, std::stop_token stop);
  // How many are waiting for a turn at `key` (for tests: a sign that one waits).
  std::size_t waiting(const std::string& key) const;

 private:
  friend class Pop3SessionTurn;
  void give_back(const std::string& key);

  mutable std::mutex mu_;
  std::condition_variable_any turn_given_back_;
  std::unordered_map<std::string, Clock::time_point> ended_;  // guarded by mu_
  std::unordered_map<std::string, std::size_t> waiting_;      // guarded by mu_
  std::unordered_map<std::string, bool> open_;                 // guarded by mu_: a session has the turn
};

Pop3SessionLedger& pop3_sessions();
// The ledger's key of a server and user: host and port as entered, user name.
std::string pop3_session_key(const MailServerConfig& config);
// The clock of `limits` (the real one when it names none).
const std::shared_ptr<Clock>& mail_clock(const MailLimits& limits);

}  // namespace bjw
