#include "shell/tray_icon.h"

#include <algorithm>
#include <cmath>

#include "runtime/clock.h"
#include "storage/state.h"

namespace bjw {
namespace {

// Half away from zero, as std::round; the value is already clamped.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

float distance(float ax, float ay, float bx, float by) {
  const float dx = ax - bx;
  const float dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

RgbaImage make_dot_icon(Rgb colour) {
  RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const float d = distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 8.0f, 8.0f);
      std::uint8_t* p = &image.pixels[(y * 16 + x) * 4];
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      p[3] = channel(std::clamp(7.22f - d, 0.0f, 1.0f) * 255.0f);
    }
  }
  return image;
}

RgbaImage tint_icon_towards(const RgbaImage& image, Rgb colour, float t) {
  RgbaImage out = image;
  const float target[3] = {static_cast<float>(colour.r), static_cast<float>(colour.g), static_cast<float>(colour.b)};
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    if (out.pixels[i + 3] == 0) continue;
    for (int c = 0; c < 3; ++c) {
      const float b = 0.28f * static_cast<float>(out.pixels[i + c]);
      const float v = ((target[c] - b) * 0.9f + b - b) * t + b;
      out.pixels[i + c] = channel(v);
    }
  }
  return out;
}

std::vector<RgbaImage> build_pulse_frames(const RgbaImage& image, Rgb colour, int first, int end) {
  std::vector<RgbaImage> frames;
  for (int i = first; i < end; ++i) {
    const float t = 0.5f - 0.5f * std::cos((static_cast<float>(i) / 12.0f) * 6.2831855f);
    frames.push_back(tint_icon_towards(image, colour, t));
  }
  return frames;
}

RgbaImage add_scan_badge(const RgbaImage& image) {
  RgbaImage out = image;
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  const float r = 0.34f * std::min(w, h);
  const float cx = w - 0.95f * r;
  const float cy = h - 0.95f * r;
  const float blue[3] = {static_cast<float>(kBadgeBlue.r), static_cast<float>(kBadgeBlue.g),
                         static_cast<float>(kBadgeBlue.b)};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const float d = distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, cx, cy);
      const float cover = std::clamp(r + 0.5f - d, 0.0f, 1.0f);
      if (cover <= 0.0f) continue;
      std::uint8_t* p = &out.pixels[(y * image.width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(p[c]);
        p[c] = channel((blue[c] - v) * cover + v);
      }
      const float a = static_cast<float>(p[3]);
      p[3] = channel(a + (255.0f - a) * cover);
    }
  }
  return out;
}

TrayIconSet TrayIconSet::build(const RgbaImage& base) {
  return TrayIconSet{build_pulse_frames(base, kGreen, 0, kPulseFrames), build_pulse_frames(base, kRed, 0, kPulseFrames),
                     base, add_scan_badge(base)};
}

std::vector<const RgbaImage*> TrayIconSet::all() const {
  std::vector<const RgbaImage*> images;
  for (const auto& f : green) images.push_back(&f);
  for (const auto& f : red) images.push_back(&f);
  images.push_back(&base);
  images.push_back(&badge);
  return images;
}

BandCounts count_unseen_by_stored_band(const std::vector<FindingRecord>& findings) {
  BandCounts counts{};
  for (const FindingRecord& r : findings) {
    if (r.seen) continue;
    if (std::optional<std::uint8_t> band = risk_band_of_text(r.risk_band)) ++counts[*band];
  }
  return counts;
}

std::optional<int> TrayAnimator::choose_idle() {
  const int frame = static_cast<int>((tick_ / 4) % kPulseFrames);
  if (unseen_[2] > 0 || unseen_[3] > 0) {
    static_shown_ = false;
    return kImageRed0 + frame;
  }
  if (unseen_[0] > 0 || unseen_[1] > 0) {
    static_shown_ = false;
    return kImageGreen0 + frame;
  }
  if (static_shown_) return std::nullopt;
  static_shown_ = true;
  return kImageBase;
}

std::uint64_t TrayAnimator::ticks_to_next_change() const {
  const std::uint64_t period = scanning_ ? 7 : 4;
  return period - tick_ % period;
}

void TrayAnimator::skip(std::uint64_t n) {
  tick_ += n;
  countdown_ -= static_cast<std::uint32_t>(std::min<std::uint64_t>(countdown_, n));
}

void run_tray_icon_updater(const AppState& state, const StopToken& stop,
                           const std::function<void(int image)>& set_image) {
  constexpr Clock::duration kTick = std::chrono::milliseconds{90};
  const std::shared_ptr<Clock>& clock = stop.clock();
  TrayAnimator animator;
  std::optional<int> sent;  // a pulse frame stays for 4 ticks: the shell hears of changes only
  Clock::time_point due = clock->now();  // when the tick below is due
  while (!stop.stop_requested()) {
    // Read before the tick looks: a change after this ends the waits below at once.
    const std::uint64_t seen = state.activity.generation();
    const std::optional<int> image = animator.tick(state.scans_in_progress.load(), [&] {
      return state.findings.read([](const auto& list) { return count_unseen_by_stored_band(list); });
    });
    if (image && image != sent) set_image(*image);
    if (image) sent = image;
    if (animator.calm()) {
      if (!state.activity.wait_past(seen, stop)) return;
      animator.recount_next();
      due = clock->now();
      continue;
    }
    // Asleep until the next tick that can change the image, or until something moves.
    const std::uint64_t ahead = animator.ticks_to_next_change();
    const Clock::time_point next = due + static_cast<Clock::duration::rep>(ahead) * kTick;
    if (state.activity.wait_past_until(seen, stop, next)) {
      // Woken early: the tick comes now, counted on from the ticks that passed.
      const auto passed = static_cast<std::uint64_t>(std::max<Clock::duration>(clock->now() - due, {}) / kTick);
      const std::uint64_t skipped = std::min(passed, ahead - 1);
      animator.skip(skipped);
      animator.recount_next();
      due += static_cast<Clock::duration::rep>(skipped + 1) * kTick;
      continue;
    }
    if (stop.stop_requested()) return;
    animator.skip(ahead - 1);
    // Woken far too late (a suspended machine): the ticks go on from now.
    const Clock::time_point now = clock->now();
    due = now - next > kTick ? now : next;
  }
}

}  // namespace bjw
