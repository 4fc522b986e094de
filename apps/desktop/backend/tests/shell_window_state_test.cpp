// The main window's geometry on a fake window, and the page-load watch.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/shell_log.h"
#include "shell/window_state.h"
#include "test_support.h"

namespace bjw {
namespace {

// Answers what the test sets and records every change.
struct FakeWindow final : WindowOps {
  // An empty optional plays a question the window system could not answer. The defaults describe
  // an ordinary visible window, so each table row changes only what it is about.
  std::optional<bool> minimized = false, visible = true, maximized = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::pair{1000u, 700u};
  std::optional<std::pair<std::int32_t, std::int32_t>> position = std::pair{100, 50};
  bool movable = true;
  // The order is x, y, width, height.
  std::optional<std::vector<MonitorRect>> screens = std::vector<MonitorRect>{{0, 0, 1920, 1080}};
  // Calls are kept as text in the order they came, so one comparison checks the values, the order
  // and that nothing else was called.
  std::vector<std::string> changes;

  std::optional<bool> is_minimized() override { return minimized; }
  std::optional<bool> is_visible() override { return visible; }
  std::optional<bool> is_maximized() override { return maximized; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() override { return size; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() override { return position; }
  bool can_move() override { return movable; }
  std::optional<std::vector<MonitorRect>> monitors() override { return screens; }
  // The setters only record; size and position keep answering what the test arranged.
  void set_inner_size(std::uint32_t w, std::uint32_t h) override {
    changes.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_outer_position(std::int32_t x, std::int32_t y) override {
    changes.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void maximize() override { changes.push_back("maximize"); }
};

TEST(WindowState, FileFormsReadAndWritten) {
  struct Row {
    std::string text;
    std::optional<WindowState> expected;
  };
  // Objects may have their keys in any order and carry unknown ones, and only "maximized" may be
  // missing. The array form needs all five values. 4294967296 is 2^32, one more than an unsigned
  // 32-bit width can hold, and the number 1 does not pass as a boolean.
  const std::vector<Row> rows = {
      {R"({"width":1000,"height":700,"x":-5,"y":20,"maximized":true})", WindowState{1000, 700, -5, 20, true}},
      {R"({"width":1000,"height":700,"x":1,"y":2})", WindowState{1000, 700, 1, 2, false}},  // no maximized
      {R"({"y":2,"x":1,"height":700,"width":1000,"extra":"kept out"})", WindowState{1000, 700, 1, 2, false}},
      {R"([800,600,3,4,false])", WindowState{800, 600, 3, 4, false}},
      {R"({"width":1000,"height":700,"x":1})", std::nullopt},           // y missing
      {R"({"width":-1,"height":700,"x":1,"y":2})", std::nullopt},      // negative size
      {R"({"width":4294967296,"height":700,"x":1,"y":2})", std::nullopt},
      {R"({"width":1000,"height":700,"x":1,"y":2,"maximized":1})", std::nullopt},
      {R"({"width":1000,)", std::nullopt},                             // invalid JSON
      {R"([800,600,3,4])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_window_state(row.text), row.expected);
  }
  // The written text is compared exactly: fixed key order, no spaces. Zero sizes are written as
  // they are, as a maximised window without an earlier file needs them.
  EXPECT_EQ(window_state_json(WindowState{0, 0, 0, 0, true}), R"({"width":0,"height":0,"x":0,"y":0,"maximized":true})");
}

TEST(WindowState, CaptureTable) {
  // Each number differs from the fake window's 1000x700 at 100,50, so a result shows whether a
  // value came from the file or from the window.
  const std::optional<WindowState> saved = WindowState{1200, 800, 30, 40, false};
  struct Row {
    const char* name;
    void (*arrange)(FakeWindow&);
    std::optional<WindowState> file;
    std::optional<WindowState> expected;
  };
  // A maximised window keeps the file's geometry, so that its normal size is not overwritten by
  // the full-screen one. The smallest size saved is 480x320. A missing position is replaced by the
  // file's only when the window cannot be moved at all; on a movable window it stops the save.
  const std::vector<Row> rows = {
      {"normal", [](FakeWindow&) {}, saved, WindowState{1000, 700, 100, 50, false}},
      {"minimised saves nothing", [](FakeWindow& w) { w.minimized = true; }, saved, std::nullopt},
      {"hidden saves nothing", [](FakeWindow& w) { w.visible = false; }, saved, std::nullopt},
      {"maximised keeps the saved normal geometry", [](FakeWindow& w) { w.maximized = true; }, saved,
       WindowState{1200, 800, 30, 40, true}},
      {"maximised with no file", [](FakeWindow& w) { w.maximized = true; }, std::nullopt, WindowState{0, 0, 0, 0, true}},
      {"too narrow", [](FakeWindow& w) { w.size = std::pair{479u, 700u}; }, saved, std::nullopt},
      {"smallest", [](FakeWindow& w) { w.size = std::pair{480u, 320u}; }, saved, WindowState{480, 320, 100, 50, false}},
      {"size question fails", [](FakeWindow& w) { w.size.reset(); }, saved, std::nullopt},
      {"state questions fail: go on", [](FakeWindow& w) { w.minimized.reset(); w.visible.reset(); w.maximized.reset(); },
       saved, WindowState{1000, 700, 100, 50, false}},
      {"no positions (Wayland): keep the file's", [](FakeWindow& w) { w.position.reset(); w.movable = false; }, saved,
       WindowState{1000, 700, 30, 40, false}},
      {"position question fails", [](FakeWindow& w) { w.position.reset(); }, saved, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWindow window;
    row.arrange(window);
    EXPECT_EQ(capture_window_state(window, row.file), row.expected);
  }
}

TEST(WindowState, RestoreTable) {
  struct Row {
    const char* name;
    std::optional<WindowState> file;
    void (*arrange)(FakeWindow&);
    std::vector<std::string> expected;
  };
  // The expected order is size, position, maximise, and each part can drop out alone. With x =
  // 1880 the window's corner is still inside the 1920 wide monitor, yet it is not moved: the point
  // tested lies at least 40 pixels further right, where 1880 + 40 = 1920 is the first column
  // outside.
  const std::vector<Row> rows = {
      {"no file: as created", std::nullopt, [](FakeWindow&) {}, {}},
      {"size and position", WindowState{1000, 700, 100, 50, false}, [](FakeWindow&) {}, {"size 1000x700", "move 100,50"}},
      {"maximised with no earlier file", WindowState{0, 0, 0, 0, true}, [](FakeWindow&) {}, {"move 0,0", "maximize"}},
      {"width 300: position and maximised only", WindowState{300, 700, 10, 10, true}, [](FakeWindow&) {},
       {"move 10,10", "maximize"}},
      {"off every monitor", WindowState{1000, 700, 5000, 50, false}, [](FakeWindow&) {}, {"size 1000x700"}},
      {"test point just off the right edge", WindowState{1000, 700, 1880, 0, false}, [](FakeWindow&) {}, {"size 1000x700"}},
      {"second monitor", WindowState{1000, 700, 1930, 10, false},
       [](FakeWindow& w) { w.screens->push_back({1920, 0, 1280, 1024}); }, {"size 1000x700", "move 1930,10"}},
      {"monitor list fails", WindowState{1000, 700, 100, 50, false}, [](FakeWindow& w) { w.screens.reset(); },
       {"size 1000x700"}},
      {"Wayland never moves", WindowState{1000, 700, 100, 50, true}, [](FakeWindow& w) { w.movable = false; },
       {"size 1000x700", "maximize"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new window for each row, since the recorded changes would otherwise add up.
    FakeWindow window;
    row.arrange(window);
    restore_window_state(window, row.file);
    EXPECT_EQ(window.changes, row.expected);
  }
}

TEST(WindowState, SavedFileRoundTripsAndInvalidFileCountsAsNone) {
  test::TempDir dir;
  EXPECT_EQ(load_window_state(dir.path()), std::nullopt);
  // Broken content must neither stop the load nor block the save that follows, which replaces it.
  test::write_file(dir.path() / "window_state.json", "{not json");
  EXPECT_EQ(load_window_state(dir.path()), std::nullopt);
  save_window_state(dir.path(), WindowState{1000, 700, -8, 30, false});
  EXPECT_EQ(test::read_file(dir.path() / "window_state.json"),
            R"({"width":1000,"height":700,"x":-8,"y":30,"maximized":false})");
  EXPECT_EQ(load_window_state(dir.path()), (WindowState{1000, 700, -8, 30, false}));
  // No temporary file may stay behind after a successful save.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window_state.tmp"));
}

TEST(WindowState, FailedRenameIsLoggedAndLeavesTheOldFile) {
  test::TempDir dir;
  // The capture has to exist before the save, as it is what receives the warning.
  test::LogCapture log(shell_log_target("window_state"));
  std::filesystem::create_directory(dir.path() / "window_state.json");  // a folder: the rename fails
  save_window_state(dir.path(), WindowState{1000, 700, 0, 0, false});
  // An assertion rather than an expectation, so that the first line is not read from an empty
  // list.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("warning|Fensterzustand konnte nicht gespeichert werden: "));
}

TEST(WindowState, NineForeignLoadsGiveEightRetriesThenOneError) {
  test::LogCapture log{std::string(kShellLogTarget)};
  int start_page_loads = 0;
  // The callback only counts and loads nothing, so the test itself reports each further foreign
  // page.
  LoadWatch watch([&] { ++start_page_loads; });
  watch.on_finished("bjw://app/index.html", true);  // the own page: nothing
  EXPECT_EQ(watch.attempts(), 0u);
  // Calls 1 to 8 each ask for the start page and log a warning numbered n/8; call 9 finds the
  // retries used up and logs the error without asking again.
  for (int i = 0; i < 9; ++i) watch.on_finished("https://example.invalid/", false);
  EXPECT_EQ(start_page_loads, 8);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 9u);
  for (int n = 1; n <= 8; ++n)
    EXPECT_EQ(lines[n - 1], "warning|Hauptfenster-Ladefehler erkannt (https://example.invalid/), Neuversuch " +
                                std::to_string(n) + "/8");
  EXPECT_EQ(lines[8], "error|Hauptfenster laedt weiterhin nicht (zuletzt: https://example.invalid/), gebe nach 8 "
                      "Versuchen auf");
  watch.on_failed("bjw://app/index.html");  // a failed load after the last retry: one more error line, no retry
  EXPECT_EQ(start_page_loads, 8);
  EXPECT_EQ(log.lines().size(), 10u);
}

// Two ends reload; the third within a minute of the first asks. Ends further
// apart never ask, and after the user's "try again" the count starts anew.
TEST(WindowState, WebProcessEndsReloadUntilTheyComeQuickly) {
  using std::chrono::seconds;
  test::LogCapture log{std::string(kShellLogTarget)};
  using A = WebProcessWatch::Action;
  // Times are passed in by the caller, so the test covers minutes without waiting.
  WebProcessWatch watch;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(watch.on_ended("abgestuerzt", t0), A::reload);
  EXPECT_EQ(watch.on_ended("abgestuerzt", t0 + seconds(59)), A::reload);
  EXPECT_EQ(watch.on_ended("abgestuerzt", t0 + seconds(60)), A::reload);  // the first has left the minute
  // The ends at 59, 60 and 61 s now lie within one minute, which makes three. At 60 s the first
  // was exactly 60 s old and no longer counted, leaving two.
  EXPECT_EQ(watch.on_ended("abgestuerzt", t0 + seconds(61)), A::ask);
  // Asking does not clear the count: another end shortly after asks again, until reset is called.
  EXPECT_EQ(watch.on_ended("abgestuerzt", t0 + seconds(62)), A::ask);
  watch.reset();
  // Without the reset this end would be the fifth within a minute, counting from 59 s.
  EXPECT_EQ(watch.on_ended("Speichergrenze", t0 + seconds(63)), A::reload);
  // Ends at 200, 230, 260, 290 and 320 s: when one comes, the one two before it is exactly 60 s
  // old and has dropped out, so at most two count.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(watch.on_ended("abgestuerzt", t0 + seconds(200 + 30 * i)), A::reload);
  const auto lines = log.lines();
  // One line for each end: five before the reset, one after it and five from the loop.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "warning|Webprozess der Seite beendet (abgestuerzt), Seite wird neu geladen");
  EXPECT_EQ(lines[3], "error|Webprozess der Seite 3 Mal binnen 60 s beendet (zuletzt: abgestuerzt), frage nach");
  EXPECT_EQ(lines[5], "warning|Webprozess der Seite beendet (Speichergrenze), Seite wird neu geladen");
}

TEST(WindowState, OnlyTheLastOfABurstOfGeometryEventsSaves) {
  GeometryGeneration generation;
  std::vector<std::uint64_t> waiting;
  // Each geometry event takes a number and would keep it while its delayed save waits; the next
  // bump makes that number outdated.
  for (int i = 0; i < 5; ++i) waiting.push_back(generation.bump());
  int saves = 0;
  // Of the five numbers only the last still matches, so a burst of moves and resizes leads to one
  // write, made after the final event.
  for (std::uint64_t g : waiting) saves += generation.is_current(g) ? 1 : 0;
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(generation.is_current(waiting.back()));
}

}  // namespace
}  // namespace bjw
