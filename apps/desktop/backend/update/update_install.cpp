#include "update/update_install.h"

#include "records/ai_records.h"
#include "records/json.h"

namespace bjw {

UpdateProgress::UpdateProgress(EventSink& events, std::shared_ptr<Clock> clock)
    : events_(events), clock_(std::move(clock)), last_event_at_(clock_->now() - std::chrono::seconds(1)) {}

void UpdateProgress::on_update_chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
  bytes_so_far_ += length;
  const bool total_reached = total && bytes_so_far_ >= *total;
  if (!total_reached) {
    const auto now = clock_->now();
    const auto elapsed = now > last_event_at_ ? now - last_event_at_ : Clock::duration::zero();
    if (elapsed < std::chrono::milliseconds(150)) return;
  }
  last_event_at_ = clock_->now();
  events_.emit("update-download-progress",
               to_json(DownloadProgressDto{"update", bytes_so_far_, total, std::nullopt}));
}

Error install_latest_update(EventSink& events, std::shared_ptr<Clock> clock, UpdateService& service,
                            const StopToken& stop) {
  auto updater = service.obtain_updater();
  if (!updater) return updater.error();
  auto offer = (*updater)->check(stop);
  if (!offer) return offer.error();
  if (!*offer) return Error(ErrorCode::no_update);
  UpdateProgress progress(events, std::move(clock));
  auto installed = (*updater)->download_and_install(
      **offer, [&](std::uint64_t length, std::optional<std::uint64_t> total) { progress.on_update_chunk(length, total); },
      stop);
  if (!installed) return installed.error();
  return (*updater)->restart();
}

}  // namespace bjw
