#pragma once
// Downloading and installing the newest version, with throttled progress
// events to the page, then the restart.
#include <cstdint>
#include <memory>
#include <optional>

#include "handle/events.h"
#include "records/error.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "update/update_check.h"

namespace bjw {

// The progress of one download: the first chunk always gives an event, then
// at most one per 150 ms, and every chunk at or past the announced total.
class UpdateProgress {
 public:
  UpdateProgress(EventSink& events, std::shared_ptr<Clock> clock);
  void on_update_chunk(std::uint64_t length, std::optional<std::uint64_t> total);

 private:
  EventSink& events_;
  std::shared_ptr<Clock> clock_;
  Clock::time_point last_event_at_;
  std::uint64_t bytes_so_far_ = 0;
};

// Checks again, downloads and installs, then restarts; returns only on
// failure (no_update when nothing is newer, else the updater's text).
Error install_latest_update(EventSink& events, std::shared_ptr<Clock> clock, UpdateService& service,
                            const StopToken& stop);

}  // namespace bjw
