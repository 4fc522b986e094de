// The update preference commands through the command dispatch.
#include <gtest/gtest.h>

#include "command_test_support.h"
#include "platform/file_ops.h"

namespace bjw {
namespace {

using nlohmann::json;
using test::CommandHarness;
using test::Reply;

// Runs the commands for the check interval, automatic installation and the cached update by name
// through CommandHarness, then compares each reply with the shared state and, for rejected
// intervals, with the bytes of config.toml. The scheduler handle stands for the running task:
// rejected input must leave it as it was, while an accepted interval replaces it.
TEST(UpdateCommands, InvalidIntervalChangesNothing) {
  CommandHarness h;
  ASSERT_TRUE(h.call("set_update_check_interval", json{{"interval", "weekly"}}).ok);
  const auto config = *h.scan.storage.resolve_config_dir() / "config.toml";
  auto before = platform::read_whole_file(config);
  const auto scheduler = h.scan.state->update_scheduler_task.copy();
  ASSERT_TRUE(scheduler);  // an accepted interval restarts the scheduler
  // Words are matched exactly: empty text, another case, a leading space and an unknown word all
  // fail alike.
  for (const char* bad : {"", "Daily", " daily", "yearly"}) {
    Reply r = h.call("set_update_check_interval", json{{"interval", bad}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.code, "invalid_interval") << bad;
    EXPECT_EQ(h.scan.state->update_check_interval.copy(), "weekly") << bad;
    EXPECT_EQ(platform::read_whole_file(config), before) << bad;
    EXPECT_EQ(h.scan.state->update_scheduler_task.copy(), scheduler) << bad;
  }
  // JSON null is an accepted value, not bad input: it clears the interval and still replaces the
  // scheduler task.
  EXPECT_EQ(h.call("set_update_check_interval", json{{"interval", nullptr}}).text, "null");
  EXPECT_FALSE(h.scan.state->update_check_interval.copy());
  EXPECT_NE(h.scan.state->update_scheduler_task.copy(), scheduler);
  EXPECT_TRUE(h.scan.clock->wait_for_timers(1));  // the new task waits its 45 s
}

TEST(UpdateCommands, AutoInstallAndCachedUpdate) {
  CommandHarness h;
  EXPECT_EQ(h.call("set_update_auto_install", json{{"enabled", true}}).text, "null");
  EXPECT_TRUE(h.scan.state->update_auto_install.copy());
  EXPECT_EQ(h.call("get_available_update").text, "null");
  h.scan.state->available_update.set(AvailableUpdate{"1.10.14", std::nullopt});
  EXPECT_EQ(h.call("get_available_update").text, R"({"version":"1.10.14","notes":null})");
  // A check that fails must leave the cached update in place, as the last line confirms.
  Reply check = h.call("check_for_update");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.text, "Die Update-Funktion ist in dieser Ausgabe nicht eingerichtet");
  EXPECT_EQ(h.call("get_available_update").text, R"({"version":"1.10.14","notes":null})");
}

}  // namespace
}  // namespace bjw
