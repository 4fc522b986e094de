// The tray menu's texts, counts and seen marking; the icon images and the
// animation's rhythm.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "command_bodies_support.h"
#include "runtime/clock.h"
#include "runtime/guard.h"
#include "runtime/task.h"
#include "scan/scan_account.h"
#include "scan_test_support.h"
#include "shell/tray_icon.h"
#include "shell/tray_menu.h"
#include "storage/state.h"

namespace bjw {
namespace {

FindingRecord tray_record(std::string band, bool seen = true, std::optional<bool> verdict = std::nullopt,
                          bool ai_correction = false) {
  FindingRecord r;
  r.message_id = std::to_string(std::rand());
  r.risk_band = std::move(band);
  r.seen = seen;
  r.user_override = verdict;
  if (ai_correction) r.ai_correction = AiCorrection{"ok", 0.9f};
  return r;
}

TEST(TrayMenu, TextsInFiveLanguages) {
  struct Row {
    Lang lang;
    const char* open;
    const char* quit;
    std::string clean3;
    std::string dangerous0;
  };
  const std::vector<Row> rows = {
      {kGerman, "Öffnen", "Beenden", "Sauber: 3", "Gefährlich: 0"},
      {kEnglish, "Open", "Quit", "Clean: 3", "Dangerous: 0"},
      {kFrench, "Ouvrir", "Quitter", "Propre : 3", "Dangereux : 0"},
      {kSpanish, "Abrir", "Salir", "Limpio: 3", "Peligroso: 0"},
      {kItalian, "Apri", "Esci", "Pulito: 3", "Pericoloso: 0"},
      {7, "Öffnen", "Beenden", "Sauber: 3", "Gefährlich: 0"},  // unknown index: German
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.lang));
    EXPECT_EQ(tray_item_text("open", row.lang), row.open);
    EXPECT_EQ(tray_item_text("quit", row.lang), row.quit);
    EXPECT_EQ(clean_count_label(row.lang, 3), row.clean3);
    EXPECT_EQ(dangerous_count_label(row.lang, 0), row.dangerous0);
  }
  EXPECT_EQ(tray_item_text("scan", kFrench), "Vérifier maintenant");
  EXPECT_EQ(tray_item_text("settings", kSpanish), "Ajustes");
  EXPECT_EQ(unclear_count_label(kFrench, 12), "Incertain : 12");
  EXPECT_EQ(suspicious_count_label(kGerman, 1), "Verdächtig: 1");
  EXPECT_EQ(tray_item_text("risk-red", kGerman), "");
}

TEST(TrayMenu, TwelveEntriesInOrder) {
  std::vector<std::string_view> ids;
  for (const TrayItem& item : kTrayMenu) ids.push_back(item.kind == TrayItemKind::separator ? "-" : item.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"open", "-", "scan", "-", "risk-green", "risk-yellow", "risk-orange",
                                                "risk-red", "-", "settings", "-", "quit"}));
  EXPECT_EQ(navigate_band_payload(3), R"({"view":"mails","riskBand":"Red"})");
}

TEST(TrayMenu, BandRuleOfTheCounts) {
  const std::vector<FindingRecord> list = {
      tray_record("Yellow", true, true),         // spam verdict keeps its band
      tray_record("Red", true, false),           // clean verdict counts as green
      tray_record("Orange", true, std::nullopt, true),  // AI correction without a verdict: green
      tray_record("Orange", true, true, true),   // verdict wins over the correction
      tray_record("Red"),
      tray_record("Purple"),                     // unknown text: nowhere
  };
  EXPECT_EQ(count_findings_by_band(list), (BandCounts{2, 1, 1, 1}));
}

TEST(TrayMenu, MarkFindingsSeenWritesOnceOrNotAtAll) {
  AppState state(AppStateInit{.findings = {tray_record("Red", false), tray_record("Green", true), tray_record("Yellow", false)}});
  int saves = 0;
  EXPECT_TRUE(mark_findings_seen(state, [&] { ++saves; }));
  EXPECT_EQ(saves, 1);
  state.findings.read([](const auto& list) {
    for (const auto& r : list) EXPECT_TRUE(r.seen);
  });
  EXPECT_FALSE(mark_findings_seen(state, [&] { ++saves; }));
  EXPECT_EQ(saves, 1);
}

// While an account's last check failed the tray names it (menu line and
// tooltip, five languages) until the next good read of that account.
TEST(TrayMenu, FailedChecksNameTheAccountsUntilTheNextGoodRead) {
  struct Row {
    Lang lang;
    const char* line;
  };
  const Row rows[] = {
      {kGerman, "Letzte Prüfung fehlgeschlagen: Privat, Büro"},
      {kEnglish, "Last check failed: Privat, Büro"},
      {kFrench, "Dernière vérification échouée : Privat, Büro"},
      {kSpanish, "La última revisión falló: Privat, Büro"},
      {kItalian, "Ultimo controllo non riuscito: Privat, Büro"},
  };
  const std::vector<std::string> both = {"Privat", "Büro"};
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.lang));
    EXPECT_EQ(failed_checks_line(row.lang, both), row.line);
    EXPECT_EQ(tray_tooltip(row.lang, both), std::string("BrenviaJunkwarden – ") + row.line);
    EXPECT_EQ(failed_checks_line(row.lang, {}), "");
    EXPECT_EQ(tray_tooltip(row.lang, {}), "BrenviaJunkwarden");
  }

  MailAccount privat = test::account("Privat");
  MailAccount office = test::account("Büro");
  ScanHarness h({privat, office}, 120);
  ASSERT_TRUE(note_scan_failure(*h.app, privat.id, Error("IMAP-Login fehlgeschlagen")));
  ASSERT_TRUE(note_scan_failure(*h.app, office.id, Error("Zeitueberschreitung")));
  clear_scan_failure(*h.app, office.id);
  clear_scan_failure(*h.app, office.id);  // unchanged: nothing told
  clear_scan_failure(*h.app, privat.id);
  std::vector<std::vector<std::string>> told;
  for (const auto& failures : h.tray.failure_calls()) told.push_back(failed_account_labels(failures));
  EXPECT_EQ(told, (std::vector<std::vector<std::string>>{{"Privat"}, {"Privat", "Büro"}, {"Privat"}, {}}));
  // The page hears the same changes.
  int events = 0;
  for (const auto& [name, payload] : h.events.events()) events += name == kScanFailuresEvent;
  EXPECT_EQ(events, 4);
}

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  RgbaImage image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), px.begin(), px.end());
  return image;
}

TEST(TrayIcon, DotPixels) {
  const RgbaImage dot = make_dot_icon(kGreen);
  ASSERT_EQ(dot.width, 16u);
  ASSERT_EQ(dot.pixels.size(), 16u * 16 * 4);
  EXPECT_EQ(dot.at(0, 0)[3], 0);
  EXPECT_EQ(dot.at(8, 8)[3], 255);
  EXPECT_EQ(dot.at(8, 8)[0], 46);
  EXPECT_EQ(dot.at(8, 8)[1], 204);
  EXPECT_EQ(dot.at(8, 8)[2], 113);
  // The soft edge: centre distance of (1, 8) is sqrt(6.5^2 + 0.5^2) = 6.519, alpha round(0.701 * 255) = 179.
  EXPECT_EQ(dot.at(1, 8)[3], 179);
  EXPECT_EQ(dot.at(0, 8)[3], 0);  // 7.516 from the centre
}

TEST(TrayIcon, TintAtZeroAndOne) {
  const RgbaImage grey = solid(2, 1, {200, 100, 50, 255});
  const RgbaImage dark = tint_icon_towards(grey, kRed, 0.0f);
  // 0.28 x 200 = 56, x 100 = 28, x 50 = 14
  EXPECT_EQ(std::vector<std::uint8_t>(dark.at(0, 0), dark.at(0, 0) + 4), (std::vector<std::uint8_t>{56, 28, 14, 255}));
  const RgbaImage full = tint_icon_towards(grey, kRed, 1.0f);
  // (231 - 56) x 0.9 + 56 = 213.5 -> 214; (76 - 28) x 0.9 + 28 = 71.2; (60 - 14) x 0.9 + 14 = 55.4
  EXPECT_EQ(std::vector<std::uint8_t>(full.at(1, 0), full.at(1, 0) + 4), (std::vector<std::uint8_t>{214, 71, 55, 255}));
  const RgbaImage clear = solid(1, 1, {200, 100, 50, 0});
  EXPECT_EQ(tint_icon_towards(clear, kRed, 1.0f), clear);  // transparent pixels untouched
}

TEST(TrayIcon, PulseFramesRiseAndFall) {
  const RgbaImage grey = solid(1, 1, {200, 200, 200, 255});
  const auto frames = build_pulse_frames(grey, kGreen, 0, 12);
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[0], tint_icon_towards(grey, kGreen, 0.0f));
  EXPECT_EQ(frames[6], tint_icon_towards(grey, kGreen, 1.0f));
  EXPECT_EQ(frames[3], tint_icon_towards(grey, kGreen, 0.5f - 0.5f * std::cos(0.25f * 6.2831855f)));
  EXPECT_EQ(frames[1], frames[11]);
}

TEST(TrayIcon, BadgeInTheCorner) {
  const RgbaImage clear = solid(32, 32, {0, 0, 0, 0});
  const RgbaImage badge = add_scan_badge(clear);
  EXPECT_EQ(std::vector<std::uint8_t>(badge.at(21, 21), badge.at(21, 21) + 4),
            (std::vector<std::uint8_t>{52, 152, 219, 255}));  // the centre (21.664, 21.664)
  EXPECT_EQ(badge.at(0, 0)[3], 0);
  EXPECT_EQ(badge.at(21, 31)[3], 255);  // reaches the bottom edge
  EXPECT_EQ(badge.at(31, 31)[3], 0);   // but not the corner
  EXPECT_EQ(badge.at(10, 21)[3], 55);  // the soft edge: 11.165 from the centre, cover 0.215
  EXPECT_EQ(badge.at(9, 21)[3], 0);
  const auto set = TrayIconSet::build(clear);
  EXPECT_EQ(set.all().size(), static_cast<std::size_t>(kTrayImageCount));
  EXPECT_EQ(*set.all()[kImageBadge], badge);
}

TEST(TrayIcon, AnimatorRhythm) {
  TrayAnimator animator;
  int recounts = 0;
  BandCounts unseen{};
  auto recount = [&] {
    ++recounts;
    return unseen;
  };
  // Calm: the base once, then nothing.
  EXPECT_EQ(animator.tick(0, recount), kImageBase);
  EXPECT_EQ(animator.tick(0, recount), std::nullopt);
  EXPECT_EQ(recounts, 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(animator.tick(0, recount), std::nullopt);
  EXPECT_EQ(recounts, 2);  // ticks 1 and 7: every sixth idle tick
  // A scan: badge when tick / 7 is odd, else base.
  for (int i = 0; i < 20; ++i) {
    const auto image = animator.tick(1, recount);
    EXPECT_EQ(image, (animator.ticks() / 7) % 2 == 1 ? kImageBadge : kImageBase) << animator.ticks();
  }
  EXPECT_EQ(recounts, 2);  // no recount while scanning
  // Unseen red findings: red frames (tick / 4) mod 12, from the next recount.
  unseen = {0, 0, 0, 1};
  std::vector<int> frames;
  for (int i = 0; i < 60; ++i) {
    const auto image = animator.tick(0, recount);
    if (recounts >= 3) {
      ASSERT_TRUE(image.has_value());
      EXPECT_EQ(*image, kImageRed0 + static_cast<int>((animator.ticks() / 4) % 12));
    }
  }
  // Only yellow: green pulse.
  unseen = {0, 1, 0, 0};
  for (int i = 0; i < 7; ++i) animator.tick(0, recount);
  const auto green = animator.tick(0, recount);
  ASSERT_TRUE(green.has_value());
  EXPECT_EQ(*green, kImageGreen0 + static_cast<int>((animator.ticks() / 4) % 12));
  // All seen: the base once more, then calm.
  unseen = {};
  std::vector<int> shown;
  for (int i = 0; i < 12; ++i)
    if (auto image = animator.tick(0, recount)) shown.push_back(*image);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), kImageBase);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), kImageBase), 1);
}

// The tray-icon task on `state` and `clock`, keeping every image it hands the shell.
struct TrayImages {
  std::mutex mu;
  std::vector<int> images;
  std::vector<int> shown() {
    std::lock_guard lock(mu);
    return images;
  }
  Task spawn(AppState& state, const std::shared_ptr<FakeClock>& clock) {
    return Task::spawn(
        "tray-images",
        [this, &state](const StopToken& stop) {
          run_tray_icon_updater(state, stop, [this](int image) {
            std::lock_guard lock(mu);
            images.push_back(image);
          });
        },
        clock);
  }
};

TEST(TrayIcon, UpdaterTicksOnTheClockAndUsesStoredBands) {
  auto clock = std::make_shared<FakeClock>();
  // A red finding the user called clean still pulses red: the icon uses the stored band.
  AppState state(AppStateInit{.findings = {tray_record("Red", false, false)}});
  TrayImages tray;
  Task task = tray.spawn(state, clock);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(clock->wait_for_timers(1));
    clock->advance(std::chrono::milliseconds{90});
  }
  ASSERT_TRUE(clock->wait_for_timers(1));
  task.request_stop();
  auto ended = task.ended();
  ended.wait();
  // Nine ticks (the first at once, then one per 90 ms), each frame for 4 of them; the
  // shell hears of each frame once: tick 9 shows frame 9 / 4 = 2.
  EXPECT_EQ(tray.shown(), (std::vector<int>{kImageRed0, kImageRed0 + 1, kImageRed0 + 2}));
}

using test::eventually;

TEST(TrayIcon, AnimatorNamesTheNextTickThatCanChange) {
  TrayAnimator animator;
  const BandCounts red{0, 0, 0, 1};
  auto recount = [&] { return red; };
  // Pulsing: ticks 1, 2, 3 wait for tick 4, where the frame changes; skipping to it
  // gives the same frame as ticking through.
  EXPECT_EQ(animator.tick(0, recount), kImageRed0);
  EXPECT_EQ(animator.ticks_to_next_change(), 3u);
  animator.skip(2);
  EXPECT_EQ(animator.tick(0, recount), kImageRed0 + 1);
  EXPECT_EQ(animator.ticks_to_next_change(), 4u);
  // Scanning: the badge blinks on every seventh tick (tick 5 now, the next blink at 7).
  EXPECT_EQ(animator.tick(1, recount), kImageBase);
  EXPECT_EQ(animator.ticks_to_next_change(), 2u);
  animator.skip(1);
  EXPECT_EQ(animator.tick(1, recount), kImageBadge);
  EXPECT_EQ(animator.ticks_to_next_change(), 7u);
}

TEST(TrayIcon, UpdaterSleepsStraightToTheNextFrame) {
  auto clock = std::make_shared<FakeClock>();
  AppState state(AppStateInit{.findings = {tray_record("Red", false)}});
  TrayImages tray;
  Task task = tray.spawn(state, clock);
  ASSERT_TRUE(eventually([&] { return tray.shown() == std::vector<int>{kImageRed0}; }));
  // One wait for the three ticks that show the same frame: not woken before the fourth
  // (a frame drawn early would make the one after the next advance a third).
  ASSERT_TRUE(clock->wait_for_timers(1));
  clock->advance(std::chrono::milliseconds{269});
  EXPECT_EQ(tray.shown(), std::vector<int>{kImageRed0});
  EXPECT_EQ(clock->pending_timers(), 1u);
  clock->advance(std::chrono::milliseconds{1});
  EXPECT_TRUE(eventually([&] { return tray.shown() == std::vector<int>{kImageRed0, kImageRed0 + 1}; }));
  // A scan start wakes it at once, with no tick due.
  ScopedCount busy(state.scans_in_progress, state.activity);
  EXPECT_TRUE(eventually([&] { return tray.shown().back() == kImageBase || tray.shown().back() == kImageBadge; }));
  task.request_stop();
  task.ended().wait();
}

TEST(TrayIcon, UpdaterSleepsWhileCalmAndWakesOnFindingsAndScans) {
  auto clock = std::make_shared<FakeClock>();
  AppState state(AppStateInit{});
  TrayImages tray;
  auto shown = [&] { return tray.shown(); };
  Task task = tray.spawn(state, clock);
  auto calm_with = [&](std::vector<int> expected) {
    // Calm: the plain icon once, then no timer at all (the task sleeps on the state; a frame
    // drawn while calm would show in the counts of the step after).
    ASSERT_TRUE(eventually([&] { return shown() == expected; }));
    ASSERT_TRUE(eventually([&] { return clock->pending_timers() == 0; }));
    EXPECT_EQ(shown(), expected);
  };
  calm_with({kImageBase});

  // A new unseen red finding wakes it: the red pulse starts at once and ticks on the clock.
  state.findings.write([](auto& list) { list.push_back(tray_record("Red", false)); });
  ASSERT_TRUE(eventually([&] { return shown().size() == 2; }));
  EXPECT_EQ(shown().back(), kImageRed0);
  ASSERT_TRUE(clock->wait_for_timers(1));

  // Seen: within six ticks the plain icon, then asleep again.
  state.findings.write([](auto& list) { list.back().seen = true; });
  for (int i = 0; i < 6 && clock->wait_for_timers(1, std::chrono::milliseconds{500}); ++i)
    clock->advance(std::chrono::milliseconds{90});
  ASSERT_TRUE(eventually([&] { return !shown().empty() && shown().back() == kImageBase; }));
  const std::vector<int> before_scan = shown();
  calm_with(before_scan);

  // A scan start wakes it too: it ticks again (badge blinking) until the scan ends.
  {
    ScopedCount busy(state.scans_in_progress, state.activity);
    ASSERT_TRUE(clock->wait_for_timers(1));
    for (int i = 0; i < 7; ++i) {
      ASSERT_TRUE(clock->wait_for_timers(1));
      clock->advance(std::chrono::milliseconds{90});
    }
    ASSERT_TRUE(clock->wait_for_timers(1));
    const std::vector<int> during = shown();
    EXPECT_NE(std::find(during.begin() + static_cast<std::ptrdiff_t>(before_scan.size()), during.end(), kImageBadge),
              during.end());
  }
  // The scan's end wakes it at once, without waiting for a tick: the plain icon, then asleep.
  ASSERT_TRUE(eventually([&] { return shown().back() == kImageBase; }));
  EXPECT_TRUE(eventually([&] { return clock->pending_timers() == 0; }));

  task.request_stop();
  task.ended().wait();
}

}  // namespace
}  // namespace bjw
