#pragma once
// One entry of the findings list, identified by (account_id, message_id).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/findings.h"
#include "records/learned.h"
#include "records/json.h"
#include "records/uuid.h"

namespace bjw {

struct AiCorrection {
  std::string reason;
  float confidence = 0.0f;
  bool operator==(const AiCorrection&) const = default;
};

struct AutoLearnedDto {
  std::string reason;
  std::uint32_t confirm_count = 0;
  // What `reason` means, when the entry keeps it: the list shows it in the
  // reader's language. Default none (the model's words, older records).
  std::optional<TextRef> reason_text = std::nullopt;
  bool operator==(const AutoLearnedDto&) const = default;
};

// The risk band texts by band (0 green .. 3 red); readers compare exactly.
inline constexpr std::array<std::string_view, 4> kRiskBandTexts = {"Green", "Yellow", "Orange", "Red"};
// The band of a stored text; none for any other text (such a record counts in no band).
std::optional<std::uint8_t> risk_band_of_text(std::string_view text);

struct FindingRecord {
  Uuid account_id;
  std::string account_label;
  std::string message_id;
  std::string subject;
  std::string from_address;
  std::uint64_t scanned_at_unix = 0;
  std::optional<std::int64_t> received_at_unix;  // signed: mail dated before 1970 stays readable
  ScanResult result;
  std::uint8_t risk_score = 0;
  std::string risk_band;  // "Green", "Yellow", "Orange", "Red"; kept as read
  std::optional<bool> user_override;  // true = spam, false = not spam
  bool seen = true;
  std::optional<AiCorrection> ai_correction;
  std::optional<AutoLearnedDto> auto_learned;
  // The mail's Message-ID field as the sender wrote it ("" for none): with the
  // subject, sender and date it tells the mail again once its UID changed.
  std::string mail_message_id;
  // The learned spam entries that the user's verdict on this message replaced
  // or removed, as they were: its reset puts back those that another verdict
  // still stands behind. Default [].
  std::vector<LearnedSpamEntry> verdict_replaced;
  // IMAP: the mailbox's UIDVALIDITY that `message_id` (a UID) belongs to; a
  // UID names this mail only under it. None for POP3, and for a record of an
  // older version whose account knew none. Default none.
  std::optional<std::uint32_t> uid_validity;
  bool operator==(const FindingRecord&) const = default;
};

// Whether a UID under `a` and one under `b` may name the same mail: under one
// UIDVALIDITY, or where a side never knew it.
inline bool uid_validities_agree(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
  return !a || !b || *a == *b;
}

// JSON forms. `received_at_unix` and `user_override` are absent when their key
// is missing but needed as array elements; the last seven fields take their
// defaults when missing in either form (`seen` true).
template <>
struct JsonRecord<AiCorrection> {
  static constexpr std::string_view name = "AiCorrection";
  static constexpr auto fields = json_fields<AiCorrection>(json_field<&AiCorrection::reason>("reason"),
                                                           json_field<&AiCorrection::confidence>("confidence"));
};

template <>
struct JsonRecord<AutoLearnedDto> {
  static constexpr std::string_view name = "AutoLearnedDto";
  static constexpr auto fields = json_fields<AutoLearnedDto>(
      json_field<&AutoLearnedDto::reason>("reason"), json_field<&AutoLearnedDto::confirm_count>("confirm_count"),
      json_field<&AutoLearnedDto::reason_text>("reason_text", json_default));
};

template <>
struct JsonRecord<FindingRecord> {
  static constexpr std::string_view name = "FindingRecord";
  static constexpr auto fields = json_fields<FindingRecord>(
      json_field<&FindingRecord::account_id>("account_id"),
      json_field<&FindingRecord::account_label>("account_label"),
      json_field<&FindingRecord::message_id>("message_id"), json_field<&FindingRecord::subject>("subject"),
      json_field<&FindingRecord::from_address>("from_address"),
      json_field<&FindingRecord::scanned_at_unix>("scanned_at_unix"),
      json_field<&FindingRecord::received_at_unix>("received_at_unix"),
      json_field<&FindingRecord::result>("result"), json_field<&FindingRecord::risk_score>("risk_score"),
      json_field<&FindingRecord::risk_band>("risk_band"),
      json_field<&FindingRecord::user_override>("user_override"),
      json_field<&FindingRecord::seen>("seen", json_default),
      json_field<&FindingRecord::ai_correction>("ai_correction", json_default),
      json_field<&FindingRecord::auto_learned>("auto_learned", json_default),
      json_field<&FindingRecord::mail_message_id>("mail_message_id", json_default),
      json_field<&FindingRecord::verdict_replaced>("verdict_replaced", json_default),
      json_field<&FindingRecord::uid_validity>("uid_validity", json_default));
};

// The field number (0 to 16, in the order above) that an object key names:
// exact and case-sensitive; none for a key to ignore.
std::optional<std::size_t> match_finding_record_field(std::string_view key);

}  // namespace bjw
