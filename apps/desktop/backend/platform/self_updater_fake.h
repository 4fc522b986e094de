#pragma once
// A scripted self-updater for tests of the scheduler and the checks: answers
// from a shared script, counts what was asked, installs nothing.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/self_updater.h"

namespace bjw::platform {

struct FakeUpdaterScript {
  std::mutex mu;
  // Answers for the next checks, in order; when used up, `offer` (nullopt: nothing newer).
  std::deque<Result<std::optional<UpdateOffer>>> next_checks;  // guarded by mu
  std::optional<UpdateOffer> offer;                             // guarded by mu
  bool hold_download = false;  // the download waits until stopped; guarded by mu

  std::atomic<int> checks{0};
  std::atomic<int> downloads_started{0};
  std::atomic<int> installs{0};
  std::atomic<int> restarts{0};
};

class FakeSelfUpdater final : public SelfUpdater {
 public:
  explicit FakeSelfUpdater(std::shared_ptr<FakeUpdaterScript> script) : script_(std::move(script)) {}

  Result<std::optional<UpdateOffer>> check(const StopToken& stop) override;
  // One chunk of 10 bytes, then installed; or, held, waits for the stop and fails.
  Result<void> download_and_install(const UpdateOffer& offer, const UpdateChunkFn& on_chunk,
                                    const StopToken& stop) override;
  // Counts and fails, so the caller goes on.
  Error restart() override;

 private:
  std::shared_ptr<FakeUpdaterScript> script_;
};

}  // namespace bjw::platform
