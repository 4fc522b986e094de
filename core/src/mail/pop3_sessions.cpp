#include "mail/pop3_sessions.h"

#include <fmt/format.h>

namespace bjw {

void Pop3SessionLedger::ended_unclean(const std::string& key, Clock::time_point when) {
  std::lock_guard lock(mu_);
  ended_[key] = when;
}

void Pop3SessionLedger::logged_in(const std::string& key) {
  std::lock_guard lock(mu_);
  ended_.erase(key);
}

bool Pop3SessionLedger::may_hold(const std::string& key, Clock::time_point now) const {
  std::lock_guard lock(mu_);
  const auto it = ended_.find(key);
  return it != ended_.end() && now - it->second < kBelieved;
}

Pop3SessionLedger& pop3_sessions() {
  static Pop3SessionLedger ledger;
  return ledger;
}

std::string pop3_session_key(const MailServerConfig& config) {
  // The user name cannot hold a line break (refused before login), so the parts stay apart.
  return fmt::format("{}\n{}\n{}", config.host, config.port, config.username);
}

const std::shared_ptr<Clock>& mail_clock(const MailLimits& limits) {
  static const std::shared_ptr<Clock> real = real_clock();
  return limits.clock ? limits.clock : real;
}

}  // namespace bjw
