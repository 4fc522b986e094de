#pragma once
// The stage-2 model's answer read as a verdict. Models wrap the answer object
// in prose or code fences and invent categories; only the text from the first
// "{" to the last "}" is read, strictly. The answer follows the mail's wording,
// so it is untrusted input: any text gives a verdict or an error, never more.
// Pure; no state, no logging.
#include <string>
#include <string_view>
#include <variant>

#include "records/error.h"
#include "records/findings.h"
#include "records/json.h"

namespace bjw {

// The answer object: all three members required, each once; other members
// ignored. Also read as the array [category, confidence, reason].
struct RawLlmFinding {
  std::string category;
  float confidence = 0.0f;  // a JSON number; an integer is converted, a string or null refused
  std::string reason;
  bool operator==(const RawLlmFinding&) const = default;
};

template <>
struct JsonRecord<RawLlmFinding> {
  static constexpr std::string_view name = "RawLlmFinding";
  static constexpr auto fields = json_fields<RawLlmFinding>(json_field<&RawLlmFinding::category>("category"),
                                                            json_field<&RawLlmFinding::confidence>("confidence"),
                                                            json_field<&RawLlmFinding::reason>("reason"));
};

// The model's verdict on one message.
struct Stage2Verdict {
  // A threat: stage LocalLlm, confidence within 0 to 1.
  struct Finding {
    ScanFinding finding;
    bool operator==(const Finding&) const = default;
  };
  // No additional threat.
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  // The existing suspicion is unfounded; confidence at most 1.
  struct FalsePositive {
    std::string reason;
    float confidence = 0.0f;
    bool operator==(const FalsePositive&) const = default;
  };

  std::variant<Nothing, Finding, FalsePositive> value;
  bool operator==(const Stage2Verdict&) const = default;
};

// The verdict of the answer, tested in this order: category "None" (any A-Z
// case) -> Nothing; confidence <= 0 -> Nothing (whatever the category);
// "FalsePositive" (any A-Z case) -> FalsePositive, confidence capped at 1;
// a ThreatCategory name (any A-Z case) -> Finding, confidence clamped to 0-1.
// Errors: "Keine JSON-Antwort im Modell-Output gefunden" (no "{" before a
// later "}"), "JSON-Antwort des Modells konnte nicht geparst werden: {reader's
// text}", "Unbekannte Kategorie in Modell-Antwort: {category as written}".
Result<Stage2Verdict> parse_stage2_answer(std::string_view answer);

}  // namespace bjw
