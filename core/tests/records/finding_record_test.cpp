#include "records/finding_record.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

constexpr std::string_view kFindingId = "0b7e7a52-2c5f-4c43-9d6b-3f5b2a1c9e01";

// The required keys of a record, with `extra` keys spliced in before the end.
std::string record_text(std::string_view extra = "", std::string_view account = "\"0b7e7a52-2c5f-4c43-9d6b-3f5b2a1c9e01\"") {
  std::string s = R"({"account_id":)" + std::string(account) +
                  R"(,"account_label":"Privat","message_id":"17","subject":"Hallo","from_address":"a@b.de",)"
                  R"("scanned_at_unix":100,"result":{"message_id":"17","findings":[],"checks":[]},"risk_score":30,)"
                  R"("risk_band":"Yellow")";
  if (!extra.empty()) s += "," + std::string(extra);
  return s + "}";
}

std::string record_outcome(const std::string& text) {
  auto r = from_json<FindingRecord>(text);
  std::string m = r ? std::string("ok") : r.error().message;
  return m.substr(0, m.find(" at line "));
}

TEST(FindingRecordJson, MissingKeysTakeTheirDefaults) {
  FindingRecord r = from_json<FindingRecord>(record_text()).value();
  EXPECT_EQ(r.account_id.to_string(), kFindingId);
  EXPECT_TRUE(r.seen);
  EXPECT_FALSE(r.received_at_unix);
  EXPECT_FALSE(r.user_override);
  EXPECT_FALSE(r.ai_correction);
  EXPECT_FALSE(r.auto_learned);
  EXPECT_EQ(to_json(r),
            R"({"account_id":"0b7e7a52-2c5f-4c43-9d6b-3f5b2a1c9e01","account_label":"Privat","message_id":"17",)"
            R"("subject":"Hallo","from_address":"a@b.de","scanned_at_unix":100,"received_at_unix":null,)"
            R"("result":{"message_id":"17","findings":[],"checks":[]},"risk_score":30,"risk_band":"Yellow",)"
            R"("user_override":null,"seen":true,"ai_correction":null,"auto_learned":null,"mail_message_id":"",)"
            R"("verdict_replaced":[],"uid_validity":null})");
  EXPECT_TRUE(from_json<FindingRecord>(record_text(R"("Seen":false)")).value().seen);
  EXPECT_TRUE(from_json<FindingRecord>(record_text(R"("seen ":false)")).value().seen);
  EXPECT_FALSE(from_json<FindingRecord>(record_text(R"("seen":false)")).value().seen);
}

TEST(FindingRecordJson, ValueRules) {
  struct Row { std::string extra; std::string_view want; };
  const Row rows[] = {
      {R"("seen":null)", "invalid type: null, expected a boolean"},
      {R"("received_at_unix":-86400)", "ok"},
      {R"("received_at_unix":9223372036854775807)", "ok"},
      {R"("received_at_unix":9223372036854775808)", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("received_at_unix":1.0)", "invalid type: floating point `1.0`, expected i64"},
      {R"("scanned_at_unix":-1)", "duplicate field `scanned_at_unix`"},
      {R"("risk_score":150)", "duplicate field `risk_score`"},
      {R"("user_override":1)", "invalid type: integer `1`, expected a boolean"},
      {R"("ai_correction":{"reason":"fp","confidence":0.9})", "ok"},
      {R"("ai_correction":{"confidence":0.9})", "missing field `reason`"},
      {R"("auto_learned":{"reason":"bekannt"})", "missing field `confirm_count`"},
      {R"("auto_learned":["bekannt",3])", "ok"},
      {R"("auto_learned":["bekannt",3,4])", "invalid type: integer `4`, expected words or a text"},
      {R"("auto_learned":["bekannt",3,{"id":"learned_clean.user_marked","values":[]}])", "ok"},
      {R"("auto_learned":["bekannt",3,null,4])", "trailing characters"},
      {R"("ai_correction":"fp")", "invalid type: string \"fp\", expected struct AiCorrection"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    EXPECT_EQ(record_outcome(record_text(row.extra)), row.want);
  }
}

TEST(FindingRecordJson, NumbersAndAccountIds) {
  auto with = [](std::string_view key, std::string_view value) {
    std::string s = record_text();
    std::size_t at = s.find("\"" + std::string(key) + "\":") + key.size() + 3;
    std::size_t end = s.find_first_of(",}", at);
    return s.replace(at, end - at, value);
  };
  struct Row { std::string text; std::string_view want; };
  const Row rows[] = {
      {with("risk_score", "150"), "ok"},
      {with("risk_score", "256"), "invalid value: integer `256`, expected u8"},
      {with("scanned_at_unix", "-1"), "invalid value: integer `-1`, expected u64"},
      {with("scanned_at_unix", "18446744073709551615"), "ok"},
      {with("risk_band", "\"red\""), "ok"},
      {record_text("", "\"0B7E7A522C5F4C439D6B3F5B2A1C9E01\""), "ok"},
      {record_text("", "\"{0b7e7a52-2c5f-4c43-9d6b-3f5b2a1c9e01}\""), "ok"},
      {record_text("", "\"urn:uuid:0b7e7a52-2c5f-4c43-9d6b-3f5b2a1c9e01\""), "ok"},
      {record_text("", "\"0b7e7a52-2c5f-4c43-9d6b\""), "UUID parsing failed: invalid group count: expected 5, found 4"},
      {record_text("", "17"), "invalid type: integer `17`, expected a formatted UUID string"},
      {record_text("", "null"), "invalid type: null, expected a formatted UUID string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(record_outcome(row.text), row.want);
  }
  FindingRecord red = from_json<FindingRecord>(with("risk_band", "\"red\"")).value();
  EXPECT_EQ(red.risk_band, "red");
  EXPECT_EQ(risk_band_of_text(red.risk_band), std::nullopt);
  EXPECT_EQ(risk_band_of_text("Red"), 3);
  EXPECT_EQ(risk_band_of_text("Green"), 0);
}

TEST(FindingRecordJson, ArrayForm) {
  const std::string head = std::string("[\"") + std::string(kFindingId) +
                           R"(","Privat","17","Hallo","a@b.de",100,-5,["17",[],[]],30,"Yellow")";
  FindingRecord eleven = from_json<FindingRecord>(head + ",true]").value();
  EXPECT_TRUE(eleven.seen);
  EXPECT_EQ(eleven.user_override, true);
  EXPECT_EQ(eleven.received_at_unix, -5);
  EXPECT_FALSE(eleven.ai_correction);
  auto ten = from_json<FindingRecord>(head + "]");
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().message.substr(0, ten.error().message.find(" at line ")),
            "invalid length 10, expected struct FindingRecord with 17 elements");
  FindingRecord full = from_json<FindingRecord>(head + R"(,null,false,["fp",0.7],null])").value();
  EXPECT_FALSE(full.seen);
  EXPECT_FALSE(full.user_override);
  EXPECT_EQ(full.ai_correction, (AiCorrection{"fp", 0.7f}));
  EXPECT_EQ(from_json<FindingRecord>(head + R"(,null,false,null,null,"<m@x>"])").value().mail_message_id, "<m@x>");
  // The 16 elements of the version before: no UIDVALIDITY; the 17th gives it.
  EXPECT_EQ(from_json<FindingRecord>(head + R"(,null,false,null,null,"<m@x>",[]])").value().uid_validity, std::nullopt);
  EXPECT_EQ(from_json<FindingRecord>(head + R"(,null,false,null,null,"<m@x>",[],4242])").value().uid_validity, 4242u);
  EXPECT_EQ(record_outcome(head + R"(,null,false,null,null,"<m@x>",[],1,2])"), "trailing characters");
}

TEST(FindingRecordJson, RoundTripKeepsEveryValue) {
  FindingRecord r;
  r.account_id = Uuid::parse(kFindingId).value();
  r.account_label = "Büro";
  r.message_id = "UIDL-\"x\"";
  r.received_at_unix = -2208988800;  // 1900
  r.result.message_id = r.message_id;
  r.result.checks = {CheckReport{"domain", "Domain", true, "", {ScanFinding{ThreatCategory::LookalikeDomain, 0.7f, "ähnlich", FindingStage::Heuristic}}}};
  r.result.findings = r.result.checks[0].findings;
  r.risk_score = 150;
  r.risk_band = "Orange";
  r.seen = false;
  r.auto_learned = AutoLearnedDto{"bekannt", 4294967295u};
  r.uid_validity = 4294967295u;
  for (std::optional<bool> verdict : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    r.user_override = verdict;
    std::string text = to_json(r);
    EXPECT_NE(text.find(verdict ? (*verdict ? "\"user_override\":true" : "\"user_override\":false")
                                : "\"user_override\":null"),
              std::string::npos);
    EXPECT_NE(text.find("\"received_at_unix\":-2208988800,"), std::string::npos);
    EXPECT_EQ(from_json<FindingRecord>(text).value(), r);
  }
  FindingRecord other = r;
  other.account_id.bytes[15] ^= 1;
  EXPECT_NE(other, r);
  std::vector<FindingRecord> list{r, other};
  EXPECT_EQ(from_json<std::vector<FindingRecord>>(to_json(list)).value(), list);
}

TEST(FindingRecordJson, FieldMatchIsExact) {
  struct Row { std::string_view key; std::optional<std::size_t> want; };
  const Row rows[] = {{"account_id", 0}, {"seen", 11}, {"auto_learned", 13}, {"uid_validity", 16}, {"Seen", std::nullopt},
                      {"seen ", std::nullopt}, {"", std::nullopt}, {"risk_scorex", std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(match_finding_record_field(row.key), row.want);
  }
}

}  // namespace
}  // namespace bjw
