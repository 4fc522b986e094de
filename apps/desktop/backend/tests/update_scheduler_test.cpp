// The update scheduler and the check after scans, on a fake clock with a
// scripted updater.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "command_bodies_support.h"
#include "log_capture.h"
#include "platform/self_updater_fake.h"
#include "scan/polling.h"
#include "update/update_scheduler.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;
using platform::FakeUpdaterScript;
using platform::UpdateOffer;
using test::eventually;

UpdateOffer offer_1_10_14() { return UpdateOffer{"1.10.14", "Neu", "https://127.0.0.1/p", "sig"}; }

struct UpdateHarness {
  UpdateHarness() {
    service.obtain_updater = [s = script]() -> Result<std::unique_ptr<platform::SelfUpdater>> {
      return std::make_unique<platform::FakeSelfUpdater>(s);
    };
    service.notes_url = "";  // no notes file: the manifest's notes
    scan.state->update_check_interval.set("daily");  // "Off" checks nothing on its own
  }
  // The scheduler task must not outlive the state it reads.
  ~UpdateHarness() {
    auto task = scan.state->update_scheduler_task.write([](auto& slot) { return std::exchange(slot, nullptr); });
    if (!task) return;
    task->abort();
    auto ended = task->ended();
    task.reset();
    ended.wait();
  }
  std::shared_future<void> running_task_ended() {
    return scan.state->update_scheduler_task.copy()->ended();
  }
  // Lets the scheduler reach its next wait, then moves the clock on by `d`.
  void pass(Clock::duration d) {
    ASSERT_TRUE(scan.clock->wait_for_timers(1));
    scan.clock->advance(d);
  }
  // One cycle from where the task waits: the first after 45 s, later ones after 1,800 s.
  void cycle(bool first) {
    pass(first ? kSchedulerFirstWait : kSchedulerCycleWait);
    ASSERT_TRUE(scan.clock->wait_for_timers(1));  // the cycle ended and the next wait began
  }
  int found_events() const {
    int n = 0;
    for (const auto& [name, payload] : scan.events.events()) n += name == "scheduled-update-found";
    return n;
  }

  test::ScanHarness scan{{}};
  std::shared_ptr<FakeUpdaterScript> script = std::make_shared<FakeUpdaterScript>();
  UpdateService service;
};

struct DueRow {
  const char* name;
  std::optional<std::string> interval;
  bool auto_install;
  int cycles;
  int first_download;  // the cycle of the first download, 0: none
  // Answers of the updater that cycle 49 gets first (its check, then the installation's check).
  std::vector<Result<std::optional<UpdateOffer>>> at_cycle_49 = {};
  const char* warn = nullptr;  // a warn line expected then
  bool checks = true;          // false: no check at all ("Off")
};

TEST(UpdateScheduler, CyclesAndWhenAnInstallationIsDue) {
  const std::vector<DueRow> rows = {
      {"daily: first due at cycle 49", "daily", true, 50, 49},
      {"unknown word counts as daily", "hourly", true, 50, 49},
      {"other case counts as daily", "Daily", true, 50, 49},
      {"empty text counts as daily", "", true, 50, 49},
      {"weekly", "weekly", true, 338, 337},
      {"monthly", "monthly", true, 1442, 1441},
      {"no interval (\"Off\"): no check, no installation", std::nullopt, true, 120, 0, {}, nullptr, false},
      {"automatic installation off", "daily", false, 120, 0},
      {"failed check still resets the count", "daily", true, 98, 97, {fail("Server weg")},
       "warning|Update-Pruefung (Hintergrund) fehlgeschlagen: Server weg"},
      {"nothing newer at the second question", "daily", true, 98, 97, {offer_1_10_14(), std::nullopt},
       "warning|Automatische Update-Installation (Hintergrund) fehlgeschlagen: Es gibt keine neuere Version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture log("update_scheduler");
    UpdateHarness h;
    h.scan.state->update_check_interval.set(row.interval);
    h.scan.state->update_auto_install.set(row.auto_install);
    h.script->offer = offer_1_10_14();
    restart_update_scheduler(h.scan.app, h.service);
    int first_download = 0;
    for (int c = 1; c <= row.cycles; ++c) {
      if (c == 49) {
        std::lock_guard lock(h.script->mu);
        for (const auto& answer : row.at_cycle_49) h.script->next_checks.push_back(answer);
      }
      h.cycle(c == 1);
      if (first_download == 0 && h.script->downloads_started.load() > 0) first_download = c;
    }
    EXPECT_EQ(first_download, row.first_download);
    EXPECT_EQ(h.script->installs.load(), row.first_download ? 1 : 0);
    EXPECT_EQ(h.script->restarts.load(), h.script->installs.load());  // the fake restart fails; the loop goes on
    const int failed_checks = row.at_cycle_49.size() == 1 ? 1 : 0;
    // every successful check, also with nothing new
    EXPECT_EQ(h.found_events(), row.checks ? row.cycles - failed_checks : 0);
    if (!row.checks) {
      EXPECT_EQ(h.script->checks.load(), 0);
    }
    if (row.warn) {
      const auto lines = log.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), row.warn), lines.end());
    }
  }
}

TEST(UpdateScheduler, NothingNewerSendsNullEveryCycle) {
  UpdateHarness h;
  h.scan.state->update_check_interval.set("daily");
  h.scan.state->update_auto_install.set(true);
  h.scan.state->available_update.set(AvailableUpdate{"1.10.14", std::nullopt});
  restart_update_scheduler(h.scan.app, h.service);
  EXPECT_EQ(h.script->checks.load(), 0);  // nothing before the first 45 s
  h.cycle(true);
  h.cycle(false);
  const auto events = h.scan.events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "scheduled-update-found");
  EXPECT_EQ(events[1].second, "null");
  EXPECT_FALSE(h.scan.state->available_update.copy());
}

TEST(UpdateScheduler, RestartDuringDownloadInstallsNothing) {
  test::LogCapture log("update_scheduler");
  UpdateHarness h;
  h.scan.state->update_check_interval.set("daily");
  h.scan.state->update_auto_install.set(true);
  h.script->offer = offer_1_10_14();
  h.script->hold_download = true;
  restart_update_scheduler(h.scan.app, h.service);
  for (int c = 1; c <= 48; ++c) h.cycle(c == 1);
  h.pass(kSchedulerCycleWait);  // cycle 49 is due and starts the download
  ASSERT_TRUE(eventually([&] { return h.script->downloads_started.load() == 1; }));
  auto old = h.running_task_ended();

  restart_update_scheduler(h.scan.app, h.service);
  ASSERT_EQ(old.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(h.script->installs.load(), 0);
  EXPECT_EQ(h.script->restarts.load(), 0);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warning|Automatische Update-Installation (Hintergrund) fehlgeschlagen: Download abgebrochen"),
            lines.end());
  // The new task counts afresh: its first cycle, 45 s later, only checks.
  const int checks = h.script->checks.load();
  h.cycle(true);
  EXPECT_EQ(h.script->checks.load(), checks + 1);
  EXPECT_EQ(h.script->downloads_started.load(), 1);
}

TEST(UpdateScheduler, ConcurrentRestartsLeaveOneTask) {
  UpdateHarness h;
  const long holders = h.scan.app.use_count();
  std::latch go(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back([&] {
    go.arrive_and_wait();
    restart_update_scheduler(h.scan.app, h.service);
  });
  for (auto& t : threads) t.join();
  // The aborted tasks leave their waits and free their hold on the program's
  // state (a task frees its body before it ends); exactly one stays. Counting
  // timers alone is not enough: an aborted task's wait may still be there
  // while the new task has not begun its own.
  ASSERT_TRUE(eventually([&] { return h.scan.app.use_count() == holders + 1; }));
  ASSERT_TRUE(eventually([&] { return h.scan.clock->pending_timers() == 1; }));
  h.cycle(true);
  EXPECT_EQ(h.script->checks.load(), 1);
  EXPECT_EQ(h.scan.clock->pending_timers(), 1u);
}

// A check started after a scan; waits for its event.
struct AfterScan : UpdateHarness {
  bool trigger() { return spawn_update_check_after_scan(scan.app, service, last_start); }
  void set_wall_unix(std::int64_t secs) {
    scan.clock->set_wall(std::chrono::system_clock::time_point{std::chrono::seconds{secs}});
  }
  std::atomic<std::uint64_t> last_start{0};
};

TEST(UpdateAfterScan, AtMostOneCheckPer300Seconds) {
  AfterScan h;
  constexpr std::int64_t t = 1'700'000'000;
  struct Row {
    const char* name;
    std::int64_t wall;
    bool starts;
  };
  const Row rows[] = {
      {"before 1970 reads as 0: first call", -100, true},
      {"stamp 0 again: never", -50, true},
      {"1970 itself", 0, true},
      {"stamp 0, a clock of today", t, true},
      {"299 s later", t + 299, false},
      {"300 s later", t + 300, true},
      {"clock set back before the stamp", t, false},
      {"back, 599 s", t + 599, false},
      {"300 s past the stamp again", t + 600, true},
      {"before 1970 after a real stamp: the clock went back", -100, false},
  };
  int started = 0;
  for (const auto& row : rows) {
    h.set_wall_unix(row.wall);
    EXPECT_EQ(h.trigger(), row.starts) << row.name;
    started += row.starts;
    ASSERT_TRUE(eventually([&] { return h.found_events() == started; })) << row.name;
  }
  EXPECT_EQ(h.script->checks.load(), started);
}

TEST(UpdateAfterScan, NoCheckWhileTheIntervalIsOff) {
  AfterScan h;
  h.scan.state->update_check_interval.set(std::nullopt);
  EXPECT_FALSE(h.trigger());
  EXPECT_EQ(h.last_start.load(), 0u);  // the first scan after choosing an interval checks at once
  h.scan.state->update_check_interval.set("weekly");
  EXPECT_TRUE(h.trigger());
  ASSERT_TRUE(eventually([&] { return h.found_events() == 1; }));
  EXPECT_EQ(h.script->checks.load(), 1);
}

TEST(UpdateAfterScan, OnlyReportsNeverInstalls) {
  AfterScan h;
  h.scan.state->update_check_interval.set("daily");
  h.scan.state->update_auto_install.set(true);
  h.script->offer = offer_1_10_14();
  ASSERT_TRUE(h.trigger());
  ASSERT_TRUE(eventually([&] { return h.found_events() == 1; }));
  EXPECT_EQ(h.scan.events.events()[0].second, R"({"version":"1.10.14","notes":"Neu"})");
  EXPECT_EQ(h.scan.state->available_update.copy()->version, "1.10.14");
  EXPECT_EQ(h.script->downloads_started.load(), 0);
}

TEST(UpdateAfterScan, FailureIsLoggedAtDebugAndStillBlocks) {
  test::LogCapture log("commands");
  AfterScan h;
  h.script->next_checks.push_back(fail("Server weg"));
  ASSERT_TRUE(h.trigger());
  ASSERT_TRUE(eventually([&] {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), "debug|Update-Pruefung beim Mail-Check fehlgeschlagen: Server weg") !=
           lines.end();
  }));
  EXPECT_EQ(h.found_events(), 0);
  h.scan.clock->advance(299s);
  EXPECT_FALSE(h.trigger());
}

TEST(UpdateAfterScan, SixteenThreadsStartOneCheck) {
  AfterScan h;
  std::latch go(16);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) threads.emplace_back([&] {
    go.arrive_and_wait();
    started += h.trigger();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  ASSERT_TRUE(eventually([&] { return h.found_events() == 1; }));
  EXPECT_EQ(h.script->checks.load(), 1);
}

}  // namespace
}  // namespace bjw
