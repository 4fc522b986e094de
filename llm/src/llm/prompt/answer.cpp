#include "llm/prompt/answer.h"

#include <algorithm>

#include "records/threat_category.h"
#include "text/unicode.h"

namespace bjw {

Result<Stage2Verdict> parse_stage2_answer(std::string_view answer) {
  const std::size_t open = answer.find('{');
  const std::size_t close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fail(ErrorCode::model_answer_no_json);

  Result<RawLlmFinding> raw = from_json<RawLlmFinding>(answer.substr(open, close - open + 1));
  if (!raw) return std::unexpected(Error(ErrorCode::model_answer_unparsable).with_cause(raw.error().message));

  if (equals_ignore_ascii_case(raw->category, "None")) return Stage2Verdict{Stage2Verdict::Nothing{}};
  if (raw->confidence <= 0.0f) return Stage2Verdict{Stage2Verdict::Nothing{}};
  if (equals_ignore_ascii_case(raw->category, "FalsePositive"))
    return Stage2Verdict{Stage2Verdict::FalsePositive{std::move(raw->reason), std::min(raw->confidence, 1.0f)}};

  const std::optional<ThreatCategory> category = parse_threat_category(raw->category);
  if (!category) return fail(ErrorCode::model_answer_category, {raw->category});
  return Stage2Verdict{Stage2Verdict::Finding{ScanFinding{.category = *category,
                                                          .confidence = std::clamp(raw->confidence, 0.0f, 1.0f),
                                                          .reason = std::move(raw->reason),
                                                          .stage = FindingStage::LocalLlm}}};
}

}  // namespace bjw
