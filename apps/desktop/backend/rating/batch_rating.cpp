#include "rating/batch_rating.h"

#include <algorithm>

#include "heuristics/check_frame.h"
#include "heuristics/check_helpers.h"
#include "heuristics/check_ids.h"
#include "heuristics/learned_clean.h"
#include "heuristics/risk_score.h"
#include "llm/prompt/report.h"
#include "mail/mail_message.h"
#include "rating/sender_lists.h"

namespace bjw {

namespace {

constexpr std::uint8_t kBorderlineLow = 25;
constexpr std::uint8_t kBorderlineHigh = 90;

// A report with a finding of a forcing check (the check table's column) goes
// to the model whenever one is ready.
bool has_forcing_finding(const ScanResult& result) {
  return std::ranges::any_of(result.checks, [](const CheckReport& report) {
    return !report.findings.empty() && forces_stage2(report.id);
  });
}

}  // namespace

BlocklistCheckerLists make_blocklist_checkers(const std::vector<BlocklistSourceDto>& sources) {
  BlocklistCheckerLists lists;
  for (const BlocklistSourceDto& source : sources) {
    if (!source.enabled) continue;
    auto& target = source.kind.tag == BlocklistSourceKind::Tag::IpRbl ? lists.ip_checkers : lists.domain_checkers;
    target.push_back(make_blocklist_checker(source));
  }
  return lists;
}

ScanContext make_scan_context(const AppState& state, const MailAccount& account) {
  return make_scan_context(state, account, [&] { return state.llm.read([](const LlmState& llm) { return llm.engine; }); });
}

ScanContext make_scan_context(const AppState& state, const MailAccount& account,
                              const std::function<std::shared_ptr<Stage2Engine>()>& ready_engine) {
  ScanContext ctx;
  ctx.language = state.language.copy();
  ctx.engine = ready_engine();
  ctx.whitelist = state.whitelist.copy();
  ctx.checkers = state.blocklist_sources.read([](const auto& sources) { return make_blocklist_checkers(sources); });
  ctx.mailbox_domain = std::string(after_last_at(account.server.config.username));
  ctx.authserv = authserv_trust_for_host(account.server.config.host, account.server.config.username);
  ctx.learned_spam = state.learned_spam.copy();
  ctx.learned_clean = state.learned_clean.copy();
  ctx.autopilot = state.autopilot_enabled.copy();
  return ctx;
}

Stage1Inputs stage1_inputs(const ScanContext& ctx, const MailAccount& account, const MailMessage& message) {
  const bool whitelisted = is_whitelisted(message.from_address, ctx.whitelist);
  return Stage1Inputs{.domain_checkers = ctx.checkers.domain_checkers,
                      .ip_checkers = ctx.checkers.ip_checkers,
                      .own_domain = ctx.mailbox_domain,
                      .authserv = ctx.authserv,
                      .own_addresses = {account.server.config.username},
                      .whitelisted = whitelisted,
                      .learned_spam = learned_spam_entries_for_sender(ctx.learned_spam, message.from_address, whitelisted),
                      .learned_clean = ctx.learned_clean,
                      .autopilot_enabled = ctx.autopilot};
}

Stage1Rating rate_message(const MailMessage& message, const ScanContext& ctx, const MailAccount& account) {
  Stage1Rating rating;
  const Stage1Inputs inputs = stage1_inputs(ctx, account, message);
  rating.whitelisted = inputs.whitelisted;
  HeaderPass pass = run_header_pass(message, inputs, ctx.language);
  rating.result = std::move(pass.result);
  rating.authenticated = pass.trust.authenticated;
  if (pass.learned_clean_applied) rating.auto_learned = auto_learned_for(message.from_address, ctx.learned_clean);
  return rating;
}

GateDecision stage2_gate(ScanResult& result, bool whitelisted, bool authenticated, bool engine_ready, Lang lang) {
  const bool forced = has_forcing_finding(result);
  const bool trusted = whitelisted && authenticated;
  GateDecision decision;
  if (engine_ready && !trusted) {
    bool borderline = false;
    if (!result.findings.empty()) {
      const std::uint8_t score = compute_risk_score(result);
      borderline = score >= kBorderlineLow && score <= kBorderlineHigh;
    }
    decision.candidate = forced || borderline;
  } else {
    decision.candidate = forced && engine_ready;
  }
  if (!decision.candidate) {
    push_body_not_fetched_reports(result, lang);
    const TextId reason = trusted         ? TextId::local_llm_stage2_skipped_whitelisted
                          : !engine_ready ? TextId::local_llm_stage2_skipped_no_model
                                          : TextId::local_llm_stage2_skipped_not_borderline;
    push_check_report(result, local_llm_skipped_report(lang, Said(reason)));
  }
  decision.score = compute_risk_score(result);
  decision.band = compute_risk_band(result);
  return decision;
}

FindingRecord build_finding_record(const MailAccount& account, const MailMessage& message, ScanResult result,
                                   const GateDecision& gate, std::optional<AutoLearnedDto> auto_learned,
                                   std::uint64_t scanned_at_unix) {
  FindingRecord record;
  record.account_id = account.id;
  record.account_label = account.label;
  record.message_id = message.id;
  record.subject = message.subject;
  record.from_address = message.from_address;
  record.scanned_at_unix = scanned_at_unix;
  record.received_at_unix = message.received_at;
  record.risk_score = gate.score;
  record.risk_band = std::string(kRiskBandTexts[gate.band]);
  record.result = std::move(result);
  record.seen = false;
  record.auto_learned = std::move(auto_learned);
  record.mail_message_id = message_id_field(message);
  if (account.server.protocol == ProtocolDto::Imap) record.uid_validity = account.uid_validity;
  return record;
}

void merge_batch_findings(std::vector<FindingRecord>& list, std::vector<FindingRecord> batch) {
  for (FindingRecord& copy : batch) {
    auto same = std::find_if(list.begin(), list.end(), [&](const FindingRecord& r) {
      // A UID names one mail only under one UIDVALIDITY (none: a record that
      // never knew it).
      return r.account_id == copy.account_id && r.message_id == copy.message_id &&
             uid_validities_agree(r.uid_validity, copy.uid_validity);
    });
    if (same == list.end()) {
      list.push_back(std::move(copy));
      continue;
    }
    copy.seen = same->seen;
    // A verdict sticks to the message it was given for: a record of another
    // mail under the same id (one restored from a file for an id not yet
    // rated, an id the server gave again) keeps none. A record of an older
    // version holds no Message-ID; one that holds it must match it too.
    if (same->subject == copy.subject && same->from_address == copy.from_address &&
        same->received_at_unix == copy.received_at_unix &&
        (same->mail_message_id.empty() || same->mail_message_id == copy.mail_message_id)) {
      copy.user_override = same->user_override;
      copy.verdict_replaced = std::move(same->verdict_replaced);
    }
    *same = std::move(copy);
  }
  if (list.size() > kMaxFindings) list.erase(list.begin(), list.end() - kMaxFindings);
}

RatedBatch scan_messages(const ScanContext& ctx, const MailAccount& account, const std::vector<MailMessage>& messages,
                         const Clock& clock, const StopToken& stop,
                         const std::function<void(std::size_t rated)>& on_rated) {
  RatedBatch batch;
  batch.records.reserve(messages.size());
  for (const MailMessage& message : messages) {
    stop.throw_if_stopped();
    Stage1Rating rating = rate_message(message, ctx, account);
    const GateDecision gate =
        stage2_gate(rating.result, rating.whitelisted, rating.authenticated, ctx.engine != nullptr, ctx.language);
    if (gate.candidate) batch.candidates.push_back({message, batch.records.size()});
    batch.records.push_back(build_finding_record(account, message, std::move(rating.result), gate,
                                                 std::move(rating.auto_learned), clock.unix_now()));
    if (on_rated) on_rated(batch.records.size());
  }
  stop.throw_if_stopped();
  batch.counts.scanned = batch.records.size();
  for (const FindingRecord& r : batch.records)
    if (!r.result.findings.empty()) ++batch.counts.with_findings;
  return batch;
}

}  // namespace bjw
