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
    const AuthResults got = parse_authentication_results(row.value);
    EXPECT_EQ(got.spf, row.want.spf);
    EXPECT_EQ(got.dkim, row.want.dkim);
    EXPECT_EQ(got.dmarc, row.want.dmarc);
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
      // Each signature with its own domain: a failed one of the sender's never lends it to another's pass.
      {"mx; dkim=fail header.i=@example.org header.s=s1; dkim=pass header.i=@forger.test", "example.org", false},
      {"mx; dkim=pass header.i=@forger.test; dkim=fail header.d=example.org", "example.org", false},
      {"mx; dkim=pass header.d=forger.test header.i=@example.org", "example.org", false},  // header.d names the signer
      {"mx; dkim=pass header.d=forger.test; spf=pass header.d=example.org", "example.org", false},
      {"mx; dkim=pass header.d=forger.test dmarc=pass header.from=example.org header.d=example.org", "example.org",
       false},
      {"mx; dkim=fail reason=\"bad signature\" header.d=example.org; dkim=pass header.d=example.org", "example.org",
       false},
      {"mx; dkim=pass header.d=list.test; dkim=pass header.d=example.org", "example.org", true},
      {"mx; dkim=fail header.d=list.test; dkim=pass header.d=example.org", "example.org", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(dkim_aligned_pass(parse_authentication_results(row.value), row.sender), row.want);
  }
}

TEST(DkimSignatures, OneResultPerSignature) {
  struct Row {
    std::string_view value;
    std::vector<DkimSignature> want;
    std::string summary;
  };
  const Row rows[] = {
      {"mx; dkim=fail header.i=@bank.example header.s=s1; dkim=pass header.i=@forger.example",
       {{F, "bank.example"}, {P, "forger.example"}}, "SPF=n/a, DKIM=fail (bank.example) / pass (forger.example), DMARC=n/a"},
      {"mx; dkim=pass header.i=@x.org header.d=y.org", {{P, "y.org"}}, "SPF=n/a, DKIM=pass, DMARC=n/a"},
      {"mx; dkim=pass; dkim=unknown header.d=y.org", {{P, ""}}, "SPF=n/a, DKIM=pass, DMARC=n/a"},
      {"mx; dkim=pass; spf=pass header.d=y.org", {{P, ""}}, "SPF=pass, DKIM=pass, DMARC=n/a"},
      {"mx; dkim=neutral header.d=a.org; dkim=permerror header.d=b.org", {{AuthResult::Neutral, "a.org"}, {AuthResult::Permerror, "b.org"}},
       "SPF=n/a, DKIM=neutral (a.org) / permerror (b.org), DMARC=n/a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const AuthResults got = parse_authentication_results(row.value);
    EXPECT_EQ(got.signatures, row.want);
    EXPECT_EQ(format_auth_summary(got), row.summary);
  }
  // As it counts for a sender: its own failure first, then its own pass, then any failure.
  const AuthResults two = parse_authentication_results("mx; dkim=pass header.d=forger.test; dkim=fail header.d=bank.test");
  EXPECT_EQ(dkim_for_sender(two, "bank.test"), F);
  EXPECT_EQ(dkim_for_sender(two, "forger.test"), P);
  EXPECT_EQ(dkim_for_sender(two, "other.test"), F);
  EXPECT_EQ(two.dkim, F);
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
       "SPF=n/a, DKIM=fail / pass, DMARC=pass (Authentication-Results von mx gelesen)"},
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
