#include "records/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "records/findings.h"

namespace bjw {
namespace {

std::string read_error(std::string_view text) {
  auto r = from_json<ScanFinding>(text);
  return r ? std::string("ok") : r.error().message;
}

TEST(JsonFloat, ShortestTextOfTheFloatItself) {
  struct Row { float value; std::string_view text; };
  const Row rows[] = {
      {0.7f, "0.7"},       {0.05f, "0.05"},      {1.0f, "1.0"},          {0.0f, "0.0"},
      {-0.0f, "-0.0"},     {1e-7f, "1e-7"},      {1e13f, "1e13"},        {0.85f, "0.85"},
      {1e-6f, "0.000001"}, {123.456f, "123.456"}, {9999999e6f, "9999999000000.0"},
      {1.5e13f, "1.5e13"}, {3.4028235e38f, "3.4028235e38"}, {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_json(row.value), row.text);
    if (std::isfinite(row.value)) {
      auto back = from_json<float>(row.text);
      ASSERT_TRUE(back);
      EXPECT_EQ(std::signbit(*back), std::signbit(row.value));
      EXPECT_EQ(*back, row.value);
    }
  }
}

TEST(JsonRead, GoldenErrorsOfAFinding) {
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {R"({"stage":"Heuristic","reason":"r","confidence":1,"x":[{"a":1}],"category":"Phishing"})", "ok"},
      {R"(["Phishing",0.5,"r","LocalLlm"])", "ok"},
      {R"(["Phishing",0.5,"r"])", "invalid length 3, expected struct ScanFinding with 4 elements at line 1 column 20"},
      {R"(["Phishing",0.5,"r","LocalLlm",1])", "trailing characters at line 1 column 32"},
      {R"({"category":"Phishing","reason":"a","reason":"b"})", "duplicate field `reason` at line 1 column 44"},
      {R"({"category":"Phishing","reason":"a"})", "missing field `confidence` at line 1 column 36"},
      {R"({"category":{"Phishing":null},"confidence":0.05,"reason":"","stage":1})", "expected value at line 1 column 69"},
      {R"({"category":"Phishing","confidence":null})", "invalid type: null, expected f32 at line 1 column 40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_error(row.text), row.want);
  }
}

TEST(JsonRead, TreeHasNoPositionAndCountsLongArrays) {
  auto r = from_json_value<ScanFinding>(nlohmann::json::parse(R"(["Phishing",0.5,"r","LocalLlm",1])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace bjw
