#pragma once
// The built-in catalogue of five downloadable GGUF models and what names
// models: the recommendation for the machine's memory, the three forms of
// model id, the models folder, the chat template guessed from a name and the
// display label of the loaded stage-2 engine. Everything is pure or immutable
// and callable from any thread; only models_dir and catalog_model_downloaded
// look outside (at the platform's folders and the file system).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/models/app_folders.h"
#include "llm/engine/chat_template_kind.h"
#include "records/ai_records.h"
#include "records/error.h"

namespace bjw {

struct CatalogModel {
  std::string_view id;            // the model id stored in the settings
  std::string_view display_name;  // the model's plain name, shown in the model list
  std::string_view note;          // what the model suits: an id of the page's note table; empty for none
  std::string_view url;           // https://<model_host()>/<owner>/<repository>/resolve/main/<file_name>
  std::string_view file_name;     // the file's name in the models folder
  std::uint32_t size_mb = 0;      // file size in MiB
  std::uint32_t min_ram_gb = 0;   // working memory in GiB from which it is recommended
  std::uint32_t vram_gb = 0;      // recommended graphics memory in GiB
  ChatTemplateKind template_kind = ChatTemplateKind::ChatMl;
  bool auto_recommendable = false;
};

// The entry's note id for the page's rows; none when it has none.
std::optional<std::string> catalog_note(const CatalogModel& model);

// The five entries, in their fixed order (the recommendation's tie-break).
std::span<const CatalogModel> catalog_models();
// The host of the model-hosting service in the catalogue's addresses (a
// setting of the build, BJW_MODEL_HOST).
std::string_view model_host();

// The entry whose id equals `id` byte for byte, or null.
const CatalogModel* find_catalog_model(std::string_view id);
// The entries the automatic recommendation may pick, in catalogue order.
std::vector<const CatalogModel*> auto_recommendable_models();
// The largest auto-recommendable model whose min_ram_gb fits the machine's
// whole GiB (total_ram_mb >> 10); "llama3.2-1b-q4" when none fits.
const CatalogModel& recommend_catalog_model(const HardwareInfoDto& hardware);

// Model ids: "local:" + a GGUF file's path, "lemonade:" + a model id of the
// local server, anything else a catalogue id (which find_catalog_model may
// still not know). Prefixes are compared exactly, lower case.
inline constexpr std::string_view kLocalModelPrefix = "local:";
inline constexpr std::string_view kLemonadeModelPrefix = "lemonade:";
enum class ModelIdForm : std::uint8_t { catalog, local_file, lemonade };
struct ModelIdParts {
  ModelIdForm form = ModelIdForm::catalog;
  std::string_view rest;  // the path, the server's model id, or the whole catalogue id
};
ModelIdParts split_model_id(std::string_view id);
std::string local_model_id(const std::filesystem::path& file);
std::string lemonade_model_id(std::string_view server_model);

// The application's data folder joined with "models"; neither created nor
// checked. Fails with "App-Datenverzeichnis konnte nicht ermittelt werden"
// and the platform's reason as the cause.
Result<std::filesystem::path> models_dir(const AppFolders& folders);
std::filesystem::path catalog_model_path(const std::filesystem::path& models_dir, const CatalogModel& model);
// Whether catalog_model_path names an existing regular file (a folder of
// that name does not count); any file-system error counts as not downloaded.
bool catalog_model_downloaded(const std::filesystem::path& models_dir, const CatalogModel& model);

// On the Unicode lower-cased name, first rule wins: "llama" or "mistral" ->
// Llama3; "gemma-4" or "gemma4" -> Gemma; else ChatMl.
ChatTemplateKind template_kind_for_model_name(std::string_view name);

// What the display label of a loaded stage-2 engine is made of.
struct EmbeddedEngineFacts {
  bool uses_cuda = false;
};
struct LemonadeEngineFacts {
  std::string model;
  std::optional<std::string> backend;
};
using EngineFacts = std::variant<EmbeddedEngineFacts, LemonadeEngineFacts>;

// "cpu" -> "CPU", "vulkan" -> "Vulkan", "rocm" -> "ROCm", "cuda" -> "CUDA"
// (exact lower-case names); any other name unchanged.
std::string lemonade_backend_label(std::string_view name);
// "Eingebaut (CPU)", "Eingebaut (NVIDIA CUDA)", "Lemonade · <model>" or
// "Lemonade · <model> · <back-end label>"; the same in every language.
std::string format_engine_label(const EngineFacts& engine);

}  // namespace bjw
