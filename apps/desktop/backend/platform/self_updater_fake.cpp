#include "platform/self_updater_fake.h"

#include <condition_variable>

namespace bjw::platform {

Result<std::optional<UpdateOffer>> FakeSelfUpdater::check(const StopToken&) {
  ++script_->checks;
  std::lock_guard lock(script_->mu);
  if (script_->next_checks.empty()) return script_->offer;
  auto answer = std::move(script_->next_checks.front());
  script_->next_checks.pop_front();
  return answer;
}

Result<void> FakeSelfUpdater::download_and_install(const UpdateOffer&, const UpdateChunkFn& on_chunk,
                                                   const StopToken& stop) {
  ++script_->downloads_started;
  bool hold = false;
  {
    std::lock_guard lock(script_->mu);
    hold = script_->hold_download;
  }
  if (hold) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    wait_for(cv, lock, stop, [] { return false; });
    return fail(ErrorCode::update_download_stopped);
  }
  on_chunk(10, 10);
  ++script_->installs;
  return {};
}

Error FakeSelfUpdater::restart() {
  ++script_->restarts;
  return Error(ErrorCode::update_no_restart_in_test);
}

}  // namespace bjw::platform
