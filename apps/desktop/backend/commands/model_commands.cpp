#include "commands/model_commands.h"

#include <algorithm>

#include "llm/models/catalog.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services.h"

namespace bjw {
namespace {

// Whether the running local server lists the model `name` as downloaded.
bool server_has_model(AppHandle& app, std::string_view name, const StopToken& stop) {
  EngineServices& engines = app.engines ? *app.engines : no_engine_services();
  const auto client = current_lemonade_base_url(app, stop);
  if (!client) return false;
  const auto info = engines.fetch_lemonade_system_info(*client, stop);
  const auto models = engines.fetch_lemonade_models(*client, info && info->amd_npu, stop);
  if (!models) return false;
  return std::ranges::any_of(*models, [&](const LemonadeModelEntry& e) { return e.id == name && e.downloaded; });
}

}  // namespace

Result<void> select_model(AppHandle& app, const std::string& model_id, const StopToken& stop) {
  return load_selected_model(app, model_id, true, stop);
}

Result<ModelStatusDto> get_model_status(AppHandle& app, const StopToken& stop) {
  ModelStatusDto status;
  app.state.llm.read([&](const LlmState& llm) {
    status.selected_model_id = llm.auto_model_id ? llm.auto_model_id : llm.selected_model_id;
    status.loaded = llm.engine != nullptr;
    if (llm.engine) status.engine_label = engine_label(*llm.engine);
    status.gpu_enabled = llm.gpu_enabled;
  });
  if (!status.selected_model_id) return status;
  const std::string& id = *status.selected_model_id;
  if (is_server_model_id(id)) {
    status.downloaded = status.loaded || server_has_model(app, split_model_id(id).rest, stop);
    return status;
  }
  const AppFolders& folders = (app.engines ? *app.engines : no_engine_services()).folders();
  const auto dir = models_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  status.downloaded = resolve_model_file(id, *dir, folders).has_value();
  return status;
}

}  // namespace bjw
