#pragma once
// Helpers of the scan and polling tests: a mail server in memory, a message
// builder, and an application handle over a temporary configuration folder.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/credential_store_fake.h"
#include "runtime/clock.h"
#include "handle/app_handle.h"
#include "storage/state.h"
#include "test_support.h"

namespace bjw::test {

inline MailMessage message(std::string id, std::string from = "news@example.org", std::string subject = "Hallo") {
  MailMessage m;
  m.id = std::move(id);
  m.from_address = from;
  m.subject = subject;
  m.headers = {{"From", from}, {"Subject", subject}, {"Message-ID", "<" + m.id + "@example.org>"}};
  return m;
}

// INBOX contents by id; every operation counts its calls. With `block`, the
// fetches wait until their stop token stops and then fail.
class FakeMail final : public MailAccess {
 public:
  std::mutex mu;
  std::map<std::uint32_t, MailMessage> inbox;  // IMAP UIDs, or POP3 numbers with the UIDL as id
  std::uint32_t uid_validity = 7;
  std::atomic<bool> block{false};
  std::atomic<int> fetches{0};
  std::atomic<bool> fail_reconcile{false};
  std::atomic<bool> fail_login{false};  // the IMAP header fetch fails as with a wrong password

  void put(std::uint32_t uid, MailMessage m) {
    std::lock_guard lock(mu);
    inbox[uid] = std::move(m);
  }

  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig&, std::optional<std::uint32_t> last,
                                             std::size_t cap, std::stop_token stop) override {
    ++fetches;
    if (auto stopped = wait_if_blocked(stop)) return std::unexpected(*stopped);
    if (fail_login) return fail("IMAP-Login fehlgeschlagen: Authentication failed.");
    std::lock_guard lock(mu);
    ImapNewMail out{{}, uid_validity};
    for (const auto& [uid, m] : inbox)
      if (!last || uid > *last) out.messages.push_back(m);
    if (!last && out.messages.size() > cap) out.messages.erase(out.messages.begin(), out.messages.end() - cap);
    return out;
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig&, std::stop_token) override {
    if (fail_reconcile) return fail("Verbindung zu host:1 fehlgeschlagen");
    std::lock_guard lock(mu);
    std::set<std::string> ids;
    for (const auto& [uid, m] : inbox) ids.insert(m.id);
    return ids;
  }
  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig&, const std::unordered_set<std::string>& seen,
                                             std::size_t cap, std::stop_token stop) override {
    ++fetches;
    if (auto stopped = wait_if_blocked(stop)) return std::unexpected(*stopped);
    std::lock_guard lock(mu);
    Pop3NewMail out;
    for (const auto& [n, m] : inbox) {
      out.listed.insert(m.id);
      if (!seen.empty() && !seen.contains(m.id)) out.messages.push_back(m);
      if (seen.empty()) out.messages.push_back(m);
    }
    if (seen.empty() && out.messages.size() > cap) out.messages.erase(out.messages.begin(), out.messages.end() - cap);
    return out;
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& c, std::stop_token s) override {
    return imap_existing_uids(c, s);
  }
  // The whole message of an id put into `full`; others are gone from the server.
  std::map<std::string, MailMessage> full;
  std::atomic<int> full_fetches{0};
  Result<MailMessage> fetch_full_message(const AccountServer&, std::string_view id,
                                         const std::unordered_set<std::string>&, std::stop_token) override {
    ++full_fetches;
    std::lock_guard lock(mu);
    auto it = full.find(std::string(id));
    if (it == full.end())
      return fail("Mail " + std::string(id) +
                  " ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm "
                  "abgerufen/geloescht)");
    return it->second;
  }

 private:
  std::optional<Error> wait_if_blocked(std::stop_token stop) {
    if (!block) return std::nullopt;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return Error("Vorgang abgebrochen");
  }
};

inline MailAccount account(std::string label, bool enabled = true, ProtocolDto protocol = ProtocolDto::Imap) {
  MailAccount a;
  a.id = Uuid::new_v4();
  a.label = label;
  a.enabled = enabled;
  a.server = account_from_input(protocol, "127.0.0.1", 1, label + "@example.net", "geheim");
  return a;
}

inline std::unique_ptr<AppState> make_state(std::vector<MailAccount> accounts, std::uint64_t poll = 300) {
  return std::make_unique<AppState>(AppStateInit{.accounts = std::move(accounts), .poll_interval_secs = poll});
}

// Everything a scan needs, on a fake clock and a fake mail server.
struct ScanHarness {
  // The handle reads mail through `mail_access` when given, else through the fake `mail`.
  explicit ScanHarness(std::vector<MailAccount> accounts, std::uint64_t poll = 300,
                       std::shared_ptr<EngineServices> engines = nullptr,
                       std::shared_ptr<MailAccess> mail_access = nullptr)
      : state(make_state(std::move(accounts), poll)) {
    if (!mail_access) mail_access = mail;
    app = std::make_shared<AppHandle>(*state, storage, events, tray, clock, std::move(mail_access),
                                      std::move(engines), [this](AppHandle&) { ++after_scans; });
  }
  ScanHarness(std::vector<MailAccount> accounts, std::shared_ptr<EngineServices> engines)
      : ScanHarness(std::move(accounts), 300, std::move(engines)) {}
  ScanHarness(std::vector<MailAccount> accounts, std::shared_ptr<MailAccess> mail_access)
      : ScanHarness(std::move(accounts), 300, nullptr, std::move(mail_access)) {}
  StopToken token() const { return StopToken::make(clock); }

  TempDir tmp;
  platform::FakeCredentialStore creds;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  StorageContext storage{creds, [this] { return Result<std::filesystem::path>(tmp.path()); }, clock};
  std::shared_ptr<FakeMail> mail = std::make_shared<FakeMail>();
  RecordingEventSink events;
  RecordingTraySink tray;
  std::unique_ptr<AppState> state;
  std::shared_ptr<AppHandle> app;
  std::atomic<int> after_scans{0};
};

}  // namespace bjw::test
