#include "scan_account.h"

#include <algorithm>

#include "list_files.h"
#include "account_store.h"
#include "mail/pop3_client.h"
#include "module_log.h"
#include "runtime/guard.h"

namespace bjw {

namespace {

// Looked up per call: a logger registered later (a level change, a test's
// capture) is the one used.
std::shared_ptr<spdlog::logger> log() { return module_logger("commands"); }

bool same_server(const AccountServer& a, const AccountServer& b) {
  return a.protocol == b.protocol && a.config.host == b.config.host && a.config.port == b.config.port &&
         a.config.username == b.config.username && a.config.password == b.config.password;
}

}  // namespace

Result<Pop3NewMail> pop3_new_headers(Pop3Connection& connection, const std::unordered_set<std::string>& seen,
                                     std::size_t cap) {
  auto listing = pop3_uidl(connection);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::pair<std::uint32_t, std::string>> chosen;
  if (seen.empty()) {
    const std::size_t skip = listing->size() > cap ? listing->size() - cap : 0;
    chosen.assign(listing->begin() + static_cast<std::ptrdiff_t>(skip), listing->end());
  } else {
    for (const auto& entry : *listing)
      if (!seen.contains(entry.second)) chosen.push_back(entry);
  }
  Pop3NewMail mail;
  for (const auto& [number, uidl] : chosen) {
    const std::string command = "TOP " + std::to_string(number) + " 0";
    if (auto sent = pop3_send_command(connection, command); !sent) return std::unexpected(sent.error());
    Result<std::string> headers = read_pop3_multiline(connection);
    if (!headers) return std::unexpected(Error(command + " fehlgeschlagen").with_cause(headers.error().message));
    if (std::optional<MailMessage> message = mail_message_from_headers(uidl, *headers, {})) {
      mail.messages.push_back(std::move(*message));
    } else {
      log()->warn("Kopfzeilen der Mail {} nicht lesbar, Mail wird uebersprungen", uidl);
    }
  }
  if (auto quit = pop3_quit(connection); !quit) return std::unexpected(quit.error());
  for (auto& entry : *listing) mail.listed.insert(std::move(entry.second));
  return mail;
}

namespace {

class RealMailAccess final : public MailAccess {
 public:
  explicit RealMailAccess(MailLimits limits) : limits_(limits) {}

  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig& config, std::optional<std::uint32_t> last_seen_uid,
                                             std::size_t cap, std::stop_token stop) override {
    return bjw::imap_fetch_new_headers(config, last_seen_uid, cap, stop, limits_);
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig& config, std::stop_token stop) override {
    return bjw::imap_existing_uids(config, stop, limits_);
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig& config, std::stop_token stop) override {
    return bjw::pop3_existing_uidls(config, stop, limits_);
  }

  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig& config,
                                             const std::unordered_set<std::string>& seen, std::size_t cap,
                                             std::stop_token stop) override {
    Result<Pop3Connection> connection = pop3_connect(config, stop, limits_);
    if (!connection) return std::unexpected(connection.error());
    return pop3_new_headers(*connection, seen, cap);
  }

 private:
  MailLimits limits_;
};

struct Watermark {
  std::optional<std::uint32_t> last_seen_uid;
  std::unordered_set<std::string> pop3_seen_uidls;
  bool reset = false;  // UIDVALIDITY changed: the old watermark no longer counts
  std::optional<std::uint32_t> uid_validity;  // the one the IMAP watermark belongs to
};

struct Fetched {
  std::vector<MailMessage> batch;
  Watermark mark;
};

Result<Fetched> fetch_new(ScanApp& app, const MailAccount& account, const StopToken& stop) {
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
    return out;
  }
  auto fetch = [&](std::optional<std::uint32_t> from) -> Result<ImapNewMail> {
    const StopToken limited = stop.child_for(app.limits.imap_fetch);
    Result<ImapNewMail> got = app.mail->imap_fetch_new_headers(config, from, kNewMailCap, limited);
    stop.throw_if_stopped();
    if (!got && limited.reason() == StopReason::deadline)
      return fail("Zeitueberschreitung beim IMAP-Abruf (VPN/Netzwerk pruefen)");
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
  return out;
}

// Writes the watermark into the state and `accounts.dat`, unless the account
// was removed or its connection data changed since the scan copied it.
void store_watermark(ScanApp& app, const MailAccount& copy, const Watermark& mark) {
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
    log()->warn("Wasserzeichen fuer Konto {} konnte nicht gespeichert werden: {}", copy.id.to_string(),
                saved.error().message);
}

void reconcile(ScanApp& app, const MailAccount& account, const StopToken& stop) {
  Result<std::set<std::string>> on_server = [&]() -> Result<std::set<std::string>> {
    if (account.server.protocol == ProtocolDto::Pop3) return app.mail->pop3_existing_uidls(account.server.config, stop);
    const StopToken limited = stop.child_for(app.limits.imap_reconcile);
    auto ids = app.mail->imap_existing_uids(account.server.config, limited);
    stop.throw_if_stopped();
    if (!ids && limited.reason() == StopReason::deadline)
      return fail("Zeitueberschreitung beim IMAP-Abgleich (VPN/Netzwerk pruefen)");
    return ids;
  }();
  stop.throw_if_stopped();
  if (!on_server) {
    log()->warn("Abgleich vorhandener Mails fuer Konto {} fehlgeschlagen: {}", account.id.to_string(),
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
  save_findings_logged(app);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

}  // namespace

std::shared_ptr<MailAccess> real_mail_access(MailLimits limits) { return std::make_shared<RealMailAccess>(limits); }

std::shared_ptr<StopMutex> AccountScanLocks::lock_for(const Uuid& account_id) {
  std::lock_guard lock(mu_);
  auto& slot = locks_[account_id];
  if (!slot) slot = std::make_shared<StopMutex>();
  return slot;
}

void save_findings_logged(ScanApp& app) {
  if (auto saved = save_findings(app.storage, app.state); !saved)
    log()->warn("Funde-Liste konnte nicht gespeichert werden: {}", saved.error().message);
}

namespace {

std::optional<MailAccount> find_account(const AppState& state, const Uuid& id) {
  return state.accounts.read([&](const auto& accounts) -> std::optional<MailAccount> {
    for (const MailAccount& a : accounts)
      if (a.id == id) return a;
    return std::nullopt;
  });
}

}  // namespace

Result<ScanCounts> scan_account(ScanApp& app, const Uuid& account_id, const StopToken& stop) {
  std::optional<MailAccount> found = find_account(app.state, account_id);
  if (!found) return fail("Konto nicht gefunden");
  if (!found->enabled) return ScanCounts{};

  ScopedCount busy(app.state.scans_in_progress);
  const std::shared_ptr<StopMutex> serial = app.scan_locks.lock_for(account_id);
  StopLock held(*serial, stop);
  if (!held) stop.throw_if_stopped();
  // The account as it stands once the scan runs alone: an earlier scan may
  // have moved the watermark meanwhile.
  std::optional<MailAccount> account = find_account(app.state, account_id);
  if (!account) return fail("Konto nicht gefunden");
  if (!account->enabled) return ScanCounts{};

  Result<Fetched> fetched = fetch_new(app, *account, stop);
  if (!fetched) return std::unexpected(fetched.error());
  const ScanCounts counts =
      scan_messages(app, *account, fetched->batch, stop, [&] { store_watermark(app, *account, fetched->mark); });
  reconcile(app, *account, stop);
  return counts;
}

ScanCounts scan_all_accounts(ScanApp& app, const StopToken& stop) {
  const std::vector<Uuid> ids = app.state.accounts.read([](const auto& accounts) {
    std::vector<Uuid> out;
    for (const MailAccount& a : accounts) out.push_back(a.id);
    return out;
  });
  ScanCounts totals;
  for (const Uuid& id : ids) {
    const StopToken limited = stop.child_for(app.limits.user_scan);
    auto outcome = catch_abandoned(limited, [&] { return scan_account(app, id, limited); });
    stop.throw_if_stopped();
    if (app.after_scan) app.after_scan();
    if (!outcome) {
      log()->warn("Scan fuer Konto {} fehlgeschlagen: {}", id.to_string(),
                  "Zeitueberschreitung beim Scan (VPN/Netzwerk pruefen)");
      continue;
    }
    if (!*outcome) {
      log()->warn("Scan fuer Konto {} fehlgeschlagen: {}", id.to_string(), outcome->error().message);
      continue;
    }
    totals.scanned += (*outcome)->scanned;
    totals.with_findings += (*outcome)->with_findings;
  }
  return totals;
}

}  // namespace bjw
