#include "text/regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace bjw {
namespace {

Regex compiled(std::string_view pattern) {
  Result<Regex> re = Regex::compile(pattern);
  EXPECT_TRUE(re.has_value()) << pattern;
  return std::move(*re);
}

TEST(Regex, UnicodeClassesAndBoundaries) {
  struct Row { std::string_view pattern, subject; bool want; };
  const Row rows[] = {
      {R"(\bgrün\b)", "sehr grün.", true},
      {R"(\bgrün\b)", "grünlich", false},
      {R"(\bstraße\b)", "Die straße", true},
      {R"(\w+\b)", "für", true},
      {R"(^\d{3}$)", "٣٤٥", true},             // Arabic-Indic digits are \d
      {R"(^\s$)", "\u00a0", true},
      {R"((?i)ÄRGER)", "ärger", true},
      {R"((?i:straße))", "STRASSE", false},     // simple case folding only
      {R"(^abc$)", "abc\n", false},             // $ only at the very end
      {R"(a.c)", "a\nc", false},
      {R"((?s)a.c)", "a\nc", true},
      {R"(x+?)", "xxx", true},
      {R"(\bgrün\b)", "\xff grün \xfe", true},  // invalid bytes are repaired first
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " / " + std::string(row.subject));
    EXPECT_EQ(compiled(row.pattern).is_match(row.subject), row.want);
  }
}

TEST(Regex, FindsGroupsAndIteratesWithoutOverlap) {
  const Regex re = compiled(R"((\w+)@(\w+)?\.de)");
  const std::optional<Match> m = re.find("an: max@web.de und x@.de");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "max@web.de");
  EXPECT_EQ(m->group(1), "max");
  EXPECT_EQ(m->start, 4u);
  EXPECT_EQ(m->end, 14u);
  const std::vector<Match> all = re.find_all("an: max@web.de und x@.de");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[1].has_group(2));
  EXPECT_EQ(all[1].group(2), "");
  EXPECT_EQ(re.group_count(), 2u);
  EXPECT_EQ(re.find_all("a@b.de c@d.de e@f.de", 2).size(), 2u);
  EXPECT_EQ(re.find("max@web.de", 1)->str(), "ax@web.de");

  // Empty matches step one whole character, never into a UTF-8 sequence.
  const std::vector<Match> empties = compiled("").find_all("añb");
  ASSERT_EQ(empties.size(), 4u);
  EXPECT_EQ(empties[2].start, 3u);
  EXPECT_EQ(compiled("x*").replace_all("añx", "-"), "-a-ñ--");
}

TEST(Regex, ReplacesWithGroupReferences) {
  const Regex re = compiled(R"((\d+)-(\d+)?)");
  EXPECT_EQ(re.replace_all("1-2 und 3-", "$2:$1"), "2:1 und :3");
  EXPECT_EQ(re.replace_all("1-2", "${1}0 $$ $x $"), "10 $ $x $");
  EXPECT_EQ(re.replace_all("ohne", "x"), "ohne");
  EXPECT_EQ(re.replace_all("7-8", [](const Match& m) { return std::string(m.group(1)) + "!"; }), "7!");
}

TEST(Regex, BadPatternIsAnError) {
  const Result<Regex> re = Regex::compile("(offen");
  ASSERT_FALSE(re.has_value());
  EXPECT_TRUE(re.error().message.starts_with("Regex kompiliert nicht: ")) << re.error().message;
}

TEST(Regex, CatastrophicBacktrackingEndsAsNoMatch) {
  const Regex re = compiled(R"(^(a+)+$)");
  const std::string subject = std::string(40, 'a') + "!";
  EXPECT_FALSE(re.is_match(subject));
  EXPECT_TRUE(re.is_match(std::string(40, 'a')));
}

TEST(StaticRegex, CompilesOnceAndIsSharedBetweenThreads) {
  static const StaticRegex kDigits{"Ziffern", R"(\d+)"};
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] { counts[t] = kDigits->find_all("1 22 333").size(); });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 3u);
  EXPECT_EQ(&kDigits.get(), &kDigits.get());
}

TEST(StaticRegex, EveryRegisteredPatternCompiles) {
  for (const StaticRegex* re : static_regexes()) {
    SCOPED_TRACE(re->name());
    EXPECT_TRUE(Regex::compile(re->pattern()).has_value());
  }
}

TEST(StaticRegexDeathTest, BadPatternStopsWithTheFatalText) {
  EXPECT_EQ(static_regex_fatal_text("Wallet"), "statischer Wallet-Regex muss kompilieren");
  const auto use_bad_pattern = [] {
    const StaticRegex bad("Kaputt", "(offen");
    (void)bad.get();
  };
  EXPECT_DEATH(use_bad_pattern(), "statischer Kaputt-Regex muss kompilieren");
}

}  // namespace
}  // namespace bjw
