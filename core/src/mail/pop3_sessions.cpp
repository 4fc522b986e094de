#include "mail/pop3_sessions.h"

#include <fmt/format.h>

#include <utility>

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

Result<Pop3SessionTurn> Pop3SessionLedger::wait_for_turn(const std::string& key, std::stop_token stop) {
  std::unique_lock lock(mu_);
  ++waiting_[key];
  const bool free = turn_given_back_.wait(lock, stop, [&] { return !open_[key]; });
  if (--waiting_[key] == 0) waiting_.erase(key);
  if (!free) return fail(ErrorCode::mail_stopped);
  open_[key] = true;
  return Pop3SessionTurn(this, key);
}

std::size_t Pop3SessionLedger::waiting(const std::string& key) const {
  std::lock_guard lock(mu_);
  const auto it = waiting_.find(key);
  return it != waiting_.end() ? it->second : 0;
}

void Pop3SessionLedger::give_back(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    open_.erase(key);
  }
  turn_given_back_.notify_all();
}

Pop3SessionTurn::Pop3SessionTurn(Pop3SessionTurn&& other) noexcept
    : ledger_(std::exchange(other.ledger_, nullptr)), key_(std::move(other.key_)) {}

Pop3SessionTurn& Pop3SessionTurn::operator=(Pop3SessionTurn&& other) noexcept {
  if (this != &other) {
    give_back();
    ledger_ = std::exchange(other.ledger_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

Pop3SessionTurn::~Pop3SessionTurn() { give_back(); }

void Pop3SessionTurn::give_back() {
  if (ledger_ != nullptr) std::exchange(ledger_, nullptr)->give_back(key_);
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
