#include "commands/rerun_stage2.h"

#include "rating/batch_rating.h"
#include "records/json.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services.h"
#include "stage2/stage2_road.h"
#include "storage/list_files.h"
#include "storage/state.h"

namespace bjw {
namespace {

// The engine to use, or why there is none.
Result<std::shared_ptr<Stage2Engine>> engine_for_rerun(AppHandle& app, const StopToken& stop) {
  if (std::shared_ptr<Stage2Engine> engine = reload_lemonade_model_for_scan(app, stop)) return engine;
  if (!app.state.llm.read([](const LlmState& llm) { return llm.selected_model_id.has_value(); }))
    return fail(ErrorCode::no_model_loaded);
  const Result<void> ready = ensure_stage2_engine_ready(app, stop);
  if (auto engine = app.state.llm.read([](const LlmState& llm) { return llm.engine; })) return engine;
  if (!ready) return std::unexpected(model_load_error(ready.error()));
  return fail(ErrorCode::model_engine_mismatch);
}

std::optional<FindingRecord> copy_finding(const AppState& state, const Uuid& account_id, const std::string& message_id) {
  return state.findings.read([&](const auto& list) -> std::optional<FindingRecord> {
    for (const FindingRecord& r : list)
      if (r.account_id == account_id && r.message_id == message_id) return r;
    return std::nullopt;
  });
}

}  // namespace

Result<void> rerun_stage2_check(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                                const StopToken& stop, const FullMessageFetch& fetch) {
  Result<std::shared_ptr<Stage2Engine>> engine = engine_for_rerun(app, stop);
  if (!engine) return std::unexpected(engine.error());
  const std::optional<MailAccount> account = copy_account(app.state, account_id);
  if (!account) return fail(ErrorCode::account_not_found);
  std::optional<FindingRecord> record = copy_finding(app.state, account_id, message_id);
  if (!record) return fail(ErrorCode::mail_not_found);
  const ScanContext ctx = make_scan_context(app.state, *account, [&] { return *engine; });

  Result<MailMessage> message = fetch(account->server.protocol, account->server.config, message_id,
                                         account->pop3_seen_uidls, record->uid_validity, stop);
  if (!message) return std::unexpected(message.error());

  // Stage 2 always runs here; an answer that cannot be read counts as Nothing,
  // a failed request fails the re-run and leaves the stored record as it is.
  std::optional<Error> failure;
  EngineServices& services = app.engines ? *app.engines : no_engine_services();
  FindingRecord updated = finish_stage2_record(
      app, ctx, *account, std::move(*record), *message,
      [&](const std::vector<ScanFinding>& earlier, const SenderTrustContext& trust) -> Stage2Outcome {
        Result<Stage2Verdict> verdict =
            run_stage2(earlier, ctx.engine, *message, trust, ctx.language, services.stage2_services(), stop);
        if (verdict) return {std::move(*verdict), {}};
        failure = verdict.error();
        return {std::nullopt, verdict.error().message};
      });
  if (failure) return std::unexpected(std::move(*failure));

  // A verdict or seen flag set while the model ran belongs to the user and stays.
  const std::optional<FindingRecord> written = put_stage2_record(app.state, std::move(updated));
  save_findings(app.storage, app.state);
  if (written) app.events.emit(kFindingsUpdatedEvent, to_json(std::vector<FindingRecord>{*written}));
  refresh_tray_counts(app.state, app.tray);
  return {};
}

}  // namespace bjw
