#include "commands/ai_engine.h"

#include "llm/models/catalog.h"
#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_models.h"
#include "llm/server/lemonade_ops.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services.h"
#include "storage/settings_store.h"
#include "text/unicode.h"

namespace bjw {
namespace {

EngineServices& engines_of(AppHandle& app) { return app.engines ? *app.engines : no_engine_services(); }

LoadedEngineKind loaded_kind(const std::shared_ptr<Stage2Engine>& engine) {
  if (!engine) return LoadedEngineKind::none;
  return std::holds_alternative<Stage2Engine::Embedded>(engine->kind) ? LoadedEngineKind::embedded
                                                                      : LoadedEngineKind::server;
}

}  // namespace

Result<EngineSettings> check_engine_settings(std::string_view mode, const std::optional<std::string>& lemonade_url,
                                             std::string_view lemonade_backend) {
  EngineSettings settings;
  if (mode == "auto") {
    settings.mode = EngineMode::Auto;
  } else if (mode == "embedded") {
    settings.mode = EngineMode::Embedded;
  } else if (mode == "lemonade") {
    settings.mode = EngineMode::Lemonade;
  } else {
    return fail(ErrorCode::engine_mode_unknown, {std::string(mode)});
  }
  if (lemonade_backend != "cpu" && lemonade_backend != "vulkan" && lemonade_backend != "auto" &&
      lemonade_backend != "rocm" && lemonade_backend != "cuda") {
    return fail(ErrorCode::lemonade_backend_unknown, {std::string(lemonade_backend)});
  }
  settings.lemonade_backend = std::string(lemonade_backend);
  if (lemonade_url) {
    const std::string_view trimmed = trim(*lemonade_url);
    if (!trimmed.empty()) {
      if (!is_local_lemonade_url(trimmed)) return fail(ErrorCode::lemonade_not_local);
      settings.lemonade_url = std::string(trimmed);
    }
  }
  return settings;
}

bool engine_must_go(EngineMode new_mode, const std::optional<std::string>& selected_model_id, bool model_chosen_by_user,
                    LoadedEngineKind loaded) {
  if (selected_model_id && split_model_id(*selected_model_id).form == ModelIdForm::lemonade) return true;
  switch (new_mode) {
    case EngineMode::Lemonade:
      return true;
    case EngineMode::Auto:
      return !model_chosen_by_user;
    case EngineMode::Embedded:
      return loaded == LoadedEngineKind::server;  // scans must stop using the server
  }
  return false;
}

Result<void> set_ai_engine_settings(AppHandle& app, std::string_view mode, const std::optional<std::string>& lemonade_url,
                                    std::string_view lemonade_backend, const StopToken& stop) {
  auto settings = check_engine_settings(mode, lemonade_url, lemonade_backend);
  if (!settings) return std::unexpected(settings.error());
  SettingsWrite write(app.storage);
  if (auto saved = save_llm_settings(write, settings->mode, settings->lemonade_url, settings->lemonade_backend);
      !saved) {
    return std::unexpected(saved.error());
  }
  const bool dropped = app.state.llm.write([&](LlmState& llm) {
    llm.engine_mode = settings->mode;
    llm.lemonade_url = settings->lemonade_url;
    llm.lemonade_backend = settings->lemonade_backend;
    if (!engine_must_go(settings->mode, llm.selected_model_id, llm.model_chosen_by_user, loaded_kind(llm.engine))) {
      return false;
    }
    llm.engine.reset();
    llm.auto_model_id.reset();
    llm.auto_choice_started_at.reset();
    return true;
  });
  write.release();  // not held across the model load
  if (!dropped) return {};
  if (auto ready = ensure_stage2_engine_ready(app, stop); !ready) {
    return std::unexpected(model_load_error(ready.error()));
  }
  return {};
}

void recheck_ai_engine(AppHandle& app, const StopToken& stop) {
  const Stage2Selection selection = read_stage2_selection(app.state);
  if (selection.engine_mode != EngineMode::Embedded) {
    (void)engines_of(app).ensure_lemonade_running(selection.lemonade_url, stop);
  }
  const bool choose = app.state.llm.read([](const LlmState& llm) {
    return llm.engine_mode == EngineMode::Auto && !llm.model_chosen_by_user &&
           !(llm.selected_model_id && is_server_model_id(*llm.selected_model_id)) &&
           loaded_kind(llm.engine) != LoadedEngineKind::server;
  });
  if (choose) (void)load_auto_engine_model(app, stop);
}

AiEngineInfoDto get_ai_engine_info(AppHandle& app, const LemonadeDiscovery& discovery, const StopToken& stop) {
  EngineServices& engines = engines_of(app);
  const Stage2Selection selection = read_stage2_selection(app.state);
  AiEngineInfoDto info;
  info.mode = std::string(engine_mode_name(selection.engine_mode));
  info.lemonade_url = selection.lemonade_url;
  info.lemonade_backend = selection.lemonade_backend;
  info.cuda_build = false;
  if (const auto gpu = engines.detect_hardware().gpu) {
    info.gpu_vendor = std::string(kGpuVendorNames[static_cast<std::size_t>(gpu->vendor)]);
  }
  LemonadeStatusDto& status = info.lemonade;
  status.installed = find_lemonade_server_exe(discovery).has_value();
  const auto client = engines.discover_lemonade(selection.lemonade_url, stop);
  if (!client) return info;
  status.reachable = true;
  status.url = client->base_url;
  if (auto health = check_lemonade_health(*client, stop)) status.version = health->version;
  if (auto system = engines.fetch_lemonade_system_info(*client, stop)) {
    if (auto backend = check_lemonade_backend(*system, "auto")) status.auto_backend = *backend;
    status.amd_gpu = system->amd_gpu;
    status.nvidia_gpu = system->nvidia_gpu;
    status.amd_npu = system->amd_npu;
    status.backends = lemonade_backend_entries(system->backends);
  }
  return info;
}

Result<void> set_gpu_enabled(AppHandle& app, bool enabled, const StopToken& stop) {
  if (enabled) return fail(ErrorCode::no_gpu_build);
  SettingsWrite write(app.storage);
  if (auto saved = save_gpu_enabled(write, false); !saved) return std::unexpected(saved.error());
  const auto selected = app.state.llm.write([](LlmState& llm) {
    llm.gpu_enabled = false;
    return llm.selected_model_id;
  });
  write.release();  // not held across the model load
  if (selected && !is_server_model_id(*selected)) return load_selected_model(app, *selected, false, stop);
  return {};
}

}  // namespace bjw
