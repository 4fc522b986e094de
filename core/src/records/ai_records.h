#pragma once
// The records with which the AI commands answer the page: engine and model
// server state, the model list, the hardware, the set-up guide and the
// release check. Written only (to_json from records/json.h), keys in field
// order, absent values as null.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace bjw {

enum class GpuVendor : std::uint8_t { Nvidia, Amd, Intel, Other };
inline constexpr std::array<std::string_view, 4> kGpuVendorNames = {"nvidia", "amd", "intel", "other"};
template <>
struct JsonEnum<GpuVendor> {
  static constexpr auto& names = kGpuVendorNames;
};

// Why a model of `size_mb` cannot be selected on a machine with `total_ram_mb`
// of memory: set when size + size / 4 exceeds the memory, naming the needed GB
// (rounded up) and the machine's GB (rounded down) in the language of
// `language` (0 de, also for unknown values, 1 en, 2 fr, 3 es, 4 it). None when
// it fits or either size is unknown (0).
std::optional<std::string> blocked_reason(std::uint64_t size_mb, std::uint64_t total_ram_mb, std::size_t language);

// Whether a model of `size_mb` needs more working memory than `total_ram_mb`:
// size + size / 4 (integer) above the memory, without wrapping for any size.
bool needs_more_memory(std::uint64_t size_mb, std::uint64_t total_ram_mb);

// One progress record of a model download or a back-end install (then
// `model_id` holds the back end's name); a non-finite percent is written as null.
struct DownloadProgressDto {
  std::string model_id;
  std::uint64_t bytes_downloaded = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<double> percent;
  bool operator==(const DownloadProgressDto&) const = default;
};
template <>
struct JsonRecord<DownloadProgressDto> {
  static constexpr std::string_view name = "DownloadProgressDto";
  static constexpr auto fields = json_fields<DownloadProgressDto>(
      json_field<&DownloadProgressDto::model_id>("model_id"),
      json_field<&DownloadProgressDto::bytes_downloaded>("bytes_downloaded"),
      json_field<&DownloadProgressDto::total_bytes>("total_bytes"), json_field<&DownloadProgressDto::percent>("percent"));
};

// One inference back end the local model server lists.
struct LemonadeBackendDto {
  std::string name;
  std::string label;
  std::string state;
  bool operator==(const LemonadeBackendDto&) const = default;
};
template <>
struct JsonRecord<LemonadeBackendDto> {
  static constexpr std::string_view name = "LemonadeBackendDto";
  static constexpr auto fields = json_fields<LemonadeBackendDto>(json_field<&LemonadeBackendDto::name>("name"),
                                                                 json_field<&LemonadeBackendDto::label>("label"),
                                                                 json_field<&LemonadeBackendDto::state>("state"));
};

// State of the local model server.
struct LemonadeStatusDto {
  bool reachable = false;
  bool installed = false;
  std::optional<std::string> url;
  std::optional<std::string> version;
  std::optional<std::string> amd_gpu;
  std::optional<std::string> nvidia_gpu;
  bool amd_npu = false;
  std::vector<LemonadeBackendDto> backends;
  std::optional<std::string> auto_backend;
  bool operator==(const LemonadeStatusDto&) const = default;
};
template <>
struct JsonRecord<LemonadeStatusDto> {
  static constexpr std::string_view name = "LemonadeStatusDto";
  static constexpr auto fields = json_fields<LemonadeStatusDto>(
      json_field<&LemonadeStatusDto::reachable>("reachable"), json_field<&LemonadeStatusDto::installed>("installed"),
      json_field<&LemonadeStatusDto::url>("url"), json_field<&LemonadeStatusDto::version>("version"),
      json_field<&LemonadeStatusDto::amd_gpu>("amd_gpu"), json_field<&LemonadeStatusDto::nvidia_gpu>("nvidia_gpu"),
      json_field<&LemonadeStatusDto::amd_npu>("amd_npu"), json_field<&LemonadeStatusDto::backends>("backends"),
      json_field<&LemonadeStatusDto::auto_backend>("auto_backend"));
};

// Answer of get_ai_engine_info; `mode` is an `EngineMode` name, `cuda_build` always false.
struct AiEngineInfoDto {
  std::string mode;
  std::optional<std::string> lemonade_url;
  std::string lemonade_backend;
  bool cuda_build = false;
  std::optional<std::string> gpu_vendor;
  LemonadeStatusDto lemonade;
  bool operator==(const AiEngineInfoDto&) const = default;
};
template <>
struct JsonRecord<AiEngineInfoDto> {
  static constexpr std::string_view name = "AiEngineInfoDto";
  static constexpr auto fields = json_fields<AiEngineInfoDto>(
      json_field<&AiEngineInfoDto::mode>("mode"), json_field<&AiEngineInfoDto::lemonade_url>("lemonade_url"),
      json_field<&AiEngineInfoDto::lemonade_backend>("lemonade_backend"),
      json_field<&AiEngineInfoDto::cuda_build>("cuda_build"), json_field<&AiEngineInfoDto::gpu_vendor>("gpu_vendor"),
      json_field<&AiEngineInfoDto::lemonade>("lemonade"));
};

// Answer of get_model_status.
struct ModelStatusDto {
  std::optional<std::string> selected_model_id;
  bool downloaded = false;
  bool loaded = false;
  bool gpu_enabled = false;
  std::optional<std::string> engine_label;
  bool operator==(const ModelStatusDto&) const = default;
};
template <>
struct JsonRecord<ModelStatusDto> {
  static constexpr std::string_view name = "ModelStatusDto";
  static constexpr auto fields = json_fields<ModelStatusDto>(
      json_field<&ModelStatusDto::selected_model_id>("selected_model_id"),
      json_field<&ModelStatusDto::downloaded>("downloaded"), json_field<&ModelStatusDto::loaded>("loaded"),
      json_field<&ModelStatusDto::gpu_enabled>("gpu_enabled"),
      json_field<&ModelStatusDto::engine_label>("engine_label"));
};

// One row of list_models.
struct ModelEntryDto {
  std::string id;
  std::string engine;
  std::string display_name;
  std::uint64_t size_mb = 0;
  bool recommended = false;
  bool available = false;
  std::optional<std::string> source;
  std::uint8_t suitability_score = 0;
  std::string suitability_label;
  std::vector<std::string> suitability_notes;
  std::optional<std::string> blocked_reason;
  std::optional<std::string> note;  // a catalogue model's note id, which the page renders
  bool operator==(const ModelEntryDto&) const = default;
};
template <>
struct JsonRecord<ModelEntryDto> {
  static constexpr std::string_view name = "ModelEntryDto";
  static constexpr auto fields = json_fields<ModelEntryDto>(
      json_field<&ModelEntryDto::id>("id"), json_field<&ModelEntryDto::engine>("engine"),
      json_field<&ModelEntryDto::display_name>("display_name"), json_field<&ModelEntryDto::size_mb>("size_mb"),
      json_field<&ModelEntryDto::recommended>("recommended"), json_field<&ModelEntryDto::available>("available"),
      json_field<&ModelEntryDto::source>("source"), json_field<&ModelEntryDto::suitability_score>("suitability_score"),
      json_field<&ModelEntryDto::suitability_label>("suitability_label"),
      json_field<&ModelEntryDto::suitability_notes>("suitability_notes"),
      json_field<&ModelEntryDto::blocked_reason>("blocked_reason"), json_field<&ModelEntryDto::note>("note"));
};

// The detected graphics card; `vram_mb` 0 for cards sharing main memory.
struct GpuInfoDto {
  std::string name;
  std::uint64_t vram_mb = 0;
  GpuVendor vendor = GpuVendor::Other;
  bool operator==(const GpuInfoDto&) const = default;
};
template <>
struct JsonRecord<GpuInfoDto> {
  static constexpr std::string_view name = "GpuInfoDto";
  static constexpr auto fields =
      json_fields<GpuInfoDto>(json_field<&GpuInfoDto::name>("name"), json_field<&GpuInfoDto::vram_mb>("vram_mb"),
                              json_field<&GpuInfoDto::vendor>("vendor"));
};

// Answer of get_hardware_info.
struct HardwareInfoDto {
  std::uint64_t total_ram_mb = 0;
  std::optional<GpuInfoDto> gpu;
  bool operator==(const HardwareInfoDto&) const = default;
};
template <>
struct JsonRecord<HardwareInfoDto> {
  static constexpr std::string_view name = "HardwareInfoDto";
  static constexpr auto fields = json_fields<HardwareInfoDto>(
      json_field<&HardwareInfoDto::total_ram_mb>("total_ram_mb"), json_field<&HardwareInfoDto::gpu>("gpu"));
};

// LM Studio on this machine.
struct LmStudioInfoDto {
  bool installed = false;
  std::optional<std::string> version;
  bool operator==(const LmStudioInfoDto&) const = default;
};
template <>
struct JsonRecord<LmStudioInfoDto> {
  static constexpr std::string_view name = "LmStudioInfoDto";
  static constexpr auto fields = json_fields<LmStudioInfoDto>(json_field<&LmStudioInfoDto::installed>("installed"),
                                                              json_field<&LmStudioInfoDto::version>("version"));
};

// One model offered on a set-up path.
struct GuideModelDto {
  std::optional<std::string> id;
  std::string name;
  std::uint64_t size_mb = 0;
  std::uint8_t score = 0;
  std::string label;
  std::vector<std::string> notes;
  bool available = false;
  std::optional<std::string> search_term;
  std::optional<std::string> blocked_reason;
  std::optional<std::string> note;  // a catalogue model's note id, which the page renders
  bool operator==(const GuideModelDto&) const = default;
};
template <>
struct JsonRecord<GuideModelDto> {
  static constexpr std::string_view name = "GuideModelDto";
  static constexpr auto fields = json_fields<GuideModelDto>(
      json_field<&GuideModelDto::id>("id"), json_field<&GuideModelDto::name>("name"),
      json_field<&GuideModelDto::size_mb>("size_mb"), json_field<&GuideModelDto::score>("score"),
      json_field<&GuideModelDto::label>("label"), json_field<&GuideModelDto::notes>("notes"),
      json_field<&GuideModelDto::available>("available"), json_field<&GuideModelDto::search_term>("search_term"),
      json_field<&GuideModelDto::blocked_reason>("blocked_reason"), json_field<&GuideModelDto::note>("note"));
};

// One set-up path: "lemonade", "lmstudio", "nvidia" or "cpu".
struct GuidePathDto {
  std::string id;
  std::vector<GuideModelDto> models;
  bool operator==(const GuidePathDto&) const = default;
};
template <>
struct JsonRecord<GuidePathDto> {
  static constexpr std::string_view name = "GuidePathDto";
  static constexpr auto fields =
      json_fields<GuidePathDto>(json_field<&GuidePathDto::id>("id"), json_field<&GuidePathDto::models>("models"));
};

// Answer of get_ai_guide; `paths` in the order lemonade, lmstudio, nvidia, cpu.
struct AiGuideDto {
  std::string recommended_path;
  LmStudioInfoDto lm_studio;
  bool lemonade_models_live = false;
  std::vector<GuidePathDto> paths;
  bool operator==(const AiGuideDto&) const = default;
};
template <>
struct JsonRecord<AiGuideDto> {
  static constexpr std::string_view name = "AiGuideDto";
  static constexpr auto fields = json_fields<AiGuideDto>(
      json_field<&AiGuideDto::recommended_path>("recommended_path"), json_field<&AiGuideDto::lm_studio>("lm_studio"),
      json_field<&AiGuideDto::lemonade_models_live>("lemonade_models_live"), json_field<&AiGuideDto::paths>("paths"));
};

// Answer of check_ai_tool_updates.
struct AiToolUpdatesDto {
  std::optional<std::string> lemonade_latest;
  bool operator==(const AiToolUpdatesDto&) const = default;
};
template <>
struct JsonRecord<AiToolUpdatesDto> {
  static constexpr std::string_view name = "AiToolUpdatesDto";
  static constexpr auto fields =
      json_fields<AiToolUpdatesDto>(json_field<&AiToolUpdatesDto::lemonade_latest>("lemonade_latest"));
};

}  // namespace bjw
