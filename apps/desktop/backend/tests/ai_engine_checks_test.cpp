// The engine settings' checks in their order, and which settings changes
// drop the loaded engine.
#include <gtest/gtest.h>

#include "commands/ai_engine.h"

namespace bjw {
namespace {

constexpr const char* kPrivacy =
    "Aus Datenschutzgründen sind nur lokale Lemonade-Server erlaubt (localhost / 127.0.0.1).";

TEST(AiEngineCommands, ChecksInTheirOrder) {
  struct Case {
    const char* mode;
    std::optional<std::string> url;
    const char* backend;
    std::string error;                           // empty: accepted
    // The default lets refused rows leave this out. In an accepted row std::nullopt means that no
    // address is kept at all, which differs from keeping an empty one.
    std::optional<std::string> stored_url = {};  // when accepted
  };
  // The order shows in rows with several faults. "Auto" with a LAN address and an empty backend
  // reports only the mode; the same address and backend under "auto" report the backend; the
  // address is judged once both names pass. Names are matched exactly, so "Auto" and "CPU" are
  // refused.
  const std::vector<Case> cases = {
      {"Auto", "http://192.168.1.5:8000", "", "Unbekannter Engine-Modus: Auto"},
      {"", std::nullopt, "cpu", "Unbekannter Engine-Modus: "},
      {"auto", "http://192.168.1.5:8000", "", "Unbekanntes Lemonade-Backend: "},
      {"embedded", std::nullopt, "CPU", "Unbekanntes Lemonade-Backend: CPU"},
      {"lemonade", "http://192.168.1.5:8000", "cpu", kPrivacy},
      {"auto", "http://127.0.0.1.example.com:8000", "cpu", kPrivacy},
      {"auto", "http://localhost@192.168.1.5/", "cpu", kPrivacy},
      {"lemonade", " LOCALHOST ", "rocm", "", "LOCALHOST"},
      {"auto", "\u00a0http://127.0.0.1:13305\u2003\n", "vulkan", "", "http://127.0.0.1:13305"},
      {"auto", "http://[::1]:8000", "cuda", "", "http://[::1]:8000"},
      {"embedded", " \t\u3000", "auto", "", std::nullopt},  // blanks only: no address, no locality test
      {"embedded", std::nullopt, "auto", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " | " + c.url.value_or("(none)") + " | " + c.backend);
    auto got = check_engine_settings(c.mode, c.url, c.backend);
    // A refused result holds no settings, so the row ends here, before the lines that read through
    // got.
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->lemonade_url, c.stored_url);
    EXPECT_EQ(got->lemonade_backend, c.backend);
    EXPECT_EQ(engine_mode_name(got->mode), c.mode);
  }
}

TEST(AiEngineCommands, EngineDropOrKeep) {
  using K = LoadedEngineKind;
  // The prefix of the id tells the kinds of model apart. bare_server has the prefix with no model
  // name behind it and must still count as a server model.
  const std::optional<std::string> none, catalogue = "qwen2.5-3b-q4", file = "local:/m/a.gguf",
                                         server = "lemonade:Qwen3-4B-GGUF", bare_server = "lemonade:";
  struct Case {
    EngineMode mode;
    std::optional<std::string> selected;
    bool chosen;
    K loaded;
    // True also occurs with K::none loaded, so the answer depends on the mode and the selection
    // even when there is nothing to drop. With K::none, Auto without a chosen model gives true,
    // Embedded with a local file gives false.
    bool goes;
  };
  const std::vector<Case> cases = {
      // a server model selected: any mode drops
      {EngineMode::Embedded, server, true, K::server, true},
      {EngineMode::Embedded, bare_server, false, K::none, true},
      {EngineMode::Auto, server, true, K::server, true},
      {EngineMode::Lemonade, server, false, K::embedded, true},
      // mode lemonade: always
      {EngineMode::Lemonade, catalogue, true, K::embedded, true},
      {EngineMode::Lemonade, none, false, K::none, true},
      // mode auto: only without a model the user chose
      {EngineMode::Auto, catalogue, false, K::embedded, true},
      {EngineMode::Auto, none, false, K::none, true},
      {EngineMode::Auto, catalogue, true, K::embedded, false},
      {EngineMode::Auto, file, true, K::embedded, false},
      {EngineMode::Auto, catalogue, true, K::server, false},
      // mode embedded: the embedded engine or none stays
      {EngineMode::Embedded, catalogue, true, K::embedded, false},
      {EngineMode::Embedded, catalogue, false, K::embedded, false},
      {EngineMode::Embedded, none, false, K::none, false},
      {EngineMode::Embedded, file, true, K::none, false},
      // mended: the automatic choice's server engine goes when the server is switched off
      {EngineMode::Embedded, catalogue, false, K::server, true},
      {EngineMode::Embedded, none, false, K::server, true},
      {EngineMode::Embedded, file, true, K::server, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(engine_mode_name(c.mode)) + " | " + c.selected.value_or("(none)") + " | chosen " +
                 std::to_string(c.chosen) + " | loaded " + std::to_string(static_cast<int>(c.loaded)));
    EXPECT_EQ(engine_must_go(c.mode, c.selected, c.chosen, c.loaded), c.goes);
  }
}

}  // namespace
}  // namespace bjw
