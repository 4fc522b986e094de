#include "heuristics/stage1.h"

#include <algorithm>

#include "heuristics/address.h"
#include "heuristics/attachments.h"
#include "heuristics/auth_headers.h"
#include "heuristics/blocklist_check.h"
#include "heuristics/body_brand_mismatch.h"
#include "heuristics/body_signals.h"
#include "heuristics/callback_scam.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/code_identity_mismatch.h"
#include "heuristics/content_signals.h"
#include "heuristics/dmarc_report.h"
#include "heuristics/domain.h"
#include "heuristics/hidden_filler.h"
#include "heuristics/learned_clean.h"
#include "heuristics/learned_spam.h"
#include "heuristics/link_mismatch.h"
#include "heuristics/newsletter_proof.h"
#include "heuristics/normalize.h"
#include "heuristics/ratware_headers.h"
#include "heuristics/reply_to_mismatch.h"
#include "heuristics/risk_score.h"
#include "heuristics/self_sender_spoof.h"
#include "heuristics/sender_ip_reputation.h"
#include "heuristics/server_spam_flag.h"
#include "heuristics/vet_llm_findings.h"
#include "text/unicode.h"

namespace bjw {

namespace {

template <class Check>
CheckReport unless_delivery_notification(std::string_view id, const MailMessage& message, Lang lang, Check check) {
  if (std::optional<CheckReport> skipped = skip_report_for_delivery_notification(id, message.from_address, lang))
    return std::move(*skipped);
  return check();
}

// Two of the text checks, each behind the delivery-notification skip rule
// (body_signals and callback_scam share the normalised body in the pass itself).
CheckReport run_hidden_filler(const MailMessage& message, Lang lang) {
  return unless_delivery_notification(check_id::kHiddenFiller, message, lang,
                                      [&] { return check_hidden_filler(message.body_text, message.body_html, lang); });
}

CheckReport run_body_brand_mismatch(const MailMessage& message, Lang lang) {
  return unless_delivery_notification(check_id::kBodyBrandMismatch, message, lang, [&] {
    return check_body_brand_mismatch(message.body_text, message.subject, message.from_name, message.from_address,
                                     lang);
  });
}

// The message as the body checks see it: none when both bodies are within
// the prefix (the message itself is used), else a copy with the bodies cut.
std::optional<MailMessage> with_body_prefix(const MailMessage& message) {
  const bool long_html = message.body_html && message.body_html->size() > kBodyCheckPrefix;
  if (message.body_text.size() <= kBodyCheckPrefix && !long_html) return std::nullopt;
  std::optional<std::string> html;
  if (message.body_html) html = std::string(utf8_prefix(*message.body_html, kBodyCheckPrefix));
  return MailMessage{.received_at = message.received_at,
                     .id = message.id,
                     .from_address = message.from_address,
                     .subject = message.subject,
                     .body_text = std::string(utf8_prefix(message.body_text, kBodyCheckPrefix)),
                     .headers = message.headers,
                     .attachments = message.attachments,
                     .from_name = message.from_name,
                     .body_html = std::move(html),
                     .past_parser_limits = message.past_parser_limits,
                     .unreadable = message.unreadable,
                     .parts_unknown = message.parts_unknown,
                     .parts_too_large = message.parts_too_large};
}

// Puts the report where the one of its id stands (at the end when there is none).
void put_in_place(ScanResult& result, CheckReport report) {
  const auto it = std::ranges::find_if(result.checks, [&](const CheckReport& r) { return r.id == report.id; });
  if (it == result.checks.end()) {
    push_check_report(result, std::move(report));
    return;
  }
  *it = std::move(report);
  result.findings = rebuild_flat_findings(result.checks);
}

void add_report(ScanResult& result, CheckReport report, ReportMode mode) {
  if (mode == ReportMode::Replace)
    replace_check_report(result, std::move(report));
  else
    push_check_report(result, std::move(report));
}

}  // namespace

ScanResult run_header_checks(const MailMessage& message, const AuthservTrust& authserv, Lang lang) {
  ScanResult result{.message_id = message.id};
  result.checks.reserve(8);
  result.checks.push_back(check_auth_headers(message.headers, authserv, lang, domain_of_address(message.from_address)));
  result.checks.push_back(check_message_attachments(message, lang));
  result.checks.push_back(check_domain(message.from_address, lang));
  result.checks.push_back(check_content_signals(message.subject, message.from_name, message.from_address, lang));
  result.checks.push_back(check_code_identity_mismatch(message.subject, message.from_name, message.from_address, lang));
  result.checks.push_back(check_server_spam_flag(message.subject, message.headers, lang));
  result.checks.push_back(check_reply_to_mismatch(message.headers, message.from_address, lang));
  result.checks.push_back(check_ratware_headers(message.headers, lang));
  result.findings = rebuild_flat_findings(result.checks);
  return result;
}

HeaderPass run_header_pass(const MailMessage& message, const Stage1Inputs& inputs, Lang lang) {
  HeaderPass pass{.result = run_header_checks(message, inputs.authserv, lang)};
  ScanResult& result = pass.result;
  push_check_report(result, check_blocklist(message.from_address, inputs.domain_checkers, lang));
  push_check_report(result, check_sender_ip_reputation(message.headers, inputs.ip_checkers, lang));
  push_check_report(result, check_self_sender_spoof(message, inputs.own_domain, inputs.authserv, lang));
  // The trust context is a pure function of the message and the lists; it is
  // built before the learned checks, which need its authentication answer.
  pass.trust = build_sender_trust_context(message, inputs.authserv, inputs.whitelisted, inputs.learned_clean,
                                          inputs.autopilot_enabled);
  push_check_report(result, check_learned_spam(message, inputs.learned_spam, pass.trust.authenticated, lang));
  const bool cleared = check_learned_clean(message.from_address, result, inputs.learned_clean,
                                           inputs.autopilot_enabled, pass.trust.authenticated, lang);
  const bool downgraded = apply_sender_trust(result, pass.trust, lang);
  pass.learned_clean_applied = cleared || downgraded;
  if (std::optional<CheckReport> newsletter = check_newsletter_proof(message, pass.trust.authenticated, lang))
    push_check_report(result, std::move(*newsletter));
  push_check_report(result, check_dmarc_report(is_dmarc_report(message.from_address, message.subject),
                                               pass.trust.authenticated, lang));
  return pass;
}

Stage2Pass run_stage2_checks(ScanResult& result, const MailMessage& message, const Stage1Inputs& inputs, Lang lang,
                             ReportMode mode) {
  Stage2Pass pass{
      .trust = build_sender_trust_context(message, inputs.authserv, inputs.whitelisted, inputs.learned_clean,
                                          inputs.autopilot_enabled)};
  const std::optional<MailMessage> cut = with_body_prefix(message);
  const MailMessage& examined = cut ? *cut : message;
  const std::string matching_body = normalize_for_matching(examined.body_text);  // shared by body_signals and callback_scam
  add_report(result, check_link_mismatch(examined, inputs.own_addresses, lang), mode);
  add_report(result,
             unless_delivery_notification(check_id::kBodySignals, examined, lang,
                                          [&] { return check_body_signals(examined.body_text, matching_body, lang); }),
             mode);
  add_report(result, run_body_brand_mismatch(examined, lang), mode);
  add_report(result, unless_delivery_notification(check_id::kCallbackScam, examined, lang, [&] {
               return check_callback_scam(examined.body_text, matching_body, examined.body_html, examined.subject, lang);
             }),
             mode);
  add_report(result, run_hidden_filler(examined, lang), mode);
  pass.learned_clean_applied = check_learned_clean(message.from_address, result, inputs.learned_clean,
                                                   inputs.autopilot_enabled, pass.trust.authenticated, lang);
  return pass;
}

void rate_whole_message_attachments(ScanResult& result, const MailMessage& message, Lang lang) {
  CheckReport whole = check_message_attachments(message, lang);
  const auto header = std::ranges::find_if(result.checks, [](const CheckReport& r) { return r.id == check_id::kAttachments; });
  if (header != result.checks.end()) whole = merge_attachment_reports(std::move(whole), *header, lang);
  put_in_place(result, std::move(whole));
}

void push_body_not_fetched_reports(ScanResult& result, Lang lang) {
  for (const CheckInfo& info : kChecks) {
    if (!info.stage2 || info.id == check_id::kLocalLlm) continue;
    CheckReport report = new_check_report(info.id, lang, false);
    set_detail(report, Said(TextId::frame_body_not_fetched), lang);
    push_check_report(result, std::move(report));
  }
}

void finish_stage2(ScanResult& result, Stage2Pass& pass, const MailMessage& message,
                   std::optional<CheckReport> model_report, Lang lang, ReportMode mode) {
  if (model_report) {
    vet_llm_findings(*model_report, message, pass.trust, lang);
    add_report(result, std::move(*model_report), mode);
  }
  if (apply_sender_trust(result, pass.trust, lang)) pass.learned_clean_applied = true;
  pass.hard_finding = has_hard_finding(result);
}

}  // namespace bjw
