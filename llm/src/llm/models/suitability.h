#pragma once
// How well a model suits this task (classifying mail as a chat model that
// answers in strict JSON) on this machine: a heuristic on the model's name
// and size, the catalogue flag and the machine's memory, with its reasons in
// the five interface languages. Pure functions over constant tables; any
// thread may call them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/ai_records.h"
#include "text/texts.h"

namespace bjw {

struct SuitabilityAssessment {
  std::string label;               // one of four, by score: 75+, 55-74, 35-54, below 35
  std::vector<std::string> notes;  // catalogue, known model, size, kind, code, quantisation, memory
  std::uint8_t score = 0;          // 0..100
  bool operator==(const SuitabilityAssessment&) const = default;
};

// `name` is the file name or server id (only its Unicode lower case is
// examined); `size_mb` 0 when unknown.
SuitabilityAssessment assess_model_suitability(std::string_view name, std::uint64_t size_mb, bool is_catalog_model,
                                               const HardwareInfoDto& hardware, Lang language);

// The score of one model of the local server's list (id and size), as a
// non-catalogue model, paired with its id for the automatic choice.
std::pair<std::uint8_t, std::string> score_model(std::string id, std::uint64_t size_mb, const HardwareInfoDto& hardware,
                                                 Lang language);

// Why a model list row cannot be chosen: set when size + size / 4 exceeds the
// machine's memory (the same test as the RAM note); none when it fits or
// either size is unknown (0).
std::optional<std::string> not_selectable_text(std::uint64_t size_mb, const HardwareInfoDto& hardware, Lang language);

}  // namespace bjw
