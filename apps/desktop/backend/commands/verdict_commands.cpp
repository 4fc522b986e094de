#include "commands/verdict_commands.h"

#include "heuristics/claimed_identities.h"
#include "heuristics/learned_spam.h"
#include "runtime/module_log.h"
#include "stage2/learning.h"
#include "storage/file_replace.h"
#include "storage/list_files.h"
#include "storage/state.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr Texts kUserCleanNote{"vom Nutzer manuell als unbedenklich markiert", "manually marked as harmless by the user",
                               "marqué manuellement comme inoffensif par l'utilisateur",
                               "marcado manualmente como inofensivo por el usuario",
                               "contrassegnato manualmente come innocuo dall'utente"};

std::shared_ptr<spdlog::logger> verdict_log() { return module_logger("commands"); }

void save_learned_spam_logged(AppHandle& app) {
  if (auto saved = save_learned_spam(app.storage, app.state); !saved)
    verdict_log()->warn("Spam-Lernliste konnte nicht gespeichert werden: {}", saved.error().message);
}

std::uint64_t now_unix(const Clock& clock) {
  const std::optional<std::int64_t> secs = unix_secs(clock);
  return secs && *secs > 0 ? static_cast<std::uint64_t>(*secs) : 0;
}

LearnFeedbackDto learn_spam(AppHandle& app, const FindingRecord& record, const StopToken& stop,
                            const FullMessageFetch& fetch) {
  std::optional<std::string> html;
  std::string text;
  if (const std::optional<MailAccount> account = copy_account(app.state, record.account_id)) {
    Result<MailMessage> message = fetch(account->server.protocol, account->server.config, record.message_id, stop);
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
  entry.marked_at_unix = now_unix(*app.clock);
  app.state.learned_spam.write([&](auto& list) {
    std::erase_if(list, [&](const LearnedSpamEntry& e) { return equals_ignore_ascii_case(e.from_address, entry.from_address); });
    list.push_back(entry);
  });
  save_learned_spam_logged(app);
  return LearnFeedbackDto{.kind = "spam", .domain = entry.from_domain, .checks = {}};
}

}  // namespace

Result<std::optional<LearnFeedbackDto>> set_user_override(AppHandle& app, const Uuid& account_id,
                                                          const std::string& message_id, std::optional<bool> is_spam,
                                                          const StopToken& stop, const FullMessageFetch& fetch) {
  const std::optional<FindingRecord> record = app.state.findings.write([&](auto& list) -> std::optional<FindingRecord> {
    for (FindingRecord& r : list) {
      if (r.account_id != account_id || r.message_id != message_id) continue;
      r.user_override = is_spam;
      return r;
    }
    return std::nullopt;
  });
  if (!record) return fail("Mail nicht gefunden");
  save_findings(app.storage, app.state);
  if (!is_spam) return std::nullopt;
  if (*is_spam) return learn_spam(app, *record, stop, fetch);

  const bool forgot = app.state.learned_spam.write([&](auto& list) {
    return std::erase_if(list, [&](const LearnedSpamEntry& e) {
             return equals_ignore_ascii_case(e.from_address, record->from_address);
           }) > 0;
  });
  if (forgot) save_learned_spam_logged(app);
  if (record->result.findings.empty()) return std::nullopt;
  const Lang lang = app.state.language.copy();
  return learn_clean_sender(app, record->from_address, std::string(kUserCleanNote.in(lang)), *record,
                            ConfirmationSource::User);
}

}  // namespace bjw
