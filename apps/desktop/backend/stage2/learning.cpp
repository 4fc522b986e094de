#include "stage2/learning.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "heuristics/check_helpers.h"
#include "heuristics/shared_mail_domains.h"
#include "records/threat_category.h"
#include "runtime/module_log.h"
#include "storage/list_files.h"
#include "text/unicode.h"

namespace bjw {
namespace {

std::shared_ptr<spdlog::logger> learning_log() { return module_logger("commands"); }

bool same_domain(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

template <class T>
void append_once(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

void add_verdict_origin(std::vector<VerdictOrigin>& origins, const VerdictOrigin& origin) {
  if (std::find(origins.begin(), origins.end(), origin) != origins.end()) return;
  origins.push_back(origin);
  if (origins.size() > kMaxVerdictOrigins) origins.erase(origins.begin(), origins.end() - kMaxVerdictOrigins);
}

std::optional<LearnFeedbackDto> learn_clean_sender(AppHandle& app, std::string_view sender_address,
                                                   const Said::Value& reason, const FindingRecord& record,
                                                   ConfirmationSource source,
                                                   const std::optional<VerdictOrigin>& origin) {
  // At a shared domain the entry is the address's (learned_clean_entry_for):
  // one user's harmless mail vouches for nobody else there.
  const std::string sender_domain = sender_domain_lower(sender_address);
  if (sender_domain.empty()) return std::nullopt;
  const bool shared = is_shared_mail_domain(sender_domain);
  const std::string domain = shared ? ascii_lower(sender_address) : sender_domain;

  LearnedCleanEntry entry;
  entry.from_domain = domain;
  const Lang lang = app.state.language.copy();
  // A text of the table with values of the program's own: no bound needed.
  entry.reason = render_text(reason.ref, lang, lang, std::numeric_limits<std::size_t>::max()).value_or(reason.ref.words);
  if (!reason.ref.id.empty()) entry.reason_text = reason.ref;
  entry.confirmed_by = source;
  entry.marked_at_unix = app.clock->unix_now();
  entry.subject = record.subject;
  for (const ScanFinding& finding : record.result.findings)
    append_once(entry.overturned, std::string(threat_category_name(finding.category)));
  entry.confirm_count = 1;

  LearnFeedbackDto feedback{.kind = "clean",
                            .domain = sender_domain,
                            .checks = {},
                            .address = ascii_lower(sender_address),
                            .shared_domain = shared,
                            .learned = shared ? "address" : "domain"};
  for (const CheckReport& report : record.result.checks)
    if (!report.findings.empty()) append_once(feedback.checks, report.id);  // the page words them

  app.state.learned_clean.write([&](std::vector<LearnedCleanEntry>& list) {
    auto old = std::find_if(list.begin(), list.end(),
                            [&](const LearnedCleanEntry& e) { return same_domain(e.from_domain, domain); });
    if (old != list.end()) {
      for (const std::string& category : old->overturned) append_once(entry.overturned, category);
      if (old->confirmed_by == ConfirmationSource::User) entry.confirmed_by = ConfirmationSource::User;
      entry.verdicts = old->verdicts;
      if (origin && old->confirmed_by == ConfirmationSource::User && old->verdicts.empty())
        add_verdict_origin(entry.verdicts, VerdictOrigin{});
      const bool counted = origin && std::find(old->verdicts.begin(), old->verdicts.end(), *origin) != old->verdicts.end();
      entry.confirm_count = counted || old->confirm_count == std::numeric_limits<std::uint32_t>::max()
                                ? old->confirm_count
                                : old->confirm_count + 1;
    }
    if (origin) add_verdict_origin(entry.verdicts, *origin);
    std::erase_if(list, [&](const LearnedCleanEntry& e) { return same_domain(e.from_domain, domain); });
    list.push_back(std::move(entry));
  });
  // The save lock is taken before the copy: of two learners saving at once,
  // the later copy (holding both entries) is written last.
  if (auto saved = save_learned_clean(app.storage, app.state); !saved)
    learning_log()->warn("Sauber-Lernliste konnte nicht gespeichert werden: {}", saved.error().message);
  return feedback;
}

void learn_ai_correction(AppHandle& app, const FindingRecord& record, bool sender_authenticated) {
  if (!record.ai_correction || !sender_authenticated) return;
  learn_clean_sender(app, record.from_address, record.ai_correction->reason, record, ConfirmationSource::Ai);
}

}  // namespace bjw
