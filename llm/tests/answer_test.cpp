/*
 * Feeds raw model answers to parse_stage2_answer and compares the outcome with a table of expected
 * ones. Each row carries a Result: if it holds a verdict, the parser must return an equal one, and
 * if it holds an error, the parser must fail with that message. A row that also names an
 * error_part needs only the start of the message and that part to match. A separate test at the
 * end calls from_json on the raw record directly, because one of its JSON forms cannot arrive
 * through the answer parser.
 */
#include "llm/prompt/answer.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

// The stage is filled in here because the JSON answers carry only category, confidence and reason,
// so it has to come from the parser.
Stage2Verdict verdict_finding(ThreatCategory c, float confidence, std::string reason) {
  return {Stage2Verdict::Finding{{c, confidence, std::move(reason), FindingStage::LocalLlm}}};
}
Stage2Verdict nothing() { return {Stage2Verdict::Nothing{}}; }
// The reason comes before the confidence here, the reverse of verdict_finding, following the
// member order of FalsePositive.
Stage2Verdict false_positive(std::string reason, float confidence) {
  return {Stage2Verdict::FalsePositive{std::move(reason), confidence}};
}

// Expected as the whole message, since nothing follows it.
constexpr std::string_view kNoJson = "Keine JSON-Antwort im Modell-Output gefunden";
// Only a prefix: the JSON reader's own text follows the colon, so the rows that use it also set
// error_part.
constexpr std::string_view kUnparsed = "JSON-Antwort des Modells konnte nicht geparst werden: ";

struct AnswerRow {
  std::string name;
  std::string answer;
  // The error case holds the expected message, or just its start when error_part is set.
  Result<Stage2Verdict> want;
  std::string error_part = {};  // a part of the reader's text, for parse faults
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerRow. The suite has no name generator and numbers its tests, so this printed name is what
// tells a reader which row failed.
void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }

class Stage2Answer : public testing::TestWithParam<AnswerRow> {};

TEST_P(Stage2Answer, Verdict) {
  const AnswerRow& row = GetParam();
  const Result<Stage2Verdict> got = parse_stage2_answer(row.answer);
  // Asks whether a verdict is expected at all, not which one: a row that wants Nothing is still a
  // success and takes this branch.
  if (row.want) {
    // Has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, *row.want);
  } else {
    ASSERT_FALSE(got.has_value());
    if (row.error_part.empty()) {
      EXPECT_EQ(got.error().message, row.want.error().message);
    } else {
      // The two checks together pin our own prefix and the kind of fault, but leave the rest of
      // the reader's text, such as a position, free to differ.
      EXPECT_TRUE(got.error().message.starts_with(row.want.error().message)) << got.error().message;
      EXPECT_NE(got.error().message.find(row.error_part), std::string::npos) << got.error().message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stage2Answer,
    testing::Values(
        AnswerRow{"prose around the object",
                  "Hier ist meine Einschätzung.\n```json\n"
                  R"({"category": "PayPalPhishing", "confidence": 0.92, "reason": "gefälschtes PayPal-Konto"})"
                  "\n```\nIch hoffe, das hilft.",
                  verdict_finding(ThreatCategory::PayPalPhishing, 0.92f, "gefälschtes PayPal-Konto")},
        AnswerRow{"category in lower case",
                  R"({"category": "paypalphishing", "confidence": 0.5, "reason": "r"})",
                  verdict_finding(ThreatCategory::PayPalPhishing, 0.5f, "r")},
        AnswerRow{"NONE with a confidence", R"({"category": "NONE", "confidence": 0.9, "reason": "r"})", nothing()},
        AnswerRow{"None with a negative confidence", R"({"category": "None", "confidence": -1, "reason": "r"})",
                  nothing()},
        AnswerRow{"FalsePositive with confidence 0",
                  R"({"category": "FalsePositive", "confidence": 0, "reason": "echt"})", nothing()},
        AnswerRow{"FalsePositive capped at 1",
                  R"({"category": "falsepositive", "confidence": 1.7, "reason": "echt"})",
                  false_positive("echt", 1.0f)},
        AnswerRow{"FalsePositive kept below 1",
                  R"({"category": "FalsePositive", "confidence": 0.69, "reason": "echt"})",
                  false_positive("echt", 0.69f)},
        AnswerRow{"confidence 1.3 clamped", R"({"category": "Phishing", "confidence": 1.3, "reason": "r"})",
                  verdict_finding(ThreatCategory::Phishing, 1.0f, "r")},
        AnswerRow{"an integer confidence", R"({"category": "Phishing", "confidence": 1, "reason": "r"})",
                  verdict_finding(ThreatCategory::Phishing, 1.0f, "r")},
        AnswerRow{"unknown category", R"({"category": "Spam", "confidence": 0.8, "reason": "r"})",
                  fail("Unbekannte Kategorie in Modell-Antwort: Spam")},
        AnswerRow{"unknown category with confidence 0", R"({"category": "Spam", "confidence": 0, "reason": "r"})",
                  nothing()},
        AnswerRow{"category as written, blanks kept",
                  R"({"category": " Phishing", "confidence": 0.8, "reason": "r"})",
                  fail("Unbekannte Kategorie in Modell-Antwort:  Phishing")},
        AnswerRow{"no brace at all", "Ich kann das nicht beurteilen.", fail(std::string(kNoJson))},
        AnswerRow{"empty answer", "", fail(std::string(kNoJson))},
        AnswerRow{"only an opening brace", R"({"category": "None")", fail(std::string(kNoJson))},
        AnswerRow{"closing brace before the opening one", "} und dann {", fail(std::string(kNoJson))},
        AnswerRow{"reason missing", R"({"category": "Phishing", "confidence": 0.8})", fail(std::string(kUnparsed)),
                  "missing field `reason`"},
        AnswerRow{"confidence as a string", R"({"category": "Phishing", "confidence": "0.9", "reason": "r"})",
                  fail(std::string(kUnparsed)), "invalid type"},
        AnswerRow{"confidence null", R"({"category": "Phishing", "confidence": null, "reason": "r"})",
                  fail(std::string(kUnparsed)), "invalid type"},
        AnswerRow{"a member twice",
                  R"({"category": "None", "confidence": 0.1, "reason": "r", "category": "Phishing"})",
                  fail(std::string(kUnparsed)), "duplicate field `category`"},
        AnswerRow{"other members ignored",
                  R"({"thoughts": {"a": [1, 2]}, "category": "CeoFraud", "confidence": 0.75, "reason": "r", "x": null})",
                  verdict_finding(ThreatCategory::CeoFraud, 0.75f, "r")},
        AnswerRow{"the array form alone has no braces", R"(["LinkTextMismatch", 0.8, "Linkziel weicht ab"])",
                  fail(std::string(kNoJson))},
        AnswerRow{"the array form after an object is outside the slice",
                  R"(["LinkTextMismatch", 0.8, "r"] {"category": "None", "confidence": 0, "reason": "a"})",
                  nothing()},
        AnswerRow{"two objects", R"({"category": "None", "confidence": 0, "reason": "a"} {"category": "None"})",
                  fail(std::string(kUnparsed)), "trailing"},
        AnswerRow{"a brace in prose after the object",
                  R"({"category": "Phishing", "confidence": 0.8, "reason": "r"} (siehe {oben}))",
                  fail(std::string(kUnparsed)), "trailing characters"},
        AnswerRow{"confidence out of the float range",
                  R"({"category": "Phishing", "confidence": 1e39, "reason": "r"})", fail(std::string(kUnparsed)),
                  "out of range"},
        AnswerRow{"invalid UTF-8 in the reason", "{\"category\": \"Phishing\", \"confidence\": 0.8, \"reason\": \"\xFF\"}",
                  fail(std::string(kUnparsed)), "unicode"}));

// The record's array form [category, confidence, reason]. The answer's slice
// starts at a "{", so only the object form reaches it from a model answer.
TEST(Stage2AnswerForms, RecordArrayForm) {
  Result<RawLlmFinding> raw = from_json<RawLlmFinding>(R"(["FalsePositive", 0.7, "echt"])");
  ASSERT_TRUE(raw.has_value()) << raw.error().message;
  // The elements are taken by position, and the number is read as a float, so it is compared with
  // 0.7f and not with the double 0.7.
  EXPECT_EQ(*raw, (RawLlmFinding{"FalsePositive", 0.7f, "echt"}));
  // The array needs exactly three elements of the right types: this one is too short, the next has
  // a string for the number, and the last is too long.
  EXPECT_FALSE(from_json<RawLlmFinding>(R"(["FalsePositive", 0.7])").has_value());
  EXPECT_FALSE(from_json<RawLlmFinding>(R"(["FalsePositive", "0.7", "echt"])").has_value());
  EXPECT_FALSE(from_json<RawLlmFinding>(R"(["FalsePositive", 0.7, "echt", 1])").has_value());
}

}  // namespace
}  // namespace bjw
