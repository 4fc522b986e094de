// A POP3 account's fetch over server bytes, as the scan runs it: the login
// (greeting, USER, PASS and their response codes, the retries while a broken
// session of ours may hold the maildrop), then the listing with TOP, the
// whole fetch (LIST, RETR) of a mail whose header announces parts, and the
// new session after an answer past the limits. The input holds the server's
// side of each session in turn, split at lines "~~~"; a session past the last
// one finds the stream closed. The first input byte picks a first scan (no
// seen ids) or a poll that has seen "a"; the caps are small so that an input
// can break a line or a message.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mail/pop3_mailbox.h"
#include "mail/pop3_sessions.h"

namespace {

using namespace bjw;

struct Sessions {
  std::vector<std::string> answers;
  std::size_t next = 0;
  std::size_t chunk = 1;
  MailServerConfig config{"pop.example.org", 995, "anna", "secret"};
  MailLimits limits;
  Pop3SessionLedger ledger;

  Result<Pop3Connection> log_in() {
    std::string answer = next < answers.size() ? answers[next] : std::string();
    ++next;
    return pop3_log_in(std::make_unique<MemoryStream>(std::move(answer), chunk), config, limits, ledger);
  }
  Result<Pop3Connection> connect() {
    return pop3_login_waiting_for_own_session([this] { return log_in(); }, ledger, pop3_session_key(config), {},
                                              limits);
  }
};

// Out of line, so that the coverage map sees the listing's new session.
[[gnu::noinline]] Result<Pop3Connection> reconnect_after_break(Sessions& sessions) { return sessions.connect(); }

std::vector<std::string> split_sessions(std::string_view input) {
  constexpr std::string_view kMark = "~~~\n";
  std::vector<std::string> out;
  while (out.size() < 16) {
    const std::size_t at = input.find(kMark);
    if (at == std::string_view::npos) break;
    out.emplace_back(input.substr(0, at));
    input.remove_prefix(at + kMark.size());
  }
  out.emplace_back(input);
  return out;
}

}  // namespace

// The modules' warnings about broken input would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Sessions sessions;
  sessions.answers = split_sessions(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  sessions.chunk = 1 + size % 5;
  sessions.limits.max_line_bytes = 256;
  sessions.limits.max_message_bytes = 4096;
  sessions.limits.pop3_own_session_pause = std::chrono::milliseconds(0);
  Result<Pop3Connection> connection = sessions.connect();
  if (!connection) return 0;
  const std::unordered_set<std::string> seen = (data[0] & 1) ? std::unordered_set<std::string>{"a"}
                                                              : std::unordered_set<std::string>{};
  (void)pop3_new_headers(*connection, seen, 50, [&] { return reconnect_after_break(sessions); });
  return 0;
}
