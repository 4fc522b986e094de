#include "heuristics/normalize.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

TEST(NormalizeForMatching, LowerCasesThenFoldsAccents) {
  struct Row { std::string_view in, want; };
  const Row rows[] = {
      {"STRASSE", "strasse"},
      {"Straße", "strasse"},
      {"Ä", "ae"},
      {"ÖL über Ü", "oel ueber ue"},
      {"É è Ê", "e e e"},
      {"àáâ ç ìíî ñ òóô ùúû", "aaa c iii n ooo uuu"},
      {"ø", "ø"},
      {"ÃÅÆËÏÕ", "ãåæëïõ"},
      {"Überweisung", "ueberweisung"},
      {"\u1E9E", "ss"},        // capital sharp s lower-cases to ß, then folds
      {"\u0130", "i\u0307"},   // full lower case of dotted capital I
      {"ΟΔΟΣ", "οδοσ"},          // each character on its own: no final-sigma rule
      {"οδος", "οδος"},
      {"", ""},
      {"a\xff", "a\uFFFD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(normalize_for_matching(row.in), row.want);
  }
}

}  // namespace
}  // namespace bjw
