#pragma once
// The values that the mail, findings, list, status, import and update
// commands answer. Written only (to_json from records/json.h): compact, keys
// in field order, absent values as null, a non-finite float as null.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "records/json.h"
#include "records/uuid.h"

namespace bjw {

// One cause of an error: its code (null for words as they came), its values
// and its own German words.
struct ErrorLinkDto {
  std::optional<std::string> code;
  std::vector<std::string> values;
  std::string text;
  bool operator==(const ErrorLinkDto&) const = default;
};
template <>
struct JsonRecord<ErrorLinkDto> {
  static constexpr std::string_view name = "ErrorLinkDto";
  static constexpr auto fields =
      json_fields<ErrorLinkDto>(json_field<&ErrorLinkDto::code>("code"), json_field<&ErrorLinkDto::values>("values"),
                                json_field<&ErrorLinkDto::text>("text"));
};

// An error as the page gets it, in an answer or inside a result: its code
// (null without one), the values of its text, its cause as one text and link
// by link, and its whole German text (error_json writes the same).
struct ErrorDto {
  ErrorDto() = default;  // not an aggregate: a text never stands in for a whole error
  std::optional<std::string> code;
  std::vector<std::string> values;
  std::string cause;
  std::string message;
  std::vector<ErrorLinkDto> causes;  // last, and absent in records of older versions
  bool operator==(const ErrorDto&) const = default;
};
template <>
struct JsonRecord<ErrorDto> {
  static constexpr std::string_view name = "ErrorDto";
  static constexpr auto fields =
      json_fields<ErrorDto>(json_field<&ErrorDto::code>("code"), json_field<&ErrorDto::values>("values"),
                            json_field<&ErrorDto::cause>("cause"), json_field<&ErrorDto::message>("message"),
                            json_field<&ErrorDto::causes>("causes", json_default));
};
ErrorDto error_dto(const Error& error);

// The state of the start-with-the-system entry.
enum class AutostartState : std::uint8_t { Active, Missing, DisabledInWindows };
inline constexpr std::array<std::string_view, 3> kAutostartStateNames = {"active", "missing", "disabled_in_windows"};
template <>
struct JsonEnum<AutostartState> {
  static constexpr auto& names = kAutostartStateNames;
};

// An account whose scan failed: its label as it stood then, the error and
// when it failed (Unix seconds).
struct ScanFailureDto {
  Uuid account_id;
  std::string account_label;
  ErrorDto error;
  std::uint64_t failed_at_unix = 0;
  bool operator==(const ScanFailureDto&) const = default;
};
template <>
struct JsonRecord<ScanFailureDto> {
  static constexpr std::string_view name = "ScanFailureDto";
  static constexpr auto fields = json_fields<ScanFailureDto>(
      json_field<&ScanFailureDto::account_id>("account_id"),
      json_field<&ScanFailureDto::account_label>("account_label"), json_field<&ScanFailureDto::error>("error"),
      json_field<&ScanFailureDto::failed_at_unix>("failed_at_unix"));
};

// Answer of trigger_scan and rescan_now: the counts of the accounts that were
// read, and every account that could not be (empty when all went well).
struct ScanCounts {
  std::uint64_t scanned = 0;
  std::uint64_t with_findings = 0;
  std::vector<ScanFailureDto> failed_accounts;
  bool operator==(const ScanCounts&) const = default;
};
template <>
struct JsonRecord<ScanCounts> {
  static constexpr std::string_view name = "ScanCounts";
  static constexpr auto fields = json_fields<ScanCounts>(json_field<&ScanCounts::scanned>("scanned"),
                                                         json_field<&ScanCounts::with_findings>("with_findings"),
                                                         json_field<&ScanCounts::failed_accounts>("failed_accounts"));
};

// Answer of test_account; `reachable` is always true (a failed test answers its error).
struct AccountTestResultDto {
  bool reachable = true;
  std::uint64_t message_count = 0;
  bool operator==(const AccountTestResultDto&) const = default;
};
template <>
struct JsonRecord<AccountTestResultDto> {
  static constexpr std::string_view name = "AccountTestResultDto";
  static constexpr auto fields =
      json_fields<AccountTestResultDto>(json_field<&AccountTestResultDto::reachable>("reachable"),
                                        json_field<&AccountTestResultDto::message_count>("message_count"));
};

// One target that could not be deleted.
struct DeleteFailureDto {
  Uuid account_id;
  std::string message_id;
  ErrorDto error;
  bool operator==(const DeleteFailureDto&) const = default;
};
template <>
struct JsonRecord<DeleteFailureDto> {
  static constexpr std::string_view name = "DeleteFailureDto";
  static constexpr auto fields = json_fields<DeleteFailureDto>(json_field<&DeleteFailureDto::account_id>("account_id"),
                                                               json_field<&DeleteFailureDto::message_id>("message_id"),
                                                               json_field<&DeleteFailureDto::error>("error"));
};

// Answer of delete_messages; `failed` in the order of the request.
struct DeleteResultDto {
  std::uint64_t deleted = 0;
  std::vector<DeleteFailureDto> failed;
  bool operator==(const DeleteResultDto&) const = default;
};
template <>
struct JsonRecord<DeleteResultDto> {
  static constexpr std::string_view name = "DeleteResultDto";
  static constexpr auto fields = json_fields<DeleteResultDto>(json_field<&DeleteResultDto::deleted>("deleted"),
                                                              json_field<&DeleteResultDto::failed>("failed"));
};

// One message found by a server-side search.
struct MailSearchHitDto {
  Uuid account_id;
  std::string message_id;
  bool operator==(const MailSearchHitDto&) const = default;
};
template <>
struct JsonRecord<MailSearchHitDto> {
  static constexpr std::string_view name = "MailSearchHitDto";
  static constexpr auto fields = json_fields<MailSearchHitDto>(json_field<&MailSearchHitDto::account_id>("account_id"),
                                                               json_field<&MailSearchHitDto::message_id>("message_id"));
};

// Answer of search_mails.
struct MailSearchResultDto {
  std::vector<MailSearchHitDto> hits;
  std::uint64_t limited_accounts = 0;
  bool operator==(const MailSearchResultDto&) const = default;
};
template <>
struct JsonRecord<MailSearchResultDto> {
  static constexpr std::string_view name = "MailSearchResultDto";
  static constexpr auto fields =
      json_fields<MailSearchResultDto>(json_field<&MailSearchResultDto::hits>("hits"),
                                       json_field<&MailSearchResultDto::limited_accounts>("limited_accounts"));
};

// One attachment; `index` counts from 0 in message order, the files inside a
// TNEF part after the message's own parts (inner_files). `file_name` is the
// name as shown (no bidi controls), `save_name` the save dialog's proposal,
// `inside` the shown name of the TNEF part (winmail.dat) a file came out of,
// null for the message's own parts.
struct AttachmentDto {
  std::uint64_t index = 0;
  std::string file_name;
  std::string content_type;
  std::uint64_t size_bytes = 0;
  std::string save_name;
  std::optional<std::string> inside;
  bool operator==(const AttachmentDto&) const = default;
};
template <>
struct JsonRecord<AttachmentDto> {
  static constexpr std::string_view name = "AttachmentDto";
  static constexpr auto fields = json_fields<AttachmentDto>(
      json_field<&AttachmentDto::index>("index"), json_field<&AttachmentDto::file_name>("file_name"),
      json_field<&AttachmentDto::content_type>("content_type"), json_field<&AttachmentDto::size_bytes>("size_bytes"),
      json_field<&AttachmentDto::save_name>("save_name"), json_field<&AttachmentDto::inside>("inside"));
};

// A link that the text of an HTML-only mail keeps: `start` and `end` count
// UTF-16 code units of `body_text` (as the page indexes it), `href` is the
// target as the HTML wrote it.
struct TextLinkDto {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string href;
  bool operator==(const TextLinkDto&) const = default;
};
template <>
struct JsonRecord<TextLinkDto> {
  static constexpr std::string_view name = "TextLinkDto";
  static constexpr auto fields =
      json_fields<TextLinkDto>(json_field<&TextLinkDto::start>("start"), json_field<&TextLinkDto::end>("end"),
                               json_field<&TextLinkDto::href>("href"));
};

// Answer of get_message_content. `text_links`: when `body_text` was rendered
// from the HTML part (the mail has no text part), the links of that HTML in it.
struct MessageContentDto {
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<AttachmentDto> attachments;
  std::vector<TextLinkDto> text_links;
  bool operator==(const MessageContentDto&) const = default;
};
template <>
struct JsonRecord<MessageContentDto> {
  static constexpr std::string_view name = "MessageContentDto";
  static constexpr auto fields = json_fields<MessageContentDto>(
      json_field<&MessageContentDto::body_text>("body_text"), json_field<&MessageContentDto::body_html>("body_html"),
      json_field<&MessageContentDto::attachments>("attachments"),
      json_field<&MessageContentDto::text_links>("text_links", json_default));
};

// Answer of test_blocklist_source.
// `detail` the German text of the outcome; `outcome` its id ("unreachable",
// "ip_test_listed", "ip_test_not_listed", "ip_loopback_listed",
// "domain_test_listed", "domain_test_not_listed", "domain_invalid_listed"),
// which the page renders in the reader's language with `return_code` (the
// list's answer as an address, "127.0.0.2"; empty unless listed); `reason` that
// answer in German. `reachable` only with the two "_test_listed" outcomes.
struct BlocklistTestResultDto {
  std::string id;
  bool reachable = false;
  std::string detail;
  std::string outcome;
  std::string reason;
  std::string return_code;
  bool operator==(const BlocklistTestResultDto&) const = default;
};
template <>
struct JsonRecord<BlocklistTestResultDto> {
  static constexpr std::string_view name = "BlocklistTestResultDto";
  static constexpr auto fields = json_fields<BlocklistTestResultDto>(
      json_field<&BlocklistTestResultDto::id>("id"), json_field<&BlocklistTestResultDto::reachable>("reachable"),
      json_field<&BlocklistTestResultDto::detail>("detail"), json_field<&BlocklistTestResultDto::outcome>("outcome"),
      json_field<&BlocklistTestResultDto::reason>("reason"),
      json_field<&BlocklistTestResultDto::return_code>("return_code"));
};

// Answer of get_status.
struct StatusDto {
  std::uint64_t uptime_seconds = 0;
  std::uint64_t accounts_configured = 0;
  bool polling_active = false;
  std::uint64_t open_findings = 0;
  std::uint64_t poll_interval_minutes = 0;
  bool autostart_enabled = false;
  bool cuda_build = false;
  bool confirm_before_delete = true;
  bool autopilot_enabled = false;
  std::optional<std::string> update_check_interval;
  bool update_auto_install = false;
  std::optional<std::string> preferred_mail_client;
  AutostartState autostart_state = AutostartState::Missing;
  bool operator==(const StatusDto&) const = default;
};
template <>
struct JsonRecord<StatusDto> {
  static constexpr std::string_view name = "StatusDto";
  static constexpr auto fields = json_fields<StatusDto>(
      json_field<&StatusDto::uptime_seconds>("uptime_seconds"),
      json_field<&StatusDto::accounts_configured>("accounts_configured"),
      json_field<&StatusDto::polling_active>("polling_active"), json_field<&StatusDto::open_findings>("open_findings"),
      json_field<&StatusDto::poll_interval_minutes>("poll_interval_minutes"),
      json_field<&StatusDto::autostart_enabled>("autostart_enabled"), json_field<&StatusDto::cuda_build>("cuda_build"),
      json_field<&StatusDto::confirm_before_delete>("confirm_before_delete"),
      json_field<&StatusDto::autopilot_enabled>("autopilot_enabled"),
      json_field<&StatusDto::update_check_interval>("update_check_interval"),
      json_field<&StatusDto::update_auto_install>("update_auto_install"),
      json_field<&StatusDto::preferred_mail_client>("preferred_mail_client"),
      json_field<&StatusDto::autostart_state>("autostart_state"));
};

// Answer of get_live_stats: one sample of the machine's load.
struct LiveStatsDto {
  float cpu_percent = 0.0f;
  std::uint64_t ram_used_mb = 0;
  std::uint64_t ram_total_mb = 0;
  std::optional<float> gpu_percent;
  std::optional<std::uint64_t> vram_used_mb;
  std::optional<std::uint64_t> vram_total_mb;
  std::optional<float> npu_percent;
  bool operator==(const LiveStatsDto&) const = default;
};
template <>
struct JsonRecord<LiveStatsDto> {
  static constexpr std::string_view name = "LiveStatsDto";
  static constexpr auto fields = json_fields<LiveStatsDto>(
      json_field<&LiveStatsDto::cpu_percent>("cpu_percent"), json_field<&LiveStatsDto::ram_used_mb>("ram_used_mb"),
      json_field<&LiveStatsDto::ram_total_mb>("ram_total_mb"), json_field<&LiveStatsDto::gpu_percent>("gpu_percent"),
      json_field<&LiveStatsDto::vram_used_mb>("vram_used_mb"),
      json_field<&LiveStatsDto::vram_total_mb>("vram_total_mb"), json_field<&LiveStatsDto::npu_percent>("npu_percent"));
};

// One row of a backup that the restore left out because the commands would
// refuse it: `kind` "account", "whitelist", "blocklist", "learned_clean" or
// "setting"; `name` the row's label, pattern, name, domain or setting key in
// a form safe to show; `reason` the refusal.
struct ImportSkippedDto {
  std::string kind;
  std::string name;
  ErrorDto reason;
  bool operator==(const ImportSkippedDto&) const = default;
};
template <>
struct JsonRecord<ImportSkippedDto> {
  static constexpr std::string_view name = "ImportSkippedDto";
  static constexpr auto fields = json_fields<ImportSkippedDto>(json_field<&ImportSkippedDto::kind>("kind"),
                                                               json_field<&ImportSkippedDto::name>("name"),
                                                               json_field<&ImportSkippedDto::reason>("reason"));
};

// Answer of import_settings_from_path. `accounts_replaced`: the labels (safe
// to show) of the stored accounts that a backup account of the same id
// replaced. `clean_senders_authenticated`: the domains of the restored
// learned-clean entries, which clear findings only for authenticated senders.
// `blocklist_sources_added`: each block-list source the file added, as
// "name (zone)", switched off. `findings_skipped`: restored findings of an
// account that does not exist or with a band or marker the program does not write.
struct ImportSummaryDto {
  std::uint64_t accounts_imported = 0;
  std::uint64_t whitelist_imported = 0;
  std::uint64_t blocklist_sources_imported = 0;
  std::uint64_t learned_imported = 0;
  std::uint64_t findings_imported = 0;
  std::vector<std::string> warnings;
  std::vector<ImportSkippedDto> skipped;                 // default []
  std::vector<std::string> accounts_replaced;            // default []
  std::vector<std::string> clean_senders_authenticated;  // default []
  std::vector<std::string> blocklist_sources_added;      // default []
  std::uint64_t findings_skipped = 0;                    // default 0
  bool operator==(const ImportSummaryDto&) const = default;
};
template <>
struct JsonRecord<ImportSummaryDto> {
  static constexpr std::string_view name = "ImportSummaryDto";
  static constexpr auto fields = json_fields<ImportSummaryDto>(
      json_field<&ImportSummaryDto::accounts_imported>("accounts_imported"),
      json_field<&ImportSummaryDto::whitelist_imported>("whitelist_imported"),
      json_field<&ImportSummaryDto::blocklist_sources_imported>("blocklist_sources_imported"),
      json_field<&ImportSummaryDto::learned_imported>("learned_imported"),
      json_field<&ImportSummaryDto::findings_imported>("findings_imported"),
      json_field<&ImportSummaryDto::warnings>("warnings"), json_field<&ImportSummaryDto::skipped>("skipped", json_default),
      json_field<&ImportSummaryDto::accounts_replaced>("accounts_replaced", json_default),
      json_field<&ImportSummaryDto::clean_senders_authenticated>("clean_senders_authenticated", json_default),
      json_field<&ImportSummaryDto::blocklist_sources_added>("blocklist_sources_added", json_default),
      json_field<&ImportSummaryDto::findings_skipped>("findings_skipped", json_default));
};

// What a restore would change, read from the file before anything changes:
// the labels (safe to show) of the stored accounts it would replace, how many
// accounts it adds, the block-list sources it names ("name (zone)"), the
// sizes of its lists, the rows it leaves out for a doubled account id, the
// built-in block lists it switches on, and the hash that binds the restore
// to these bytes.
struct BackupPreviewDto {
  std::vector<std::string> accounts_replaced;
  std::uint64_t accounts_added = 0;
  std::vector<std::string> blocklist_sources;
  std::uint64_t whitelist = 0;
  std::uint64_t learned = 0;
  std::uint64_t findings = 0;
  // Labels of the rows whose account id stood before in the file: not restored.
  std::vector<std::string> accounts_doubled;
  // The built-in block lists that the restore switches on ("name (zone)").
  std::vector<std::string> blocklist_switched_on;
  // The settings the restore changes to a weaker protection or to acting on
  // its own, by key: "update_auto_install", "autopilot_enabled" (switched on),
  // "confirm_before_delete" (switched off). Default [].
  std::vector<std::string> settings_weakened;
  // The whitelist domains of the file that many unrelated people share
  // (free-mail providers): every sender there would count as known. Default [].
  std::vector<std::string> whitelist_shared_domains;
  // The file as the question read it (BLAKE2b-256, hex): the restore applies only these bytes.
  std::string file_hash;
  bool operator==(const BackupPreviewDto&) const = default;
};
template <>
struct JsonRecord<BackupPreviewDto> {
  static constexpr std::string_view name = "BackupPreviewDto";
  static constexpr auto fields = json_fields<BackupPreviewDto>(
      json_field<&BackupPreviewDto::accounts_replaced>("accounts_replaced"),
      json_field<&BackupPreviewDto::accounts_added>("accounts_added"),
      json_field<&BackupPreviewDto::blocklist_sources>("blocklist_sources"),
      json_field<&BackupPreviewDto::whitelist>("whitelist"), json_field<&BackupPreviewDto::learned>("learned"),
      json_field<&BackupPreviewDto::findings>("findings"),
      json_field<&BackupPreviewDto::accounts_doubled>("accounts_doubled"),
      json_field<&BackupPreviewDto::blocklist_switched_on>("blocklist_switched_on"),
      json_field<&BackupPreviewDto::file_hash>("file_hash"),
      json_field<&BackupPreviewDto::settings_weakened>("settings_weakened", json_default),
      json_field<&BackupPreviewDto::whitelist_shared_domains>("whitelist_shared_domains", json_default));
};

// Answer of set_user_override when something was learned or taken back;
// `kind` is "clean" or "spam" (learned), "unlearned_clean" or
// "unlearned_spam" (a withdrawn verdict took back what it had taught).
// `checks` are the ids of the checks a clean verdict overruled (the page
// words them); `address` is the sender address of a spam entry; `shared_domain` tells that
// the domain is a free-mail provider's, which the entry does not judge.
struct LearnFeedbackDto {
  std::string kind;
  std::string domain;
  std::vector<std::string> checks;
  std::string address;
  bool shared_domain = false;
  // What the verdict taught: "domain", "address" or "nothing" (its sender not
  // authenticated); "" where the kind says it (a reset).
  std::string learned;
  bool operator==(const LearnFeedbackDto&) const = default;
};
template <>
struct JsonRecord<LearnFeedbackDto> {
  static constexpr std::string_view name = "LearnFeedbackDto";
  static constexpr auto fields = json_fields<LearnFeedbackDto>(json_field<&LearnFeedbackDto::kind>("kind"),
                                                               json_field<&LearnFeedbackDto::domain>("domain"),
                                                               json_field<&LearnFeedbackDto::checks>("checks"),
                                                               json_field<&LearnFeedbackDto::address>("address", json_default),
                                                               json_field<&LearnFeedbackDto::shared_domain>("shared_domain", json_default),
                                                               json_field<&LearnFeedbackDto::learned>("learned", json_default));
};

// One registered mail program.
struct MailClientDto {
  std::string name;
  bool is_default = false;
  bool operator==(const MailClientDto&) const = default;
};
template <>
struct JsonRecord<MailClientDto> {
  static constexpr std::string_view name = "MailClientDto";
  static constexpr auto fields = json_fields<MailClientDto>(json_field<&MailClientDto::name>("name"),
                                                            json_field<&MailClientDto::is_default>("is_default"));
};

// A newer version; also the payload of "scheduled-update-found".
struct AvailableUpdateDto {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const AvailableUpdateDto&) const = default;
};
template <>
struct JsonRecord<AvailableUpdateDto> {
  static constexpr std::string_view name = "AvailableUpdateDto";
  static constexpr auto fields = json_fields<AvailableUpdateDto>(json_field<&AvailableUpdateDto::version>("version"),
                                                                 json_field<&AvailableUpdateDto::notes>("notes"));
};

}  // namespace bjw
