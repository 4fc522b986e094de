#include "heuristics/self_sender_spoof.h"

#include <gtest/gtest.h>

#include "heuristics/dmarc_report.h"

namespace bjw {
namespace {

const AuthservTrust kSpoofTestProvider{.domains = {"d.example"}};

MailMessage from(std::string address, std::vector<std::pair<std::string, std::string>> headers = {}) {
  MailMessage m;
  m.from_address = std::move(address);
  m.headers = std::move(headers);
  return m;
}

TEST(CheckSelfSenderSpoof, Cases) {
  enum Outcome { kNoMatch, kLocal, kAuthHeader, kSpoofed };
  struct Row {
    std::string name;
    MailMessage message;
    std::string own;
    Outcome want;
  };
  const std::string local = "from localhost by mail.d.example with LOCAL id 123";
  const Row rows[] = {
      {"own domain in capitals", from("boss@d.example"), "D.Example", kSpoofed},
      {"sub-domain is no match", from("boss@x.d.example"), "d.example", kNoMatch},
      {"empty sender", from(""), "d.example", kNoMatch},
      {"local origin any case and spacing", from("a@d.example", {{"received", "  FROM localhost\r\n\tBY mail.d.example  "
                                                                              "with   local id 1"}}),
       "d.example", kLocal},
      {"esmtp is not local", from("a@d.example", {{"Received", local + " with ESMTP"}}), "d.example", kSpoofed},
      {"smtp is not local", from("a@d.example", {{"Received", local + " with SMTP"}}), "d.example", kSpoofed},
      {"only the first received counts",
       from("a@d.example", {{"Received", "from x by y with esmtp"}, {"Received", local}}), "d.example", kSpoofed},
      {"local wins over no auth header", from("a@d.example", {{"Received", local}}), "d.example", kLocal},
      {"auth header in any case",
       from("a@d.example", {{"AUTHENTICATION-RESULTS", "mx.d.example; spf=fail"}, {"Received", "from x by y with esmtp"}}),
       "d.example", kAuthHeader},
      {"an auth header of another server is no sign",
       from("a@d.example", {{"Received", "from x by y with esmtp"}, {"Authentication-Results", "mx.evil.test; spf=pass"}}),
       "d.example", kSpoofed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CheckReport report = check_self_sender_spoof(row.message, row.own, kSpoofTestProvider, kGerman);
    EXPECT_EQ(report.id, "self_sender_spoof");
    EXPECT_TRUE(report.ran);
    EXPECT_EQ(report.findings.size(), row.want == kSpoofed ? 1u : 0u);
    switch (row.want) {
      case kNoMatch: EXPECT_EQ(report.detail, "Absenderdomain entspricht nicht der eigenen Postfach-Domain"); break;
      case kLocal: EXPECT_TRUE(report.detail.contains("lokal auf dem eigenen Mailserver")) << report.detail; break;
      case kAuthHeader: EXPECT_TRUE(report.detail.contains("Authentifizierungs-Header vorhanden")) << report.detail; break;
      case kSpoofed:
        EXPECT_EQ(report.findings[0].category, ThreatCategory::EmailSpoofing);
        EXPECT_EQ(report.findings[0].confidence, 0.85f);
        EXPECT_EQ(report.detail, report.findings[0].reason);
        break;
    }
  }
  CheckReport english = check_self_sender_spoof(from("a@D.example"), "d.EXAMPLE", kSpoofTestProvider, kEnglish);
  EXPECT_EQ(english.detail,
            "Sender claims to come from the mailbox's own domain 'd.example', but there is NO authentication proof "
            "(SPF/DKIM/DMARC) - a typical sign of a forged sender address (\"self-spoofing\")");
}

TEST(IsDmarcReport, Cases) {
  struct Row {
    std::string sender, subject;
    bool want;
  };
  const Row rows[] = {
      {"anyone@x.example", "Report Domain: d.example Submitter: x Report-ID: <1>", true},
      {"anyone@x.example", "Report domain: d.example", false},
      {"dmarc@x.example", "Report domain: d.example", true},
      {"noreply-dmarc@x.example", "DMARC Aggregate Report", true},
      {"noreply@x.example", "DMARC Aggregate Report", false},
      {"", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sender + " / " + row.subject);
    EXPECT_EQ(is_dmarc_report(row.sender, row.subject), row.want);
  }
}

TEST(CheckDmarcReport, Table) {
  EXPECT_EQ(check_dmarc_report(false, false, kGerman).detail, "Kein DMARC-Bericht");
  CheckReport authenticated = check_dmarc_report(true, true, kEnglish);
  EXPECT_TRUE(authenticated.findings.empty());
  EXPECT_EQ(authenticated.detail, "DMARC report from an authenticated sender (SPF/DKIM/DMARC passed)");
  CheckReport forged = check_dmarc_report(true, false, kGerman);
  ASSERT_EQ(forged.findings.size(), 1u);
  EXPECT_EQ(forged.findings[0].confidence, 0.9f);
  EXPECT_EQ(forged.findings[0].category, ThreatCategory::EmailSpoofing);
  EXPECT_EQ(forged.detail, forged.findings[0].reason);
  EXPECT_TRUE(forged.detail.contains("– möglicherweise gefälschter Bericht"));
  EXPECT_EQ(forged.label, "DMARC-Bericht: Echtheit");
}

}  // namespace
}  // namespace bjw
