#include "commands/rerun_stage2.h"

#include <algorithm>

#include "heuristics/check_ids.h"
#include "heuristics/learned_clean.h"
#include "heuristics/risk_score.h"
#include "heuristics/stage1.h"
#include "llm/prompt/report.h"
#include "rating/sender_lists.h"
#include "records/json.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services.h"
#include "stage2/learning.h"
#include "storage/list_files.h"
#include "storage/state.h"

namespace bjw {
namespace {

// The engine to use, or the code the page translates.
Result<std::shared_ptr<Stage2Engine>> engine_for_rerun(AppHandle& app, const StopToken& stop) {
  if (std::shared_ptr<Stage2Engine> engine = reload_lemonade_model_for_scan(app, stop)) return engine;
  if (!app.state.llm.read([](const LlmState& llm) { return llm.selected_model_id.has_value(); }))
    return fail("no_model_loaded");
  const Result<void> ready = ensure_stage2_engine_ready(app, stop);
  if (auto engine = app.state.llm.read([](const LlmState& llm) { return llm.engine; })) return engine;
  if (!ready) return fail("model_load_failed:" + ready.error().message);
  return fail("model_engine_mismatch");
}

std::optional<FindingRecord> copy_finding(const AppState& state, const Uuid& account_id, const std::string& message_id) {
  return state.findings.read([&](const auto& list) -> std::optional<FindingRecord> {
    for (const FindingRecord& r : list)
      if (r.account_id == account_id && r.message_id == message_id) return r;
    return std::nullopt;
  });
}

bool is_body_check(std::string_view id) {
  return id == check_id::kLinkMismatch || id == check_id::kBodySignals || id == check_id::kBodyBrandMismatch ||
         id == check_id::kCallbackScam || id == check_id::kHiddenFiller;
}

void append_findings_of(std::vector<ScanFinding>& out, const ScanResult& result, bool body) {
  for (const CheckReport& report : result.checks)
    if (report.id != check_id::kLocalLlm && is_body_check(report.id) == body)
      out.insert(out.end(), report.findings.begin(), report.findings.end());
}

}  // namespace

std::vector<ScanFinding> collect_header_check_findings(const ScanResult& result) {
  std::vector<ScanFinding> out;
  append_findings_of(out, result, false);
  return out;
}

Result<void> rerun_stage2_check(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                                const StopToken& stop, const FullMessageFetch& fetch) {
  Result<std::shared_ptr<Stage2Engine>> engine = engine_for_rerun(app, stop);
  if (!engine) return std::unexpected(engine.error());
  const std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return fail("Konto nicht gefunden");
  std::optional<FindingRecord> record = copy_finding(app.state, account_id, message_id);
  if (!record) return fail("Mail nicht gefunden");
  const Lang lang = app.state.language.copy();
  const std::vector<StoredWhitelistEntry> whitelist = app.state.whitelist.copy();
  const std::vector<LearnedCleanEntry> learned_clean = app.state.learned_clean.copy();
  const std::vector<LearnedSpamEntry> learned_spam = app.state.learned_spam.copy();
  const bool autopilot = app.state.autopilot_enabled.copy();

  Result<MailMessage> message = fetch(account->server.protocol, account->server.config, message_id, stop);
  if (!message) return std::unexpected(message.error());

  // The body checks run on the record's own result, which the findings list
  // sees only when it is written back.
  const BlocklistCheckers none;
  const Stage1Inputs inputs{.domain_checkers = none,
                            .ip_checkers = none,
                            .own_domain = {},
                            .authserv = authserv_trust_for_host(account->server.config.host),
                            .own_addresses = {account->server.config.username},
                            .whitelisted = is_whitelisted(message->from_address, whitelist),
                            .learned_spam = learned_spam,
                            .learned_clean = learned_clean,
                            .autopilot_enabled = autopilot};
  ScanResult result = record->result;
  rate_whole_message_attachments(result, *message, lang);
  std::vector<ScanFinding> previous = collect_header_check_findings(result);
  Stage2Pass pass = run_stage2_checks(result, *message, inputs, lang, ReportMode::Replace);
  append_findings_of(previous, result, true);
  pass.trust.confirmed_examples = select_similar_learned_entries(*message, learned_clean, learned_spam, lang);

  EngineServices& services = app.engines ? *app.engines : no_engine_services();
  Result<Stage2Verdict> verdict = run_stage2(previous, *engine, *message, pass.trust, lang,
                                             services.stage2_services(), stop);
  if (!verdict) return std::unexpected(verdict.error());

  LocalLlmReport model = local_llm_result_report(*verdict, !previous.empty(), lang);
  finish_stage2(result, pass, *message, std::move(model.report), lang, ReportMode::Replace);
  record->auto_learned.reset();
  if (pass.learned_clean_applied)
    if (auto entry = find_learned_clean_entry(record->from_address, learned_clean))
      record->auto_learned = AutoLearnedDto{entry->reason, entry->confirm_count};
  record->ai_correction = pass.hard_finding ? std::nullopt : model.correction;
  record->risk_score = compute_risk_score(result);
  record->risk_band = std::string(kRiskBandTexts[compute_risk_band(result)]);
  record->result = std::move(result);
  learn_ai_correction(app, *record, pass.trust.authenticated);

  // A verdict or seen flag set while the model ran belongs to the user and stays.
  const bool written = app.state.findings.write([&](auto& list) {
    auto it = std::ranges::find_if(
        list, [&](const FindingRecord& r) { return r.account_id == account_id && r.message_id == message_id; });
    if (it == list.end()) return false;
    record->user_override = it->user_override;
    record->seen = it->seen;
    *it = *record;
    return true;
  });
  save_findings(app.storage, app.state);
  if (written) app.events.emit(kFindingsUpdatedEvent, to_json(std::vector<FindingRecord>{*record}));
  refresh_tray_counts(app.state, app.tray);
  return {};
}

}  // namespace bjw
