// Progress forwarding: the event payloads of the three forms, and the bounded
// channel between a working thread and a page that falls behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <thread>

#include "command_bodies_support.h"
#include "commands/progress_forwarding.h"

namespace bjw {
namespace {

using namespace std::chrono_literals;

// Holds the first event until released; records every event, and the
// producer's count of sent records as the first event goes through.
class BlockingSink final : public EventSink {
 public:
  explicit BlockingSink(const std::atomic<int>& sent) : sent_(sent) {}
  void emit(std::string_view name, std::string payload) noexcept override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    if (events_.empty()) sent_at_release_ = sent_.load();
    events_.emplace_back(name, std::move(payload));
  }
  int sent_at_release() {
    std::lock_guard lock(mu_);
    return sent_at_release_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  const std::atomic<int>& sent_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int sent_at_release_ = -1;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(ModelDownload, BlockingSinkHoldsTheProducerAtSixteenInFlight) {
  std::atomic<int> sent{0};
  BlockingSink sink(sent);
  auto answer = std::async(std::launch::async, [&] {
    return run_with_progress<FileProgress>(
        [&](FileProgressReceiver rx) { forward_model_download_progress(sink, "m", std::move(rx)); },
        [&](FileProgressSender& tx) {
          for (std::uint64_t i = 1; i <= 40; ++i) {
            tx.send(FileProgress{40, i}, {});
            ++sent;
          }
          return 7;
        });
  });
  // One record held by the blocked page, sixteen in the channel, the next send waits.
  ASSERT_TRUE(test::eventually([&] { return sent == 17; })) << sent;
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  sink.release();
  EXPECT_EQ(answer.get(), 7);
  // No eighteenth send got through while the first event was held.
  EXPECT_EQ(sink.sent_at_release(), 17);
  const auto events = sink.events();  // the answer came after the last of them
  ASSERT_EQ(events.size(), 40u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "model-download-progress");
    EXPECT_EQ(events[i].second, R"({"model_id":"m","bytes_downloaded":)" + std::to_string(i + 1) +
                                    R"(,"total_bytes":40,"percent":null})");
  }
}

TEST(ModelDownload, EventPayloads) {
  EXPECT_EQ(file_progress_dto("qwen", FileProgress{std::nullopt, 5}),
            (DownloadProgressDto{"qwen", 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(file_progress_dto("qwen", FileProgress{8, 3}), (DownloadProgressDto{"qwen", 3, 8, std::nullopt}));

  struct Case {
    LemonadeProgress in;
    std::uint64_t bytes;
    std::optional<double> percent;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{1000, 50}, 500, 50},
      {{std::nullopt, 42}, 0, 42},  // no total: no bytes
      {{std::numeric_limits<std::uint64_t>::max(), 100}, std::numeric_limits<std::uint64_t>::max(), 100},  // saturated
      {{1000, -5}, 0, -5},
      {{1000, nan}, 0, std::nullopt},
      {{1000, std::numeric_limits<double>::infinity()}, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.percent);
    const DownloadProgressDto dto = server_progress_dto("lemonade:Qwen3-4B-GGUF", c.in);
    EXPECT_EQ(dto.model_id, "lemonade:Qwen3-4B-GGUF");
    EXPECT_EQ(dto.bytes_downloaded, c.bytes);
    EXPECT_EQ(dto.total_bytes, c.in.total_bytes);
    EXPECT_EQ(dto.percent, c.percent);
  }
}

TEST(ServerUpkeep, InstallEventsCarryTheBackendName) {
  RecordingEventSink sink;
  run_with_progress<LemonadeProgress>(
      [&](ProgressReceiver rx) { forward_lemonade_install_progress(sink, "rocm", std::move(rx)); },
      [&](ProgressSender& tx) {
        tx.send({std::nullopt, 10}, {});
        tx.send({200, 100}, {});
        return 0;
      });
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{
                           "lemonade-install-progress",
                           R"({"model_id":"rocm","bytes_downloaded":0,"total_bytes":null,"percent":10.0})"}));
  EXPECT_EQ(events[1].second, R"({"model_id":"rocm","bytes_downloaded":200,"total_bytes":200,"percent":100.0})");
}

}  // namespace
}  // namespace bjw
