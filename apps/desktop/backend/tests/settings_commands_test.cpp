// The poll interval, start at log-in and mail program settings on a built
// state over a temporary configuration folder, with a recording shell.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "commands/settings_commands.h"
#include "commands/status_commands.h"
#include "command_bodies_support.h"

namespace bjw {
namespace {

using test::BodyHarness;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The polling task of each enabled account, by id.
std::map<Uuid, std::shared_ptr<BackgroundTask>> tasks(const BodyHarness& h) {
  return h.state->polling_tasks.read([](const auto& t) { return t; });
}

TEST(SettingsCommands, PollIntervalStoredInSecondsAndPollingRestarted) {
  const std::pair<std::uint64_t, std::uint64_t> rows[] = {{0, 60}, {1, 60}, {5, 300}, {1440, 86400}};
  for (auto [minutes, secs] : rows) {
    SCOPED_TRACE(minutes);
    MailAccount on = test::account("on", true), off = test::account("off", false);
    BodyHarness h({on, off});
    restart_polling(h.app);
    const auto before = tasks(h);
    ASSERT_TRUE(set_poll_interval(h.app, minutes));
    EXPECT_EQ(h.config().poll_interval_secs, secs);
    EXPECT_EQ(h.state->poll_interval_secs.copy(), secs);
    const auto after = tasks(h);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after.contains(on.id));
    EXPECT_NE(after.at(on.id), before.at(on.id));  // a new task, also for an unchanged value
  }
}

TEST(SettingsCommands, PollIntervalSameValueScansAgainAtOnce) {
  BodyHarness h({test::account("a")});
  ASSERT_TRUE(set_poll_interval(h.app, 5));
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches >= 1; }));
  ASSERT_TRUE(set_poll_interval(h.app, 5));
  // The new task's first scan, without the clock moving.
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches >= 2; }));
  EXPECT_EQ(h.state->poll_interval_secs.copy(), 300u);
}

TEST(SettingsCommands, PollIntervalSaturatesInsteadOfWrapping) {
  EXPECT_EQ(poll_interval_secs_for(307'445'734'561'825'860u), 18'446'744'073'709'551'600u);
  EXPECT_EQ(poll_interval_secs_for(307'445'734'561'825'861u), kU64Max);  // would wrap to 44
  EXPECT_EQ(poll_interval_secs_for(kU64Max), kU64Max);

  // The settings file holds signed 64-bit numbers: the saturated value is refused, nothing changes.
  BodyHarness h({test::account("a")});
  ASSERT_TRUE(set_poll_interval(h.app, 5));
  Result<void> r = set_poll_interval(h.app, kU64Max);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("18446744073709551615"), std::string::npos) << r.error().message;
  EXPECT_EQ(h.state->poll_interval_secs.copy(), 300u);
  EXPECT_EQ(h.config().poll_interval_secs, 300u);
}

TEST(SettingsCommands, HugePollIntervalWaitsInsteadOfSpinning) {
  EXPECT_EQ(effective_poll_interval(kU64Max), std::chrono::seconds{kMaxPollIntervalSecs});
  BodyHarness h({test::account("a")});
  const std::uint64_t minutes = 100'000'000'000'000;  // 6e15 s, past what a clock's time point can add
  ASSERT_TRUE(set_poll_interval(h.app, minutes));
  EXPECT_EQ(h.state->poll_interval_secs.copy(), minutes * 60);
  EXPECT_EQ(get_status(*h.app, h.shell).poll_interval_minutes, minutes);
  // The first scan ends, then the task sleeps on its next tick; a wrapped
  // interval would scan again and again without waiting.
  ASSERT_TRUE(test::eventually([&] { return h.after_scans >= 1; }));
  ASSERT_TRUE(h.clock->wait_for_timers(1));
  EXPECT_EQ(h.mail->fetches, 1);
  EXPECT_EQ(h.after_scans, 1);
}

TEST(SettingsCommands, AutostartEnableFailingKeepsTheOldFlag) {
  BodyHarness h;
  h.shell.enable_answer_ = fail("Zugriff verweigert");
  Result<void> r = set_autostart(*h.app, h.shell, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Autostart konnte nicht umgeschaltet werden: Zugriff verweigert");
  EXPECT_FALSE(get_status(*h.app, h.shell).autostart_enabled);
  EXPECT_FALSE(std::filesystem::exists(h.tmp.path() / "config.toml"));

  h.shell.enable_answer_ = {};
  ASSERT_TRUE(set_autostart(*h.app, h.shell, true));
  EXPECT_TRUE(h.config().autostart);
  EXPECT_TRUE(get_status(*h.app, h.shell).autostart_enabled);
}

TEST(SettingsCommands, AutostartDisableCallsTheServiceOnlyForAnEntry) {
  for (const bool has_entry : {false, true}) {
    SCOPED_TRACE(has_entry);
    BodyHarness h;
    ASSERT_TRUE(save_autostart(SettingsWrite(h.storage), true));
    h.state->autostart.set(true);
    if (has_entry) h.shell.run_entry_ = "/usr/bin/brenviajunkwarden";
    h.shell.disable_answer_ = fail("darf nicht gerufen werden");  // only matters when called
    Result<void> r = set_autostart(*h.app, h.shell, false);
    if (!has_entry) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"read_run_entry:BrenviaJunkwarden"});
      EXPECT_FALSE(h.config().autostart);
      EXPECT_FALSE(h.state->autostart.copy());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(h.shell.calls(),
                (std::vector<std::string>{"read_run_entry:BrenviaJunkwarden", "disable_autostart:BrenviaJunkwarden"}));
      EXPECT_TRUE(h.config().autostart);
      EXPECT_TRUE(h.state->autostart.copy());
    }
  }
}

TEST(SettingsCommands, PreferredMailClientNullRemovesTheKey) {
  BodyHarness h;
  ASSERT_TRUE(set_preferred_mail_client(*h.app, "Kein Solches Programm"));
  EXPECT_EQ(h.config().preferred_mail_client, "Kein Solches Programm");
  EXPECT_EQ(get_status(*h.app, h.shell).preferred_mail_client, "Kein Solches Programm");
  ASSERT_TRUE(set_preferred_mail_client(*h.app, std::nullopt));
  EXPECT_EQ(test::read_file(h.tmp.path() / "config.toml").find("preferred_mail_client"), std::string::npos);
  EXPECT_EQ(get_status(*h.app, h.shell).preferred_mail_client, std::nullopt);
}

}  // namespace
}  // namespace bjw
