/*
 * Turns the findings list into four counts for the tray, and implements the recording sinks, which
 * store each call under a mutex and hand out copies.
 */
#include "handle/events.h"

#include "storage/state.h"

namespace bjw {

BandCounts count_findings_by_band(const std::vector<FindingRecord>& findings) {
  BandCounts counts{};
  for (const FindingRecord& r : findings) {
    // The override has three states: false is green at once, unset is green only with a model
    // correction, and true always goes on to the band text, even when a correction exists.
    const bool green = r.user_override == false || (!r.user_override && r.ai_correction);
    if (green) {
      ++counts[0];
    } else if (std::optional<std::uint8_t> band = risk_band_of_text(r.risk_band)) {
      // The band is used as an index, so it must stay within 0 to 3.
      ++counts[*band];
    }
  }
  return counts;
}

void refresh_tray_counts(const AppState& state, TrayCountsSink& tray) {
  const BandCounts counts = state.findings.read([](const auto& list) { return count_findings_by_band(list); });
  tray.set_counts(counts);
}

void RecordingEventSink::emit(std::string_view name, std::string payload_json) noexcept {
  // An exception leaving a noexcept function would end the process, so a failed allocation is
  // swallowed here.
  try {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), std::move(payload_json));
  } catch (...) {  // out of memory: the event is dropped, as a failed send is
  }
}

std::vector<std::pair<std::string, std::string>> RecordingEventSink::events() const {
  std::lock_guard lock(mu_);
  // The copy is made before the lock is released, so later events do not change the caller's list.
  return events_;
}

void RecordingTraySink::set_counts(const BandCounts& counts) noexcept {
  try {
    std::lock_guard lock(mu_);
    calls_.push_back(counts);
  } catch (...) {
  }
}

std::vector<BandCounts> RecordingTraySink::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void RecordingTraySink::set_scan_failures(const std::vector<ScanFailureDto>& failures) noexcept {
  try {
    std::lock_guard lock(mu_);
    failure_calls_.push_back(failures);
  } catch (...) {
  }
}

std::vector<std::vector<ScanFailureDto>> RecordingTraySink::failure_calls() const {
  std::lock_guard lock(mu_);
  return failure_calls_;
}

}  // namespace bjw
