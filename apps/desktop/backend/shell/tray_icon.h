#pragma once
// The tray icon's images: the menu's coloured dots, the red and green pulse
// frames and the scan badge, computed once from the program icon, and the
// animation that picks one image per tick. Pure data and arithmetic: the GTK
// shell turns the images into files and sets them.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "handle/events.h"
#include "runtime/stop.h"

namespace bjw {

class AppState;

// RGBA, 8 bits per channel, row by row from the top-left pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &pixels[(y * width + x) * 4]; }
  bool operator==(const RgbaImage&) const = default;
};

struct Rgb {
  std::uint8_t r, g, b;
};

inline constexpr Rgb kGreen{46, 204, 113};
inline constexpr Rgb kYellow{241, 196, 15};
inline constexpr Rgb kOrange{230, 126, 34};
inline constexpr Rgb kRed{231, 76, 60};
inline constexpr Rgb kBadgeBlue{52, 152, 219};
// The dots of the four risk items, green to red.
inline constexpr std::array<Rgb, 4> kBandColours{kGreen, kYellow, kOrange, kRed};

inline constexpr int kPulseFrames = 12;

// A 16 x 16 disc of radius 7.22 with a one-pixel soft edge.
RgbaImage make_dot_icon(Rgb colour);
// Darkened to 28 %, then moved 90 % x t of the way to `colour`; alpha stays,
// fully transparent pixels are not touched.
RgbaImage tint_icon_towards(const RgbaImage& image, Rgb colour, float t);
// Frames first .. end - 1 of a pulse, t = 0.5 - 0.5 cos(i / 12 * 2 pi).
std::vector<RgbaImage> build_pulse_frames(const RgbaImage& image, Rgb colour, int first, int end);
// A blue disc in the bottom-right corner.
RgbaImage add_scan_badge(const RgbaImage& image);

// Images 0-11 green frames, 12-23 red frames, 24 base, 25 badge.
struct TrayIconSet {
  std::vector<RgbaImage> green;
  std::vector<RgbaImage> red;
  RgbaImage base;
  RgbaImage badge;

  static TrayIconSet build(const RgbaImage& base);
  // All 26 in the order above.
  std::vector<const RgbaImage*> all() const;
};

inline constexpr int kImageGreen0 = 0;
inline constexpr int kImageRed0 = 12;
inline constexpr int kImageBase = 24;
inline constexpr int kImageBadge = 25;
inline constexpr int kTrayImageCount = 26;

// Unseen findings per stored band, green to red (no user verdict rule).
BandCounts count_unseen_by_stored_band(const std::vector<FindingRecord>& findings);

// The animation's state on a clock of 90 ms ticks. Not thread-safe: one task
// drives it.
class TrayAnimator {
 public:
  // Answers the image to set at this tick (an index as above), or nothing when
  // the image stays. `scans_running` is the state's counter; `recount` reads
  // the unseen counts and is called on the first idle tick and then on every
  // sixth one.
  template <class Recount>
  std::optional<int> tick(std::uint64_t scans_running, Recount&& recount) {
    ++tick_;
    scanning_ = scans_running != 0;
    if (scanning_) {
      static_shown_ = false;
      return ((tick_ / 7) % 2 == 1) ? kImageBadge : kImageBase;
    }
    if (countdown_ != 0) {
      --countdown_;
    } else {
      unseen_ = recount();
      countdown_ = 5;
    }
    return choose_idle();
  }

  std::uint64_t ticks() const { return tick_; }
  // Ticks until the image can next differ from the one this tick chose (1 or
  // more): the pulse's next frame (every fourth tick) or the scan badge's next
  // blink (every seventh). The ticks between change nothing: skip() them.
  std::uint64_t ticks_to_next_change() const;
  // Passes `n` ticks without looking, as `n` ticks that keep the image would.
  void skip(std::uint64_t n);
  // The plain icon is set, no scan runs and nothing is unseen: the following
  // ticks would change nothing until the findings or the scan count move.
  bool calm() const { return static_shown_; }
  // After such a move: the next idle tick recounts at once.
  void recount_next() { countdown_ = 0; }

 private:
  std::optional<int> choose_idle();

  std::uint64_t tick_ = 0;
  bool scanning_ = false;  // the last tick showed the scan badge's blinking
  BandCounts unseen_{};
  std::uint32_t countdown_ = 0;
  bool static_shown_ = false;
};

// The ticking task: `set_image` gets the chosen index when it differs from the
// last one (from the task's thread). Runs until `stop`. Uses `state` for the scan counter and the
// findings. It wakes only on the ticks whose image can change, or at once when
// `state.activity` moves (the findings are written, a scan starts or ends);
// once calm it sleeps on `state.activity` alone, so an idle program does not wake.
void run_tray_icon_updater(const AppState& state, const StopToken& stop,
                           const std::function<void(int image)>& set_image);

}  // namespace bjw
