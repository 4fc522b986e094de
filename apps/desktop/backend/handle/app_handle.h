#pragma once
// The running application's handle, taken by scans, the stage-2 road, backups,
// updates and commands: the state, the stores, the page and tray seams, the
// clock, mail access and the time limits.
// One per process (tests make their own). Thread-safe; it must outlive every
// scan and polling task that uses it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "handle/events.h"
#include "handle/mail_access.h"
#include "mail/imap_delete.h"
#include "records/uuid.h"
#include "runtime/clock.h"
#include "runtime/stop_mutex.h"
#include "storage/state.h"
#include "storage/storage_context.h"

namespace bjw {

class EngineServices;  // what loading a stage-2 engine needs (stage2/engine_services.h)

// The time limits of the scans, production values by default.
struct ScanLimits {
  Clock::duration imap_fetch = std::chrono::seconds{300};
  Clock::duration imap_reconcile = std::chrono::seconds{120};
  Clock::duration polling_cycle = std::chrono::seconds{2700};
  Clock::duration user_scan = std::chrono::seconds{2700};  // one account of a scan the user started
};

// One scan of an account at a time.
class AccountScanLocks {
 public:
  std::shared_ptr<StopMutex> lock_for(const Uuid& account_id);

 private:
  std::mutex mu_;
  std::map<Uuid, std::shared_ptr<StopMutex>> locks_;  // guarded by mu_
};

// Made with std::make_shared: restarting the polling tasks hands them the
// shared handle (shared_from_this).
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  // Called after each account scan that ended (not after an abandoned one),
  // with the handle of that scan.
  using AfterScan = std::function<void(AppHandle&)>;

  // The clock and the mail access are given explicitly (neither may be null):
  // the program passes real_clock() and real_mail_access(), tests their fakes.
  // No engine services: nothing loads; no `after_scan`: nothing follows a scan.
  AppHandle(AppState& state, StorageContext& storage, EventSink& events, TrayCountsSink& tray,
            std::shared_ptr<Clock> clock, std::shared_ptr<MailAccess> mail,
            std::shared_ptr<EngineServices> engines = {}, AfterScan after_scan = {})
      : state(state),
        storage(storage),
        events(events),
        tray(tray),
        clock(std::move(clock)),
        mail(std::move(mail)),
        after_scan(std::move(after_scan)),
        engines(std::move(engines)) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  AppState& state;
  StorageContext& storage;
  EventSink& events;
  TrayCountsSink& tray;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<MailAccess> mail;
  ScanLimits limits;
  // The program's: the throttled update check. Empty: nothing.
  AfterScan after_scan;
  AccountScanLocks scan_locks;
  // The \Deleted flags that the program's IMAP deletes set themselves.
  ImapDeleteMarks imap_delete_marks;
  // Folders, hardware, model server and loads of the stage-2 engine; empty:
  // nothing can be loaded (no_engine_services()).
  std::shared_ptr<EngineServices> engines;
};

}  // namespace bjw
