#include "commands/verdict_commands.h"

#include <algorithm>
#include <functional>

#include "heuristics/auth_headers.h"
#include "heuristics/check_helpers.h"
#include "heuristics/claimed_identities.h"
#include "heuristics/learned_spam.h"
#include "heuristics/sender_trust.h"
#include "heuristics/shared_mail_domains.h"
#include "runtime/module_log.h"
#include "stage2/learning.h"
#include "storage/file_replace.h"
#include "storage/list_files.h"
#include "storage/state.h"
#include "text/unicode.h"

namespace bjw {
namespace {

std::shared_ptr<spdlog::logger> verdict_log() { return module_logger("commands"); }

void save_learned_spam_logged(AppHandle& app) {
  if (auto saved = save_learned_spam(app.storage, app.state); !saved)
    verdict_log()->warn("Spam-Lernliste konnte nicht gespeichert werden: {}", saved.error().message);
}

std::uint64_t now_unix(const Clock& clock) {
  const std::optional<std::int64_t> secs = unix_secs(clock);
  return secs && *secs > 0 ? static_cast<std::uint64_t>(*secs) : 0;
}

void save_learned_clean_logged(AppHandle& app) {
  if (auto saved = save_learned_clean(app.storage, app.state); !saved)
    verdict_log()->warn("Sauber-Lernliste konnte nicht gespeichert werden: {}", saved.error().message);
}

bool has_origin(const std::vector<VerdictOrigin>& origins, const VerdictOrigin& origin) {
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// What a verdict knows of the message it judges: its bodies (fetched anew)
// and whether its sender proved the From address (the rule of the scan,
// build_sender_trust_context, with the account's own provider's fields).
struct JudgedMail {
  std::optional<std::string> html;
  std::string text;
  bool authenticated = false;
};

JudgedMail fetch_judged_mail(AppHandle& app, const FindingRecord& record, const StopToken& stop,
                             const FullMessageFetch& fetch) {
  JudgedMail judged;
  const std::optional<MailAccount> account = copy_account(app.state, record.account_id);
  if (!account) return judged;
  Result<MailMessage> message = fetch(account->server.protocol, account->server.config, record.message_id,
                                     account->pop3_seen_uidls, record.uid_validity, stop);
  if (!message) {
    verdict_log()->warn(
        "Volle Mail {} fuer die Bewertung konnte nicht geladen werden; gelernt wird ohne Marken aus dem Mailtext "
        "und ohne Nachweis des Absenders: {}",
        record.message_id, message.error().message);
    return judged;
  }
  const AuthservTrust authserv = authserv_trust_for_host(account->server.config.host, account->server.config.username);
  judged.authenticated = equals_ignore_ascii_case(message->from_address, record.from_address) &&
                         build_sender_trust_context(*message, authserv, false, {}, false).authenticated;
  judged.html = std::move(message->body_html);
  judged.text = std::move(message->body_text);
  return judged;
}

bool same_address(const LearnedSpamEntry& entry, std::string_view address) {
  return equals_ignore_ascii_case(entry.from_address, address);
}

// Keeps the entries that the verdict replaces or removes, as they were, in the
// verdict's record, so that its reset can put them back.
void remember_replaced(AppHandle& app, const VerdictOrigin& origin, std::vector<LearnedSpamEntry> replaced) {
  app.state.findings.write([&](auto& list) {
    for (FindingRecord& r : list)
      if (r.account_id == origin.account_id && r.message_id == origin.message_id) {
        r.verdict_replaced = std::move(replaced);
        return;
      }
  });
  save_findings(app.storage, app.state);
}

// A spam verdict learns the domain only where the sender proved it and the
// domain is no shared one; else the address, and an unproven sender's entry
// judges only the next unauthenticated mail of that address (the forgery, not
// the owner whose address it wore).
LearnFeedbackDto learn_spam(AppHandle& app, const FindingRecord& record, const JudgedMail& judged,
                            const VerdictOrigin& origin, std::vector<LearnedSpamEntry>& replaced) {
  LearnedSpamEntry entry;
  entry.from_address = ascii_lower(record.from_address);
  const std::size_t at = entry.from_address.rfind('@');
  entry.from_domain = at == std::string::npos ? entry.from_address : entry.from_address.substr(at + 1);
  entry.subject_fingerprint = compute_subject_fingerprint(record.subject);
  entry.brand_names =
      extract_claimed_identities(std::nullopt, record.subject, judged.html.value_or("") + " " + judged.text);
  // "Ihr Team" or "Ihr Kundenservice" names nobody: only brands and proper names are learned.
  std::erase_if(entry.brand_names, [](const std::string& name) { return !learnable_brand_name(name); });
  entry.marked_at_unix = now_unix(*app.clock);
  entry.sender_unproven = !judged.authenticated;
  app.state.learned_spam.write([&](auto& list) {
    // The verdicts behind an earlier entry of the address stay behind the new
    // one (a nil origin for one of an older version), so that a reset of this
    // verdict leaves what they taught.
    for (const LearnedSpamEntry& old : list) {
      if (!same_address(old, entry.from_address)) continue;
      if (old.verdicts.empty()) add_verdict_origin(entry.verdicts, VerdictOrigin{});
      for (const VerdictOrigin& o : old.verdicts) add_verdict_origin(entry.verdicts, o);
      replaced.push_back(old);
    }
    add_verdict_origin(entry.verdicts, origin);
    std::erase_if(list, [&](const LearnedSpamEntry& e) { return same_address(e, entry.from_address); });
    list.push_back(entry);
  });
  save_learned_spam_logged(app);
  const bool shared = is_shared_mail_domain(entry.from_domain);
  return LearnFeedbackDto{.kind = "spam",
                          .domain = entry.from_domain,
                          .checks = {},
                          .address = entry.from_address,
                          .shared_domain = shared,
                          .learned = shared || entry.sender_unproven ? "address" : "domain"};
}

// A not-spam verdict takes away the address's learned spam entries (of an
// unauthenticated sender only those learned unproven themselves: the From line
// alone clears nothing a proven lesson holds) and confirms the sender as
// harmless where it proved itself: its domain, at a shared domain its address.
std::optional<LearnFeedbackDto> learn_not_spam(AppHandle& app, const FindingRecord& record, const JudgedMail& judged,
                                               const VerdictOrigin& origin, std::vector<LearnedSpamEntry>& removed) {
  app.state.learned_spam.write([&](auto& list) {
    std::erase_if(list, [&](const LearnedSpamEntry& e) {
      if (!same_address(e, record.from_address) || !(judged.authenticated || e.sender_unproven)) return false;
      removed.push_back(e);
      return true;
    });
  });
  if (!removed.empty()) save_learned_spam_logged(app);
  if (record.result.findings.empty()) return std::nullopt;
  if (!judged.authenticated) {
    const std::string domain = sender_domain_lower(record.from_address);
    return LearnFeedbackDto{.kind = "clean",
                            .domain = domain,
                            .checks = {},
                            .address = ascii_lower(record.from_address),
                            .shared_domain = is_shared_mail_domain(domain),
                            .learned = "nothing"};
  }
  return learn_clean_sender(app, record.from_address, Said(TextId::learned_clean_user_marked), record,
                            ConfirmationSource::User, origin);
}

// Puts back the entries the verdict of `record` replaced or removed, each with
// only the verdicts that still stand (not this one, nor one whose record says
// spam no more; a nil origin of an older version and the verdict of a record
// that left the list stand). An entry of the address that only those verdicts
// stand behind (the one this verdict made) gives way to them; one that another
// verdict stands behind keeps its words and takes their verdicts.
void restore_replaced(AppHandle& app, const FindingRecord& record) {
  if (record.verdict_replaced.empty()) return;
  std::vector<LearnedSpamEntry> back;
  app.state.findings.read([&](const auto& list) {
    const auto stands = [&](const VerdictOrigin& o) {
      if (o.account_id == record.account_id && o.message_id == record.message_id) return false;
      const auto r = std::find_if(list.begin(), list.end(), [&](const FindingRecord& f) {
        return f.account_id == o.account_id && f.message_id == o.message_id;
      });
      return r == list.end() || r->user_override == true;
    };
    for (LearnedSpamEntry entry : record.verdict_replaced) {
      const bool older = entry.verdicts.empty();  // an older version's entry, without origins, stands on its own
      std::erase_if(entry.verdicts, std::not_fn(stands));
      if (older || !entry.verdicts.empty()) back.push_back(std::move(entry));
    }
  });
  if (back.empty()) return;
  app.state.learned_spam.write([&](auto& list) {
    for (LearnedSpamEntry& entry : back) {
      auto now = std::find_if(list.begin(), list.end(), [&](const LearnedSpamEntry& e) {
        return same_address(e, entry.from_address);
      });
      if (now == list.end()) {
        list.push_back(std::move(entry));
      } else if (std::all_of(now->verdicts.begin(), now->verdicts.end(), [&](const VerdictOrigin& o) {
                   return has_origin(entry.verdicts, o) || (o == VerdictOrigin{} && entry.verdicts.empty());
                 })) {
        *now = std::move(entry);
      } else {
        for (const VerdictOrigin& o : entry.verdicts) add_verdict_origin(now->verdicts, o);
      }
    }
  });
  save_learned_spam_logged(app);
}

// Takes back what the record's spam verdict taught: its origin leaves the
// entry that holds it, and the entry goes when no other verdict stands behind it.
std::optional<LearnFeedbackDto> unlearn_spam(AppHandle& app, const VerdictOrigin& origin) {
  const std::optional<LearnFeedbackDto> feedback =
      app.state.learned_spam.write([&](auto& list) -> std::optional<LearnFeedbackDto> {
        auto entry = std::find_if(list.begin(), list.end(),
                                  [&](const LearnedSpamEntry& e) { return has_origin(e.verdicts, origin); });
        if (entry == list.end()) return std::nullopt;
        std::erase(entry->verdicts, origin);
        LearnFeedbackDto out{.kind = "unlearned_spam",
                             .domain = entry->from_domain,
                             .checks = {},
                             .address = entry->from_address,
                             .shared_domain = is_shared_mail_domain(ascii_lower(entry->from_domain))};
        if (entry->verdicts.empty()) list.erase(entry);
        return out;
      });
  if (feedback) save_learned_spam_logged(app);
  return feedback;
}

// Takes back the record's not-spam confirmation: one count less, the entry
// gone when it was the only one, and a confirmation by the model alone when
// no user verdict stands behind the entry any more.
std::optional<LearnFeedbackDto> unlearn_clean(AppHandle& app, const VerdictOrigin& origin) {
  const std::optional<LearnFeedbackDto> feedback =
      app.state.learned_clean.write([&](auto& list) -> std::optional<LearnFeedbackDto> {
        auto entry = std::find_if(list.begin(), list.end(),
                                  [&](const LearnedCleanEntry& e) { return has_origin(e.verdicts, origin); });
        if (entry == list.end()) return std::nullopt;
        std::erase(entry->verdicts, origin);
        LearnFeedbackDto out{.kind = "unlearned_clean", .domain = entry->from_domain, .checks = {}};
        if (entry->confirm_count <= 1) {
          list.erase(entry);
        } else {
          --entry->confirm_count;
          if (entry->verdicts.empty()) entry->confirmed_by = ConfirmationSource::Ai;
        }
        return out;
      });
  if (feedback) save_learned_clean_logged(app);
  return feedback;
}

}  // namespace

Result<std::optional<LearnFeedbackDto>> set_user_override(AppHandle& app, const Uuid& account_id,
                                                          const std::string& message_id, std::optional<bool> is_spam,
                                                          const StopToken& stop, const FullMessageFetch& fetch) {
  std::optional<bool> before;
  const std::optional<FindingRecord> record = app.state.findings.write([&](auto& list) -> std::optional<FindingRecord> {
    for (FindingRecord& r : list) {
      if (r.account_id != account_id || r.message_id != message_id) continue;
      before = r.user_override;
      r.user_override = is_spam;
      return r;
    }
    return std::nullopt;
  });
  if (!record) return fail(ErrorCode::mail_not_found);
  save_findings(app.storage, app.state);

  // A verdict withdrawn or changed takes back what it taught and puts back
  // what it took away.
  const VerdictOrigin origin{account_id, message_id};
  std::optional<LearnFeedbackDto> taken_back;
  if (before && before != is_spam) {
    taken_back = *before ? unlearn_spam(app, origin) : unlearn_clean(app, origin);
    restore_replaced(app, *record);
    if (!is_spam) remember_replaced(app, origin, {});
  }
  if (!is_spam) return taken_back;
  const JudgedMail judged = fetch_judged_mail(app, *record, stop, fetch);
  std::vector<LearnedSpamEntry> replaced;
  std::optional<LearnFeedbackDto> learned = *is_spam ? learn_spam(app, *record, judged, origin, replaced)
                                                     : learn_not_spam(app, *record, judged, origin, replaced);
  // The same verdict again: what it replaced the first time is what a reset gives back.
  if (before != is_spam) remember_replaced(app, origin, std::move(replaced));
  return learned ? learned : taken_back;
}

}  // namespace bjw
