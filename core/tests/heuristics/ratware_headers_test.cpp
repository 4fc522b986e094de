#include "heuristics/ratware_headers.h"

#include <gtest/gtest.h>

#include "heuristics/check_frame.h"

namespace bjw {
namespace {

using TagPair = std::pair<std::string, std::string>;

constexpr std::string_view kDummyDe =
    "DKIM-Signatur ohne Signaturwert (kein b=/bh=) – Attrappe aus einer Spam-Vorlage, kein echter Mailserver erzeugt "
    "so etwas";
constexpr std::string_view kDomainKeyDe =
    "Veraltete DomainKey-Signature-Kopfzeile (seit 2007 durch DKIM abgelöst) – typisch für alte Spam-Versandsoftware";

TEST(DummyDkimSignature, Tags) {
  const std::pair<std::string_view, bool> rows[] = {
      {"v=1; a=rsa-sha256; d=example.org; s=s1; b=; bh=", true},
      {"v=1; d=example.org; bh=abc=; b=", false},
      {"v=1; d=example.org; b=ab cd; bh=", false},
      {"s=s1; b=", false},                         // neither v nor d
      {"d=example.org", true},
      {"D = example.org ; B = \t", true},          // names trimmed and lowered, blanks in values removed
      {"v=1; b= \r\n ; bh=", true},
      {"v=1;;;novalue", true},
      {"", false},
  };
  for (const auto& [value, want] : rows) {
    SCOPED_TRACE(value);
    EXPECT_EQ(is_dummy_dkim_signature(value), want);
  }
}

TEST(CheckRatwareHeaders, Findings) {
  struct Row { std::string name; HeaderList headers; std::vector<float> confidences; };
  const Row rows[] = {
      {"dummy and domainkey", {{"DomainKey-Signature", "a=rsa"}, {"DKIM-Signature", "v=1; d=x.org; b=; bh="}}, {0.45f, 0.2f}},
      {"only the first dummy counts",
       {{"dkim-signature", "v=1; d=a.org"}, {"DKIM-Signature", "v=1; d=b.org"}}, {0.45f}},
      {"dummy after a real one", {{"DKIM-Signature", "v=1; d=a.org; b=xyz; bh=abc"}, {" DKIM-Signature ", "v=1"}}, {0.45f}},
      {"domainkey with blanks in the name", {{" domainkey-signature\t", "x"}}, {0.2f}},
      {"real signature", {{"DKIM-Signature", "v=1; d=a.org; b=xyz; bh=abc"}}, {}},
      {"no headers", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CheckReport r = check_ratware_headers(row.headers, kGerman);
    EXPECT_TRUE(r.ran);
    ASSERT_EQ(r.findings.size(), row.confidences.size());
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
      EXPECT_EQ(r.findings[i].confidence, row.confidences[i]);
      EXPECT_EQ(r.findings[i].category, ThreatCategory::ObfuscatedSpam);
      EXPECT_EQ(r.findings[i].reason, row.confidences[i] == 0.2f ? kDomainKeyDe : kDummyDe);
    }
  }
}

TEST(CheckRatwareHeaders, Details) {
  const HeaderList both = {{"DomainKey-Signature", "a=rsa"}, {"DKIM-Signature", "v=1; d=x.org"}};
  EXPECT_EQ(check_ratware_headers(both, kGerman).detail, std::string(kDummyDe) + "; " + std::string(kDomainKeyDe));
  EXPECT_EQ(check_ratware_headers({}, kGerman).detail, "keine Spuren von Spam-Versandsoftware in den Kopfzeilen");
  EXPECT_EQ(check_ratware_headers({}, kEnglish).detail, "no traces of spam mailing software in the headers");
  const CheckReport en = check_ratware_headers({{"DKIM-Signature", "d=x.org"}}, kEnglish);
  EXPECT_EQ(en.detail,
            "DKIM signature without a signature value (no b=/bh=) – a dummy from a spam template, no real mail server "
            "produces this");
  EXPECT_EQ(en.label, "Spam software traces in the headers");
}

TEST(SplitTagPair, SplitsAtFirstEqualsAndStripsWhiteSpace) {
  struct Row {
    std::string input;
    std::optional<TagPair> want;
  };
  const Row rows[] = {
      {"bh= ab cd\r\n ef==", TagPair{"bh", "abcdef=="}},
      {" d = example ", TagPair{"d", "example"}},
      {"v", std::nullopt},
      {"=x", TagPair{"", "x"}},
      {"", std::nullopt},
      {"a=", TagPair{"a", ""}},
      {"B=x=y", TagPair{"B", "x=y"}},  // letter case kept, later "=" stay in the value
      // No-break space, ideographic space, line separator and next line are white space too.
      {"\u00a0s\u3000=\u2028a\u0085b\u00a0", TagPair{"s", "ab"}},
      // Invalid bytes are kept as they stand, never taken for white space.
      {"\xff =\x80 x", TagPair{"\xff", "\x80x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(split_tag_pair(row.input), row.want);
  }
}

TEST(IsDkimSignatureHeader, ComparesTrimmedNameIgnoringAsciiCase) {
  const std::pair<std::string, bool> rows[] = {
      {"DKIM-Signature", true},    {" dkim-signature ", true}, {"Dkim-SIGNATURE\t", true},
      {"X-DKIM-Signature", false}, {"DKIM-Signatures", false}, {"DKIM Signature", false},
      {"", false},
  };
  for (const auto& [name, want] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_dkim_signature_header({name, "v=1"}), want);
  }
}

}  // namespace
}  // namespace bjw

namespace bjw {
namespace {

// The From header as the sender wrote it: no address, no parsable address, or a
// domain that no mail can come from is a finding that says which; real ones are not.
TEST(CheckRatwareHeaders, FromWithoutARealAddress) {
  constexpr std::string_view kNone = "Sender line (From) without an e-mail address: \"";
  constexpr std::string_view kBad = "Sender address \"";
  constexpr std::string_view kNoDomain = " has no registrable domain";
  struct Row {
    std::string from;
    std::string_view kind;  // the reason's first words (or, for kNoDomain, a part); empty: no finding
  };
  const std::vector<Row> rows = {
      {"Congratulations!", kNone},                       // a bare word
      {"\"Correios\" <>", kNone},                        // an empty address
      {"Paket Service", kNone},
      {"\"Correios\" <aviso097365@correios>", kNoDomain},  // no dot
      {"root@localhost", kNoDomain},
      {"Bank <service@[203.0.113.7]>", kNoDomain},       // an address literal
      {"service@203.0.113.7", kNoDomain},                // an IP address as the domain
      {"billing@co.uk", kNoDomain},                      // a public suffix
      {"<anna@>", kBad},
      {"<@northwind.de>", kBad},
      {"Anna <anna..s@northwind.de>", kBad},
      {"anna@north wind.de", kBad},
      {"Anna Schmidt <anna.schmidt@northwind.de>", ""},  // valid controls
      {"anna.schmidt@northwind.de (Anna Schmidt)", ""},
      {"\"Schmidt, Anna\" <\"anna schmidt\"@mail.northwind.co.uk>", ""},
      {"=?UTF-8?Q?J=C3=BCrgen?= <j\xC3\xBCrgen@b\xC3\xBC" "cher.de>", ""},
      {"Shop <news@shop.example>", ""},
      {"Ville <ville@iki.fi>", ""},  // a private-section suffix that gives its users addresses
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from);
    const CheckReport r = check_ratware_headers({{"Received", "from x"}, {"From", row.from}}, kEnglish);
    if (row.kind.empty()) {
      EXPECT_TRUE(r.findings.empty()) << r.detail;
      continue;
    }
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].category, ThreatCategory::EmailSpoofing);
    EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.4f);
    if (row.kind == kNoDomain)
      EXPECT_NE(r.detail.find(kNoDomain), std::string::npos) << r.detail;
    else
      EXPECT_TRUE(r.detail.starts_with(row.kind)) << r.detail;
  }
  // A From that the header pass did not read gives nothing; the German text names the address.
  EXPECT_TRUE(check_ratware_headers({{"Received", "from x"}}, kGerman).findings.empty());
  EXPECT_EQ(check_ratware_headers({{"From", "aviso@correios"}}, kGerman).detail,
            "Absenderadresse \"aviso@correios\" hat keine registrierbare Domain (eine IP-Adresse, ein Name ohne "
            "Punkt oder eine öffentliche Endung), von der echte Mail kommen könnte");
}

}  // namespace
}  // namespace bjw
