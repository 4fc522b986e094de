#include "records/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "records/findings.h"

namespace bjw {

// A record with a secret, to see that errors never quote it.
struct Login {
  std::string user;
  std::string password;
  std::uint16_t port = 0;
  bool operator==(const Login&) const = default;
};
template <>
struct JsonRecord<Login> {
  static constexpr std::string_view name = "Login";
  static constexpr auto fields = json_fields<Login>(json_field<&Login::user>("user"),
                                                    json_field<&Login::password>("password", {.secret = true}),
                                                    json_field<&Login::port>("port"));
};

namespace {

template <class T>
std::string parsed_outcome(std::string_view text) {
  auto r = from_json<T>(text);
  return r ? std::string("ok") : r.error().message;
}

template <class T>
std::string tree_outcome(std::string_view text) {
  auto r = from_json_value<T>(nlohmann::json::parse(text));
  return r ? std::string("ok") : r.error().message;
}

TEST(JsonWrite, FloatIsTheShortestTextOfTheFloatItself) {
  struct Row { float value; std::string_view text; };
  const Row rows[] = {
      {0.7f, "0.7"},       {0.05f, "0.05"},       {1.0f, "1.0"},          {0.0f, "0.0"},
      {-0.0f, "-0.0"},     {1e-7f, "1e-7"},       {1e13f, "1e13"},        {0.85f, "0.85"},
      {1e-6f, "0.000001"}, {123.456f, "123.456"}, {9999999e6f, "9999999000000.0"},
      {1.5e13f, "1.5e13"}, {3.4028235e38f, "3.4028235e38"}, {1e-45f, "1e-45"}, {-0.2f, "-0.2"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_json(row.value), row.text);
    if (!std::isfinite(row.value)) continue;
    auto back = from_json<float>(row.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::signbit(*back), std::signbit(row.value));
    EXPECT_EQ(*back, row.value);
  }
  EXPECT_EQ(to_json(0.1), "0.1");
  EXPECT_EQ(to_json(1e16), "1e16");
  EXPECT_EQ(to_json(1e-5), "0.00001");
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(to_json(std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f" "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80")),
            "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"");
  EXPECT_EQ(to_json(std::string("\0x", 2)), "\"\\u0000x\"");
  // Invalid UTF-8 becomes U+FFFD, so the written text always reads back.
  EXPECT_EQ(to_json(std::string("a\xFF" "b\xE2\x82" "c\xED\xA0\x80")),
            "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(to_json(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 0, -1}),
            "[-9223372036854775808,0,-1]");
  EXPECT_EQ(to_json(std::vector<std::optional<std::uint64_t>>{std::numeric_limits<std::uint64_t>::max(), {}}),
            "[18446744073709551615,null]");
}

TEST(JsonRead, StringEscapesAndTheirErrors) {
  struct Row { std::string_view text; std::string_view want; std::string_view value; };
  const Row rows[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "ok", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e4\u20AC\ud83d\ude00")", "ok", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {R"("\x")", "invalid escape at line 1 column 3", ""},
      {R"("\u12G4")", "invalid escape at line 1 column 6", ""},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5", ""},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7", ""},
      {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8", ""},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13", ""},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", ""},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0", ""},
      {R"("abc)", "EOF while parsing a string at line 1 column 4", ""},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3", ""},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = from_json<std::string>(row.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, row.want);
    if (r) {
      EXPECT_EQ(*r, row.value);
    }
  }
}

TEST(JsonRead, SyntaxErrorsWithPositions) {
  using Strings = std::vector<std::string>;
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  [] ", "ok"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
      {"[\"a\",", "EOF while parsing a value at line 1 column 5"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"\n\n  [\"a\",\n  nul]", "expected ident at line 4 column 6"},
      {"[\"a\",nu", "EOF while parsing a value at line 1 column 7"},
      {"[nulx]", "expected ident at line 1 column 5"},
      {"[?]", "expected value at line 1 column 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parsed_outcome<Strings>(row.text), row.want);
  }
}

TEST(JsonRead, ObjectSyntaxErrors) {
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {R"({"category":"Phishing")", "EOF while parsing an object at line 1 column 22"},
      {R"({"category" "Phishing"})", "expected `:` at line 1 column 13"},
      {R"({"category":"Phishing" "x":1})", "expected `,` or `}` at line 1 column 24"},
      {R"({"category":"Phishing",})", "trailing comma at line 1 column 24"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e+})", "invalid number at line 1 column 9"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      // A skipped string is checked for its form only.
      {R"({"x":"\udc00","category":"Phishing"})", "missing field `confidence` at line 1 column 36"},
      {R"({"category":"Phishing","confidence":1e400})", "number out of range at line 1 column 41"},
      {R"({"category":"Phishing","confidence":1e39})", "number out of range at line 1 column 40"},
      {R"({"category":"Phishing","confidence":-1e-400,"reason":"","stage":"Heuristic"})", "ok"},
      {R"({"category":"Phishing","confidence":12345678901234567890123,"reason":"","stage":"Heuristic"})", "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parsed_outcome<ScanFinding>(row.text), row.want);
  }
}

TEST(JsonRead, IntegersKeepTheirRange) {
  struct Row { std::string_view text; std::string_view u8; std::string_view u64; std::string_view i64; };
  const Row rows[] = {
      {"0", "ok", "ok", "ok"},
      {"255", "ok", "ok", "ok"},
      {"256", "invalid value: integer `256`, expected u8", "ok", "ok"},
      {"-1", "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u64", "ok"},
      {"-0", "invalid type: floating point `-0.0`, expected u8", "invalid type: floating point `-0.0`, expected u64",
       "invalid type: floating point `-0.0`, expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected u8", "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected u8",
       "invalid type: floating point `100.0`, expected u64", "invalid type: floating point `100.0`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u8", "ok",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u8",
       "invalid type: floating point `1.8446744073709552e19`, expected u64",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u8",
       "invalid value: integer `-9223372036854775808`, expected u64", "ok"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected u8",
       "invalid type: floating point `-9.223372036854776e18`, expected u64",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"\"7\"", "invalid type: string \"7\", expected u8", "invalid type: string \"7\", expected u64",
       "invalid type: string \"7\", expected i64"},
      {"true", "invalid type: boolean `true`, expected u8", "invalid type: boolean `true`, expected u64",
       "invalid type: boolean `true`, expected i64"},
  };
  auto text = [](auto parsed_outcome) { return parsed_outcome.substr(0, parsed_outcome.find(" at line ")); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(text(parsed_outcome<std::uint8_t>(row.text)), row.u8);
    EXPECT_EQ(text(parsed_outcome<std::uint64_t>(row.text)), row.u64);
    EXPECT_EQ(text(parsed_outcome<std::int64_t>(row.text)), row.i64);
  }
  EXPECT_EQ(tree_outcome<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(tree_outcome<std::int64_t>("1.5"), "invalid type: floating point `1.5`, expected i64");
}

TEST(JsonRead, GoldenErrorsOfAFinding) {
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {R"({"stage":"Heuristic","reason":"r","confidence":1,"x":[{"a":1}],"category":"Phishing"})", "ok"},
      {R"(["Phishing",0.5,"r","LocalLlm"])", "ok"},
      {R"(["Phishing",0.5,"r"])", "invalid length 3, expected struct ScanFinding with 5 elements at line 1 column 20"},
      {R"(["Phishing",0.5,"r","LocalLlm",null,1])", "trailing characters at line 1 column 37"},
      {R"(["Phishing",0.5,"r","LocalLlm",])", "trailing comma at line 1 column 32"},
      {R"({"category":"Phishing","reason":"a","reason":"b"})", "duplicate field `reason` at line 1 column 44"},
      {R"({"category":"Phishing","reason":"a"})", "missing field `confidence` at line 1 column 36"},
      {R"({"category":"phishing"})", "unknown variant `phishing`, expected one of `CryptoScam`"},
      {R"({"category":{"Phishing":null},"confidence":0.05,"reason":"","stage":"LocalLlm"})", "ok"},
      {R"({"category":{"Phishing":null},"confidence":0.05,"reason":"","stage":1})", "expected value at line 1 column 69"},
      {R"({"category":{"Phishing":1}})", "invalid type: integer `1`, expected unit at line 1 column 25"},
      {R"({"category":{"Phishing":null,"x":1}})", "expected value at line 1 column 28"},
      {R"({"category":{}})", "expected value at line 1 column 14"},
      {R"({"stage":"localllm"})", "unknown variant `localllm`, expected `Heuristic` or `LocalLlm` at line 1 column 19"},
      {R"({"category":"Phishing","confidence":null})", "invalid type: null, expected f32 at line 1 column 40"},
      {R"({"category":"Phishing","confidence":0.5,"reason":null})", "invalid type: null, expected a string at line 1 column 53"},
      {R"("Phishing")", "invalid type: string \"Phishing\", expected struct ScanFinding at line 1 column 10"},
      {R"(null)", "invalid type: null, expected struct ScanFinding at line 1 column 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parsed_outcome<ScanFinding>(row.text).substr(0, row.want.size()), row.want);
  }
}

TEST(JsonRead, TreeErrorsCarryNoPosition) {
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {R"(["Phishing",0.5,"r","LocalLlm"])", "ok"},
      {R"(["Phishing",0.5,"r","LocalLlm",null,1,2])", "invalid length 7, expected fewer elements in array"},
      {R"(["Phishing",0.5,"r"])", "invalid length 3, expected struct ScanFinding with 5 elements"},
      {R"({"category":"Phishing","reason":"a"})", "missing field `confidence`"},
      {R"({"category":{"Phishing":null},"confidence":1,"reason":"","stage":"Heuristic"})", "ok"},
      {R"({"category":{"Phishing":null,"CeoFraud":null}})", "invalid value: map, expected map with a single key"},
      {R"({"category":{}})", "invalid value: map, expected map with a single key"},
      {R"({"category":{"Phishing":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"category":"Phishing","confidence":1,"reason":"","stage":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"category":"Phishing","confidence":"1"})", "invalid type: string \"1\", expected f32"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(tree_outcome<ScanFinding>(row.text), row.want);
  }
}

TEST(JsonRead, NestingStopsAtTheHundredTwentyEighthLevel) {
  auto nested = [](int levels) {
    return std::string(R"({"x":)") + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') +
           R"(,"category":"Phishing","confidence":1,"reason":"","stage":"Heuristic"})";
  };
  EXPECT_EQ(parsed_outcome<ScanFinding>(nested(127)), "ok");
  EXPECT_EQ(parsed_outcome<ScanFinding>(nested(128)), "recursion limit exceeded at line 1 column 132");
  std::string deep = R"({"x":)" + std::string(100000, '[');
  EXPECT_EQ(parsed_outcome<ScanFinding>(deep), "recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(parsed_outcome<std::vector<std::vector<std::vector<std::string>>>>("[[[[]]]]"),
            "invalid type: sequence, expected a string at line 1 column 3");
  EXPECT_EQ(tree_outcome<ScanFinding>(nested(200)), "recursion limit exceeded");
}

TEST(JsonRead, BytesMustBeUtf8WhereTaken) {
  const std::string bad_value = "[\"\xFF\"]";
  auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  auto r = from_json_bytes<std::vector<std::string>>(bytes(bad_value));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid unicode code point at line 1 column 4");
  const std::string bad_key = "{\"\xC0\":1}";
  auto k = from_json_bytes<ScanFinding>(bytes(bad_key));
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message, "invalid unicode code point at line 1 column 4");
}

TEST(JsonRead, SecretValuesAreNeverQuoted) {
  struct Row { std::string_view text; std::string_view want; };
  const Row rows[] = {
      {R"({"user":"bob","password":"hunter2","port":1})", "ok"},
      {R"({"user":"bob","password":4711})", "invalid type: integer `***`, expected a string at line 1 column 29"},
      {R"({"user":"bob","port":"hunter2"})", "invalid type: string \"hunter2\", expected u16 at line 1 column 30"},
      {R"(["bob","hunter2"])", "invalid length 2, expected struct Login with 3 elements at line 1 column 17"},
      // In the array form a shifted element may be the secret.
      {R"(["bob","x","hunter2"])", "invalid type: string \"***\", expected u16 at line 1 column 20"},
      {R"({"user":"hunter2","password":"hunter2","port":"hunter2"})",
       "invalid type: string \"hunter2\", expected u16 at line 1 column 55"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parsed_outcome<Login>(row.text), row.want);
  }
  auto argument = from_json_value<std::string>(nlohmann::json(4711), {.redact = true});
  ASSERT_FALSE(argument);
  EXPECT_EQ(argument.error().message, "invalid type: integer `***`, expected a string");
}

}  // namespace
}  // namespace bjw
