#pragma once
// The seams through which the scan reaches the page and the tray: a named
// event with a JSON payload, and the findings counted per risk band. The real
// shell implements them later; tests use the recording fakes below.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/command_results.h"
#include "records/finding_record.h"

namespace bjw {

class AppState;

inline constexpr std::string_view kFindingsUpdatedEvent = "findings-updated";
// The rescan listed an account's newest mail, before rating it: {"count": N}, so
// that the page can show the rescan's count against a total.
inline constexpr std::string_view kRescanListedEvent = "rescan-listed";
// While the rescan rates an account's listed mail: {"rated": n} of the count that
// "rescan-listed" announced, at most every 100 ms and once when all are rated.
inline constexpr std::string_view kRescanProgressEvent = "rescan-progress";

// Callable from any thread; never blocks on the page and never throws. A send
// that fails is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string payload_json) noexcept = 0;
};

// Counts by band: green, yellow, orange, red.
using BandCounts = std::array<std::uint64_t, 4>;

// What the tray shows of the findings and the accounts. Callable from any
// thread; without a tray menu it changes nothing.
class TrayCountsSink {
 public:
  virtual ~TrayCountsSink() = default;
  virtual void set_counts(const BandCounts& counts) noexcept = 0;
  // The accounts whose last check failed (the whole list; empty: none).
  virtual void set_scan_failures(const std::vector<ScanFailureDto>& failures) noexcept = 0;
};

// A record the user called clean, or one without a verdict that the model
// corrected, counts as green; every other record under its band text (an
// unknown text counts nowhere).
BandCounts count_findings_by_band(const std::vector<FindingRecord>& findings);

// Counts the live findings list under its read lock and hands the counts to
// `tray` after the lock is released.
void refresh_tray_counts(const AppState& state, TrayCountsSink& tray);

// Keeps every event in order of arrival. Thread-safe.
class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) noexcept override;
  std::vector<std::pair<std::string, std::string>> events() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;  // guarded by mu_
};

// Keeps every set of counts in order of arrival. Thread-safe.
class RecordingTraySink final : public TrayCountsSink {
 public:
  void set_counts(const BandCounts& counts) noexcept override;
  void set_scan_failures(const std::vector<ScanFailureDto>& failures) noexcept override;
  std::vector<BandCounts> calls() const;
  std::vector<std::vector<ScanFailureDto>> failure_calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<BandCounts> calls_;                          // guarded by mu_
  std::vector<std::vector<ScanFailureDto>> failure_calls_;  // guarded by mu_
};

}  // namespace bjw
