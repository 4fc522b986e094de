// The findings, list and preference rows through the real dispatch: decoded
// arguments reach their bodies and the answers go out as JSON or error text.
#include <gtest/gtest.h>

#include "command_test_support.h"

namespace bjw {
namespace {

using nlohmann::json;
using test::CommandHarness;

TEST(FindingsRows, AnswerThroughTheDispatch) {
  CommandHarness h;
  EXPECT_EQ(h.call("set_ui_prefs", json{{"prefs", json{{"list_scale", 50}}}}).text,
            R"({"hide_when_list_empty":true,"delete_key_enabled":true,"list_scale":80,"show_live_stats":true})");
  EXPECT_EQ(h.call("get_ui_prefs").text,
            R"({"hide_when_list_empty":true,"delete_key_enabled":true,"list_scale":80,"show_live_stats":true})");
  EXPECT_EQ(h.call("add_whitelist_entry", json{{"pattern", " @A@B.de"}, {"kind", "address"}}).text, "null");
  EXPECT_EQ(h.call("list_whitelist").text, R"([{"pattern":"a@b.de","kind":"address"}])");
  const auto empty = h.call("add_whitelist_entry", json{{"pattern", "@@"}, {"kind", "domain"}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, "Whitelist-Eintrag darf nicht leer sein");
  EXPECT_EQ(h.call("set_autopilot_enabled", json{{"enabled", true}}).text, "null");
  EXPECT_TRUE(h.scan.state->autopilot_enabled.copy());
  EXPECT_EQ(h.call("delete_messages", json{{"items", json::array()}}).text, R"({"deleted":0,"failed":[]})");
  const auto gone = h.call("delete_message", json{{"accountId", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"},
                                                  {"messageId", "1"}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text, "Konto nicht gefunden");
  EXPECT_EQ(h.call("set_user_override", json{{"accountId", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"},
                                            {"messageId", "1"}, {"isSpam", nullptr}})
                .text,
            "null");
  EXPECT_EQ(h.call("rerun_stage2_check", json{{"accountId", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"},
                                             {"messageId", "1"}})
                .text,
            "no_model_loaded");
  EXPECT_EQ(h.call("search_mails", json{{"query", "  "}}).text, R"({"hits":[],"limited_accounts":0})");
  EXPECT_EQ(h.call("rescan_now").text, R"({"scanned":0,"with_findings":0,"failed_accounts":[]})");
  EXPECT_EQ(h.call("test_blocklist_source", json{{"id", "nope"}}).text, "Unbekannte Quelle.");
  const auto added = h.call("add_blocklist_source", json{{"input", json{{"name", "N"}, {"kind", "x"}, {"zone", "z"}}}});
  EXPECT_EQ(added.text, "Unbekannte Quellen-Art 'x'.");
  EXPECT_TRUE(h.call("get_live_stats").text.starts_with(R"({"cpu_percent":)"));
}

}  // namespace
}  // namespace bjw
