// Crafted phishing mails, each disguise beside its plain control, rated by the
// full pass as a stage-2 candidate gets it: every disguise keeps its finding
// (and is never Green), every control loses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "heuristics/check_ids.h"
#include "heuristics/risk_score.h"
#include "heuristics/stage1.h"

namespace bjw {
namespace {

struct Crafted {
  std::string name;
  std::string check;  // the report that must hold a finding for the disguise
  MailMessage disguise, control;
};

MailMessage mail(std::string from, std::string html, std::string text = "Guten Tag", std::string name = "",
                 std::string subject = "Ihr Konto") {
  MailMessage m;
  m.id = "1";
  m.from_address = std::move(from);
  if (!name.empty()) m.from_name = std::move(name);
  m.subject = std::move(subject);
  m.headers = {{"From", m.from_address}, {"To", "me@mailbox.example"}, {"Subject", m.subject}};
  if (!html.empty()) m.body_html = std::move(html);
  m.body_text = std::move(text);
  return m;
}

std::string link(std::string_view href, std::string_view text) {
  return "<p><a href=\"" + std::string(href) + "\">" + std::string(text) + "</a></p>";
}

// Two links of the same target pair: one as the disguise, one plain.
Crafted link_row(std::string name, std::string text, std::string disguised_href, std::string plain_href,
                 std::string from = "info@news.example") {
  return {std::move(name), std::string(check_id::kLinkMismatch), mail(from, link(disguised_href, text)),
          mail(from, link(plain_href, text))};
}

bool has_finding(const ScanResult& r, std::string_view check) {
  return std::any_of(r.checks.begin(), r.checks.end(),
                     [&](const CheckReport& c) { return c.id == check && !c.findings.empty(); });
}

ScanResult rate_full(const MailMessage& whole) {
  const BlocklistCheckers none;
  const std::vector<LearnedSpamEntry> spam;
  const std::vector<LearnedCleanEntry> clean;
  const Stage1Inputs inputs{.domain_checkers = none, .ip_checkers = none, .learned_spam = spam, .learned_clean = clean};
  HeaderPass pass = run_header_pass(whole, inputs, kGerman);
  Stage2Pass second = run_stage2_checks(pass.result, whole, inputs, kGerman);
  finish_stage2(pass.result, second, whole, std::nullopt, kGerman);
  return pass.result;
}

TEST(CraftedPhishing, EachDisguiseStaysFlaggedAndItsControlDoesNot) {
  const std::vector<Crafted> rows = {
      link_row("host the reader cannot read (Chromium opens xn--s5a.com)", "https://www.paypal.com/signin",
               "https://\xD3\x80.com/login", "https://www.paypal.com/signin"),
      link_row("the same host written in Punycode", "https://www.paypal.com/signin", "https://xn--s5a.com/login",
               "https://www.paypal.com/login"),
      link_row("backslash before the at sign", "www.bank.com", "https://evil.example\\@www.bank.com/login",
               "https://www.bank.com/login"),
      link_row("user part in front of the host", "www.bank.com", "https://www.bank.com@evil.example/login",
               "https://user@www.bank.com/login"),
      link_row("numeric host", "www.sparkasse.de", "http://0x7f.1/login", "https://www.sparkasse.de/login"),
      link_row("text with character references", "https://www&#46;bank&#46;de/kundenportal",
               "https://kundenportal.evil.test/", "https://www.bank.de/kundenportal"),
      link_row("mailto to another domain", "service@sparkasse.de", "mailto:service@sparkasse-sicher.top?subject=x",
               "mailto:service@sparkasse.de?subject=Abrechnung"),
      link_row("brand named by the link text", "Zu Ihrem PayPal-Konto", "https://paypal.konto-pruefen.top/",
               "https://www.paypal.com/myaccount"),
      {"French tax office in the display name", std::string(check_id::kContentSignals),
       mail("remboursement@impots-gouv-fr.online", "", "Avis de remboursement", "Impots.gouv",
            "Avis de remboursement"),
       // The office's own notice: "Avis de remboursement" is refund-phishing wording in any sender's subject.
       mail("ne-pas-repondre@dgfip.impots.gouv.fr", "", "Votre avis d'impôt est disponible", "Impots.gouv",
            "Votre avis d'impôt est disponible")},
      {"sign-off of a foreign brand", std::string(check_id::kBodyBrandMismatch),
       mail("service@paypal-hilfe.top", "", "Bitte bestaetigen Sie.\n\nMit freundlichen Gruessen\nIhr PayPal-Team"),
       mail("service@paypal.com", "", "Bitte bestaetigen Sie.\n\nMit freundlichen Gruessen\nIhr PayPal-Team")},
      {"one letter off a bank's domain", std::string(check_id::kDomain), mail("service@paypai.com", ""),
       mail("service@paypal.com", "")},
      {"Royal Mail sign-off from a foreign domain", std::string(check_id::kBodyBrandMismatch),
       mail("parcels@rm-redelivery.top", "", "Pay the fee.\n\nKind regards\nRoyal Mail"),
       mail("no-reply@royalmail.com", "", "Pay the fee.\n\nKind regards\nRoyal Mail")},
  };
  for (const Crafted& row : rows) {
    SCOPED_TRACE(row.name);
    const ScanResult disguised = rate_full(row.disguise);
    EXPECT_TRUE(has_finding(disguised, row.check)) << "the disguise lost its " << row.check << " finding";
    EXPECT_NE(compute_risk_band(disguised), kBandGreen) << "score " << +compute_risk_score(disguised);
    EXPECT_FALSE(has_finding(rate_full(row.control), row.check)) << "the plain control is flagged";
  }
}

}  // namespace
}  // namespace bjw
