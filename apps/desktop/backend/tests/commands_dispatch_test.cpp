// The findings, list and preference rows through the real dispatch: decoded
// arguments reach their bodies and the answers go out as JSON or error text.
#include <gtest/gtest.h>

#include "command_test_support.h"

namespace bjw {
namespace {

using nlohmann::json;
using test::CommandHarness;

TEST(FindingsRows, AnswerThroughTheDispatch) {
  const json id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string prefs =
      R"({"hide_when_list_empty":true,"delete_key_enabled":true,"list_scale":80,"show_live_stats":true})";
  struct Row {
    std::string command;
    json args;
    bool ok;
    std::string text;     // the JSON result or the error text, whole
    bool prefix = false;  // `text` is only the answer's start
  };
  // In call order: a row may see what an earlier one stored.
  const std::vector<Row> rows = {
      {"set_ui_prefs", {{"prefs", {{"list_scale", 50}}}}, true, prefs},
      {"get_ui_prefs", json::object(), true, prefs},
      {"add_whitelist_entry", {{"pattern", " @A@B.de"}, {"kind", "address"}}, true, "null"},
      {"list_whitelist", json::object(), true, R"([{"pattern":"a@b.de","kind":"address"}])"},
      {"add_whitelist_entry", {{"pattern", "@@"}, {"kind", "domain"}}, false, "Whitelist-Eintrag darf nicht leer sein"},
      {"set_autopilot_enabled", {{"enabled", true}}, true, "null"},
      {"delete_messages", {{"items", json::array()}}, true, R"({"deleted":0,"failed":[]})"},
      {"delete_message", {{"accountId", id}, {"messageId", "1"}}, false, "Konto nicht gefunden"},
      {"set_user_override", {{"accountId", id}, {"messageId", "1"}, {"isSpam", nullptr}}, false, "Mail nicht gefunden"},
      {"rerun_stage2_check", {{"accountId", id}, {"messageId", "1"}}, false, Error(ErrorCode::no_model_loaded).message},
      {"search_mails", {{"query", "  "}}, true, R"({"hits":[],"limited_accounts":0})"},
      {"rescan_now", json::object(), true, R"({"scanned":0,"with_findings":0,"failed_accounts":[]})"},
      {"test_blocklist_source", {{"id", "nope"}}, false, "Unbekannte Quelle."},
      {"add_blocklist_source", {{"input", {{"name", "N"}, {"kind", "x"}, {"zone", "z"}}}}, false,
       "Unbekannte Quellen-Art 'x'."},
      {"get_live_stats", json::object(), true, R"({"cpu_percent":)", true},
  };
  CommandHarness h;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.args.dump());
    const auto reply = h.call(row.command, row.args);
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.ok, row.ok);
    if (row.prefix) {
      EXPECT_TRUE(reply.text.starts_with(row.text)) << reply.text;
    } else {
      EXPECT_EQ(reply.text, row.text);
    }
  }
  EXPECT_TRUE(h.scan.state->autopilot_enabled.copy());
}

}  // namespace
}  // namespace bjw
