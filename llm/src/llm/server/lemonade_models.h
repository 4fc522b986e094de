#pragma once
// What the local model server reports (its model list and system
// information) and the pure rules on it: which models can serve as chat
// models, which one the automatic choice takes, and the back-end rules. No
// input or output; every thread may call them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/ai_records.h"
#include "records/error.h"
#include "records/json.h"
#include "text/texts.h"

namespace bjw {

// One entry of the server's model list as it comes (object or array form of
// up to six values; unknown members ignored, a doubled or mistyped one fails).
struct RawModel {
  std::string id;
  bool downloaded = false;
  std::vector<std::string> labels;
  std::optional<double> size;  // gigabytes, may be fractional
  std::string recipe;
  bool suggested = false;
};
template <>
struct JsonRecord<RawModel> {
  static constexpr std::string_view name = "RawModel";
  static constexpr auto fields = json_fields<RawModel>(
      json_field<&RawModel::id>("id"), json_field<&RawModel::downloaded>("downloaded", json_default),
      json_field<&RawModel::labels>("labels", json_default), json_field<&RawModel::size>("size", json_default),
      json_field<&RawModel::recipe>("recipe", json_default),
      json_field<&RawModel::suggested>("suggested", json_default));
};

// A model that can serve as a chat model, in the server's order.
struct LemonadeModelEntry {
  std::string id;  // the server's id, without "lemonade:"
  std::vector<std::string> labels;
  std::string recipe;
  std::uint64_t size_mb = 0;  // 0: unknown
  bool downloaded = false;
  bool suggested = false;
  bool operator==(const LemonadeModelEntry&) const = default;
};

struct LemonadeBackendState {
  std::string name;     // e.g. "vulkan"
  std::string state;    // "unknown" when the server gives none
  std::string message;  // empty when the server gives none
  bool operator==(const LemonadeBackendState&) const = default;
};

struct LemonadeSystemInfo {
  std::vector<LemonadeBackendState> backends;  // of the llamacpp recipe, by name in byte order
  std::optional<std::string> amd_gpu;          // the first available AMD GPU's name
  std::optional<std::string> nvidia_gpu;       // the first available NVIDIA GPU's name
  bool amd_npu = false;
  bool operator==(const LemonadeSystemInfo&) const = default;
};

// Keeps the models labelled "chat" that are downloaded, or suggested with the
// recipe "llamacpp" ("flm" too with an NPU) and none of the labels audio,
// image, vision, reasoning, chat-transcription. Size in MiB = size x 1024,
// saturated to 0..2^64-1.
std::vector<LemonadeModelEntry> filter_lemonade_models(std::vector<RawModel> models, bool npu_available);

// (score, id) of a chosen model.
using LemonadeChoice = std::pair<std::uint8_t, std::string>;
inline constexpr std::uint8_t kLemonadeChoiceThreshold = 55;

// The first downloaded entry scoring at least 55, taken from the front of
// `entries`; the entries passed over are dropped, the ones after it stay.
std::optional<LemonadeChoice> first_suitable_lemonade_model(std::vector<LemonadeModelEntry>& entries,
                                                            const HardwareInfoDto& hardware, Lang language);
// The best of `start` and the remaining downloaded entries scoring at least
// 55; of equal scores the later one.
LemonadeChoice best_suitable_lemonade_model(std::vector<LemonadeModelEntry> entries, LemonadeChoice start,
                                            const HardwareInfoDto& hardware, Lang language);

// The first back end of exactly this name (case-sensitive).
std::optional<LemonadeBackendState> find_lemonade_backend(const LemonadeSystemInfo& info, std::string_view name);

// The back end the load request must name for `wanted` ("auto": ROCm with an
// AMD GPU, then CUDA with an NVIDIA GPU, each only when installed, else none),
// or why it cannot be used: lemonade_backend_not_offered,
// lemonade_backend_update_required or lemonade_backend_unusable, the label first.
Result<std::optional<std::string>> check_lemonade_backend(const LemonadeSystemInfo& info, std::string_view wanted);

// The page's rows of the back ends, in the same order.
std::vector<LemonadeBackendDto> lemonade_backend_entries(const std::vector<LemonadeBackendState>& backends);

}  // namespace bjw
