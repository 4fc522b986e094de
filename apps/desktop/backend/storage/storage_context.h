#pragma once
// What the stores need of the running application: where the configuration
// folder is, the credential store with the cached data key, the clock (its
// wall time names set-aside and corrupt-copy files), and which list files may be saved. One per
// process (set-up makes it with real()); tests make their own with a temporary
// folder, a fake credential store and a fake clock. Thread-safe; lives as long
// as the application.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/credential_store.h"
#include "platform/paths.h"
#include "runtime/clock.h"
#include "storage/data_key_source.h"
#include "storage/file_replace.h"

namespace bjw {

class StorageContext {
 public:
  using DirResolver = std::function<Result<std::filesystem::path>()>;

  StorageContext(platform::CredentialStore& credentials, DirResolver resolve_config_dir, std::shared_ptr<Clock> clock)
      : credentials_(credentials), keys_(credentials), resolve_(std::move(resolve_config_dir)),
        clock_(std::move(clock)) {}
  // The program's: the user's configuration folder and the real clock.
  static std::unique_ptr<StorageContext> real(platform::CredentialStore& credentials) {
    return std::make_unique<StorageContext>(credentials, platform::config_dir_path, real_clock());
  }
  StorageContext(const StorageContext&) = delete;
  StorageContext& operator=(const StorageContext&) = delete;

  platform::CredentialStore& credentials() { return credentials_; }
  DataKeySource& keys() { return keys_; }
  Result<std::filesystem::path> resolve_config_dir() const { return resolve_(); }
  const Clock& clock() const { return *clock_; }

  // Held while a change of a file and the running state it mirrors are made
  // together, each taken while holding none of the two or only the one
  // before it: the settings lock (every change of the settings file, through
  // SettingsWrite in settings_store.h), then the account-edit lock (every
  // change of an account in memory and file together, account_store.h).
  std::mutex& settings_lock() const { return settings_lock_; }
  std::mutex& account_edit_lock() const { return account_edit_lock_; }

  // A list file whose load ended empty while the file stayed in place (data
  // key unavailable, set-aside failed) is held: saving it would replace a file
  // that may still be good. A successful load releases it.
  void hold_file(const std::filesystem::path& p) {
    std::lock_guard lock(mutex_);
    held_.insert(p.lexically_normal().string());
  }
  void release_file(const std::filesystem::path& p) {
    std::lock_guard lock(mutex_);
    held_.erase(p.lexically_normal().string());
  }
  bool is_held(const std::filesystem::path& p) const {
    std::lock_guard lock(mutex_);
    return held_.contains(p.lexically_normal().string());
  }

 private:
  platform::CredentialStore& credentials_;
  DataKeySource keys_;
  DirResolver resolve_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex settings_lock_;
  mutable std::mutex account_edit_lock_;
  mutable std::mutex mutex_;
  std::set<std::string> held_;  // guarded by mutex_
};

// The configuration folder, created (0700) when missing, the user's own and
// not a link (a looser mode is tightened), with this process holding its
// instance lock (the first call removes leftover "*.tmp" files). Errors:
// "App-Konfigurationsverzeichnis konnte nicht ermittelt werden: …",
// "Konnte Verzeichnis {} nicht anlegen: …" and
// "Konfigurationsverzeichnis {} ist in Benutzung: …" (another process holds the lock).
Result<std::filesystem::path> ensure_config_dir(const StorageContext& ctx);

}  // namespace bjw
