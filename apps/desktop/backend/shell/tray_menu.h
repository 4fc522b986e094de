#pragma once
// The tray menu's items and texts in the five languages, and what showing the
// window does to the findings. No toolkit here: the GTK shell builds the menu
// from this table.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "handle/events.h"
#include "text/texts.h"

namespace bjw {

class AppState;

enum class TrayItemKind : std::uint8_t { plain, risk, separator };

struct TrayItem {
  std::string_view id;  // empty for a separator
  TrayItemKind kind;
  int band = -1;        // 0 green .. 3 red for a risk item
};

// Top to bottom: open, -, scan, -, four risk items, -, settings, -, quit.
inline constexpr std::array<TrayItem, 12> kTrayMenu{{
    {"open", TrayItemKind::plain},
    {"", TrayItemKind::separator},
    {"scan", TrayItemKind::plain},
    {"", TrayItemKind::separator},
    {"risk-green", TrayItemKind::risk, 0},
    {"risk-yellow", TrayItemKind::risk, 1},
    {"risk-orange", TrayItemKind::risk, 2},
    {"risk-red", TrayItemKind::risk, 3},
    {"", TrayItemKind::separator},
    {"settings", TrayItemKind::plain},
    {"", TrayItemKind::separator},
    {"quit", TrayItemKind::plain},
}};

inline constexpr std::array<std::string_view, 4> kBandNames{"Green", "Yellow", "Orange", "Red"};
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kNavigateEvent = "navigate";

// The text of a plain item ("open", "scan", "settings", "quit"); empty for any other id.
std::string_view tray_item_text(std::string_view id, Lang lang);

std::string clean_count_label(Lang lang, std::uint64_t count);
std::string unclear_count_label(Lang lang, std::uint64_t count);
std::string suspicious_count_label(Lang lang, std::uint64_t count);
std::string dangerous_count_label(Lang lang, std::uint64_t count);
// The label of band 0 (green) .. 3 (red).
std::string band_count_label(int band, Lang lang, std::uint64_t count);

// The menu line and tooltip while accounts' last checks failed (`labels`,
// as stored, in the list's order): "Letzte Prüfung fehlgeschlagen: A, B";
// empty without labels.
std::string failed_checks_line(Lang lang, const std::vector<std::string>& labels);
// The icon's tooltip: the program's name, and after it the line above.
std::string tray_tooltip(Lang lang, const std::vector<std::string>& labels);
// The labels of `failures`, in order.
std::vector<std::string> failed_account_labels(const std::vector<ScanFailureDto>& failures);

// The "navigate" payload of a risk item: {"view":"mails","riskBand":"Red"}.
std::string navigate_band_payload(int band);

// Flags every unseen finding as seen under the write lock, then saves the
// list once (outside the lock) when anything changed. True when it saved
// (or tried to: a failed save is logged by the saver).
bool mark_findings_seen(AppState& state, const std::function<void()>& save);

}  // namespace bjw
