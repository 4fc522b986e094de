#pragma once
// What a scan needs of the running application, in one handle: the state, the
// stores, the page and tray seams, the clock, mail access and the time limits.
// One per process (tests make their own). Thread-safe; it must outlive every
// scan and polling task that uses it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "events.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "mail/timeouts.h"
#include "runtime/clock.h"
#include "runtime/stop_mutex.h"
#include "state.h"
#include "storage_context.h"

namespace bjw {

// The time limits of the scans, production values by default.
struct ScanLimits {
  Clock::duration imap_fetch = std::chrono::seconds{300};
  Clock::duration imap_reconcile = std::chrono::seconds{120};
  Clock::duration polling_cycle = std::chrono::seconds{2700};
  Clock::duration user_scan = std::chrono::seconds{2700};  // one account of a scan the user started
};

struct Pop3NewMail {
  std::vector<MailMessage> messages;           // headers-only, in the server's order
  std::unordered_set<std::string> listed;      // every UIDL the server listed: the new watermark
};

// The mail operations of a scan. Each opens its own connection and ends on
// `stop`. Thread-safe.
class MailAccess {
 public:
  virtual ~MailAccess() = default;
  virtual Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& config,
                                                     std::optional<std::uint32_t> last_seen_uid, std::size_t cap,
                                                     std::stop_token stop) = 0;
  virtual Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& config, std::stop_token stop) = 0;
  // With `seen` empty the last `cap` listed messages, else every listed
  // message not in `seen`; their headers by "TOP n 0". A header block that
  // cannot be read whole is rated from what was read (MailMessage's
  // `past_parser_limits`).
  virtual Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig& config,
                                                     const std::unordered_set<std::string>& seen, std::size_t cap,
                                                     std::stop_token stop) = 0;
  virtual Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& config, std::stop_token stop) = 0;
};

// The POP3 part of a fetch over an open connection: UIDL, "TOP n 0" for each
// chosen message, QUIT. A TOP refused with "-ERR" fails with "TOP {n} 0
// fehlgeschlagen" and its cause; the connection is then left without QUIT.
// A TOP answer that breaks off (a line or answer past the limits, a time-out)
// leaves the stream out of step: that message is kept as unreadable, the
// connection is replaced by `reconnect` (numbers taken afresh from UIDL) and
// the pass goes on; without `reconnect`, or when it fails, the pass fails.
using Pop3Reconnect = std::function<Result<Pop3Connection>()>;
Result<Pop3NewMail> pop3_new_headers(Pop3Connection& connection, const std::unordered_set<std::string>& seen,
                                     std::size_t cap, const Pop3Reconnect& reconnect = {});

// The mail library over TLS with these limits.
std::shared_ptr<MailAccess> real_mail_access(MailLimits limits = {});

// One scan of an account at a time.
class AccountScanLocks {
 public:
  std::shared_ptr<StopMutex> lock_for(const Uuid& account_id);

 private:
  std::mutex mu_;
  std::map<Uuid, std::shared_ptr<StopMutex>> locks_;  // guarded by mu_
};

class ScanApp {
 public:
  ScanApp(AppState& state, StorageContext& storage, EventSink& events, TrayCountsSink& tray)
      : state(state), storage(storage), events(events), tray(tray) {}
  ScanApp(const ScanApp&) = delete;
  ScanApp& operator=(const ScanApp&) = delete;

  AppState& state;
  StorageContext& storage;
  EventSink& events;
  TrayCountsSink& tray;
  std::shared_ptr<Clock> clock = real_clock();
  std::shared_ptr<MailAccess> mail = real_mail_access();
  ScanLimits limits;
  // Called after each account scan that ended (not after an abandoned one):
  // the throttled update check. Empty: nothing.
  std::function<void()> after_scan;
  AccountScanLocks scan_locks;
};

// Saves the live findings list; a failure is logged at warn ("Funde-Liste
// konnte nicht gespeichert werden: …") and never returned.
void save_findings_logged(ScanApp& app);

}  // namespace bjw
