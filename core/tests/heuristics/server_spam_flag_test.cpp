#include "heuristics/server_spam_flag.h"
#include "heuristics/check_ids.h"

#include <gtest/gtest.h>

#include "heuristics/newsletter_proof.h"

namespace bjw {
namespace {

TEST(CheckServerSpamFlag, Marks) {
  struct Row {
    std::string name;
    std::string subject;
    HeaderList headers;
    Lang lang;
    std::string detail;  // empty: no mark
  };
  const Row rows[] = {
      {"prefix in lower case after blanks", "  [spam] Angebot", {}, kGerman,
       "Ein vorgelagerter Server hat die Mail bereits als Spam markiert (Betreff-Präfix \"[SPAM]\")"},
      {"bare word is no prefix", "SPAM", {}, kGerman, ""},
      {"colon prefix", "Spam: Angebot", {}, kEnglish,
       "An upstream server has already flagged this mail as spam (subject prefix \"SPAM:\")"},
      {"stars prefix wins in list order", "***SPAM*** x", {}, kEnglish,
       "An upstream server has already flagged this mail as spam (subject prefix \"***SPAM***\")"},
      {"flag yes with blanks", "", {{"x-spam-flag", "  YES "}}, kEnglish,
       "An upstream server has already flagged this mail as spam (X-Spam-Flag: YES)"},
      {"flag with more text", "", {{"X-Spam-Flag", "yes, score"}}, kEnglish, ""},
      {"only the first flag header counts", "", {{"X-Spam-Flag", "NO"}, {"X-Spam-Flag", "YES"}}, kEnglish, ""},
      {"status yes quoted whole", "", {{"X-Spam-Status", " Yes, score=7.1 required=5.0 "}}, kEnglish,
       "An upstream server has already flagged this mail as spam (X-Spam-Status: Yes, score=7.1 required=5.0)"},
      {"status no", "", {{"X-Spam-Status", "No, score=1.2"}}, kEnglish, ""},
      {"only the first status header counts", "", {{"X-Spam-Status", "No"}, {"X-Spam-Status", "Yes"}}, kEnglish, ""},
      {"folded status keeps its inner line break", "", {{"X-Spam-Status", "Yes, score=9\r\n\ttests=A"}}, kEnglish,
       "An upstream server has already flagged this mail as spam (X-Spam-Status: Yes, score=9\r\n\ttests=A)"},
      {"all three in order", "[SPAM] x", {{"X-Spam-Status", "yes"}, {"X-Spam-Flag", "yes"}}, kFrench,
       "Un serveur en amont a déjà marqué cet e-mail comme spam (préfixe de l'objet « [SPAM] », X-Spam-Flag: yes, "
       "X-Spam-Status: yes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CheckReport report = check_server_spam_flag(row.subject, row.headers, row.lang);
    EXPECT_EQ(report.id, "server_spam_flag");
    EXPECT_TRUE(report.ran);
    if (row.detail.empty()) {
      EXPECT_TRUE(report.findings.empty());
      EXPECT_EQ(report.detail, row.lang == kGerman ? "kein Spam-Header/Betreff-Präfix eines vorgelagerten Servers gefunden"
                                                   : "no upstream server spam header/subject prefix found");
    } else {
      ASSERT_EQ(report.findings.size(), 1u);
      EXPECT_EQ(report.findings[0].category, ThreatCategory::Blocklisted);
      EXPECT_EQ(report.findings[0].confidence, 0.7f);
      EXPECT_EQ(report.findings[0].reason, row.detail);
      EXPECT_EQ(report.detail, row.detail);
    }
  }
  EXPECT_EQ(check_label(check_id::kServerSpamFlag, kItalian), "Contrassegno spam del server");
}

MailMessage newsletter(std::string from, std::string unsubscribe) {
  MailMessage m;
  m.from_address = std::move(from);
  m.headers = {{"List-Unsubscribe", std::move(unsubscribe)}};
  return m;
}

TEST(NewsletterEvidence, Hosts) {
  struct Row {
    std::string name;
    MailMessage message;
    bool authenticated;
    std::optional<NewsletterEvidence> want;
  };
  const Row rows[] = {
      {"own domain", newsletter("news@Shop.example", "<https://shop.example/u?x=1>"), true,
       NewsletterEvidence{"shop.example", false}},
      {"not authenticated", newsletter("news@shop.example", "<https://shop.example/u>"), false, std::nullopt},
      {"no angle brackets", newsletter("news@shop.example", "https://shop.example/u"), true, std::nullopt},
      {"unsubscribe at a sub-domain", newsletter("news@shop.example", "<mailto:u@lists.shop.example?subject=x>"), true,
       NewsletterEvidence{"lists.shop.example", false}},
      {"sender at a sub-domain", newsletter("a@mail.shop.example", "<https://shop.example/u>"), true,
       NewsletterEvidence{"shop.example", false}},
      {"user info and port", newsletter("a@shop.example", "< HTTPS://user:pw@Shop.Example:8443/u#x >"), true,
       NewsletterEvidence{"shop.example", false}},
      {"known service", newsletter("a@brand.example", "<https://x.list-manage.com/u>"), true,
       NewsletterEvidence{"x.list-manage.com", true}},
      {"own domain beats an earlier service",
       newsletter("a@shop.example", "<https://x.list-manage.com/u>, <mailto:u@shop.example>"), true,
       NewsletterEvidence{"shop.example", false}},
      {"look-alike of a service is none", newsletter("a@brand.example", "<https://evil-list-manage.com/u>"), true,
       std::nullopt},
      {"unclosed bracket ends the reading", newsletter("a@shop.example", "<ftp:x> <https://shop.example"), true,
       std::nullopt},
      {"no sender domain", newsletter("", "<https://shop.example/u>"), true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(newsletter_evidence(row.message, row.authenticated), row.want);
  }
  MailMessage no_header;
  no_header.from_address = "a@shop.example";
  EXPECT_EQ(newsletter_evidence(no_header, true), std::nullopt);
}

TEST(CheckNewsletterProof, ReportOnlyWithEvidence) {
  EXPECT_FALSE(check_newsletter_proof(newsletter("a@shop.example", "<https://shop.example/u>"), false, kGerman));
  auto own = check_newsletter_proof(newsletter("a@shop.example", "<https://shop.example/u>"), true, kGerman);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->id, "newsletter_proof");
  EXPECT_EQ(own->label, "Newsletter-Nachweis");
  EXPECT_TRUE(own->ran);
  EXPECT_TRUE(own->findings.empty());
  EXPECT_EQ(own->detail,
            "Echter Newsletter: Abmelde-Link gehört zu shop.example, Absender ist authentifiziert (SPF/DKIM/DMARC)");
  auto service = check_newsletter_proof(newsletter("a@brand.example", "<https://sendgrid.net/u>"), true, kEnglish);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->detail,
            "Newsletter via a known sending service (sendgrid.net), sender is authenticated (SPF/DKIM/DMARC)");
  EXPECT_EQ(known_sending_services().size(), 45u);
}

}  // namespace
}  // namespace bjw
