#pragma once
// One finding, the report of one check, and the result of scanning one message.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/threat_category.h"

namespace bjw {

enum class FindingStage : std::uint8_t { Heuristic, LocalLlm };
inline constexpr std::array<std::string_view, 2> kFindingStageNames = {"Heuristic", "LocalLlm"};

// What a shown line means: the stable id of a text with its values, each a
// text of its own or words kept as written (a sender's, a name, a number).
// Rendered in any language by heuristics/report_texts.h.
struct TextRef {
  std::string id;     // a text's stable id; empty for words
  std::string words;  // with an empty id: the words as written
  std::vector<TextRef> values;
  bool operator==(const TextRef&) const = default;
};

struct ScanFinding {
  ThreatCategory category = ThreatCategory::CryptoScam;
  float confidence = 0.0f;
  std::string reason;
  FindingStage stage = FindingStage::Heuristic;
  // What `reason` means; none in records of older versions.
  std::optional<TextRef> reason_text = std::nullopt;
  bool operator==(const ScanFinding&) const = default;
};

struct CheckReport {
  std::string id;
  std::string label;
  bool ran = false;
  std::string detail;
  std::vector<ScanFinding> findings;
  // What `detail` means; none in records of older versions.
  std::optional<TextRef> detail_text = std::nullopt;
  bool operator==(const CheckReport&) const = default;
};

// `findings` is the concatenation, in report order, of copies of every report's
// findings; the report operations of the check frame keep it so.
struct ScanResult {
  std::string message_id;
  std::vector<ScanFinding> findings;
  std::vector<CheckReport> checks;
  bool operator==(const ScanResult&) const = default;
};

// JSON forms: every field required but the meanings (records of older
// versions have none; readers that do not know them skip them); object or
// array form.
template <>
struct JsonEnum<FindingStage> {
  static constexpr auto& names = kFindingStageNames;
};

// Words as a JSON string, a text as {"id":…,"values":[…]}.
template <>
struct JsonValue<TextRef> {
  static void write(JsonWriter& w, const TextRef& v);
  static bool read(JsonReader& r, TextRef& v);
};

template <>
struct JsonRecord<ScanFinding> {
  static constexpr std::string_view name = "ScanFinding";
  static constexpr auto fields = json_fields<ScanFinding>(
      json_field<&ScanFinding::category>("category"), json_field<&ScanFinding::confidence>("confidence"),
      json_field<&ScanFinding::reason>("reason"), json_field<&ScanFinding::stage>("stage"),
      json_field<&ScanFinding::reason_text>("reason_text", json_default));
};

template <>
struct JsonRecord<CheckReport> {
  static constexpr std::string_view name = "CheckReport";
  static constexpr auto fields = json_fields<CheckReport>(
      json_field<&CheckReport::id>("id"), json_field<&CheckReport::label>("label"),
      json_field<&CheckReport::ran>("ran"), json_field<&CheckReport::detail>("detail"),
      json_field<&CheckReport::findings>("findings"), json_field<&CheckReport::detail_text>("detail_text", json_default));
};

template <>
struct JsonRecord<ScanResult> {
  static constexpr std::string_view name = "ScanResult";
  static constexpr auto fields = json_fields<ScanResult>(json_field<&ScanResult::message_id>("message_id"),
                                                         json_field<&ScanResult::findings>("findings"),
                                                         json_field<&ScanResult::checks>("checks"));
};

}  // namespace bjw
