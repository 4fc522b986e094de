#include "commands/scan_commands.h"

#include <chrono>

#include "runtime/module_log.h"
#include "scan/rate_and_publish.h"
#include "scan/scan_account.h"
#include "storage/state.h"

namespace bjw {
namespace {

Result<std::vector<MailMessage>> newest_headers(AppHandle& app, const MailAccount& account, const StopToken& stop) {
  const MailServerConfig& config = account.server.config;
  if (account.server.protocol == ProtocolDto::Pop3) {
    Result<Pop3NewMail> mail = app.mail->pop3_fetch_new_headers(config, {}, kRescanCap, stop);
    stop.throw_if_stopped();
    if (!mail) return std::unexpected(mail.error());
    return std::move(mail->messages);
  }
  const StopToken limited = stop.child_for(app.limits.imap_fetch);
  Result<ImapNewMail> mail = app.mail->imap_fetch_new_headers(config, std::nullopt, kRescanCap, limited);
  stop.throw_if_stopped();
  if (!mail) {
    if (limited.reason() == StopReason::deadline) return fail(ErrorCode::imap_fetch_timeout);
    return std::unexpected(mail.error());
  }
  return std::move(mail->messages);
}

Result<ScanCounts> rescan_account(AppHandle& app, const MailAccount& account, const StopToken& stop) {
  Result<std::vector<MailMessage>> batch = newest_headers(app, account, stop);
  if (!batch) return std::unexpected(batch.error());
  app.events.emit(kRescanListedEvent, "{\"count\":" + std::to_string(batch->size()) + "}");
  clear_scan_failure(app, account.id);
  // The page's count rises as the mail is rated: a long batch (block-list look-ups wait
  // up to 3 s a mail) would otherwise show 0 until its end.
  const std::size_t total = batch->size();
  auto last = std::chrono::steady_clock::now();
  auto progress = [&](std::size_t rated) {
    const auto now = std::chrono::steady_clock::now();
    if (rated < total && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    app.events.emit(kRescanProgressEvent, "{\"rated\":" + std::to_string(rated) + "}");
  };
  return rate_and_publish(app, account, *batch, stop, {}, progress);  // the same road as the ordinary scan
}

}  // namespace

ScanCounts trigger_scan(AppHandle& app, const StopToken& stop) { return scan_all_accounts(app, stop); }

ScanCounts rescan_now(AppHandle& app, const StopToken& stop) {
  const std::vector<Uuid> ids = account_ids(app.state);
  ScanCounts totals;
  for (const Uuid& id : ids) {
    const std::optional<MailAccount> account = copy_account(app.state, id);
    if (account && !account->enabled) continue;
    Result<ScanCounts> counts = fail(ErrorCode::account_not_found);
    if (account) counts = rescan_account(app, *account, stop);
    if (!counts) {
      module_logger("commands")->warn("Erneute Pruefung fuer Konto {} fehlgeschlagen: {}", id.to_string(),
                                      counts.error().message);
      if (auto failure = note_scan_failure(app, id, counts.error())) totals.failed_accounts.push_back(*failure);
      continue;
    }
    totals.scanned += counts->scanned;
    totals.with_findings += counts->with_findings;
  }
  return totals;
}

}  // namespace bjw
