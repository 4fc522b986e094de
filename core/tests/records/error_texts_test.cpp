// The error table: its order, its rendering, the page's form of an error, and
// the page's own table (apps/desktop/src/i18n-errors.js) held to it.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/command_results.h"
#include "records/error.h"
#include "test_places.h"

namespace bjw {
namespace {

using nlohmann::json;

TEST(ErrorTexts, OneRowPerCodeInEnumOrderWithDistinctIds) {
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < kErrorTexts.size(); ++i) {
    const ErrorText& row = kErrorTexts[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(static_cast<std::size_t>(row.code), i + 1);
    EXPECT_EQ(error_text_of(row.code), &row);
    EXPECT_FALSE(row.german.empty());
    EXPECT_TRUE(ids.insert(row.id).second);
  }
  EXPECT_EQ(error_text_of(ErrorCode::unspecified), nullptr);
}

TEST(ErrorTexts, RenderingKeepsCodeValuesAndCause) {
  const Error gone = Error(ErrorCode::message_gone_uid, {"42"}).with_cause("a").with_cause("b");
  EXPECT_EQ(gone.message,
            "Mail 42 ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm "
            "abgerufen/geloescht): a: b");
  EXPECT_EQ(gone.code, ErrorCode::message_gone_uid);
  EXPECT_EQ(gone.cause, "a: b");
  EXPECT_EQ(json::parse(error_json(gone)),
            json({{"code", "message_gone_uid"},
                  {"values", {"42"}},
                  {"cause", "a: b"},
                  {"message", gone.message},
                  {"causes", json::parse(R"([{"code":null,"values":[],"text":"a"},{"code":null,"values":[],"text":"b"}])")}}));
  // A value is put in once, never searched again; a text of its own has no code.
  EXPECT_EQ(Error(ErrorCode::message_gone_uid, {"{0}"}).message.substr(0, 9), "Mail {0} ");
  EXPECT_EQ(json::parse(error_json(Error("Platte voll")))["code"], nullptr);
}

// A coded error nested in another keeps its code and values link by link, the
// inner error's own causes after it; the German text reads as before.
TEST(ErrorTexts, NestedCauseKeepsEachLinksCode) {
  const Error inner = Error(ErrorCode::pop3_in_use).with_cause(Error(ErrorCode::pop3_answer_in_use).with_cause("-ERR x"));
  const Error outer = Error("Prüfung fehlgeschlagen").with_cause(inner);
  EXPECT_EQ(outer.message, "Prüfung fehlgeschlagen: " + inner.message);
  EXPECT_EQ(outer.message, Error("Prüfung fehlgeschlagen").with_cause(inner.message).message);
  EXPECT_EQ(outer.cause, inner.message);
  EXPECT_EQ(outer.head(), "Prüfung fehlgeschlagen");
  EXPECT_EQ(json::parse(error_json(outer))["causes"],
            json::parse(R"([{"code":"pop3_in_use","values":[],"text":"Postfach wird gerade von einem anderen Programm benutzt"},
                            {"code":"pop3_answer_in_use","values":[],"text":"POP3-Server meldet Fehler"},
                            {"code":null,"values":[],"text":"-ERR x"}])"));
  const Error gone = Error(ErrorCode::account_not_found).with_cause(Error(ErrorCode::message_gone_uid, {"7"}));
  EXPECT_EQ(gone.causes, (std::vector<ErrorLink>{{ErrorCode::message_gone_uid, {"7"}, Error(ErrorCode::message_gone_uid, {"7"}).message}}));
  // A record of an older version, without the links, still reads.
  const auto old = from_json<ErrorDto>(R"({"code":null,"values":[],"cause":"","message":"alt"})");
  ASSERT_TRUE(old.has_value());
  EXPECT_TRUE(old->causes.empty());
  EXPECT_EQ(from_json<ErrorDto>(to_json(error_dto(outer))), error_dto(outer));
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> placeholders(const std::string& text) {
  static const std::regex kPlaceholder(R"(\{[A-Za-z0-9_]+\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kPlaceholder); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

// Every code has a row in each of the page's five languages, which names only
// values the German text has (it may leave one out); the page has no row of a
// code the back end does not know. A new refusal without its page texts fails here.
TEST(ErrorTexts, PageTableHasEveryCodeInFiveLanguages) {
  const std::string source = read_text(std::string(places::source_dir) + "/apps/desktop/src/i18n-errors.js");
  const std::string marker = "export const ERROR_TEXTS = ";
  const std::size_t start = source.find(marker);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = source.rfind("};");
  ASSERT_NE(end, std::string::npos);
  const json page = json::parse(source.substr(start + marker.size(), end + 1 - start - marker.size()), nullptr, false);
  ASSERT_TRUE(page.is_object()) << "ERROR_TEXTS is no JSON object";
  const std::vector<std::string> langs = {"de", "en", "fr", "es", "it"};
  ASSERT_EQ(page.size(), langs.size());
  for (const std::string& lang : langs) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(page.contains(lang) && page[lang].is_object());
    std::set<std::string> back_end;
    for (const ErrorText& row : kErrorTexts) {
      SCOPED_TRACE(row.id);
      back_end.insert(std::string(row.id));
      const json& text = page[lang].contains(row.id) ? page[lang][std::string(row.id)] : json();
      ASSERT_TRUE(text.is_string() && !text.get<std::string>().empty()) << "no page text";
      const std::set<std::string> values = placeholders(std::string(row.german));
      for (const std::string& name : placeholders(text.get<std::string>())) EXPECT_TRUE(values.contains(name)) << name;
    }
    for (const auto& [id, text] : page[lang].items()) EXPECT_TRUE(back_end.contains(id)) << "page row without code: " << id;
  }
}

}  // namespace
}  // namespace bjw
