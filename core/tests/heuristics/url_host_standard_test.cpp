// The host reader against the URL Standard's published test data (web platform
// tests, core/tests/data/url_standard): every row whose host does not depend on
// a base URL must give the standard's hostname, or the standard's failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "heuristics/url_host.h"
#include "test_places.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;

nlohmann::json standard_file(const char* name) {
  std::ifstream in(fs::path(bjw::places::test_data) / "url_standard" / name);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// The scheme of an input as the parser sees it (blanks and C0 controls at the
// front dropped, tabs and line breaks ignored), empty when it has none.
std::string scheme_of(const std::string& input, std::string* rest) {
  std::string s;
  std::size_t i = 0;
  while (i < input.size() && static_cast<unsigned char>(input[i]) <= 0x20) ++i;
  for (; i < input.size(); ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') s += input[i];
  const auto colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (std::size_t k = 0; k < colon; ++k) {
    const char c = s[k];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (k > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return {};
  }
  *rest = s.substr(colon + 1);
  return lower(s.substr(0, colon));
}

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Rows whose result the reader does not claim: it reads absolute URLs only,
// so a relative input, or one that the standard resolves against its base
// (same special scheme without slashes, a file URL), is not its question.
bool independent_of_base(const nlohmann::json& row) {
  std::string rest;
  const std::string scheme = scheme_of(row["input"].get<std::string>(), &rest);
  if (scheme.empty()) return false;
  if (!row.contains("base") || row["base"].is_null()) return true;
  std::string base_rest;
  const std::string base_scheme = scheme_of(row["base"].get<std::string>(), &base_rest);
  if (scheme == "file" && base_scheme == "file") return false;
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (scheme == base_scheme && is_special(scheme) && !(rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])))
    return false;
  return true;
}

// Where the reader knowingly gives another answer than a row, and why.
// The five rows are characters that newer IDNA mapping tables (after Unicode 15.0
// and later, which the browser's ICU has) map or ignore and the ICU of Debian
// 12 (Unicode 15.0) still disallows: the reader refuses the host, and the link
// checks report such a link as one whose target cannot be read.
const std::map<std::string, std::string> kNamedDifferences = {
    {"look\u180Eout.net", "U+180E is ignored in the newer table, disallowed in Unicode 15.0"},
    {"look\u206Bout.net", "U+206B is ignored in the newer table, disallowed in Unicode 15.0"},
    {"\u04C0.com", "U+04C0 maps to U+04CF in the newer table, disallowed in Unicode 15.0"},
    {"\U0002F868.com", "U+2F868 maps to U+36FC, valid in the newer table, disallowed in Unicode 15.0"},
    {"\u2183.com", "U+2183 maps to U+2184 in the newer table, disallowed in Unicode 15.0"},
};

std::string show(const std::optional<std::string>& host) { return host ? nlohmann::json(*host).dump() : "failure"; }

TEST(UrlHostStandard, UrlTestDataRowsGiveTheStandardsHostname) {
  const auto rows = standard_file("urltestdata.json");
  ASSERT_TRUE(rows.is_array()) << "urltestdata.json missing or unreadable";
  int checked = 0;
  for (const auto& row : rows) {
    if (!row.is_object() || !independent_of_base(row)) continue;
    const std::string input = row["input"].get<std::string>();
    const std::optional<std::string> want =
        row.value("failure", false) ? std::nullopt : std::optional<std::string>(row["hostname"].get<std::string>());
    const auto got = url_host(input);
    ++checked;
    if (got == want || kNamedDifferences.contains(input)) continue;
    ADD_FAILURE() << "input " << nlohmann::json(input).dump() << ": ours " << show(got) << ", standard "
                  << show(want);
  }
  EXPECT_GT(checked, 500);
}

TEST(UrlHostStandard, ToAsciiRowsGiveTheStandardsHost) {
  const auto rows = standard_file("toascii.json");
  ASSERT_TRUE(rows.is_array()) << "toascii.json missing or unreadable";
  int checked = 0;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const std::string input = row["input"].get<std::string>();
    const std::optional<std::string> want =
        row["output"].is_null() ? std::nullopt : std::optional<std::string>(row["output"].get<std::string>());
    // The suite's own harness: the input as the host of an https URL.
    const auto got = url_host("https://" + input + "/x");
    ++checked;
    if (got == want || kNamedDifferences.contains(input)) continue;
    ADD_FAILURE() << "host " << nlohmann::json(input).dump() << ": ours " << show(got) << ", standard "
                  << show(want);
  }
  EXPECT_GT(checked, 80);
}

}  // namespace
}  // namespace bjw
