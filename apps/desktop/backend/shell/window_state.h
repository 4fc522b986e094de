#pragma once
// The main window's saved geometry (window_state.json beside the settings
// file), its capture and restore through a small window interface, and the
// watches over page loads and over the page's web process. No toolkit here: the GTK shell implements
// WindowOps; tests use a fake window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace bjw {

// All sizes and positions in physical pixels (logical x scale).
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

inline constexpr std::uint32_t kMinWindowWidth = 480;
inline constexpr std::uint32_t kMinWindowHeight = 320;
inline constexpr std::string_view kWindowStateFile = "window_state.json";

// {"width":…,"height":…,"x":…,"y":…,"maximized":…}, compact.
std::string window_state_json(const WindowState& state);
// The object form (width, height, x, y required; maximized optional; other
// keys ignored) or an array of the five values; nothing for anything else.
std::optional<WindowState> parse_window_state(std::string_view text);

// The file in `config_dir`; nothing on a missing or invalid file.
std::optional<WindowState> load_window_state(const std::filesystem::path& config_dir);
// Through window_state.tmp and a rename; a failed rename is logged at warn.
void save_window_state(const std::filesystem::path& config_dir, const WindowState& state);

struct MonitorRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// What the geometry code asks of a window. Every question may fail
// (nothing); positions are unknown where the display server does not give
// them (Wayland).
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual std::optional<bool> is_minimized() = 0;
  virtual std::optional<bool> is_visible() = 0;
  virtual std::optional<bool> is_maximized() = 0;
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() = 0;
  // False where the program may not place its window (Wayland).
  virtual bool can_move() = 0;
  virtual std::optional<std::vector<MonitorRect>> monitors() = 0;
  virtual void set_inner_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_outer_position(std::int32_t x, std::int32_t y) = 0;
  virtual void maximize() = 0;
};

// The state to save, or nothing (minimised, hidden, too small, questions
// failed). Maximised keeps the saved normal geometry (zeros without a file).
// Where positions are unknown, x and y come from `saved`.
std::optional<WindowState> capture_window_state(WindowOps& window, const std::optional<WindowState>& saved);
// Applies `saved` to a new window: the size when big enough, the position when
// (x + 40, y + 20) lies on a monitor and the window may move, then maximised.
void restore_window_state(WindowOps& window, const std::optional<WindowState>& saved);

// The page-load watch of the main window: a finished load of another origin,
// or a failed main-frame load, counts; up to 8 times the start page is loaded
// again (by `retry`, which waits 750 ms first), then one error line per
// failure. The counter lives as long as the process. Thread-safe.
class LoadWatch {
 public:
  static constexpr std::uint32_t kMaxRetries = 8;
  explicit LoadWatch(std::function<void()> retry) : retry_(std::move(retry)) {}

  void on_finished(std::string_view uri, bool own_origin);
  void on_failed(std::string_view uri);
  std::uint32_t attempts() const { return attempts_.load(); }

 private:
  void count_failure(std::string_view uri);
  std::function<void()> retry_;
  std::atomic<std::uint32_t> attempts_{0};
};

// The page's web process ended (a crash, the system's memory limit, a kill):
// the page is loaded again, and the log says so. A process that keeps ending
// would be started again and again with nothing gained: its kQuickEnds-th end
// within kQuickSpan of the first of them asks the user instead (try again or
// quit). Main thread only.
class WebProcessWatch {
 public:
  static constexpr std::size_t kQuickEnds = 3;
  static constexpr std::chrono::seconds kQuickSpan{60};
  enum class Action { reload, ask };

  // `reason`: what ended it, for the log.
  Action on_ended(std::string_view reason, std::chrono::steady_clock::time_point now);
  // The user chose to try again: the count starts anew.
  void reset() { ends_.clear(); }

 private:
  std::vector<std::chrono::steady_clock::time_point> ends_;  // within the span, oldest first
};

// Debounces geometry events: each event gets a new generation; the save
// waiting 800 ms after it goes ahead only when no later event came.
class GeometryGeneration {
 public:
  std::uint64_t bump() { return ++generation_; }
  bool is_current(std::uint64_t g) const { return generation_.load() == g; }

 private:
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace bjw
