/*
 * Builds a complete backup app for tests, with the real state and handle on top of fakes that a
 * test can reach and steer. The constructor body creates the handle and then the app, once the
 * members they refer to exist.
 */
#pragma once
// A backup handle over a temporary configuration folder, a fake credential
// store, fake clock, mail and shell, and cheap key-derivation costs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "../scan_test_support.h"
#include "backup/backup_app.h"
#include "platform/paths.h"
#include "scan/polling.h"
#include "shell/app_shell.h"

namespace bjw::test {

inline constexpr BackupKdfParams kTinyKdf{8, 1, 1};

struct BackupHarness {
  explicit BackupHarness(AppStateInit init = {}) : state(std::make_unique<AppState>(std::move(init))) {
    handle = std::make_shared<AppHandle>(*state, storage, events, tray, clock, mail);
    app = std::make_unique<BackupApp>(handle, shell, pool, [this] { ++scheduler_restarts; }, platform::documents_dir_path);
    app->kdf = kTinyKdf;
  }
  // Polling is stopped and waited for while the members are still alive, since tasks could
  // otherwise use a destroyed state or handle.
  ~BackupHarness() {
    for (auto& ended : stop_polling(*handle)) ended.wait();
  }
  const std::filesystem::path& dir() const { return tmp.path(); }

  TempDir tmp;
  platform::FakeCredentialStore creds;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // The lambda captures this, so the harness must stay at its address.
  StorageContext storage{creds, [this] { return Result<std::filesystem::path>(tmp.path()); }, clock};
  std::shared_ptr<FakeMail> mail = std::make_shared<FakeMail>();
  RecordingEventSink events;
  RecordingTraySink tray;
  FakeAppShell shell;
  BlockingPool pool{2, 8};
  std::unique_ptr<AppState> state;
  std::shared_ptr<AppHandle> handle;
  std::unique_ptr<BackupApp> app;
  // Counts the restart callbacks handed to the app.
  std::atomic<int> scheduler_restarts{0};
};

}  // namespace bjw::test
