#pragma once
// Every text of a check report's detail and of a finding's reason: one table
// row per text, with the stable id under which a stored report keeps it, the
// check it belongs to (empty for the frame's own texts) and its five
// languages. A report keeps, beside the line rendered at the scan, what the
// line means (`TextRef`: the text's id and its values), so a stored report is
// rendered again in any language (report_language.h).
//
// A check says what it found with `Said`, which only a table row starts:
//   set_detail(report, Said(TextId::reply_to_mismatch_list_reply_to, {address}), lang);   // check_frame.h
// A value is a sender's words (kept as written) or a `Said` of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// Stored by their keys (the table's second column), never by number: rows may
// be added anywhere.
enum class TextId : std::uint16_t {
  // The frame's own texts: joins and notes.
  frame_join_semicolon,
  frame_join_comma,
  frame_join_slash,
  frame_with_note,
  frame_with_mark,
  frame_then,
  frame_quoted_name,
  frame_body_not_loaded,
  frame_body_not_fetched,
  frame_links_not_checked,
  frame_delivery_notification_skipped,
  frame_no_sender_domain,
  attachments_double_extension_reason,
  attachments_content_disagrees_reason,
  attachments_risky_type_reason,
  attachments_macro_reason,
  attachments_conflicting_names_reason,
  attachments_past_parser_limits,
  attachments_unreadable,
  attachments_ambiguous_parts,
  attachments_not_read_whole,
  attachments_parts_unknown,
  attachments_parts_too_large,
  attachments_kept_from_header_pass,
  attachments_no_attachments,
  attachments_checked,
  attachments_suspicious,
  attachments_none_suspicious,
  auth_headers_no_header,
  auth_headers_only_foreign,
  auth_headers_read_from,
  auth_headers_read_without_id,
  auth_headers_ignored_outside,
  auth_headers_ignored_foreign,
  auth_headers_none_at_providers_place,
  auth_headers_failed,
  auth_headers_softfail,
  blocklist_unreachable_line,
  blocklist_not_listed_line,
  blocklist_listed_line,
  blocklist_domain_listed_reason,
  blocklist_no_domain_source,
  blocklist_source_return_code,
  sender_ip_reputation_ip_listed_reason,
  sender_ip_reputation_checked_ip,
  sender_ip_reputation_no_ip_source,
  sender_ip_reputation_no_outside_ip,
  body_brand_mismatch_body_brand_reason,
  body_brand_mismatch_no_body_brand_mismatch,
  body_signals_urgency_reason,
  body_signals_scam_reason,
  body_signals_wallet_reason,
  body_signals_no_body_signal,
  callback_scam_callback_reason,
  callback_scam_no_callback_scam,
  code_identity_mismatch_code_identity_mismatch,
  code_identity_mismatch_no_finding,
  content_signals_subject_urgency_reason,
  content_signals_display_name_brand_reason,
  content_signals_no_content_signal,
  dmarc_report_not_report,
  dmarc_report_authenticated,
  dmarc_report_forged,
  domain_lookalike,
  domain_punycode,
  domain_mixed_scripts,
  domain_no_pattern,
  hidden_filler_spacer_reason,
  hidden_filler_debris_reason,
  hidden_filler_cloud_reason,
  hidden_filler_no_hidden_filler,
  learned_clean_match,
  learned_clean_suppressed,
  learned_clean_no_clean_match,
  learned_clean_not_applied,
  learned_clean_match_address,
  learned_clean_suppressed_address,
  learned_clean_not_authenticated,
  learned_clean_user_marked,
  learned_spam_empty_list,
  learned_spam_delivery_notification,
  learned_spam_same_address,
  learned_spam_related_domain,
  learned_spam_same_subject,
  learned_spam_misused_brand,
  learned_spam_no_spam_match,
  link_mismatch_shown_host_reason,
  link_mismatch_brand_reason,
  link_mismatch_foreign_address_reason,
  link_mismatch_unreadable_target_reason,
  link_mismatch_no_link_mismatch,
  link_mismatch_numeric_host_reason,
  newsletter_proof_own_domain,
  newsletter_proof_known_service,
  ratware_headers_dummy_dkim,
  ratware_headers_domain_key,
  ratware_headers_no_ratware,
  ratware_headers_from_without_address,
  ratware_headers_from_unparsable,
  ratware_headers_from_not_registrable,
  reply_to_mismatch_no_reply_to,
  reply_to_mismatch_no_reply_to_address,
  reply_to_mismatch_matches,
  reply_to_mismatch_reply_to_mismatch,
  reply_to_mismatch_list_reply_to,
  self_sender_spoof_not_own_domain,
  self_sender_spoof_local,
  self_sender_spoof_auth_header,
  self_sender_spoof_spoofed,
  sender_trust_downgraded_note,
  sender_trust_removed_count,
  sender_trust_nothing_removed,
  sender_trust_no_downgrade,
  sender_trust_trust_detail,
  server_spam_flag_prefix_part,
  server_spam_flag_flagged,
  server_spam_flag_no_server_flag,
  vet_llm_findings_unbacked_mark,
  vet_llm_findings_trusted_mark,
  vet_llm_findings_dropped_note,
  local_llm_stage2_skipped_whitelisted,
  local_llm_stage2_skipped_not_borderline,
  local_llm_stage2_skipped_no_model,
  local_llm_stage2_check_failed,
  local_llm_nothing_short,
  local_llm_nothing_long,
  local_llm_correction,
  local_llm_low_confidence,
  server_spam_flag_header_value,
  local_llm_model_words,
  count
};
inline constexpr std::size_t kTextCount = static_cast<std::size_t>(TextId::count);

enum class TextKind : std::uint8_t {
  Template,    // the language's text, filled with the values
  Joins,       // the values joined by the language's text
  ModelWords,  // the model's own words ({0}): in another language, quoted with the language they were written in
};

struct ReportText {
  TextId id;
  std::string_view key;    // the stable id stored in findings.dat
  std::string_view check;  // the check id of kChecks it belongs to; empty for the frame's texts
  Texts texts;
  TextKind kind = TextKind::Template;
};

extern const std::array<ReportText, kTextCount> kReportTexts;

inline const ReportText& report_text(TextId id) { return kReportTexts[static_cast<std::size_t>(id)]; }
// The row of a stored key; nullptr for a key this version does not know. A
// hash look-up in a map made on first use.
const ReportText* find_report_text(std::string_view key);

// A text of the table with its values: the only thing a check's detail or a
// finding's reason is made of (check_frame.h takes nothing else).
class Said {
 public:
  // One value: words as written (a name, an address, a number) or a text.
  struct Value {
    Value(std::string_view words) : ref{.id = {}, .words = std::string(words), .values = {}} {}
    Value(const std::string& words) : Value(std::string_view(words)) {}
    Value(const char* words) : Value(std::string_view(words)) {}
    Value(const Said& said) : ref(said.ref()) {}
    // A stored meaning (a finding's reason, a report's detail).
    explicit Value(TextRef meaning) : ref(std::move(meaning)) {}
    TextRef ref;
  };

  Said(TextId id, std::initializer_list<Value> values = {});
  Said(TextId id, const std::vector<Value>& values);

  const TextRef& ref() const { return ref_; }
  // The text in the language; never fails (the table knows every id it starts from).
  std::string in(Lang lang) const;

 private:
  TextRef ref_;
};

// The name of each language (by index), in the language of the table's row.
inline constexpr std::array<Texts, 5> kScanLanguageNames = {{
    {"Deutsch", "German", "allemand", "alemán", "tedesco"},
    {"Englisch", "English", "anglais", "inglés", "inglese"},
    {"Französisch", "French", "français", "francés", "francese"},
    {"Spanisch", "Spanish", "espagnol", "español", "spagnolo"},
    {"Italienisch", "Italian", "italien", "italiano", "italiano"},
}};
// A line kept as written at the scan, in another language: {0} the language of
// the scan, {1} the stored text.
inline constexpr Texts kRecordedInScanLanguage{
    "beim Scan auf {0} festgehalten: „{1}“", "recorded in {0} at the scan: “{1}”",
    "enregistré en {0} lors de l'analyse : « {1} »", "registrado en {0} durante el análisis: «{1}»",
    "registrato in {0} durante la scansione: «{1}»"};

// The text a stored meaning says in `lang`; `written` is the language of the
// scan (for the model's words). None when a key of it is unknown here (a
// record of a newer version) or the text would grow past `max_bytes` (a
// hostile record nesting a text that shows its value twice): the caller
// keeps the stored line.
std::optional<std::string> render_text(const TextRef& meaning, Lang lang, Lang written, std::size_t max_bytes);

}  // namespace bjw
