#include "commands/verdict_commands.h"

#include <algorithm>

#include "heuristics/claimed_identities.h"
#include "heuristics/common_words.h"
#include "heuristics/learned_spam.h"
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

LearnFeedbackDto learn_spam(AppHandle& app, const FindingRecord& record, const StopToken& stop,
                            const FullMessageFetch& fetch) {
  std::optional<std::string> html;
  std::string text;
  if (const std::optional<MailAccount> account = copy_account(app.state, record.account_id)) {
    Result<MailMessage> message = fetch(account->server.protocol, account->server.config, record.message_id,
                                       account->pop3_seen_uidls, stop);
    if (message) {
      html = std::move(message->body_html);
      text = std::move(message->body_text);
    } else {
      verdict_log()->warn(
          "Voller Body fuer den Spam-Lernlisten-Eintrag von Mail {} konnte nicht geladen werden, Eintrag wird ohne "
          "Marken-Erkennung aus dem Mailtext angelegt: {}",
          record.message_id, message.error().message);
    }
  }
  LearnedSpamEntry entry;
  entry.from_address = ascii_lower(record.from_address);
  const std::size_t at = entry.from_address.rfind('@');
  entry.from_domain = at == std::string::npos ? entry.from_address : entry.from_address.substr(at + 1);
  entry.subject_fingerprint = compute_subject_fingerprint(record.subject);
  entry.brand_names = extract_claimed_identities(std::nullopt, record.subject, html.value_or("") + " " + text);
  // "Ihr Team" or "Dear Customer" names nobody: a common word is never learned as a brand.
  std::erase_if(entry.brand_names, [](const std::string& name) { return is_common_word(name); });
  entry.marked_at_unix = now_unix(*app.clock);
  app.state.learned_spam.write([&](auto& list) {
    // The verdicts behind an earlier entry of the address stay behind the new
    // one (a nil origin for one of an older version), so that a reset of this
    // verdict leaves what they taught.
    for (const LearnedSpamEntry& old : list) {
      if (!equals_ignore_ascii_case(old.from_address, entry.from_address)) continue;
      if (old.verdicts.empty()) add_verdict_origin(entry.verdicts, VerdictOrigin{});
      for (const VerdictOrigin& origin : old.verdicts) add_verdict_origin(entry.verdicts, origin);
    }
    add_verdict_origin(entry.verdicts, VerdictOrigin{record.account_id, record.message_id});
    std::erase_if(list, [&](const LearnedSpamEntry& e) { return equals_ignore_ascii_case(e.from_address, entry.from_address); });
    list.push_back(entry);
  });
  save_learned_spam_logged(app);
  return LearnFeedbackDto{.kind = "spam",
                          .domain = entry.from_domain,
                          .checks = {},
                          .address = entry.from_address,
                          .shared_domain = is_shared_mail_domain(entry.from_domain)};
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

  // A verdict withdrawn or changed takes back what it taught.
  const VerdictOrigin origin{account_id, message_id};
  std::optional<LearnFeedbackDto> taken_back;
  if (before && before != is_spam) taken_back = *before ? unlearn_spam(app, origin) : unlearn_clean(app, origin);
  if (!is_spam) return taken_back;
  if (*is_spam) return learn_spam(app, *record, stop, fetch);

  const bool forgot = app.state.learned_spam.write([&](auto& list) {
    return std::erase_if(list, [&](const LearnedSpamEntry& e) {
             return equals_ignore_ascii_case(e.from_address, record->from_address);
           }) > 0;
  });
  if (forgot) save_learned_spam_logged(app);
  if (record->result.findings.empty()) return taken_back;
  return learn_clean_sender(app, record->from_address, Said(TextId::learned_clean_user_marked), *record,
                            ConfirmationSource::User, origin);
}

}  // namespace bjw
