#include "scan/scan_account.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "mail/pop3_client.h"
#include "mail/pop3_mailbox.h"
#include "records/json.h"
#include "runtime/guard.h"
#include "runtime/module_log.h"
#include "scan/rate_and_publish.h"
#include "storage/account_store.h"
#include "mail/mail_message.h"
#include "storage/list_files.h"

namespace bjw {

namespace {

// Looked up per call: a logger registered later (a level change, a test's
// capture) is the one used.
std::shared_ptr<spdlog::logger> scan_log() { return module_logger("commands"); }

// The error of a mail operation under `limited`: `time_out` when its
// time limit ran out, else the operation's own error.
Error time_out_or(Error error, const StopToken& limited, ErrorCode time_out) {
  return limited.reason() == StopReason::deadline ? Error(time_out) : std::move(error);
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
  std::size_t unreadable = 0;  // POP3: mails to be keyed left out (Pop3NewMail::unreadable)
  std::unordered_map<std::string, std::string> header_keys;  // POP3: as in Pop3NewMail
  std::unordered_map<std::string, std::string> keyed_uidls;
  std::unordered_map<std::string, std::string> mail_keys;
  std::unordered_map<std::string, std::string> listed_header_keys;
};

void log_past_parser_limits(const MailAccount& account, const std::vector<MailMessage>& batch) {
  for (const MailMessage& m : batch)
    if (m.past_parser_limits)
      scan_log()->warn("Mail {} von Konto {} ueberschreitet die Grenzen des Parsers und wird nach dem Gelesenen bewertet",
                       m.id, account.id.to_string());
}

// Whether the account holds a finding made under another UIDVALIDITY than `now`.
bool findings_of_another_validity(AppHandle& app, const Uuid& account_id, std::uint32_t now) {
  return app.state.findings.read([&](const std::vector<FindingRecord>& list) {
    return std::ranges::any_of(list, [&](const FindingRecord& r) {
      return r.account_id == account_id && r.uid_validity && *r.uid_validity != now;
    });
  });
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
    out.unreadable = mail->unreadable;
    out.header_keys = std::move(mail->header_keys);
    out.keyed_uidls = std::move(mail->keyed_uidls);
    out.mail_keys = std::move(mail->mail_keys);
    out.listed_header_keys = std::move(mail->listed_header_keys);
    log_past_parser_limits(account, out.batch);
    return out;
  }
  auto fetch = [&](std::optional<std::uint32_t> from) -> Result<ImapNewMail> {
    const StopToken limited = stop.child_for(app.limits.imap_fetch);
    Result<ImapNewMail> got = app.mail->imap_fetch_new_headers(config, from, kNewMailCap, limited);
    stop.throw_if_stopped();
    if (!got)
      return std::unexpected(
          time_out_or(got.error(), limited, ErrorCode::imap_fetch_timeout));
    return got;
  };
  Result<ImapNewMail> got = fetch(account.last_seen_uid);
  if (!got) return std::unexpected(got.error());
  // Changed since the watermark was taken, or since a finding was made (the
  // program closed while it changed, the account's own value lost): the UIDs
  // now name other mails.
  const std::optional<std::uint32_t> known = account.uid_validity;
  if (got->uid_validity && ((known && *known != *got->uid_validity) ||
                            findings_of_another_validity(app, account.id, *got->uid_validity))) {
    if (account.last_seen_uid) {
      got = fetch(std::nullopt);
      if (!got) return std::unexpected(got.error());
    }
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
// was removed or its connection data changed since the scan copied it. What
// changed meanwhile is merged, not written over: an id that left the seen
// list during the scan (a delete's, which a server may give a later mail)
// stays out of it.
void store_watermark(AppHandle& app, const MailAccount& copy, const Watermark& mark) {
  const auto advance = [&](MailAccount& account) {
    if (!same_server(account.server, copy.server)) return false;
    if (mark.reset || !account.last_seen_uid || (mark.last_seen_uid && *mark.last_seen_uid >= *account.last_seen_uid))
      account.last_seen_uid = mark.last_seen_uid;
    std::unordered_set<std::string> seen = mark.pop3_seen_uidls;
    for (const std::string& id : copy.pop3_seen_uidls)
      if (!account.pop3_seen_uidls.contains(id)) seen.erase(id);
    account.pop3_seen_uidls = std::move(seen);
    if (mark.uid_validity) account.uid_validity = mark.uid_validity;
    return true;
  };
  if (auto saved = change_account(app.storage, app.state, copy.id, advance); !saved)
    scan_log()->warn("Wasserzeichen fuer Konto {} konnte nicht gespeichert werden: {}", copy.id.to_string(),
                     saved.error().message);
}

// A POP3 mail rated before under another id of its own keeps its finding (and
// the user's verdict in it) instead of being rated again: a mail keyed once
// whose UIDL has become clear, found by the key of its whole mail (or of its
// header block, the key of an older version); a keyed mail under the key an
// older version gave it (its header block's), where no other listed mail has
// that block; and a mail listed by its UIDL before, which another mail now
// shares (a sender's X-UIDL on a server that takes it as the UIDL), told from
// its twin by the Message-ID, subject, sender and date the finding holds.
// Where these do not single out one mail, both are rated, and the old finding
// stays under its id (pop3_existing_uidls keeps it listed) without being
// opened or deleted.
void carry_over_findings(AppHandle& app, const MailAccount& account, Fetched& fetched) {
  if (fetched.header_keys.empty()) return;
  std::unordered_map<std::string, std::string> moved;  // batch id -> old finding's id
  app.state.findings.write([&](auto& list) {
    std::unordered_map<std::string, FindingRecord*> by_id;
    for (FindingRecord& r : list)
      if (r.account_id == account.id) by_id.emplace(r.message_id, &r);
    std::unordered_set<std::string> taken;
    // The one id of `keys` under which `m` is known there, when a finding
    // holds it, the listing no longer gives it and no other message has it.
    const auto alone_in = [&](const std::unordered_map<std::string, std::string>& keys, const MailMessage& m) {
      const auto key = keys.find(m.id);
      if (key == keys.end() || !by_id.contains(key->second) || fetched.mark.pop3_seen_uidls.contains(key->second))
        return std::string();
      const auto same = [&](const auto& other) { return other.second == key->second; };
      return std::ranges::count_if(keys, same) == 1 ? key->second : std::string();
    };
    for (const MailMessage& m : fetched.batch) {
      const auto keyed = fetched.keyed_uidls.find(m.id);
      std::string old_id;
      if (keyed == fetched.keyed_uidls.end()) {
        old_id = alone_in(fetched.mail_keys, m);
        if (old_id.empty()) old_id = alone_in(fetched.header_keys, m);
      } else {
        old_id = alone_in(fetched.listed_header_keys, m);
        if (old_id.empty() && !keyed->second.empty() && by_id.contains(keyed->second)) {
          const FindingRecord& old = *by_id.at(keyed->second);
          const auto same = [&](const MailMessage& x) {
            return fetched.keyed_uidls.contains(x.id) && fetched.keyed_uidls.at(x.id) == keyed->second &&
                   x.subject == old.subject && x.from_address == old.from_address &&
                   x.received_at == old.received_at_unix &&
                   (old.mail_message_id.empty() || message_id_field(x) == old.mail_message_id);
          };
          if (same(m) && std::ranges::count_if(fetched.batch, same) == 1) old_id = keyed->second;
        }
      }
      if (old_id.empty() || by_id.contains(m.id) || !taken.insert(old_id).second) continue;
      by_id.at(old_id)->message_id = m.id;
      moved.emplace(m.id, old_id);
    }
  });
  if (moved.empty()) return;
  for (const auto& [now, before] : moved)
    scan_log()->info("Konto {}: Fund der Mail {} gilt nun unter {}", account.id.to_string(), before, now);
  std::erase_if(fetched.batch, [&](const MailMessage& m) { return moved.contains(m.id); });
  save_findings(app.storage, app.state);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

// After the mailbox's UIDVALIDITY changed, its UIDs name other mails: each
// finding of the account made under another UIDVALIDITY (or none) goes to the
// one listed mail of its own identity (Message-ID, subject, sender and date,
// each the same, and no other finding of that identity), which keeps it with
// the user's verdict instead of being rated again, and takes the new
// UIDVALIDITY; a finding that finds none is dropped, so no verdict ever
// stands on another mail. A finding made under the new UIDVALIDITY already
// is its mail's, which is not rated again. Without a change, a finding of an
// IMAP account that knew no UIDVALIDITY (an older version's) takes the
// mailbox's.
void rekey_findings(AppHandle& app, const MailAccount& account, Fetched& fetched) {
  if (account.server.protocol != ProtocolDto::Imap || !fetched.mark.uid_validity) return;
  const std::uint32_t now = *fetched.mark.uid_validity;
  if (!fetched.mark.reset) {
    app.state.findings.write([&](std::vector<FindingRecord>& list) {
      for (FindingRecord& r : list)
        if (r.account_id == account.id && !r.uid_validity) r.uid_validity = now;
    });
    return;
  }
  const auto identity = [](std::string_view message_id, std::string_view subject, std::string_view from,
                           std::optional<std::int64_t> date) {
    return fmt::format("{}\n{}\n{}\n{}", message_id, subject, from, date ? std::to_string(*date) : "");
  };
  std::unordered_map<std::string, std::vector<std::string>> listed;  // identity -> batch ids
  for (const MailMessage& m : fetched.batch)
    listed[identity(message_id_field(m), m.subject, m.from_address, m.received_at)].push_back(m.id);
  std::unordered_set<std::string> kept;  // batch ids that carry an old finding now
  std::unordered_set<std::string> rated_before;  // batch ids with a finding of the new UIDVALIDITY
  std::size_t dropped = 0;
  app.state.findings.write([&](std::vector<FindingRecord>& list) {
    std::unordered_map<std::string, int> findings_of;  // identity -> findings of the account
    const auto identity_of = [&](const FindingRecord& r) {
      return identity(r.mail_message_id, r.subject, r.from_address, r.received_at_unix);
    };
    for (const FindingRecord& r : list)
      if (r.account_id == account.id) ++findings_of[identity_of(r)];
    const std::size_t before = list.size();
    std::erase_if(list, [&](FindingRecord& r) {
      if (r.account_id != account.id) return false;
      if (r.uid_validity == now) {
        rated_before.insert(r.message_id);
        return false;
      }
      const std::string key = identity_of(r);
      const auto it = listed.find(key);
      if (it == listed.end() || it->second.size() != 1 || findings_of[key] != 1) return true;
      r.message_id = it->second.front();
      r.uid_validity = now;
      kept.insert(r.message_id);
      return false;
    });
    dropped = before - list.size();
  });
  std::erase_if(fetched.batch, [&](const MailMessage& m) { return kept.contains(m.id) || rated_before.contains(m.id); });
  if (kept.empty() && dropped == 0) return;
  scan_log()->info("Konto {}: UIDVALIDITY geaendert, {} Fund/Funde neu zugeordnet, {} verworfen", account.id.to_string(),
                   kept.size(), dropped);
  save_findings(app.storage, app.state);
  app.events.emit(kFindingsUpdatedEvent, "[]");
}

// `uid_validity`: the mailbox's at the fetch; a finding of another one names
// no mail on the server, whatever its UID.
void reconcile(AppHandle& app, const MailAccount& account, std::optional<std::uint32_t> uid_validity,
               const StopToken& stop) {
  Result<std::set<std::string>> on_server = [&]() -> Result<std::set<std::string>> {
    if (account.server.protocol == ProtocolDto::Pop3) return app.mail->pop3_existing_uidls(account.server.config, stop);
    const StopToken limited = stop.child_for(app.limits.imap_reconcile);
    auto ids = app.mail->imap_existing_uids(account.server.config, limited);
    stop.throw_if_stopped();
    if (!ids)
      return std::unexpected(
          time_out_or(ids.error(), limited, ErrorCode::imap_sync_timeout));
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
      return r.account_id == account.id &&
             (!on_server->contains(r.message_id) || !uid_validities_agree(uid_validity, r.uid_validity));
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
  rekey_findings(app, *account, *fetched);
  carry_over_findings(app, *account, *fetched);
  if (fetched->ids_unclear) {
    // Every mail was listed and rated, each under a key of our own, but those
    // whose header block could not be read; the note says why the ids in the
    // list are not the server's, and how many mails were left out.
    const Error note = fetched->unreadable > 0
                           ? Error(ErrorCode::pop3_ids_unclear_unreadable, {std::to_string(fetched->unreadable)})
                           : Error(ErrorCode::pop3_ids_unclear);
    scan_log()->warn("Konto {}: {}", account_id.to_string(), note.message);
    note_scan_failure(app, account_id, note);
  } else {
    clear_scan_failure(app, account_id);  // the server answered: a failure noted before is over
  }
  // The batch's records hold the UIDVALIDITY their UIDs belong to.
  MailAccount rated = *account;
  if (fetched->mark.uid_validity) rated.uid_validity = fetched->mark.uid_validity;
  const ScanCounts counts =
      rate_and_publish(app, rated, fetched->batch, stop, [&] { store_watermark(app, *account, fetched->mark); });
  reconcile(app, *account, fetched->mark.uid_validity, stop);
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

ScanCounts scan_all_accounts(AppHandle& app, const StopToken& stop) {
  const std::vector<Uuid> ids = account_ids(app.state);
  ScanCounts totals;
  for (const Uuid& id : ids) {
    const StopToken limited = stop.child_for(app.limits.user_scan);
    auto outcome = catch_abandoned(limited, [&] { return scan_account(app, id, limited); });
    stop.throw_if_stopped();
    if (app.after_scan) app.after_scan(app);
    if (!outcome || !*outcome) {
      const Error error = outcome ? outcome->error() : Error(ErrorCode::scan_timeout);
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
