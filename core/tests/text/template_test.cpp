#include "text/template.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

TEST(Fill, NextAndFixedPlaceholders) {
  struct Row { std::string_view pattern; std::initializer_list<std::string_view> args; std::string_view want; };
  const Row rows[] = {
      {"{} ({})", {"alt", "Notiz"}, "alt (Notiz)"},
      {"{1}: {} und {}", {"x", "y"}, "y: x und y"},
      {"{0}{0}{}", {"a", "b"}, "aaa"},
      {"ohne Platzhalter", {"x"}, "ohne Platzhalter"},
      {"{} {} {}", {"eins"}, "eins {} {}"},          // missing arguments stay visible
      {"{2}", {"a"}, "{2}"},
      {"{name} {x1} { } {", {"a"}, "{name} {x1} { } {"},
      {"}{}{", {"a"}, "}a{"},
      {"{}", {"{}{0}"}, "{}{0}"},                      // arguments are not scanned again
      {"", {}, ""},
      {"« {} »", {"é"}, "« é »"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(fill(row.pattern, row.args), row.want);
  }
}

TEST(Texts, PicksByLanguageIndexWithGermanFallback) {
  constexpr Texts kText{"de", "en", "fr", "es", "it"};
  const std::pair<Lang, std::string_view> rows[] = {
      {0, "de"}, {1, "en"}, {2, "fr"}, {3, "es"}, {4, "it"}, {5, "de"}, {255, "de"}};
  for (const auto& [lang, want] : rows) {
    SCOPED_TRACE(static_cast<int>(lang));
    EXPECT_EQ(kText.in(lang), want);
  }
  EXPECT_EQ(fill(Texts{"{} Funde", "{} findings", "", "", ""}, kEnglish, {"3"}), "3 findings");
}

}  // namespace
}  // namespace bjw
