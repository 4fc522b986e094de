#include "records/findings.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

ScanFinding finding(ThreatCategory c, float confidence, std::string reason, FindingStage stage) {
  return ScanFinding{c, confidence, std::move(reason), stage};
}

TEST(FindingsJson, WritesEveryFieldInDeclaredOrder) {
  ScanResult result;
  result.message_id = "42";
  CheckReport report{"reply_to_mismatch", "Antwortadresse", true, "d",
                     {finding(ThreatCategory::CeoFraud, 0.85f, "r", FindingStage::Heuristic)}};
  result.checks = {report, CheckReport{"local_llm", "KI", false, "", {}}};
  result.findings = report.findings;
  const std::string text = to_json(result);
  EXPECT_EQ(text,
            R"({"message_id":"42","findings":[{"category":"CeoFraud","confidence":0.85,"reason":"r","stage":"Heuristic",)"
            R"("reason_text":null}],"checks":[{"id":"reply_to_mismatch","label":"Antwortadresse","ran":true,"detail":"d",)"
            R"("findings":[{"category":"CeoFraud","confidence":0.85,"reason":"r","stage":"Heuristic","reason_text":null}],)"
            R"("detail_text":null},{"id":"local_llm","label":"KI","ran":false,"detail":"","findings":[],"detail_text":null}]})");
  EXPECT_EQ(from_json<ScanResult>(text).value(), result);
  EXPECT_EQ(to_json(ScanResult{"m", {}, {}}), R"({"message_id":"m","findings":[],"checks":[]})");
  EXPECT_EQ(from_json<ScanResult>(R"({"message_id":"m","findings":[],"checks":[]})").value(), (ScanResult{"m", {}, {}}));
}

TEST(FindingsJson, ReadingKeepsAFlatListThatDisagreesWithTheReports) {
  const std::string text =
      R"({"message_id":"1","findings":[["Phishing",1,"x","LocalLlm"]],"checks":[["a","A",true,"",[]]]})";
  ScanResult r = from_json<ScanResult>(text).value();
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0], finding(ThreatCategory::Phishing, 1.0f, "x", FindingStage::LocalLlm));
  ASSERT_EQ(r.checks.size(), 1u);
  EXPECT_TRUE(r.checks[0].findings.empty());
  EXPECT_EQ(to_json(r.findings[0]),
            R"({"category":"Phishing","confidence":1.0,"reason":"x","stage":"LocalLlm","reason_text":null})");
}

TEST(FindingsJson, RefusesWhatTheRecordsDoNotHold) {
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {R"(["a","A",true,"",[]])", "ok"},
      {R"(["a","A",0,"",[]])", "invalid type: integer `0`, expected a boolean at line 1 column 10"},
      {R"({"id":"a","label":"A","ran":true,"detail":null,"findings":[]})",
       "invalid type: null, expected a string at line 1 column 46"},
      {R"({"id":"a","label":"A","ran":true,"findings":[]})", "missing field `detail` at line 1 column 47"},
      {R"(["a","A",true,""])", "invalid length 4, expected struct CheckReport with 6 elements at line 1 column 17"},
      {R"({"id":"a","label":"A","ran":true,"detail":"","findings":[],"detail_text":7})",
       "invalid type: integer `7`, expected words or a text"},
      {R"({"id":"a","label":"A","ran":true,"detail":"","findings":[],"detail_text":{"values":[]}})",
       "missing field `id`"},
      {R"({"id":"a","label":"A","ran":true,"detail":"","findings":[],"detail_text":{"id":"x","values":[1]}})",
       "invalid type: integer `1`, expected words or a text"},
      {R"({"id":"a","label":"A","ran":true,"detail":"","findings":{}})",
       "invalid type: map, expected a sequence at line 1 column 56"},
      {R"({"id":"a","label":"A","ran":true,"detail":"","findings":[["Phishing",1,"x","localllm"]]})",
       "unknown variant `localllm`, expected `Heuristic` or `LocalLlm` at line 1 column 85"},
      {R"({"id":"a","label":"A","ran":true,"detail":"","findings":[["PHISHING",1,"x","LocalLlm"]]})",
       "unknown variant `PHISHING`, expected one of `CryptoScam`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = from_json<CheckReport>(row.text);
    std::string got = r ? "ok" : r.error().message;
    EXPECT_EQ(got.substr(0, row.want.size()), row.want);
  }
  auto short_result = from_json<ScanResult>(R"(["m",[]])");
  ASSERT_FALSE(short_result);
  EXPECT_EQ(short_result.error().message,
            "invalid length 2, expected struct ScanResult with 3 elements at line 1 column 8");
}

// A record of an older version has no meanings, in either form; one of this
// version keeps each line's text id with its values, nested as written.
TEST(FindingsJson, MeaningsAreOptionalAndReadBackAsWritten) {
  const CheckReport older = from_json<CheckReport>(
      R"({"id":"a","label":"A","ran":true,"detail":"d","findings":[{"category":"Phishing","confidence":0.5,)"
      R"("reason":"r","stage":"Heuristic"}]})").value();
  EXPECT_EQ(older.detail_text, std::nullopt);
  EXPECT_EQ(older.findings.at(0).reason_text, std::nullopt);
  EXPECT_EQ(from_json<CheckReport>(R"(["a","A",true,"d",[["Phishing",0.5,"r","Heuristic"]]])").value(), older);

  const TextRef meaning{.id = "frame.with_note",
                        .words = {},
                        .values = {TextRef{.id = {}, .words = "Reply-To \"x\"", .values = {}},
                                   TextRef{.id = "sender_trust.downgraded_note", .words = {}, .values = {}}}};
  CheckReport report = older;
  report.detail_text = meaning;
  report.findings[0].reason_text = meaning;
  const std::string text = to_json(report);
  EXPECT_NE(text.find(R"("detail_text":{"id":"frame.with_note","values":["Reply-To \"x\"",)"
                      R"({"id":"sender_trust.downgraded_note","values":[]}]})"),
            std::string::npos)
      << text;
  EXPECT_EQ(from_json<CheckReport>(text).value(), report);
  // Keys a later version may add to a text are skipped.
  EXPECT_EQ(from_json<TextRef>(R"({"id":"x","values":[],"later":{"a":1}})").value(),
            (TextRef{.id = "x", .words = {}, .values = {}}));
}

}  // namespace
}  // namespace bjw
