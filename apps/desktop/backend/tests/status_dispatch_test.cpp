// The status, account and settings rows through the dispatch: the decoded
// arguments reach the bodies and their answers come back as the page sees them.
#include <gtest/gtest.h>

#include "command_test_support.h"
#include "scan/polling.h"

namespace bjw {
namespace {

using json = nlohmann::json;

TEST(StatusCommands, RowsReachTheirBodies) {
  test::CommandHarness h;
  struct Row {
    const char* name;
    json args;
    bool ok;
    std::string text;
  };
  const std::string unknown = Uuid::new_v4().to_string();
  const Row rows[] = {
      {"get_app_version", json::object(), true, "\"1.10.13\""},
      {"get_startup_language", json::object(), true, "\"de\""},
      {"set_language", {{"lang", "it"}}, true, "null"},
      {"get_startup_language", json::object(), true, "\"it\""},
      {"get_findings", json::object(), true, "[]"},
      {"list_accounts", json::object(), true, "[]"},
      {"get_account_password", {{"id", unknown}}, false, "Konto nicht gefunden"},
      {"get_message_content", {{"accountId", unknown}, {"messageId", "1"}}, false, "Konto nicht gefunden"},
      {"save_message_attachment", {{"accountId", unknown}, {"messageId", "1"}, {"index", 0}, {"path", "/tmp/x"}},
       false, "Konto nicht gefunden"},
      {"remove_account", {{"id", unknown}}, false, "Konto nicht gefunden"},
      {"set_account_enabled", {{"id", unknown}, {"enabled", true}}, false, "Konto nicht gefunden"},
      {"set_poll_interval", {{"minutes", 10}}, true, "null"},
      {"set_preferred_mail_client", {{"client", nullptr}}, true, "null"},
      {"set_autostart", {{"enabled", false}}, true, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::Reply reply = h.call(row.name, row.args);
    ASSERT_TRUE(reply.handled);
    EXPECT_EQ(reply.ok, row.ok);
    EXPECT_EQ(reply.text, row.text);
  }
  EXPECT_EQ(h.scan.state->language.copy(), kItalian);
  EXPECT_EQ(h.scan.state->poll_interval_secs.copy(), 600u);
  const test::Reply status = h.call("get_status");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(json::parse(status.text).at("poll_interval_minutes"), 10);
  EXPECT_EQ(json::parse(status.text).at("autostart_state"), "missing");
}

}  // namespace
}  // namespace bjw
