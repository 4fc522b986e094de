#include "stage2/stage2_road.h"

#include <string_view>
#include <unordered_set>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/learned_clean.h"
#include "heuristics/risk_score.h"
#include "heuristics/stage1.h"
#include "llm/prompt/report.h"
#include "records/json.h"
#include "runtime/module_log.h"
#include "stage2/engine_services.h"
#include "stage2/learning.h"
#include "storage/list_files.h"
#include "storage/state.h"

namespace bjw {
namespace {

struct PendingPayload {
  Uuid account_id;
  std::string message_id;
};

// What the model is told of: the stage-1 findings, then the body checks' findings in their order.
std::vector<ScanFinding> earlier_findings(std::vector<ScanFinding> stage1, const ScanResult& result) {
  std::vector<ScanFinding> out = std::move(stage1);
  for (std::string_view id : body_check_ids())
    for (const CheckReport& report : result.checks)
      if (report.id == id) out.insert(out.end(), report.findings.begin(), report.findings.end());
  return out;
}

Stage2Outcome ask_engine(AppHandle& app, const ScanContext& ctx, const MailMessage& message,
                         const std::vector<ScanFinding>& earlier, const SenderTrustContext& trust,
                         const StopToken& stop) {
  EngineServices& outside = app.engines ? *app.engines : no_engine_services();
  Result<std::optional<Stage2Verdict>> verdict =
      run_stage2_checked(earlier, ctx.engine, message, trust, ctx.language, outside.stage2_services(), stop);
  if (!verdict) {
    module_logger(kStage2LogTarget)->warn("Stufe-2-Pruefung fehlgeschlagen: {}", verdict.error().message);
    return {std::nullopt, verdict.error().message};
  }
  return {std::move(*verdict), {}};
}

}  // namespace

template <>
struct JsonRecord<PendingPayload> {
  static constexpr std::string_view name = "LlmScanPending";
  static constexpr auto fields = json_fields<PendingPayload>(json_field<&PendingPayload::account_id>("accountId"),
                                                             json_field<&PendingPayload::message_id>("messageId"));
};

std::string llm_scan_pending_payload(const Uuid& account_id, const std::string& message_id) {
  return to_json(PendingPayload{account_id, message_id});
}

std::vector<ScanFinding> collect_header_check_findings(const ScanResult& result) {
  std::vector<ScanFinding> out;
  for (const CheckReport& report : result.checks)
    if (is_header_stage_report(report)) out.insert(out.end(), report.findings.begin(), report.findings.end());
  return out;
}

FindingRecord finish_stage2_record(AppHandle& app, const ScanContext& ctx, const MailAccount& account,
                                   FindingRecord record, const MailMessage& message,
                                   const AskStage2Model& ask_model) {
  const Lang lang = ctx.language;
  rate_whole_message_attachments(record.result, message, lang);
  std::vector<ScanFinding> stage1 = collect_header_check_findings(record.result);
  const Stage1Inputs inputs = stage1_inputs(ctx, account, message);
  // The body reports and the learned-clean pass again, on the message stage 2
  // rates; a stored record's earlier body and model reports are replaced.
  Stage2Pass pass = run_stage2_checks(record.result, message, inputs, lang, ReportMode::Replace);
  pass.trust.confirmed_examples = select_similar_learned_entries(message, ctx.learned_clean, ctx.learned_spam, lang);
  const std::vector<ScanFinding> earlier = earlier_findings(std::move(stage1), record.result);

  const Stage2Outcome outcome = ask_model(earlier, pass.trust);
  std::optional<AiCorrection> correction;
  CheckReport model_report;
  if (outcome.verdict) {
    LocalLlmReport made = local_llm_result_report(*outcome.verdict, !earlier.empty(), lang);
    model_report = std::move(made.report);
    correction = std::move(made.correction);
  } else {
    model_report = local_llm_skipped_report(lang, Said(TextId::local_llm_stage2_check_failed));
  }
  finish_stage2(record.result, pass, message, std::move(model_report), lang, ReportMode::Replace);

  record.auto_learned.reset();
  if (pass.learned_clean_applied) record.auto_learned = auto_learned_for(record.from_address, ctx.learned_clean);
  if (correction && pass.hard_finding) correction.reset();
  record.ai_correction = correction;
  record.risk_score = compute_risk_score(record.result);
  record.risk_band = std::string(kRiskBandTexts[compute_risk_band(record.result)]);
  learn_ai_correction(app, record, pass.trust.authenticated);
  return record;
}

std::optional<FindingRecord> put_stage2_record(AppState& state, FindingRecord record) {
  return state.findings.write([&](std::vector<FindingRecord>& list) -> std::optional<FindingRecord> {
    for (FindingRecord& stored : list) {
      if (stored.account_id != record.account_id || stored.message_id != record.message_id) continue;
      record.seen = stored.seen;
      record.user_override = stored.user_override;
      stored = record;
      return record;
    }
    return std::nullopt;
  });
}

void run_stage2_road(AppHandle& app, const ScanContext& ctx, const MailAccount& account, const RatedBatch& batch,
                     const StopToken& stop) {
  if (!ctx.engine) return;
  // The listing this scan read: the watermark stored before stage 2 holds it.
  std::unordered_set<std::string> listed;
  if (account.server.protocol == ProtocolDto::Pop3 && !batch.candidates.empty())
    if (const std::optional<MailAccount> now = copy_account(app.state, account.id)) listed = now->pop3_seen_uidls;
  for (const Stage2Candidate& candidate : batch.candidates) {
    stop.throw_if_stopped();
    if (candidate.record_index >= batch.records.size()) continue;
    FindingRecord record = batch.records[candidate.record_index];
    app.events.emit(kLlmScanPendingEvent, llm_scan_pending_payload(account.id, record.message_id));

    Result<MailMessage> fetched = app.mail->fetch_full_message(account.server, candidate.message.id, listed, stop);
    stop.throw_if_stopped();
    if (!fetched)
      module_logger("commands")->warn(
          "Voller Body fuer Mail {} konnte nicht nachgeladen werden, Stufe 2 laeuft mit leerem Body weiter: {}",
          candidate.message.id, fetched.error().message);
    const MailMessage& message = fetched ? *fetched : candidate.message;

    record = finish_stage2_record(app, ctx, account, std::move(record), message,
                                  [&](const std::vector<ScanFinding>& earlier, const SenderTrustContext& trust) {
                                    return ask_engine(app, ctx, message, earlier, trust, stop);
                                  });
    if (std::optional<FindingRecord> stored = put_stage2_record(app.state, record)) record = std::move(*stored);
    save_findings(app.storage, app.state);
    app.events.emit(kFindingsUpdatedEvent, to_json(std::vector<FindingRecord>{record}));
  }
  refresh_tray_counts(app.state, app.tray);
}

}  // namespace bjw
