#include "commands/progress_forwarding.h"

#include <cmath>
#include <limits>

#include "records/json.h"

namespace bjw {
namespace {

std::uint64_t saturated_bytes(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

template <class Receiver, class ToDto>
void forward(EventSink& events, std::string_view event, Receiver& progress, ToDto to_dto) {
  while (auto record = progress.receive()) events.emit(event, to_json(to_dto(*record)));
}

}  // namespace

DownloadProgressDto file_progress_dto(const std::string& model_id, const FileProgress& record) {
  return {model_id, record.bytes_downloaded, record.total_bytes, std::nullopt};
}

DownloadProgressDto server_progress_dto(const std::string& id, const LemonadeProgress& record) {
  const std::uint64_t bytes =
      record.total_bytes ? saturated_bytes(static_cast<double>(*record.total_bytes) * record.percent / 100.0) : 0;
  std::optional<double> percent;
  if (std::isfinite(record.percent)) percent = record.percent;
  return {id, bytes, record.total_bytes, percent};
}

void forward_model_download_progress(EventSink& events, const std::string& model_id, FileProgressReceiver progress) {
  forward(events, kModelDownloadProgressEvent, progress,
          [&](const FileProgress& r) { return file_progress_dto(model_id, r); });
}

void forward_model_download_progress(EventSink& events, const std::string& model_id, ProgressReceiver progress) {
  forward(events, kModelDownloadProgressEvent, progress,
          [&](const LemonadeProgress& r) { return server_progress_dto(model_id, r); });
}

void forward_lemonade_install_progress(EventSink& events, const std::string& backend, ProgressReceiver progress) {
  forward(events, kLemonadeInstallProgressEvent, progress,
          [&](const LemonadeProgress& r) { return server_progress_dto(backend, r); });
}

}  // namespace bjw
