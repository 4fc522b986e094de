#pragma once
// The application state shared by all subsystems for the life of the process.
// Every field has its own lock and there is no lock over the whole state.
// Users take one field lock at a time, copy what they need (or make the
// change) and release it before waiting on the network, a file, the
// credential store or the model. Three nestings are allowed: the polling
// restart (`polling_tasks`, then `poll_interval_secs`, then `accounts`), the
// merge of a scan's batch (`findings`, then a read of `accounts`: is the
// account still there), and the settings export, which holds read locks of
// thirteen fields together through `read_together` for one consistent record
// (`whitelist`, `blocklist_sources`, `poll_interval_secs`, `autostart`,
// `confirm_before_delete`, `autopilot_enabled`, `language`,
// `update_check_interval`, `update_auto_install`, `preferred_mail_client`,
// then `learned_spam`, `learned_clean`, `findings`). The export only reads,
// nothing takes `findings` while it holds `accounts`, and no other writer holds
// a second lock while it waits, so none can deadlock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/change_signal.h"
#include "storage/mail_account.h"
#include "records/blocklist_source.h"
#include "records/command_results.h"
#include "records/finding_record.h"
#include "records/learned.h"
#include "records/settings.h"
#include "text/texts.h"

namespace bjw {

class Stage2Engine;    // the loaded stage-2 model (language-model stage)
class BackgroundTask;  // a running background task that can be aborted
class SystemInfo;      // processor load and memory sampler

// A value behind a read-write lock. `read` and `write` run the function with
// the lock held; `copy` takes a copy under the read lock.
template <class T, class Mutex = std::shared_mutex>
class Guarded {
  using ReadLock = std::conditional_t<requires(Mutex& m) { m.lock_shared(); }, std::shared_lock<Mutex>,
                                      std::unique_lock<Mutex>>;

 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  decltype(auto) read(F&& f) const {
    ReadLock lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T copy() const {
    ReadLock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable Mutex mutex_;
  T value_;  // guarded by mutex_
};

// A Guarded whose every write notifies `changed` once the lock is released,
// so a task can sleep until the value changes instead of looking at it on a
// timer. A write that leaves the value as it was notifies too.
template <class T>
class Signalled : public Guarded<T> {
 public:
  Signalled(ChangeSignal& changed, T value) : Guarded<T>(std::move(value)), changed_(changed) {}

  template <class F>
  decltype(auto) write(F&& f) {
    const NotifyAtEnd notify{changed_};
    return Guarded<T>::write(std::forward<F>(f));
  }
  void set(T value) {
    Guarded<T>::set(std::move(value));
    changed_.notify();
  }

 private:
  struct NotifyAtEnd {
    ChangeSignal& signal;
    ~NotifyAtEnd() { signal.notify(); }
  };
  ChangeSignal& changed_;
};

// Runs `f` with the values of all `guarded`, holding their read locks at once:
// taken in argument order, released in reverse. Only for the nesting named above.
template <class F>
decltype(auto) read_together(F&& f) {
  return std::forward<F>(f)();
}
template <class F, class G, class... Gs>
decltype(auto) read_together(F&& f, const G& first, const Gs&... rest) {
  return first.read([&](const auto& value) -> decltype(auto) {
    return read_together([&](const auto&... values) -> decltype(auto) { return f(value, values...); }, rest...);
  });
}

struct LlmState {
  std::optional<std::string> selected_model_id;
  bool gpu_enabled = false;
  EngineMode engine_mode = EngineMode::Auto;
  std::optional<std::string> lemonade_url;
  std::string lemonade_backend = "auto";  // "auto", "cpu", "vulkan", "rocm" or "cuda"
  bool model_chosen_by_user = false;
  std::optional<std::string> auto_model_id;
  std::optional<std::chrono::steady_clock::time_point> auto_choice_started_at;
  std::shared_ptr<Stage2Engine> engine;
  // Model selections in the order their choice reached config.toml, and the
  // latest one applied in memory: a load that ends after a later selection's
  // went in leaves that one in place, so memory and file name the same model.
  std::uint64_t selections_saved = 0;
  std::uint64_t selection_applied = 0;
};

// A newer version found by the update check.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
};

inline constexpr std::uint64_t kDefaultPollIntervalSecs = 300;

// The values an AppState starts with, named (designated initialisers); what
// is left out starts empty, off or at its default.
struct AppStateInit {
  std::vector<MailAccount> accounts;
  std::vector<FindingRecord> findings;
  std::vector<LearnedSpamEntry> learned_spam;
  std::vector<LearnedCleanEntry> learned_clean;
  std::uint64_t poll_interval_secs = kDefaultPollIntervalSecs;
  bool autostart = false;
  LlmState llm;
  std::vector<StoredWhitelistEntry> whitelist;
  std::vector<BlocklistSourceDto> blocklist_sources;
  bool confirm_before_delete = true;
  bool autopilot_enabled = false;
  Lang language = kGerman;
  std::optional<std::string> update_check_interval;
  bool update_auto_install = false;
  std::optional<std::string> preferred_mail_client;
};

class AppState {
 public:
  // Each value goes into its own lock unchanged, except a poll interval of 0,
  // which becomes 300.
  explicit AppState(AppStateInit init);

  // Notified after every write of `findings` and when a scan starts or ends
  // (`scans_in_progress` through ScopedCount): the tray icon sleeps on it
  // while nothing moves.
  ChangeSignal activity;
  Guarded<std::vector<MailAccount>> accounts;
  Signalled<std::vector<FindingRecord>> findings;
  Guarded<std::vector<LearnedSpamEntry>> learned_spam;
  Guarded<std::vector<LearnedCleanEntry>> learned_clean;
  Guarded<std::uint64_t> poll_interval_secs;
  Guarded<bool> autostart;
  Guarded<LlmState> llm;
  Guarded<std::vector<StoredWhitelistEntry>> whitelist;
  Guarded<std::vector<BlocklistSourceDto>> blocklist_sources;
  Guarded<bool> confirm_before_delete;
  Guarded<bool> autopilot_enabled;
  Guarded<Lang> language;
  Guarded<std::optional<std::string>> update_check_interval;
  Guarded<bool> update_auto_install;
  Guarded<std::optional<std::string>> preferred_mail_client;
  Guarded<std::map<Uuid, std::shared_ptr<BackgroundTask>>, std::mutex> polling_tasks;
  Guarded<std::shared_ptr<SystemInfo>, std::mutex> system_info;
  std::atomic<std::uint64_t> scans_in_progress{0};  // raised by ScopedCount(scans_in_progress, activity)
  Guarded<std::shared_ptr<BackgroundTask>, std::mutex> update_scheduler_task;
  Guarded<std::optional<AvailableUpdate>> available_update;
  // The last failure of each account whose latest scan failed, in order of
  // failing; an account leaves it with its next successful scan. Not stored.
  Guarded<std::vector<ScanFailureDto>> scan_failures;
  const std::chrono::steady_clock::time_point started_at;
};

// A copy of the first account with `id`, taken under the accounts read lock;
// none when no account has it.
std::optional<MailAccount> copy_account(const AppState& state, const Uuid& id);

enum class AccountSet { All, Enabled };
// The ids of the stored accounts (all, or the enabled ones), in their order,
// taken under the accounts read lock.
std::vector<Uuid> account_ids(const AppState& state, AccountSet which = AccountSet::All);

// Replaces, in place, the first finding with the same account id and message
// id (byte for byte); an unmatched record is dropped. Saves nothing.
void replace_finding(AppState& state, FindingRecord record);

// The UIDVALIDITY of the account's first finding with this message id: the
// one its UID belongs to (none: no such finding, or it knows none).
std::optional<std::uint32_t> finding_uid_validity(const AppState& state, const Uuid& account_id,
                                                  std::string_view message_id);

}  // namespace bjw
