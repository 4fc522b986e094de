#pragma once
// Stage-2 engine readiness, shared by every caller (the scans, the stage-2
// re-run, the verdict and delete commands, the model and engine commands,
// start-up): which model the engine should hold, loading it under the rules
// of the engine mode, installing it in `AppState::llm` and handing it out.
//
//   std::shared_ptr<Stage2Engine> engine = reload_lemonade_model_for_scan(app, stop);  // a batch's step 2
//   if (auto ready = ensure_stage2_engine_ready(app, stop); !ready) ...                 // before a forced check
//
// Every operation takes one `AppState` lock at a time and only to copy or to
// change fields: never across discovery, a server request, the hardware probe
// or a model load. Loads are not serialised: two callers may load at once and
// each installs its engine only under its own rule (see each function); an
// engine that is not installed is dropped, and an engine replaced in the
// state lives on while a running check holds it. What the outside world
// gives comes from `app.engines` (engine_services.h; none: nothing loads).
// A stop of `stop` while an operation waits unwinds with Abandoned
// (runtime/stop.h) and leaves the state as it was before the wait. Log lines
// go to the "commands" target. Thread-safe.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "llm/models/app_folders.h"
#include "llm/engine/chat_template_kind.h"
#include "llm/server/lemonade_api.h"
#include "records/error.h"
#include "records/settings.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"
#include "llm/stage2.h"

namespace bjw {

// Attempts of the start-up preload for a server model, and their spacing.
inline constexpr int kServerModelReloadAttempts = 8;
inline constexpr Clock::duration kServerModelReloadSpacing = std::chrono::seconds{15};
// Least time between two automatic engine choices on the scan path.
inline constexpr Clock::duration kAutoChoiceSpacing = std::chrono::seconds{60};

// The error of a failed model load: model_load_failed with `cause`'s text
// after it; `cause` itself when it is one already, or when it is
// lemonade_backend_update_required: the page tells the user by that code (and
// the back-end's label) to update the back-end, not that a load failed.
Error model_load_error(const Error& cause);

// A server model id: at least 9 bytes, the first 9 exactly "lemonade:" (the
// server's id, possibly empty, follows). Every other id is an embedded one.
bool is_server_model_id(std::string_view model_id);

// The copy of the engine settings that a load needs.
struct Stage2Selection {
  std::string lemonade_backend;
  std::optional<std::string> lemonade_url;
  bool gpu_enabled = false;
  EngineMode engine_mode = EngineMode::Auto;
  bool operator==(const Stage2Selection&) const = default;
};

// Copied under the `llm` read lock.
Stage2Selection read_stage2_selection(const AppState& state);

// A model file and the chat template it is run with.
struct ResolvedModelFile {
  std::filesystem::path path;
  ChatTemplateKind template_kind = ChatTemplateKind::ChatMl;
  bool operator==(const ResolvedModelFile&) const = default;
};

// The file of an embedded model id: "local:" + path only when that path names
// a regular file that starts as GGUF (template from the file name, ChatML when it is no UTF-8);
// a catalogue id in `models_dir`, else in LM Studio's folders (template from
// the catalogue). None for an unknown id, a missing file and a server id.
// Blocking (file-system look-ups); never fails.
std::optional<ResolvedModelFile> resolve_model_file(std::string_view model_id, const std::filesystem::path& models_dir,
                                                    const AppFolders& folders);

// A running local server at the configured address (or the usual ones);
// never starts one.
std::optional<LemonadeClient> current_lemonade_base_url(AppHandle& app, const StopToken& stop = {});

// "Eingebaut (CPU)" or "Lemonade · <model>[ · <back end>]".
std::string engine_label(const Stage2Engine& engine);

// Loads `model_id` under the selection's engine mode and returns the engine,
// not installed. Server id: the server found or started, its system
// information, the back-end check, the load. Embedded id: the models folder,
// the file, the load on the blocking pool. Errors in test order:
// engine_mode_forbids_server, lemonade_not_running, the system
// information's error, the back-end check's text, the server load's error;
// engine_mode_forbids_embedded, the models folder's error,
// model_not_found, model_load_aborted (with cause), the file load's error.
Result<std::shared_ptr<Stage2Engine>> load_model_checked(AppHandle& app, std::string_view model_id,
                                                         const Stage2Selection& selection,
                                                         const StopToken& stop = {});

// The automatic engine choice: only in mode auto, without a user's choice and
// without a selected server model. Stamps `auto_choice_started_at`, then loads
// the best suitable downloaded model of a server that reports an AMD or NVIDIA
// GPU (the server is started only when the machine has such a GPU) and
// installs it when the three conditions still hold, remembering its id in
// `auto_model_id` (`selected_model_id` is left alone). True when it installed
// an engine. Logs a failed load (warn) and an install (info); never fails.
bool load_auto_engine_model(AppHandle& app, const StopToken& stop = {});

// Nothing when an engine is loaded or the automatic choice installs one;
// else loads the selected model unless the mode excludes its kind or (for an
// embedded id) its file is missing, which end without an error. The loaded
// engine is installed only when `selected_model_id` still names it (and
// `auto_model_id` is cleared); otherwise it is dropped. Fails only with the
// models folder's error or the load's error. Logs the load (info).
Result<void> ensure_stage2_engine_ready(AppHandle& app, const StopToken& stop = {});

// The readiness step of a batch scan and of the stage-2 re-run: retries the
// automatic choice at most once per kAutoChoiceSpacing while no engine or
// only the embedded one is loaded, reloads a selected server model when no
// engine is loaded (its failure logged at debug level), never loads a
// selected embedded model, and returns the engine to use (none: no stage 2).
std::shared_ptr<Stage2Engine> reload_lemonade_model_for_scan(AppHandle& app, const StopToken& stop = {});

// The model selection of the page (`chosen_by_user` true) and of the GPU
// setting (false): checks that an embedded model's file exists, stores the
// selection (and the user's choice, switching a mode that excludes the model
// to auto) in the settings file, loads the model and installs it, or no
// engine when the load fails. Errors: the models folder's, model_not_found
// (nothing changed), the settings file's, and model_load_failed with
// the load's error as its cause (the selection stays stored, no engine).
Result<void> load_selected_model(AppHandle& app, std::string_view model_id, bool chosen_by_user,
                                 const StopToken& stop = {});

// The start-up preload of the selected model: ensure_stage2_engine_ready up
// to kServerModelReloadAttempts times, kServerModelReloadSpacing apart on
// `stop`'s clock, for a selected server model, else once; each failure logged
// (warn, with attempt and count). Returns when an attempt succeeds, after the
// last one, or when `stop` fires. For a background task of its own.
void reload_stage2_model_task(AppHandle& app, const StopToken& stop);

}  // namespace bjw
