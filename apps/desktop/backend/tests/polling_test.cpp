// The polling tasks on a fake clock: the interval, one task per enabled
// account, restarts from many threads, and the cycle time limit.
#include <gtest/gtest.h>

#include <thread>

#include "records/json.h"
#include "scan/polling.h"
#include "command_bodies_support.h"
#include "scan_test_support.h"

namespace bjw {
namespace {

using test::ScanHarness;
using namespace std::chrono_literals;

void stop_and_wait(ScanHarness& h) {
  for (auto& ended : stop_polling(*h.app)) ended.wait();
}

TEST(Polling, Interval) {
  struct Row {
    std::uint64_t configured, expected;
  } rows[] = {{0, 60}, {30, 60}, {60, 60}, {61, 61}, {300, 300}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.configured);
    EXPECT_EQ(effective_poll_interval(row.configured), std::chrono::seconds(row.expected));
  }
  EXPECT_EQ(test::make_state({}, 0)->poll_interval_secs.copy(), 300u);
}

TEST(Polling, OneTaskPerEnabledAccountAndTicks) {
  ScanHarness h({test::account("a"), test::account("b", false), test::account("c")}, 120);
  restart_polling(h.app);
  EXPECT_EQ(h.state->polling_tasks.read([](const auto& m) { return m.size(); }), 2u);
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches.load() == 2; }));  // the first ticks come at once
  ASSERT_TRUE(h.clock->wait_for_timers(2));
  h.clock->advance(119s);
  EXPECT_EQ(h.mail->fetches.load(), 2);
  h.clock->advance(1s);
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches.load() == 4; }));
  stop_and_wait(h);
  EXPECT_EQ(h.state->scans_in_progress.load(), 0u);
}

TEST(Polling, ConcurrentRestartsLeaveOneTaskEach) {
  ScanHarness h({test::account("a"), test::account("b"), test::account("c", false)});
  std::vector<std::jthread> callers;
  for (int i = 0; i < 20; ++i) callers.emplace_back([&] { restart_polling(h.app); });
  callers.clear();
  EXPECT_EQ(h.state->polling_tasks.read([](const auto& m) { return m.size(); }), 2u);
  // Only the two live tasks wait, each for its next tick, due one interval
  // from now (a scan under way would hold its cycle limit, due later): one
  // interval brings exactly two more scans.
  ASSERT_TRUE(test::eventually([&] {
    return h.clock->pending_timers() == 2 && h.clock->pending_timers_due_by(h.clock->now() + 300s) == 2 &&
           h.state->scans_in_progress.load() == 0;
  }));
  const int before = h.mail->fetches.load();
  h.clock->advance(300s);
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches.load() == before + 2; }));
  ASSERT_TRUE(test::eventually([&] { return h.clock->pending_timers() == 2; }));
  EXPECT_EQ(h.mail->fetches.load(), before + 2);
  stop_and_wait(h);
}

// The events named `name`, in order.
std::vector<std::string> payloads(const ScanHarness& h, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : h.events.events())
    if (event == name) out.push_back(payload);
  return out;
}

// A failing cycle is not only logged: the page gets the account's failure as
// an event, and it stays noted until a cycle of the account succeeds.
TEST(Polling, AFailedCycleReachesThePageUntilTheNextGoodOne) {
  MailAccount acc = test::account("Privat");
  ScanHarness h({acc}, 120);
  h.mail->fail_login = true;
  restart_polling(h.app);
  ASSERT_TRUE(test::eventually([&] { return payloads(h, "scan-failures").size() == 1; }));
  const std::vector<ScanFailureDto> noted = h.state->scan_failures.copy();
  const std::vector<ScanFailureDto> expected = {
      {acc.id, "Privat", error_dto(Error("IMAP-Login fehlgeschlagen: Authentication failed.")),
       1'700'000'000}};  // the fake clock's wall time
  EXPECT_EQ(noted, expected);
  EXPECT_EQ(payloads(h, "scan-failures")[0], to_json(expected));

  h.mail->fail_login = false;
  ASSERT_TRUE(h.clock->wait_for_timers(1));
  h.clock->advance(120s);
  ASSERT_TRUE(test::eventually([&] { return payloads(h, "scan-failures").size() == 2; }));
  EXPECT_EQ(payloads(h, "scan-failures")[1], "[]");
  EXPECT_TRUE(h.state->scan_failures.copy().empty());
  stop_and_wait(h);
}

TEST(Polling, CycleLimitAbandonsTheScan) {
  MailAccount acc = test::account("slow");
  ScanHarness h({acc});
  h.app->limits.imap_fetch = 10h;  // only the cycle's own limit ends the fetch
  h.mail->block = true;
  test::LogCapture log("polling");
  restart_polling(h.app);
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches.load() == 1; }));
  EXPECT_EQ(h.state->scans_in_progress.load(), 1u);
  h.clock->advance(2700s);
  // The warning is logged before the failure is noted: wait for both.
  ASSERT_TRUE(test::eventually([&] { return !log.lines().empty() && !h.state->scan_failures.copy().empty(); }));
  EXPECT_EQ(log.lines()[0], "warning|Hintergrund-Scan fuer Konto " + acc.id.to_string() +
                                " nach 45 Min. abgebrochen (Zeitueberschreitung)");
  EXPECT_EQ(h.after_scans.load(), 0);
  EXPECT_FALSE(h.state->accounts.copy()[0].last_seen_uid);
  ASSERT_EQ(h.state->scan_failures.copy().size(), 1u);
  EXPECT_EQ(h.state->scan_failures.copy()[0].error.message, Error(ErrorCode::scan_timeout).message);
  // The tick missed meanwhile starts the next cycle at once, no more.
  ASSERT_TRUE(test::eventually([&] { return h.mail->fetches.load() == 2; }));
  EXPECT_EQ(h.state->scans_in_progress.load(), 1u);

  // A restart abandons the running scan the same way, without a warning.
  h.state->accounts.write([](auto& list) { list[0].enabled = false; });
  restart_polling(h.app);
  EXPECT_TRUE(test::eventually([&] { return h.state->scans_in_progress.load() == 0; }));
  EXPECT_EQ(h.state->polling_tasks.read([](const auto& m) { return m.size(); }), 0u);
  EXPECT_EQ(log.lines().size(), 1u);
  // The abandoned task still unwinds after its count dropped (it tells the state's
  // change signal): the state outlives it, which lets go of its handle last.
  EXPECT_TRUE(test::eventually([&] { return h.app.use_count() == 1; }));
}

}  // namespace
}  // namespace bjw
