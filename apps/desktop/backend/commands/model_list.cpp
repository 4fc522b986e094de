#include "commands/model_list.h"

#include <algorithm>
#include <set>

#include "llm/models/catalog.h"
#include "llm/server/lemonade_ops.h"
#include "llm/models/lmstudio.h"
#include "runtime/module_log.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services.h"
#include "llm/models/suitability.h"

namespace bjw {
namespace {

constexpr Texts kOwnDownload{"Eigener Download", "Own download", "Téléchargement personnel", "Descarga propia",
                             "Download proprio"};
constexpr Texts kLmStudioCopy{"Bereits vorhanden (LM Studio)", "Already available (LM Studio)",
                              "Déjà disponible (LM Studio)", "Ya disponible (LM Studio)",
                              "Già disponibile (LM Studio)"};
constexpr std::uint8_t kRecommendableScore = 55;

ModelEntryDto make_row(std::string id, std::string engine, std::string display_name, std::string_view rated_name,
                       std::uint64_t size_mb, bool is_catalog_model, bool available, std::optional<std::string> source,
                       const HardwareInfoDto& hardware, Lang language) {
  SuitabilityAssessment a = assess_model_suitability(rated_name, size_mb, is_catalog_model, hardware, language);
  ModelEntryDto row;
  row.id = std::move(id);
  row.engine = std::move(engine);
  row.display_name = std::move(display_name);
  row.size_mb = size_mb;
  row.available = available;
  row.source = std::move(source);
  row.suitability_score = a.score;
  row.suitability_label = std::move(a.label);
  row.suitability_notes = std::move(a.notes);
  row.blocked_reason = not_selectable_text(size_mb, hardware, language);
  return row;
}

// The server rows, or none when the server's list was not read.
std::optional<std::vector<ModelEntryDto>> server_rows(const std::optional<std::string>& configured,
                                                      EngineServices& engines, const HardwareInfoDto& hardware,
                                                      Lang language, const StopToken& stop) {
  const auto client = engines.discover_lemonade(configured, stop);
  if (!client) return std::nullopt;
  const auto info = engines.fetch_lemonade_system_info(*client, stop);
  auto models = engines.fetch_lemonade_models(*client, info && info->amd_npu, stop);
  if (!models) {
    module_logger("commands")->warn("Lemonade-Modellliste nicht abrufbar: {}", models.error().message);
    return std::nullopt;
  }
  std::vector<ModelEntryDto> rows;
  for (const LemonadeModelEntry& e : *models) {
    rows.push_back(make_row(lemonade_model_id(e.id), "lemonade", e.id, e.id, e.size_mb, false, e.downloaded, "Lemonade",
                            hardware, language));
  }
  return rows;
}

}  // namespace

std::string_view own_download_source(Lang language) { return kOwnDownload.in(language); }
std::string_view lmstudio_copy_source(Lang language) { return kLmStudioCopy.in(language); }

void recommend_best_server_row(std::vector<ModelEntryDto>& rows) {
  ModelEntryDto* best = nullptr;
  for (ModelEntryDto& row : rows) {
    if (row.engine != "lemonade" || row.suitability_score < kRecommendableScore) continue;
    const bool better = best == nullptr || row.suitability_score > best->suitability_score ||
                        (row.suitability_score == best->suitability_score && row.available >= best->available);
    if (better) best = &row;
  }
  if (best != nullptr) best->recommended = true;
}

void sort_model_rows(std::vector<ModelEntryDto>& rows) {
  std::ranges::stable_sort(rows, [](const ModelEntryDto& a, const ModelEntryDto& b) {
    if (a.recommended != b.recommended) return a.recommended;
    if (a.suitability_score != b.suitability_score) return a.suitability_score > b.suitability_score;
    return a.available && !b.available;
  });
}

Result<std::vector<ModelEntryDto>> list_models(AppHandle& app, const StopToken& stop) {
  EngineServices& engines = app.engines ? *app.engines : no_engine_services();
  const AppFolders& folders = engines.folders();
  const Lang language = app.state.language.copy();
  const HardwareInfoDto hardware = engines.detect_hardware();
  const Stage2Selection selection = read_stage2_selection(app.state);
  const EngineMode mode = selection.engine_mode;

  const auto dir = models_dir(folders);
  if (!dir) return std::unexpected(dir.error());

  std::vector<ModelEntryDto> rows;
  std::optional<std::vector<ModelEntryDto>> server;
  if (mode != EngineMode::Embedded) server = server_rows(selection.lemonade_url, engines, hardware, language, stop);
  if (server) rows = std::move(*server);
  const bool server_list_read = server.has_value();

  if (mode != EngineMode::Lemonade) {
    const std::string_view recommended_id = recommend_catalog_model(hardware).id;
    std::vector<std::filesystem::path> known_paths;
    for (const CatalogModel& m : catalog_models()) {
      std::optional<std::string> source;
      if (catalog_model_downloaded(*dir, m)) {
        source = std::string(own_download_source(language));
        known_paths.push_back(catalog_model_path(*dir, m));
      } else if (const auto copy = find_catalog_model_in_lmstudio(m, folders)) {
        source = std::string(lmstudio_copy_source(language));
        known_paths.push_back(*copy);
      }
      const bool available = source.has_value();
      ModelEntryDto row = make_row(std::string(m.id), "embedded", std::string(m.display_name), m.file_name, m.size_mb,
                                   true, available, std::move(source), hardware, language);
      row.recommended = !server_list_read && m.id == recommended_id;
      row.note = catalog_note(m);
      rows.push_back(std::move(row));
    }
    for (const LocalModelFile& f : scan_lmstudio_models(folders)) {
      if (std::ranges::find(known_paths, f.path) != known_paths.end()) continue;  // path == compares by component
      rows.push_back(make_row(local_model_id(f.path), "embedded", f.file_name, f.file_name, f.size_mb, false, true,
                              std::string(lmstudio_copy_source(language)), hardware, language));
    }
  }

  if (server_list_read) recommend_best_server_row(rows);
  sort_model_rows(rows);
  return rows;
}

}  // namespace bjw
