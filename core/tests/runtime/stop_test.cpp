#include "runtime/stop.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/guard.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;

struct Scope {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::stop_source abort;
  StopToken root = StopToken::make(clock, abort.get_token());
};

TEST(StopToken, NestedDeadlinesAndAbortGiveTheirReason) {
  struct Row {
    const char* name;
    std::chrono::seconds advance;
    bool abort;
    StopReason cycle, fetch;
  };
  const Row rows[] = {
      {"nothing yet", 299s, false, StopReason::none, StopReason::none},
      {"fetch limit", 300s, false, StopReason::none, StopReason::deadline},
      {"cycle limit", 2700s, false, StopReason::deadline, StopReason::deadline},
      {"outside abort", 10s, true, StopReason::abort, StopReason::abort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scope s;
    const StopToken cycle = s.root.child_for(2700s);
    const StopToken fetch = cycle.child_for(300s);
    s.clock->advance(row.advance);
    if (row.abort) s.abort.request_stop();
    EXPECT_EQ(cycle.reason(), row.cycle);
    EXPECT_EQ(fetch.reason(), row.fetch);
    EXPECT_EQ(fetch.stop_requested(), row.fetch != StopReason::none);
    EXPECT_EQ(std::stop_token(fetch).stop_requested(), row.fetch != StopReason::none);
  }
}

}  // namespace
}  // namespace bjw
