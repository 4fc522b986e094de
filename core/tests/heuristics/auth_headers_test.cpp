#include "heuristics/auth_headers.h"

#include <gtest/gtest.h>

#include "text/texts.h"

namespace bjw {
namespace {

const AuthservTrust kAuthTestProvider{.domains = {"mx", "example.net"}};

constexpr auto P = AuthResult::Pass;
constexpr auto F = AuthResult::Fail;
constexpr auto S = AuthResult::Softfail;
constexpr auto N = AuthResult::None;

TEST(ParseAuthenticationResults, TokensAndOverwrites) {
  struct Row { std::string_view value; AuthResults want; };
  const Row rows[] = {
      {"mx.example.net; spf=fail smtp.mailfrom=x.org; dkim=fail header.d=x.org; dmarc=none", {F, F, N}},
      {"mx; spf=SOFTFAIL", {S, {}, {}}},
      {"mx; dkim=pass; dkim=fail", {{}, F, {}}},
      {"mx; dkim=pass; dkim=unknown", {{}, P, {}}},
      {"mx; dkim=pass dkim=", {{}, P, {}}},
      {"mx; dmarc=pass;;", {{}, {}, P}},
      {"mx;\n\tSPF=Pass\u00a0DKIM=neutral", {P, AuthResult::Neutral, {}}},
      {"mx; spf=temperror dkim=permerror dmarc=fail", {AuthResult::Temperror, AuthResult::Permerror, F}},
      {"(spf=fail) spf=pass", {P, {}, {}}},     // "(spf" is another key
      {"spf =fail", {}},
      {"", {}},
      {"===;;; \xff=\xfe", {}},
      // Microsoft's fields glue results to ";", Yahoo's put comments right after them.
      {"spf=pass (sender IP is 192.0.2.1) smtp.mailfrom=x.org; dkim=pass (signature was verified) "
       "header.d=x.org;dmarc=pass action=none header.from=x.org;compauth=pass reason=100",
       {P, P, P}},
      {"atlas.yahoo.com; dkim=pass header.i=@x.org; spf=pass smtp.mailfrom=x.org; dmarc=pass(p=REJECT) header.from=x.org;",
       {P, P, P}},
      {"mx; dkim=fail (nested (spf=pass) comment \\) spf=pass) dmarc=none", {{}, F, N}},
      {"mx; spf=pass (unclosed comment dkim=pass", {P, {}, {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(parse_authentication_results(row.value), row.want);
  }
  EXPECT_EQ(format_auth_summary({F, F, N}), "SPF=fail, DKIM=fail, DMARC=none");
  EXPECT_EQ(format_auth_summary({}), "SPF=n/a, DKIM=n/a, DMARC=n/a");
}

TEST(DkimAligned, HeaderDAndHeaderITokens) {
  struct Row { std::string_view value, sender; bool want; };
  const Row rows[] = {
      {"mx; dkim=pass header.d=example.org", "mail.example.org", true},
      {"mx; dkim=pass header.d=mail.example.org;", "example.org", true},
      {"mx; dkim=pass HEADER.D=\"Example.ORG\"", "example.org", true},
      {"mx; dkim=pass header.i=@news.example.org", "example.org", true},
      {"mx; dkim=pass header.d=other.org", "example.org", false},
      {"mx; dkim=pass header.d=", "example.org", false},
      {"mx; dkim=pass header.i=someone@example.org", "example.org", false},
      {"mx; dkim=pass header.d=example.org", "", false},
      {"mx; spf=pass header.d=badexample.org", "example.org", false},
      {"dkim=pass (signature was verified) header.d=example.org;dmarc=pass", "example.org", true},
      {"mx; dkim=pass (header.d=example.org) header.d=other.org", "example.org", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(dkim_aligned_with_sender(row.value, row.sender), row.want);
  }
}

TEST(CheckAuthHeaders, FindingsAndDetails) {
  struct Row {
    std::string name;
    HeaderList headers;
    Lang lang;
    bool ran;
    std::vector<std::pair<float, std::string>> findings;
    std::string detail;
  };
  const Row rows[] = {
      {"spf and dkim fail", {{"Authentication-Results", "mx.example.net; spf=fail smtp.mailfrom=x; dkim=fail header.d=x; dmarc=none"}},
       kGerman, true, {{0.75f, "Authentifizierung fehlgeschlagen (SPF, DKIM)"}},
       "SPF=fail, DKIM=fail, DMARC=none (Authentication-Results von mx.example.net gelesen)"},
      {"dmarc fail alone", {{"authentication-results", "mx; dmarc=fail"}}, kEnglish, true,
       {{0.75f, "Authentication failed (DMARC)"}}, "SPF=n/a, DKIM=n/a, DMARC=fail (Authentication-Results of mx read)"},
      {"softfail and dkim fail", {{"Authentication-Results", "mx; spf=softfail; dkim=fail"}}, kEnglish, true,
       {{0.5f, "Authentication failed (DKIM)"}}, "SPF=softfail, DKIM=fail, DMARC=n/a (Authentication-Results of mx read)"},
      {"softfail in capitals", {{"Authentication-Results", "mx; spf=SOFTFAIL"}}, kGerman, true,
       {{0.3f, "SPF meldet Softfail (Absenderserver nicht eindeutig autorisiert)"}},
       "SPF=softfail, DKIM=n/a, DMARC=n/a (Authentication-Results von mx gelesen)"},
      {"french texts", {{"Authentication-Results", "mx; spf=fail"}}, kFrench, true,
       {{0.5f, "Échec de l'authentification (SPF)"}}, "SPF=fail, DKIM=n/a, DMARC=n/a (Authentication-Results de mx lu)"},
      {"all pass", {{"Authentication-Results", "mx; spf=pass dkim=pass dmarc=pass"}}, kGerman, true, {},
       "SPF=pass, DKIM=pass, DMARC=pass (Authentication-Results von mx gelesen)"},
      {"a trusted header below the provider's entry hop is ignored",
       {{"Authentication-Results", "mx.example.net"},
        {"Received", "from a.example.org (a.example.org [192.0.2.1]) by mx.example.net"},
        {"Authentication-Results", "mx; dmarc=fail"}},
       kGerman, true, {},
       "SPF=n/a, DKIM=n/a, DMARC=n/a (Authentication-Results von mx.example.net gelesen; 1 weitere(s) Feld(er) "
       "unterhalb des Eingangs-Received ignoriert)"},
      {"the provider's run of fields, one per mechanism",
       {{"Authentication-Results", "mx; dkim=fail"}, {"Authentication-Results", "mx; dmarc=pass; dkim=pass"}},
       kGerman, true, {{0.5f, "Authentifizierung fehlgeschlagen (DKIM)"}},
       "SPF=n/a, DKIM=fail, DMARC=pass (Authentication-Results von mx gelesen)"},
      {"only foreign headers", {{"Authentication-Results", "mx.paypal.com; dmarc=fail"},
                                {"Authentication-Results", "spf=pass"}, {"Authentication-Results", "MX.paypal.com; dmarc=pass"}},
       kGerman, false, {},
       "nur Authentication-Results-Header fremder Server (mx.paypal.com) – keiner vom eigenen Mailanbieter (mx, "
       "example.net), nicht ausgewertet"},
      {"only foreign headers, italian", {{"Authentication-Results", "(x) \"mx.evil.test\" 1; dmarc=pass"}}, kItalian,
       false, {},
       "solo intestazioni Authentication-Results di altri server (mx.evil.test) – nessuna dal proprio provider di posta "
       "(mx, example.net), non valutate"},
      {"name with a blank is not found", {{"Authentication-Results ", "mx; dmarc=fail"}}, kGerman, false, {},
       "kein Authentication-Results-Header vorhanden"},
      {"no header, english", {}, kEnglish, false, {}, "no Authentication-Results header present"},
      {"no header, unknown index", {}, 7, false, {}, "kein Authentication-Results-Header vorhanden"},
      {"no header, italian", {}, kItalian, false, {}, "nessuna intestazione Authentication-Results presente"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CheckReport r = check_auth_headers(row.headers, kAuthTestProvider, row.lang);
    EXPECT_EQ(r.id, "auth_headers");
    EXPECT_EQ(r.ran, row.ran);
    EXPECT_EQ(r.detail, row.detail);
    ASSERT_EQ(r.findings.size(), row.findings.size());
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
      EXPECT_EQ(r.findings[i].confidence, row.findings[i].first);
      EXPECT_EQ(r.findings[i].reason, row.findings[i].second);
      EXPECT_EQ(r.findings[i].category, ThreatCategory::EmailSpoofing);
      EXPECT_EQ(r.findings[i].stage, FindingStage::Heuristic);
    }
  }
  EXPECT_EQ(check_auth_headers({}, kAuthTestProvider, kSpanish).label, "Autenticación (SPF/DKIM/DMARC)");
}

}  // namespace
}  // namespace bjw
