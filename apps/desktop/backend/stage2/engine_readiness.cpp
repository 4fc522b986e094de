#include "stage2/engine_readiness.h"

#include <system_error>

#include "llm/models/catalog.h"
#include "llm/models/lmstudio.h"
#include "runtime/module_log.h"
#include "stage2/engine_services.h"
#include "storage/settings_store.h"
#include "text/unicode.h"

namespace bjw {
namespace {

std::shared_ptr<spdlog::logger> readiness_log() { return module_logger("commands"); }

EngineServices& services(AppHandle& app) { return app.engines ? *app.engines : no_engine_services(); }

// The engine mode excludes the kind of model the id names.
bool mode_excludes(EngineMode mode, std::string_view model_id) {
  return is_server_model_id(model_id) ? mode == EngineMode::Embedded : mode == EngineMode::Lemonade;
}

// The preconditions of the automatic choice.
bool auto_choice_allowed(const LlmState& llm) {
  return llm.engine_mode == EngineMode::Auto && !llm.model_chosen_by_user &&
         !(llm.selected_model_id && is_server_model_id(*llm.selected_model_id));
}

bool is_embedded(const Stage2Engine& engine) { return std::holds_alternative<Stage2Engine::Embedded>(engine.kind); }

}  // namespace

bool is_server_model_id(std::string_view model_id) { return model_id.starts_with(kLemonadeModelPrefix); }

Stage2Selection read_stage2_selection(const AppState& state) {
  return state.llm.read([](const LlmState& llm) {
    return Stage2Selection{llm.lemonade_backend, llm.lemonade_url, llm.gpu_enabled, llm.engine_mode};
  });
}

std::optional<ResolvedModelFile> resolve_model_file(std::string_view model_id, const std::filesystem::path& models_dir,
                                                    const AppFolders& folders) {
  const ModelIdParts parts = split_model_id(model_id);
  if (parts.form == ModelIdForm::local_file) {
    const std::filesystem::path path{std::string(parts.rest)};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !starts_as_gguf(path)) return std::nullopt;
    const std::string name = path.filename().string();
    const ChatTemplateKind kind =
        name.empty() || !is_valid_utf8(name) ? ChatTemplateKind::ChatMl : template_kind_for_model_name(name);
    return ResolvedModelFile{path, kind};
  }
  const CatalogModel* entry = find_catalog_model(model_id);
  if (!entry) return std::nullopt;
  if (catalog_model_downloaded(models_dir, *entry))
    return ResolvedModelFile{catalog_model_path(models_dir, *entry), entry->template_kind};
  if (auto found = find_catalog_model_in_lmstudio(*entry, folders))
    return ResolvedModelFile{*found, entry->template_kind};
  return std::nullopt;
}

std::optional<LemonadeClient> current_lemonade_base_url(AppHandle& app, const StopToken& stop) {
  const std::optional<std::string> url = app.state.llm.read([](const LlmState& llm) { return llm.lemonade_url; });
  auto found = services(app).discover_lemonade(url, stop);
  stop.throw_if_stopped();
  return found;
}

std::string engine_label(const Stage2Engine& engine) {
  return std::visit(
      [](const auto& kind) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, Stage2Engine::Embedded>)
          return format_engine_label(EmbeddedEngineFacts{kind.uses_cuda});
        else
          return format_engine_label(LemonadeEngineFacts{kind.model, kind.backend});
      },
      engine.kind);
}

Error model_load_error(const Error& cause) {
  if (cause.code == ErrorCode::model_load_failed || cause.code == ErrorCode::lemonade_backend_update_required)
    return cause;
  return Error(ErrorCode::model_load_failed).with_cause(cause);
}

Result<std::shared_ptr<Stage2Engine>> load_model_checked(AppHandle& app, std::string_view model_id,
                                                         const Stage2Selection& selection, const StopToken& stop) {
  EngineServices& outside = services(app);
  if (is_server_model_id(model_id)) {
    if (selection.engine_mode == EngineMode::Embedded) return fail(ErrorCode::engine_mode_forbids_server);
    const std::string model(model_id.substr(kLemonadeModelPrefix.size()));
    std::optional<LemonadeClient> client = outside.ensure_lemonade_running(selection.lemonade_url, stop);
    stop.throw_if_stopped();
    if (!client) return fail(ErrorCode::lemonade_not_running);
    Result<LemonadeSystemInfo> info = outside.fetch_lemonade_system_info(*client, stop);
    stop.throw_if_stopped();
    if (!info) return std::unexpected(info.error());
    Result<std::optional<std::string>> backend = check_lemonade_backend(*info, selection.lemonade_backend);
    if (!backend) return std::unexpected(backend.error());
    Result<void> loaded = outside.load_lemonade_model(*client, model, *backend, stop);
    stop.throw_if_stopped();
    if (!loaded) return std::unexpected(loaded.error());
    return std::make_shared<Stage2Engine>(Stage2Engine::Lemonade{*client, model, *backend});
  }
  if (selection.engine_mode == EngineMode::Lemonade) return fail(ErrorCode::engine_mode_forbids_embedded);
  Result<std::filesystem::path> dir = models_dir(outside.folders());
  if (!dir) return std::unexpected(dir.error());
  std::optional<ResolvedModelFile> file = resolve_model_file(model_id, *dir, outside.folders());
  if (!file) return fail(ErrorCode::model_not_found);
  Result<std::shared_ptr<LoadedModel>> model = outside.load_embedded_model(file->path, file->template_kind, stop);
  stop.throw_if_stopped();
  if (!model) return std::unexpected(model.error());
  return std::make_shared<Stage2Engine>(Stage2Engine::Embedded{std::move(*model), false});
}

bool load_auto_engine_model(AppHandle& app, const StopToken& stop) {
  const bool allowed = app.state.llm.write([&](LlmState& llm) {
    if (!auto_choice_allowed(llm)) return false;
    llm.auto_choice_started_at = app.clock->now();
    return true;
  });
  if (!allowed) return false;

  EngineServices& outside = services(app);
  const Stage2Selection selection = read_stage2_selection(app.state);
  const Lang language = app.state.language.copy();
  const HardwareInfoDto hardware = outside.detect_hardware();
  const bool strong_gpu =
      hardware.gpu && (hardware.gpu->vendor == GpuVendor::Nvidia || hardware.gpu->vendor == GpuVendor::Amd);
  std::optional<LemonadeClient> client = strong_gpu ? outside.ensure_lemonade_running(selection.lemonade_url, stop)
                                                    : outside.discover_lemonade(selection.lemonade_url, stop);
  stop.throw_if_stopped();
  if (!client) return false;
  Result<LemonadeSystemInfo> info = outside.fetch_lemonade_system_info(*client, stop);
  stop.throw_if_stopped();
  if (!info || (!info->amd_gpu && !info->nvidia_gpu)) return false;
  Result<std::vector<LemonadeModelEntry>> models = outside.fetch_lemonade_models(*client, info->amd_npu, stop);
  stop.throw_if_stopped();
  if (!models) return false;
  std::optional<LemonadeChoice> first = first_suitable_lemonade_model(*models, hardware, language);
  if (!first) return false;
  const LemonadeChoice best = best_suitable_lemonade_model(std::move(*models), *first, hardware, language);
  const std::string model_id = lemonade_model_id(best.second);

  Result<std::shared_ptr<Stage2Engine>> engine = load_model_checked(app, model_id, selection, stop);
  if (!engine) {
    readiness_log()->warn("Auto-Engine: Lemonade-Modell '{}' konnte nicht geladen werden: {}", model_id, engine.error().message);
    return false;
  }
  const std::string label = engine_label(**engine);
  std::shared_ptr<Stage2Engine> replaced;  // released after the lock
  const bool installed = app.state.llm.write([&](LlmState& llm) {
    if (!auto_choice_allowed(llm)) return false;
    replaced = std::exchange(llm.engine, std::move(*engine));
    llm.auto_model_id = model_id;
    return true;
  });
  if (installed) readiness_log()->info("Auto-Engine: '{}' geladen ({})", model_id, label);
  return installed;
}

Result<void> ensure_stage2_engine_ready(AppHandle& app, const StopToken& stop) {
  struct Look {
    std::optional<std::string> selected;
    bool loaded = false;
  };
  const Look look = app.state.llm.read([](const LlmState& llm) {
    return Look{llm.selected_model_id, llm.engine != nullptr};
  });
  if (look.loaded) return {};
  if (load_auto_engine_model(app, stop)) return {};
  if (!look.selected) return {};
  const std::string& id = *look.selected;
  const Stage2Selection selection = read_stage2_selection(app.state);
  if (mode_excludes(selection.engine_mode, id)) return {};
  if (!is_server_model_id(id)) {
    EngineServices& outside = services(app);
    Result<std::filesystem::path> dir = models_dir(outside.folders());
    if (!dir) return std::unexpected(dir.error());
    if (!resolve_model_file(id, *dir, outside.folders())) return {};
  }
  Result<std::shared_ptr<Stage2Engine>> engine = load_model_checked(app, id, selection, stop);
  if (!engine) return std::unexpected(engine.error());
  readiness_log()->info("Stufe-2-Modell '{}' geladen ({})", id, engine_label(**engine));
  std::shared_ptr<Stage2Engine> dropped;  // released after the lock
  app.state.llm.write([&](LlmState& llm) {
    if (llm.selected_model_id != id) {
      dropped = std::move(*engine);
      return;
    }
    dropped = std::exchange(llm.engine, std::move(*engine));
    llm.auto_model_id.reset();
  });
  return {};
}

std::shared_ptr<Stage2Engine> reload_lemonade_model_for_scan(AppHandle& app, const StopToken& stop) {
  const Clock::time_point now = app.clock->now();
  const bool choice_due = app.state.llm.read([&](const LlmState& llm) {
    if (!auto_choice_allowed(llm)) return false;
    if (llm.engine && !is_embedded(*llm.engine)) return false;
    return !llm.auto_choice_started_at ||
           std::chrono::duration_cast<std::chrono::seconds>(now - *llm.auto_choice_started_at) >= kAutoChoiceSpacing;
  });
  if (choice_due) load_auto_engine_model(app, stop);

  struct Look {
    std::shared_ptr<Stage2Engine> engine;
    bool server_selected = false;
  };
  Look look = app.state.llm.read([](const LlmState& llm) {
    return Look{llm.engine, llm.selected_model_id && is_server_model_id(*llm.selected_model_id)};
  });
  if (look.engine || !look.server_selected) return std::move(look.engine);
  if (auto ready = ensure_stage2_engine_ready(app, stop); !ready)
    readiness_log()->debug("Lemonade-Modell konnte beim Scan nicht nachgeladen werden: {}", ready.error().message);
  return app.state.llm.read([](const LlmState& llm) { return llm.engine; });
}

Result<void> load_selected_model(AppHandle& app, std::string_view model_id, bool chosen_by_user,
                                 const StopToken& stop) {
  const std::string id(model_id);
  if (!is_server_model_id(id)) {
    EngineServices& outside = services(app);
    Result<std::filesystem::path> dir = models_dir(outside.folders());
    if (!dir) return std::unexpected(dir.error());
    if (!resolve_model_file(id, *dir, outside.folders())) return fail(ErrorCode::model_not_found);
  }
  std::uint64_t ticket = 0;
  {
    SettingsWrite write(app.storage);  // not held across the model load
    if (auto saved = save_selected_model(write, id); !saved) return std::unexpected(saved.error());
    ticket = app.state.llm.write([](LlmState& llm) { return ++llm.selections_saved; });
    if (chosen_by_user) {
      if (auto saved = save_model_chosen_by_user(write, true); !saved) return std::unexpected(saved.error());
      const Stage2Selection current = read_stage2_selection(app.state);
      if (mode_excludes(current.engine_mode, id)) {
        if (auto saved = save_llm_settings(write, EngineMode::Auto, current.lemonade_url, current.lemonade_backend);
            !saved)
          return std::unexpected(saved.error());
        app.state.llm.write([](LlmState& llm) { llm.engine_mode = EngineMode::Auto; });
      }
    }
  }
  const Stage2Selection selection = read_stage2_selection(app.state);
  Result<std::shared_ptr<Stage2Engine>> engine = load_model_checked(app, id, selection, stop);
  std::shared_ptr<Stage2Engine> replaced;  // released after the lock
  bool superseded = false;
  app.state.llm.write([&](LlmState& llm) {
    // A later selection is in place already (its load was quicker): it stays, as in the file.
    if (llm.selection_applied > ticket) {
      superseded = true;
      return;
    }
    llm.selection_applied = ticket;
    llm.selected_model_id = id;
    if (chosen_by_user) llm.model_chosen_by_user = true;
    llm.auto_model_id.reset();
    replaced = std::exchange(llm.engine, engine ? *engine : nullptr);
  });
  if (superseded) return {};
  if (!engine) return std::unexpected(model_load_error(engine.error()));
  return {};
}

void reload_stage2_model_task(AppHandle& app, const StopToken& stop) {
  const int attempts = app.state.llm.read([](const LlmState& llm) {
    return llm.selected_model_id && is_server_model_id(*llm.selected_model_id) ? kServerModelReloadAttempts : 1;
  });
  catch_abandoned(stop, [&] {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      Result<void> ready = ensure_stage2_engine_ready(app, stop);
      if (ready) return;
      readiness_log()->warn("Stufe-2-Modell konnte nicht nachgeladen werden (Versuch {}/{}): {}", attempt, attempts,
                            ready.error().message);
      if (attempt < attempts && !sleep_for(stop, kServerModelReloadSpacing)) return;
    }
  });
}

}  // namespace bjw
