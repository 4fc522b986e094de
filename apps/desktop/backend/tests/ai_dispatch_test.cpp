// The AI rows of the command table reach their bodies: answers and refusals
// that need no model server, through the real dispatch.
#include <gtest/gtest.h>

#include "command_test_support.h"

namespace bjw {
namespace {

TEST(AiEngineCommands, RowsAnswerFromTheirBodies) {
  test::CommandHarness h;
  struct Row {
    const char* name;
    nlohmann::json args;
    bool ok;
    std::string text;  // a prefix of the answer
  };
  const std::vector<Row> rows = {
      {"check_ai_tool_updates", {{"consent", false}}, false, "Externe Versionsabfrage ist nicht erlaubt."},
      {"update_lemonade_backend", {{"backend", "auto"}}, false, "Unbekanntes Lemonade-Backend: auto"},
      {"set_gpu_enabled", {{"enabled", true}}, false, "Diese Installation wurde ohne GPU-Unterstuetzung gebaut"},
      {"set_ai_engine_settings",
       {{"mode", "Auto"}, {"lemonadeUrl", nullptr}, {"lemonadeBackend", "cpu"}},
       false,
       "Unbekannter Engine-Modus: Auto"},
      {"download_model", {{"modelId", "nope"}}, false, "Unbekanntes Modell: nope"},
      {"get_model_status", nlohmann::json::object(), true,
       R"({"selected_model_id":null,"downloaded":false,"loaded":false,"gpu_enabled":false,"engine_label":null})"},
      {"get_hardware_info", nlohmann::json::object(), true, R"({"total_ram_mb":)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const test::Reply reply = h.call(r.name, r.args);
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.ok, r.ok) << reply.text;
    EXPECT_TRUE(reply.text.starts_with(r.text)) << reply.text;
  }
}

}  // namespace
}  // namespace bjw
