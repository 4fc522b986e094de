#include "scan/scan_account.h"

#include <algorithm>

#include "mail/pop3_client.h"
#include "records/json.h"
#include "runtime/guard.h"
#include "runtime/module_log.h"
#include "scan/rate_and_publish.h"
#include "storage/account_store.h"
#include "storage/list_files.h"

namespace bjw {

namespace {

// Looked up per call: a logger registered later (a level change, a test's
// capture) is the one used.
std::shared_ptr<spdlog::logger> scan_log() { return module_logger("commands"); }

// The error of a mail operation under `limited`: `time_out_text` when its
// time limit ran out, else the operation's own error.
Error time_out_or(Error error, const StopToken& limited, std::string_view time_out_text) {
  return limited.reason() == StopReason::deadline ? Error(std::string(time_out_text)) : std::move(error);
}

bool same_server(const AccountServer& a, const AccountServer& b) {
  return a.protocol == b.protocol && a.config.host == b.config.host && a.config.port == b.config.port &&
         a.config.username == b.config.username && a.config.password == b.config.password;
}

struct Watermark {
  std::optional<std::uint32_t> last_seen_uid;
  std::unordered_set<std::string> pop3_seen_uidls;
  bool reset = false;  // UIDVALIDITY changed: the old watermark no longer counts
  std::optional<std::uint32_t> uid_validity;  // the one the IMAP watermark belongs to
};

struct Fetched {
  std::vector<MailMessage> batch;
  Watermark mark;
  bool ids_unclear = false;  // POP3: the server's UIDLs did not tell every mail apart
};

void log_past_parser_limits(const MailAccount& account, const std::vector<MailMessage>& batch) {
  for (const MailMessage& m : batch)
    if (m.past_parser_limits)
      scan_log()->warn("Mail {} von Konto {} ueberschreitet die Grenzen des Parsers und wird nach dem Gelesenen bewertet",
                       m.id, account.id.to_string());
}

Result<Fetched> fetch_new(AppHandle& app, const MailAccount& account, const StopToken& stop) {
  const MailServerConfig& config = account.server.config;
  Fetched out;
  out.mark.last_seen_uid = account.last_seen_uid;
  out.mark.pop3_seen_uidls = account.pop3_seen_uidls;
  if (account.server.protocol == ProtocolDto::Pop3) {
    Result<Pop3NewMail> mail = app.mail->pop3_fetch_new_headers(config, account.pop3_seen_uidls, kNewMailCap, stop);
    stop.throw_if_stopped();
    if (!mail) return std::unexpected(mail.error());
    out.batch = std::move(mail->messages);
    out.mark.pop3_seen_uidls = std::move(mail->listed);
    out.ids_unclear = mail->ids_unclear;
    log_past_parser_limits(account, out.batch);
    return out;
  }
  auto fetch = [&](std::optional<std::uint32_t> from) -> Result<ImapNewMail> {
    const StopToken limited = stop.child_for(app.limits.imap_fetch);
    Result<ImapNewMail> got = app.mail->imap_fetch_new_headers(config, from, kNewMailCap, limited);
    stop.throw_if_stopped();
    if (!got)
      return std::unexpected(
          time_out_or(got.error(), limited, "Zeitueberschreitung beim IMAP-Abruf (VPN/Netzwerk pruefen)"));
    return got;
  };
  Result<ImapNewMail> got = fetch(account.last_seen_uid);
  if (!got) return std::unexpected(got.error());
  const std::optional<std::uint32_t> known = account.uid_validity;
  if (got->uid_validity && known && *known != *got->uid_validity && account.last_seen_uid) {
    got = fetch(std::nullopt);
    if (!got) return std::unexpected(got.error());
    out.mark.last_seen_uid.reset();
    out.mark.reset = true;
  }
  out.mark.uid_validity = got->uid_validity ? got->uid_validity : account.uid_validity;
  out.mark.last_seen_uid = advance_watermark(out.mark.last_seen_uid, got->messages);
  out.batch = std::move(got->messages);
  log_past_parser_limits(account, out.batch);
  return out;
}

// Writes the watermark into the state and `accounts.dat`, unless the account
// was removed or its connection data changed since the scan copied it.
void store_watermark(AppHandle& app, const MailAccount& copy, const Watermark& mark) {
  std::optional<Watermark> stored = app.state.accounts.write([&](auto& accounts) -> std::optional<Watermark> {
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& a) { return a.id == copy.id; });
    if (it == accounts.end() || !same_server(it->server, copy.server)) return std::nullopt;
    if (mark.reset || !it->last_seen_uid || (mark.last_seen_uid && *mark.last_seen_uid >= *it->last_seen_uid))
      it->last_seen_uid = mark.last_seen_uid;
    it->pop3_seen_uidls = mark.pop3_seen_uidls;
    if (mark.uid_validity) it->uid_validity = mark.uid_validity;
    return Watermark{it->last_seen_uid, it->pop3_seen_uidls, false, it->uid_validity};
  });
  if (!stored) return;
  if (auto saved = save_account_scan_state(app.storage, copy.id, stored->last_seen_uid, stored->pop3_seen_uidls,
                                           stored->uid_validity);
      !saved)
    scan_log()->warn("Wasserzeichen fuer Konto {} konnte nicht gespeichert werden: {}", copy.id.to_string(),
                     saved.error().message);
}

void reconcile(AppHandle& app, const MailAccount& account, const StopToken& stop) {
  Result<std::set<std::string>> on_server = [&]() -> Result<std::set<std::string>> {
    if (account.server.protocol == ProtocolDto::Pop3) return app.mail->pop3_existing_uidls(account.server.config, stop);
    const StopToken limited = stop.child_for(app.limits.imap_reconcile);
    auto ids = app.mail->imap_existing_uids(account.server.config, limited);
    stop.throw_if_stopped();
    if (!ids)
      return std::unexpected(
          time_out_or(ids.error(), limited, "Zeitueberschreitung beim IMAP-Abgleich (VPN/Netzwerk pruefen)"));
    return ids;
  }();
  stop.throw_if_stopped();
  if (!on_server) {
    scan_log()->warn("Abgleich vorhandener Mails fuer Konto {} fehlgeschlagen: {}", account.id.to_string(),
                     on_server.error().message);
    return;
  }
  const bool changed = app.state.findings.write([&](auto& list) {
    const std::size_t before = list.size();
    std::erase_if(list, [&](const FindingRecord& r) {
      return r.account_id == account.id && !on_server->contains(r.message_id);
    });
    return list.size() != before;
  });
  if (!changed) return;
  save_findings(app.storage, app.state);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

}  // namespace

std::shared_ptr<StopMutex> AccountScanLocks::lock_for(const Uuid& account_id) {
  std::lock_guard lock(mu_);
  auto& slot = locks_[account_id];
  if (!slot) slot = std::make_shared<StopMutex>();
  return slot;
}

Result<ScanCounts> scan_account(AppHandle& app, const Uuid& account_id, const StopToken& stop) {
  std::optional<MailAccount> found = copy_account(app.state, account_id);
  if (!found) return fail(ErrorCode::account_not_found);
  if (!found->enabled) return ScanCounts{};

  ScopedCount busy(app.state.scans_in_progress, app.state.activity);
  const std::shared_ptr<StopMutex> serial = app.scan_locks.lock_for(account_id);
  StopLock held(*serial, stop);
  if (!held) stop.throw_if_stopped();
  // The account as it stands once the scan runs alone: an earlier scan may
  // have moved the watermark meanwhile.
  std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return fail(ErrorCode::account_not_found);
  if (!account->enabled) return ScanCounts{};

  Result<Fetched> fetched = fetch_new(app, *account, stop);
  if (!fetched) return std::unexpected(fetched.error());
  if (fetched->ids_unclear) {
    // Every mail was listed and rated, each under a key of our own; the note
    // says why the ids in the list are not the server's.
    scan_log()->warn("Konto {}: {}", account_id.to_string(), Error(ErrorCode::pop3_ids_unclear).message);
    note_scan_failure(app, account_id, Error(ErrorCode::pop3_ids_unclear));
  } else {
    clear_scan_failure(app, account_id);  // the server answered: a failure noted before is over
  }
  const ScanCounts counts =
      rate_and_publish(app, *account, fetched->batch, stop, [&] { store_watermark(app, *account, fetched->mark); });
  reconcile(app, *account, stop);
  return counts;
}

std::optional<ScanFailureDto> note_scan_failure(AppHandle& app, const Uuid& account_id, const Error& error) {
  const std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return std::nullopt;
  ScanFailureDto failure{account_id, account->label, error_dto(error), app.clock->unix_now()};
  const std::vector<ScanFailureDto> list = app.state.scan_failures.write([&](auto& failures) {
    std::erase_if(failures, [&](const ScanFailureDto& f) { return f.account_id == account_id; });
    failures.push_back(failure);
    return failures;
  });
  publish_scan_failures(app, list);
  return failure;
}

void publish_scan_failures(AppHandle& app, const std::vector<ScanFailureDto>& failures) {
  app.events.emit(kScanFailuresEvent, to_json(failures));
  app.tray.set_scan_failures(failures);
}

void clear_scan_failure(AppHandle& app, const Uuid& account_id) {
  std::optional<std::vector<ScanFailureDto>> changed =
      app.state.scan_failures.write([&](auto& failures) -> std::optional<std::vector<ScanFailureDto>> {
        if (std::erase_if(failures, [&](const ScanFailureDto& f) { return f.account_id == account_id; }) == 0)
          return std::nullopt;
        return failures;
      });
  if (changed) publish_scan_failures(app, *changed);
}

std::vector<Uuid> account_ids(const AppState& state) {
  return state.accounts.read([](const auto& accounts) {
    std::vector<Uuid> out;
    for (const MailAccount& a : accounts) out.push_back(a.id);
    return out;
  });
}

ScanCounts scan_all_accounts(AppHandle& app, const StopToken& stop) {
  const std::vector<Uuid> ids = account_ids(app.state);
  ScanCounts totals;
  for (const Uuid& id : ids) {
    const StopToken limited = stop.child_for(app.limits.user_scan);
    auto outcome = catch_abandoned(limited, [&] { return scan_account(app, id, limited); });
    stop.throw_if_stopped();
    if (app.after_scan) app.after_scan(app);
    if (!outcome || !*outcome) {
      const Error error = outcome ? outcome->error() : Error(std::string(kScanTimeOutText));
      scan_log()->warn("Scan fuer Konto {} fehlgeschlagen: {}", id.to_string(), error.message);
      if (auto failure = note_scan_failure(app, id, error)) totals.failed_accounts.push_back(*failure);
      continue;
    }
    totals.scanned += (*outcome)->scanned;
    totals.with_findings += (*outcome)->with_findings;
  }
  return totals;
}

}  // namespace bjw
