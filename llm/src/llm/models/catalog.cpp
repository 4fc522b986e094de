/*
 * Holds a fixed table of models and the lookups over it, together with the rules for ids, paths
 * and labels. The recommendation filters the table, sorts the candidates by memory need and takes
 * the first that fits. Pointers, references and spans handed out refer to the static table and
 * stay valid for the life of the process. Model paths are built in two steps: models_dir gives the
 * folder, catalog_model_path appends the entry's file name.
 */
#include "llm/models/catalog.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "text/unicode.h"

#ifndef BJW_MODEL_HOST
#error "BJW_MODEL_HOST (the model-hosting service's host) comes from the build"
#endif

namespace bjw {

namespace {

// Adjacent string literals are joined at compile time, so every argument must be a literal, and
// the entry's string_view then refers to static storage.
#define BJW_MODEL_URL(owner, repository, file) "https://" BJW_MODEL_HOST "/" owner "/" repository "/resolve/main/" file

// The array size is part of the type: a sixth entry needs the 5 raised, and a 5 left too large
// would add blank entries.
constexpr std::array<CatalogModel, 5> kCatalog = {{
    {"qwen2.5-3b-q4", "Qwen2.5 3B Instruct (Q4_K_M)", "weaker_computers",
     BJW_MODEL_URL("Qwen", "Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf"),
     "qwen2.5-3b-instruct-q4_k_m.gguf", 2100, 8, 4, ChatTemplateKind::ChatMl, true},
    {"llama3.2-3b-q4", "Llama 3.2 3B Instruct (Q4_K_M)", "",
     BJW_MODEL_URL("velmorandt", "Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q4_K_M.gguf"),
     "Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2020, 8, 4, ChatTemplateKind::Llama3, true},
    {"llama3.2-1b-q4", "Llama 3.2 1B Instruct (Q4_K_M)", "weak_hardware",
     BJW_MODEL_URL("velmorandt", "Llama-3.2-1B-Instruct-GGUF", "Llama-3.2-1B-Instruct-Q4_K_M.gguf"),
     "Llama-3.2-1B-Instruct-Q4_K_M.gguf", 808, 4, 2, ChatTemplateKind::Llama3, true},
    {"gemma4-e4b-q4", "Gemma 4 E4B Instruct (Q4_K_M)", "from_16_gb_ram",
     BJW_MODEL_URL("unsloth", "gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf"), "gemma-4-E4B-it-Q4_K_M.gguf", 4980,
     16, 6, ChatTemplateKind::Gemma, true},
    {"gemma4-26b-a4b-q4", "Gemma 4 26B A4B Instruct (Q4_K_M)", "larger_best_hits",
     BJW_MODEL_URL("lmstudio-community", "gemma-4-26B-A4B-it-GGUF", "gemma-4-26B-A4B-it-Q4_K_M.gguf"),
     "gemma-4-26B-A4B-it-Q4_K_M.gguf", 16800, 32, 20, ChatTemplateKind::Gemma, false},
}};

#undef BJW_MODEL_URL

// Must equal the id of an entry in kCatalog, because recommend_catalog_model dereferences the
// lookup without a null check.
constexpr std::string_view kFallbackModel = "llama3.2-1b-q4";

}  // namespace

std::span<const CatalogModel> catalog_models() { return kCatalog; }

std::string_view model_host() { return BJW_MODEL_HOST; }

std::optional<std::string> catalog_note(const CatalogModel& model) {
  if (model.note.empty()) return std::nullopt;
  return std::string(model.note);
}

const CatalogModel* find_catalog_model(std::string_view id) {
  const auto it = std::ranges::find(kCatalog, id, &CatalogModel::id);
  return it == kCatalog.end() ? nullptr : &*it;
}

std::vector<const CatalogModel*> auto_recommendable_models() {
  std::vector<const CatalogModel*> out;
  for (const CatalogModel& model : kCatalog) {
    if (model.auto_recommendable) out.push_back(&model);
  }
  return out;
}

const CatalogModel& recommend_catalog_model(const HardwareInfoDto& hardware) {
  std::vector<const CatalogModel*> candidates = auto_recommendable_models();
  // Descending by memory need; a stable sort keeps catalogue order among equals, so of the two 8
  // GiB entries the Qwen one is tried first.
  std::ranges::stable_sort(candidates, std::greater{}, &CatalogModel::min_ram_gb);
  // Rounds down: 16000 MiB gives 15, so the 16 GiB entry is passed over and an 8 GiB one is
  // chosen.
  const std::uint64_t ram_gb = hardware.total_ram_mb >> 10;
  for (const CatalogModel* model : candidates) {
    if (model->min_ram_gb <= ram_gb) return *model;
  }
  return *find_catalog_model(kFallbackModel);
}

// The returned rest is a view into `id`, so the caller's string must outlive the parts. A bare
// prefix such as "local:" yields an empty rest, not an error.
ModelIdParts split_model_id(std::string_view id) {
  if (id.starts_with(kLocalModelPrefix)) return {ModelIdForm::local_file, id.substr(kLocalModelPrefix.size())};
  if (id.starts_with(kLemonadeModelPrefix)) return {ModelIdForm::lemonade, id.substr(kLemonadeModelPrefix.size())};
  return {ModelIdForm::catalog, id};
}

std::string local_model_id(const std::filesystem::path& file) { return std::string(kLocalModelPrefix) + file.string(); }

std::string lemonade_model_id(std::string_view server_model) {
  return std::string(kLemonadeModelPrefix) + std::string(server_model);
}

Result<std::filesystem::path> models_dir(const AppFolders& folders) {
  auto data = folders.app_data_dir();
  if (!data)
    return std::unexpected(
        Error(ErrorCode::app_data_dir_unknown).with_cause(data.error().message));
  return *data / "models";
}

std::filesystem::path catalog_model_path(const std::filesystem::path& models_dir, const CatalogModel& model) {
  return models_dir / model.file_name;
}

bool catalog_model_downloaded(const std::filesystem::path& models_dir, const CatalogModel& model) {
  std::error_code ec;
  // The error_code overload reports failure as false instead of throwing.
  return std::filesystem::is_regular_file(catalog_model_path(models_dir, model), ec);
}

ChatTemplateKind template_kind_for_model_name(std::string_view name) {
  const std::string lower = to_lower(name);
  // Tested before Gemma, so a name holding both "llama" and "gemma-4" gets Llama3; a name with
  // just "gemma-2" falls through to ChatMl.
  if (lower.contains("llama") || lower.contains("mistral")) return ChatTemplateKind::Llama3;
  if (lower.contains("gemma-4") || lower.contains("gemma4")) return ChatTemplateKind::Gemma;
  return ChatTemplateKind::ChatMl;
}

std::string lemonade_backend_label(std::string_view name) {
  if (name == "cpu") return "CPU";
  if (name == "vulkan") return "Vulkan";
  if (name == "rocm") return "ROCm";
  if (name == "cuda") return "CUDA";
  return std::string(name);
}

std::string format_engine_label(const EngineFacts& engine) {
  if (const auto* embedded = std::get_if<EmbeddedEngineFacts>(&engine)) {
    return embedded->uses_cuda ? "Eingebaut (NVIDIA CUDA)" : "Eingebaut (CPU)";
  }
  // Relies on the variant having exactly two alternatives; with a third, std::get would throw
  // here.
  const auto& server = std::get<LemonadeEngineFacts>(engine);
  std::string label = "Lemonade \u00b7 " + server.model;
  if (server.backend) label += " \u00b7 " + lemonade_backend_label(*server.backend);
  return label;
}

}  // namespace bjw
