// Handlers of the AI engine, model and model-server commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the body is missing. Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"
#include "commands/ai_guide.h"
#include "commands/ai_engine.h"
#include "commands/model_commands.h"
#include "commands/model_download.h"
#include "commands/model_list.h"
#include "commands/server_upkeep.h"

namespace bjw::handlers {

// set_ai_engine_settings: mode (text), lemonadeUrl (optional text), lemonadeBackend (text); answers nothing.
CommandAnswer set_ai_engine_settings(Invocation& in) {
  const auto& mode = in.arg<std::string>(0);
  const auto& lemonade_url = in.arg<std::optional<std::string>>(1);
  const auto& lemonade_backend = in.arg<std::string>(2);
  return answer(bjw::set_ai_engine_settings(in.env.app, mode, lemonade_url, lemonade_backend, in.stop));
}

// recheck_ai_engine: no keys; answers nothing.
CommandAnswer recheck_ai_engine(Invocation& in) {
  bjw::recheck_ai_engine(in.env.app, in.stop);
  return answer(Result<void>{});
}

// get_ai_engine_info: no keys; answers AiEngineInfoDto.
CommandAnswer get_ai_engine_info(Invocation& in) {
  return answer_value(bjw::get_ai_engine_info(in.env.app, in.env.discovery, in.stop));
}

// set_gpu_enabled: enabled (yes/no); answers nothing.
CommandAnswer set_gpu_enabled(Invocation& in) {
  return answer(bjw::set_gpu_enabled(in.env.app, in.arg<bool>(0), in.stop));
}

// select_model: modelId (text); answers nothing.
CommandAnswer select_model(Invocation& in) {
  return answer(bjw::select_model(in.env.app, in.arg<std::string>(0), in.stop));
}

// list_models: no keys; answers a list of ModelEntryDto.
CommandAnswer list_models(Invocation& in) {
  return answer(bjw::list_models(in.env.app, in.stop));
}

// get_model_status: no keys; answers ModelStatusDto.
CommandAnswer get_model_status(Invocation& in) {
  return answer(bjw::get_model_status(in.env.app, in.stop));
}

// get_hardware_info: no keys; answers HardwareInfoDto.
CommandAnswer get_hardware_info(Invocation& in) {
  return answer_value(in.env.detect_hardware());
}

// download_model: modelId (text); answers nothing.
CommandAnswer download_model(Invocation& in) {
  return answer(bjw::download_model(in.env.app, in.env.downloads, in.arg<std::string>(0), in.stop));
}

// check_ai_tool_updates: consent (yes/no); answers AiToolUpdatesDto.
CommandAnswer check_ai_tool_updates(Invocation& in) {
  return answer(bjw::check_ai_tool_updates(in.arg<bool>(0), in.env.releases, in.stop));
}

// update_lemonade_backend: backend (text); answers nothing.
CommandAnswer update_lemonade_backend(Invocation& in) {
  return answer(bjw::update_lemonade_backend(in.env.app, in.arg<std::string>(0), in.stop));
}

// get_ai_guide: wantVersions (yes/no); answers AiGuideDto.
CommandAnswer get_ai_guide(Invocation& in) {
  const bool want_versions = in.arg<bool>(0);
  const AiGuideServices services{in.env.folders, in.env.discovery, in.env.pool, in.env.detect_hardware};
  return answer(bjw::get_ai_guide(in.env.app.state, want_versions, services, in.stop));
}

}  // namespace bjw::handlers
