// Handlers of the AI engine, model and model-server commands. Each reads its decoded
// arguments in the table's key order and answers with its body's result
// (answer, answer_value) or not_available() while the body is missing. Bodies
// are called qualified (bjw::name): each handler bears its command's name.
#include "commands/command_env.h"
#include "commands/dispatch_handlers.h"
#include "commands/ai_guide.h"

namespace bjw::handlers {

// set_ai_engine_settings: mode (text), lemonadeUrl (optional text), lemonadeBackend (text); answers nothing.
CommandAnswer set_ai_engine_settings(Invocation& in) {
  [[maybe_unused]] auto& mode = in.arg<std::string>(0);
  [[maybe_unused]] auto& lemonade_url = in.arg<std::optional<std::string>>(1);
  [[maybe_unused]] auto& lemonade_backend = in.arg<std::string>(2);
  return not_available();  // return answer(bjw::set_ai_engine_settings(in.env, mode, lemonade_url, lemonade_backend));
}

// recheck_ai_engine: no keys; answers nothing.
CommandAnswer recheck_ai_engine(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::recheck_ai_engine(in.env));
}

// get_ai_engine_info: no keys; answers AiEngineInfoDto.
CommandAnswer get_ai_engine_info(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::get_ai_engine_info(in.env));
}

// set_gpu_enabled: enabled (yes/no); answers nothing.
CommandAnswer set_gpu_enabled(Invocation& in) {
  [[maybe_unused]] auto& enabled = in.arg<bool>(0);
  return not_available();  // return answer(bjw::set_gpu_enabled(in.env, enabled));
}

// select_model: modelId (text); answers nothing.
CommandAnswer select_model(Invocation& in) {
  [[maybe_unused]] auto& model_id = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::select_model(in.env, model_id));
}

// list_models: no keys; answers a list of ModelEntryDto.
CommandAnswer list_models(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::list_models(in.env));
}

// get_model_status: no keys; answers ModelStatusDto.
CommandAnswer get_model_status(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::get_model_status(in.env));
}

// get_hardware_info: no keys; answers HardwareInfoDto.
CommandAnswer get_hardware_info(Invocation& in) {
  (void)in;
  return not_available();  // return answer(bjw::get_hardware_info(in.env));
}

// download_model: modelId (text); answers nothing.
CommandAnswer download_model(Invocation& in) {
  [[maybe_unused]] auto& model_id = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::download_model(in.env, model_id));
}

// check_ai_tool_updates: consent (yes/no); answers AiToolUpdatesDto.
CommandAnswer check_ai_tool_updates(Invocation& in) {
  [[maybe_unused]] auto& consent = in.arg<bool>(0);
  return not_available();  // return answer(bjw::check_ai_tool_updates(in.env, consent));
}

// update_lemonade_backend: backend (text); answers nothing.
CommandAnswer update_lemonade_backend(Invocation& in) {
  [[maybe_unused]] auto& backend = in.arg<std::string>(0);
  return not_available();  // return answer(bjw::update_lemonade_backend(in.env, backend));
}

// get_ai_guide: wantVersions (yes/no); answers AiGuideDto.
CommandAnswer get_ai_guide(Invocation& in) {
  const bool want_versions = in.arg<bool>(0);
  const AiGuideServices services{in.env.folders, in.env.discovery, in.env.pool, in.env.detect_hardware};
  return answer(bjw::get_ai_guide(in.env.app.state, want_versions, services, in.stop));
}

}  // namespace bjw::handlers
