#pragma once
// Helpers of the command tests: an application over a temporary
// configuration folder with a fake mail server, a recording shell, findings
// built from a few fields, and the settings file read back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scan/polling.h"
#include "scan_test_support.h"
#include "shell/app_shell.h"
#include "storage/secure_store.h"
#include "storage/settings_store.h"

namespace bjw::test {

inline FindingRecord finding(bool with_finding, std::optional<bool> user_override, bool ai_corrected,
                             std::string band = "Orange") {
  FindingRecord r;
  r.account_id = Uuid::new_v4();
  r.message_id = "1";
  r.risk_band = std::move(band);
  if (with_finding) r.result.findings.push_back(ScanFinding{ThreatCategory::CryptoScam, 0.9f, "Grund"});
  r.user_override = user_override;
  if (ai_corrected) r.ai_correction = AiCorrection{"harmlos", 0.8f};
  return r;
}

// Waits until `done` holds, up to a limit no busy machine reaches; false after it.
template <class F>
bool eventually(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct BodyHarness : ScanHarness {
  explicit BodyHarness(std::vector<MailAccount> accounts = {}, std::uint64_t poll = 300)
      : ScanHarness(std::move(accounts), poll) {}
  explicit BodyHarness(std::shared_ptr<MailAccess> mail_access) : ScanHarness({}, std::move(mail_access)) {}
  // A restart drops the old tasks without waiting for them; each holds the
  // application handle until it has ended, so wait until this one is the last.
  ~BodyHarness() {
    for (auto& ended : stop_polling(*app)) ended.wait();
    EXPECT_TRUE(eventually([&] { return app.use_count() == 1; })) << "a polling task did not end";
  }
  StoredConfig config() const {
    auto c = load_config(tmp.path(), FakeClock());
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : StoredConfig{};
  }
  // `accounts.dat` read back.
  std::vector<PrivateAccount> stored_accounts() {
    auto r = load_encrypted_json<AccountsFile>(storage.keys(), tmp.path() / "accounts.dat", "accounts");
    EXPECT_TRUE(r && *r);
    return r && *r ? (**r).accounts : std::vector<PrivateAccount>{};
  }
  FakeAppShell shell;
};

}  // namespace bjw::test
