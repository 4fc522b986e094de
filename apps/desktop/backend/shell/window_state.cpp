#include "shell/window_state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "runtime/module_log.h"
#include "shell/shell_log.h"

namespace bjw {
namespace {

const std::string kStateLogTarget = shell_log_target("window_state");

template <class T>
std::optional<T> integer_of(const nlohmann::json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  const auto i = v.get<std::int64_t>();
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(i);
}

std::optional<WindowState> from_values(const nlohmann::json& w, const nlohmann::json& h, const nlohmann::json& x,
                                       const nlohmann::json& y, const nlohmann::json* maximized) {
  auto width = integer_of<std::uint32_t>(w);
  auto height = integer_of<std::uint32_t>(h);
  auto left = integer_of<std::int32_t>(x);
  auto top = integer_of<std::int32_t>(y);
  if (!width || !height || !left || !top) return std::nullopt;
  bool max = false;
  if (maximized != nullptr) {
    if (!maximized->is_boolean()) return std::nullopt;
    max = maximized->get<bool>();
  }
  return WindowState{*width, *height, *left, *top, max};
}

}  // namespace

std::string window_state_json(const WindowState& s) {
  return fmt::format(R"({{"width":{},"height":{},"x":{},"y":{},"maximized":{}}})", s.width, s.height, s.x, s.y,
                     s.maximized ? "true" : "false");
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_object()) {
    for (const char* key : {"width", "height", "x", "y"})
      if (!doc.contains(key)) return std::nullopt;
    const nlohmann::json* maximized = doc.contains("maximized") ? &doc["maximized"] : nullptr;
    return from_values(doc["width"], doc["height"], doc["x"], doc["y"], maximized);
  }
  if (doc.is_array() && doc.size() == 5) return from_values(doc[0], doc[1], doc[2], doc[3], &doc[4]);
  return std::nullopt;
}

std::optional<WindowState> load_window_state(const std::filesystem::path& config_dir) {
  std::ifstream in(config_dir / kWindowStateFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_window_state(text.str());
}

void save_window_state(const std::filesystem::path& config_dir, const WindowState& state) {
  const std::filesystem::path target = config_dir / kWindowStateFile;
  std::filesystem::path temp = target;
  temp.replace_extension("tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << window_state_json(state);
    out.flush();
    if (!out) return;
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    module_logger(kStateLogTarget)->warn("Fensterzustand konnte nicht gespeichert werden: {}", ec.message());
    std::filesystem::remove(temp, ec);
  }
}

std::optional<WindowState> capture_window_state(WindowOps& window, const std::optional<WindowState>& saved) {
  if (window.is_minimized().value_or(false)) return std::nullopt;
  if (!window.is_visible().value_or(true)) return std::nullopt;
  if (window.is_maximized().value_or(false)) {
    WindowState state = saved.value_or(WindowState{});
    state.maximized = true;
    return state;
  }
  const auto size = window.inner_size();
  if (!size) return std::nullopt;
  std::optional<std::pair<std::int32_t, std::int32_t>> position = window.outer_position();
  if (!position) {
    // No positions on this display server: keep the saved ones rather than
    // losing them; the size is saved all the same.
    if (window.can_move()) return std::nullopt;
    position = saved ? std::pair{saved->x, saved->y} : std::pair{0, 0};
  }
  if (size->first < kMinWindowWidth || size->second < kMinWindowHeight) return std::nullopt;
  return WindowState{size->first, size->second, position->first, position->second, false};
}

void restore_window_state(WindowOps& window, const std::optional<WindowState>& saved) {
  if (!saved) return;
  if (saved->width >= kMinWindowWidth && saved->height >= kMinWindowHeight)
    window.set_inner_size(saved->width, saved->height);
  if (window.can_move()) {
    if (const auto monitors = window.monitors()) {
      const std::int64_t px = std::int64_t{saved->x} + 40;
      const std::int64_t py = std::int64_t{saved->y} + 20;
      for (const MonitorRect& m : *monitors) {
        if (m.x <= px && px < std::int64_t{m.x} + m.width && m.y <= py && py < std::int64_t{m.y} + m.height) {
          window.set_outer_position(saved->x, saved->y);
          break;
        }
      }
    }
  }
  if (saved->maximized) window.maximize();
}

void LoadWatch::on_finished(std::string_view uri, bool own_origin) {
  if (own_origin) return;
  count_failure(uri);
}

void LoadWatch::on_failed(std::string_view uri) { count_failure(uri); }

void LoadWatch::count_failure(std::string_view uri) {
  const std::uint32_t n = attempts_.fetch_add(1) + 1;
  if (n <= kMaxRetries) {
    shell_log()->warn("Hauptfenster-Ladefehler erkannt ({}), Neuversuch {}/{}", uri, n, kMaxRetries);
    if (retry_) retry_();
  } else {
    shell_log()->error("Hauptfenster laedt weiterhin nicht (zuletzt: {}), gebe nach {} Versuchen auf",
                       uri, kMaxRetries);
  }
}

WebProcessWatch::Action WebProcessWatch::on_ended(std::string_view reason,
                                                  std::chrono::steady_clock::time_point now) {
  std::erase_if(ends_, [&](auto t) { return now - t >= kQuickSpan; });
  ends_.push_back(now);
  if (ends_.size() < kQuickEnds) {
    shell_log()->warn("Webprozess der Seite beendet ({}), Seite wird neu geladen", reason);
    return Action::reload;
  }
  shell_log()->error("Webprozess der Seite {} Mal binnen {} s beendet (zuletzt: {}), frage nach", ends_.size(),
                     kQuickSpan.count(), reason);
  return Action::ask;
}

}  // namespace bjw
