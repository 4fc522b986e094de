#include "heuristics/sender_trust.h"

#include <gtest/gtest.h>

#include "heuristics/check_frame.h"

namespace bjw {
namespace {

const AuthservTrust kTrustTestProvider{.domains = {"mx", "example.net"}};

MailMessage message_from(std::string from, HeaderList headers, std::optional<std::string> name = std::nullopt) {
  MailMessage m;
  m.id = "1";
  m.from_address = std::move(from);
  m.from_name = std::move(name);
  m.headers = std::move(headers);
  return m;
}

constexpr std::string_view kPass = "mx.example.net; spf=pass smtp.mailfrom=shop.example; dkim=pass header.d=shop.example; dmarc=pass";

LearnedCleanEntry clean_entry(std::string domain, std::string reason, std::uint32_t confirmations = 2,
                              std::vector<std::string> overturned = {}) {
  LearnedCleanEntry e;
  e.from_domain = std::move(domain);
  e.reason = std::move(reason);
  e.confirm_count = confirmations;
  e.overturned = std::move(overturned);
  return e;
}

ScanFinding trust_finding(ThreatCategory c, float confidence, std::string reason = "r") {
  return {c, confidence, std::move(reason), FindingStage::Heuristic};
}

CheckReport trust_report(std::string_view id, std::vector<ScanFinding> findings, std::string detail = "alt") {
  CheckReport r;
  r.id = std::string(id);
  r.ran = true;
  r.detail = std::move(detail);
  r.findings = std::move(findings);
  return r;
}

TEST(SenderTrust, AuthenticationRule) {
  struct Row { std::string name; std::string value; std::string sender; bool want; };
  const Row rows[] = {
      {"all pass", "mx; spf=pass dkim=pass dmarc=pass", "a@x.org", true},
      {"dkim aligned with a parent domain", "mx; spf=none dkim=pass header.d=example.org", "a@news.example.org", true},
      {"dkim aligned via header.i", "mx; dkim=pass header.i=@example.org; dmarc=none", "a@example.org", true},
      {"dkim of an unrelated domain", "mx; spf=none dkim=pass header.d=other.org", "a@example.org", false},
      {"softfail beats dmarc pass", "mx; spf=softfail dkim=pass dmarc=pass", "a@x.org", false},
      {"dkim temperror", "mx; dkim=temperror dmarc=pass", "a@x.org", false},
      {"dmarc fail", "mx; spf=pass dkim=pass header.d=x.org dmarc=fail", "a@x.org", false},
      {"dmarc permerror", "mx; dkim=pass header.d=x.org dmarc=permerror", "a@x.org", false},
      {"no dkim result", "mx; spf=pass dmarc=none header.d=x.org", "a@x.org", false},
      {"dkim neutral", "mx; dkim=neutral header.d=x.org", "a@x.org", false},
      {"nothing reported", "mx.example.net", "a@x.org", false},
      {"the sender's signature failed, another domain's passed", "mx; dkim=fail header.i=@bank.example; dkim=pass "
       "header.i=@forger.example", "a@bank.example", false},
      {"another domain's pass first, then the sender's", "mx; dkim=pass header.d=list.example; dkim=pass "
       "header.d=bank.example", "a@bank.example", true},
      {"the sender's failure beside a dmarc pass", "mx; dkim=fail header.d=bank.example; dkim=pass header.d=x.org; "
       "dmarc=pass", "a@bank.example", false},
      {"a signature per field", "mx; dkim=pass header.d=x.org", "a@x.org", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SenderTrustContext c =
        build_sender_trust_context(message_from(row.sender, {{"Authentication-Results", row.value}}), kTrustTestProvider, false, {}, false);
    EXPECT_EQ(c.authenticated, row.want);
    EXPECT_EQ(c.auth_summary, format_auth_summary(parse_authentication_results(row.value)));
  }
  const SenderTrustContext none = build_sender_trust_context(message_from("a@x.org", {}), kTrustTestProvider, true, {}, false);
  EXPECT_EQ(none.auth_summary, "Authentication-Results: n/a");
  EXPECT_FALSE(none.authenticated);
  EXPECT_TRUE(none.whitelisted);
  EXPECT_FALSE(none.confirmed_examples);
}

TEST(SenderTrust, ReplyToExplainedByTheDisplayName) {
  struct Row { std::string name; HeaderList headers; std::optional<std::string> display; std::optional<std::string> domain; bool explained; };
  const Row rows[] = {
      {"brand label before co and country", {{"Reply-To", "<a@Societe.co.uk>"}}, "SOCIÉTÉ Générale Service", "societe.co.uk", true},
      {"four-letter label is never compared", {{"Reply-To", "a@bank.co.uk"}}, "Bank Kundenservice", "bank.co.uk", false},
      {"short display name", {{"Reply-To", "a@bankx.org"}}, "Bank", "bankx.org", false},
      {"label holds the display name", {{"Reply-To", "a@mail-zalando.de"}}, "Zalando", "mail-zalando.de", true},
      {"sub-domain label", {{"Reply-To", "a@zalando.help.de"}}, "Zalando", "zalando.help.de", true},
      {"top level label is dropped", {{"Reply-To", "a@x.zalando"}}, "Zalando", "x.zalando", false},
      {"no display name", {{"Reply-To", "a@zalando.de"}}, std::nullopt, "zalando.de", false},
      {"unrelated", {{"Reply-To", "a@evil.example"}}, "Zalando", "evil.example", false},
      {"empty address", {{"Reply-To", "<>"}}, "Zalando", std::nullopt, false},
      {"no address", {{"Reply-To", "Zalando"}}, "Zalando", std::nullopt, false},
      {"no header", {}, "Zalando", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SenderTrustContext c = build_sender_trust_context(message_from("a@shop.example", row.headers, row.display), kTrustTestProvider, false, {}, false);
    EXPECT_EQ(c.reply_to_domain, row.domain);
    EXPECT_EQ(c.reply_to_explained, row.explained);
  }
}

TEST(SenderTrust, LearnedCleanEntry) {
  struct Row {
    std::string name;
    std::string sender;
    std::vector<LearnedCleanEntry> entries;
    bool autopilot;
    std::optional<std::string> reason;
    bool unconfirmed;
  };
  const Row rows[] = {
      {"domain in capitals", "a@shop.example", {clean_entry("SHOP.Example", "ok")}, false, "ok", false},
      {"parent domain entry", "a@news.shop.example", {clean_entry("shop.example", "parent")}, false, "parent", false},
      {"first related entry wins", "a@shop.example", {clean_entry("other.example", "x"), clean_entry("shop.example", "1"), clean_entry("shop.example", "2")}, false, "1", false},
      {"autopilot, confirmed once", "a@shop.example", {clean_entry("shop.example", "once", 1), clean_entry("shop.example", "twice", 2)}, true, std::nullopt, true},
      {"autopilot, confirmed twice", "a@shop.example", {clean_entry("shop.example", "twice", 2)}, true, "twice", false},
      {"no autopilot, confirmed once", "a@shop.example", {clean_entry("shop.example", "once", 1)}, false, "once", false},
      {"empty entry domain", "a@shop.example", {clean_entry("", "empty")}, false, std::nullopt, false},
      {"empty sender", "", {clean_entry("shop.example", "x")}, false, std::nullopt, false},
      {"letters only in common", "a@myshop.example", {clean_entry("shop.example", "x")}, false, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SenderTrustContext c = build_sender_trust_context(message_from(row.sender, {}), kTrustTestProvider, false, row.entries, row.autopilot);
    EXPECT_EQ(c.clean_entry_reason, row.reason);
    EXPECT_EQ(c.clean_entry_unconfirmed, row.unconfirmed);
  }
  const SenderTrustContext c = build_sender_trust_context(
      message_from("a@shop.example", {}), kTrustTestProvider, false, {clean_entry("shop.example", "ok", 3, {"Phishing"})}, false);
  EXPECT_EQ(c.overturned, (std::vector<std::string>{"Phishing"}));
}

SenderTrustContext trusted_context() {
  SenderTrustContext c;
  c.auth_summary = "SPF=pass, DKIM=pass, DMARC=pass";
  c.authenticated = true;
  c.whitelisted = true;
  return c;
}

TEST(ApplySenderTrust, RemovesSoftFindingsOfAKnownAuthenticatedSender) {
  ScanResult result;
  push_check_report(result, trust_report("content_signals", {trust_finding(ThreatCategory::Phishing, 0.6f)}, "Druck"));
  push_check_report(result, trust_report("link_mismatch", {trust_finding(ThreatCategory::LinkTextMismatch, 0.4f)}, "Link"));
  push_check_report(result, trust_report("local_llm", {trust_finding(ThreatCategory::CeoFraud, 0.9f)}, "KI"));
  EXPECT_FALSE(apply_sender_trust(result, trusted_context(), kGerman));
  ASSERT_EQ(result.checks.size(), 4u);
  EXPECT_EQ(result.checks[0].detail, "Druck (abgeschwächt: Absender ist bekannt und authentifiziert)");
  EXPECT_EQ(result.checks[1].detail, "Link (abgeschwächt: Absender ist bekannt und authentifiziert)");
  EXPECT_TRUE(result.checks[0].findings.empty());
  EXPECT_EQ(result.checks[2].detail, "KI");
  ASSERT_EQ(result.findings.size(), 1u);  // only the model's finding stays
  EXPECT_EQ(result.findings[0].category, ThreatCategory::CeoFraud);
  EXPECT_EQ(result.checks[3].id, "sender_trust");
  EXPECT_EQ(result.checks[3].detail,
            "Whitelist \u2713 · authentifiziert \u2713 (SPF=pass, DKIM=pass, DMARC=pass) · Reply-To erklärt \u2717 – 2 "
            "weiche(s) Warnsignal(e) abgeschwächt");

  // With a counting learned-clean entry the answer is true.
  ScanResult again;
  push_check_report(again, trust_report("content_signals", {trust_finding(ThreatCategory::Phishing, 0.6f)}));
  SenderTrustContext clean = trusted_context();
  clean.whitelisted = false;
  clean.clean_entry_reason = "bestätigt";
  EXPECT_TRUE(apply_sender_trust(again, clean, kEnglish));
  EXPECT_EQ(again.checks.back().detail,
            "whitelist \u2717 · authenticated \u2713 (SPF=pass, DKIM=pass, DMARC=pass) · Reply-To explained \u2717 – 1 "
            "soft warning signal(s) downgraded");
}

TEST(ApplySenderTrust, DecisionTexts) {
  struct Row {
    std::string name;
    std::vector<CheckReport> reports;
    SenderTrustContext context;
    Lang lang;
    std::string decision;
    std::size_t findings_after;
  };
  SenderTrustContext unauthenticated = trusted_context();
  unauthenticated.authenticated = false;
  unauthenticated.auth_summary = "Authentication-Results: n/a";
  SenderTrustContext unknown = trusted_context();
  unknown.whitelisted = false;
  const Row rows[] = {
      {"hard finding blocks", {trust_report("content_signals", {trust_finding(ThreatCategory::Phishing, 0.6f)}), trust_report("auth_headers", {trust_finding(ThreatCategory::EmailSpoofing, 0.5f)})},
       trusted_context(), kGerman, "bekannter, authentifizierter Absender – es gab nichts abzuschwächen oder harte Funde verhindern es", 2},
      {"blocklist blocks", {trust_report("blocklist", {trust_finding(ThreatCategory::Blocklisted, 0.9f)}), trust_report("content_signals", {trust_finding(ThreatCategory::Phishing, 0.6f)})},
       trusted_context(), kEnglish, "known, authenticated sender – nothing to downgrade, or hard findings prevent it", 2},
      {"link mismatch at 0.5 blocks", {trust_report("link_mismatch", {trust_finding(ThreatCategory::LinkTextMismatch, 0.5f)})},
       trusted_context(), kEnglish, "known, authenticated sender – nothing to downgrade, or hard findings prevent it", 1},
      {"nothing to remove", {trust_report("auth_headers", {})}, trusted_context(), kFrench,
       "expéditeur connu et authentifié – rien à atténuer, ou des résultats critiques l'empêchent", 0},
      {"not authenticated", {trust_report("content_signals", {trust_finding(ThreatCategory::Phishing, 0.6f)})}, unauthenticated, kGerman,
       "keine Abschwächung (Absender nicht zugleich bekannt und authentifiziert)", 1},
      {"not known", {trust_report("content_signals", {trust_finding(ThreatCategory::Phishing, 0.6f)})}, unknown, kItalian,
       "nessuna attenuazione (mittente non al tempo stesso noto e autenticato)", 1},
      {"no reports at all", {}, trusted_context(), kSpanish,
       "remitente conocido y autenticado – nada que atenuar, o hallazgos graves lo impiden", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScanResult result;
    for (const CheckReport& r : row.reports) push_check_report(result, r);
    EXPECT_FALSE(apply_sender_trust(result, row.context, row.lang));
    EXPECT_TRUE(result.checks.back().detail.ends_with(" – " + row.decision)) << result.checks.back().detail;
    EXPECT_EQ(result.findings.size(), row.findings_after);
    EXPECT_EQ(result.findings, rebuild_flat_findings(result.checks));
  }
}

TEST(ApplySenderTrust, WhitelistedButUnauthenticatedReport) {
  ScanResult result;
  const SenderTrustContext c = build_sender_trust_context(message_from("a@x.org", {}), kTrustTestProvider, true, {}, false);
  apply_sender_trust(result, c, kGerman);
  EXPECT_EQ(result.checks.back().detail,
            "Whitelist \u2713 · authentifiziert \u2717 (Authentication-Results: n/a) · Reply-To erklärt \u2717 – keine "
            "Abschwächung (Absender nicht zugleich bekannt und authentifiziert)");
  apply_sender_trust(result, c, kEnglish);
  ASSERT_EQ(result.checks.size(), 1u);
  EXPECT_EQ(result.checks[0].label, "Sender trust (whitelist + authentication)");
  EXPECT_EQ(result.checks[0].detail,
            "whitelist \u2713 · authenticated \u2717 (Authentication-Results: n/a) · Reply-To explained \u2717 – no "
            "downgrade (sender not both known and authenticated)");

  // A second call keeps exactly one sender_trust report, at the end.
  push_check_report(result, trust_report("domain", {}));
  apply_sender_trust(result, c, kEnglish);
  ASSERT_EQ(result.checks.size(), 2u);
  EXPECT_EQ(result.checks[0].id, "domain");
  EXPECT_EQ(result.checks[1].id, "sender_trust");
}

TEST(IsDowngradableFinding, ByReport) {
  SenderTrustContext plain = trusted_context();
  SenderTrustContext explained = trusted_context();
  explained.reply_to_explained = true;
  SenderTrustContext overturning = trusted_context();
  overturning.clean_entry_reason = "ok";
  overturning.overturned = {"LinkTextMismatch", "ThreadHijacking"};
  SenderTrustContext listed_but_not_counting = trusted_context();
  listed_but_not_counting.overturned = {"LinkTextMismatch"};
  struct Row { std::string_view id; ScanFinding f; const SenderTrustContext* c; bool want; };
  const Row rows[] = {
      {"content_signals", trust_finding(ThreatCategory::Phishing, 1.0f), &plain, true},
      {"body_brand_mismatch", trust_finding(ThreatCategory::Phishing, 1.0f), &plain, true},
      {"code_identity_mismatch", trust_finding(ThreatCategory::Phishing, 1.0f), &plain, true},
      {"link_mismatch", trust_finding(ThreatCategory::LinkTextMismatch, 0.49f), &plain, true},
      {"link_mismatch", trust_finding(ThreatCategory::LinkTextMismatch, 0.5f), &plain, false},
      {"link_mismatch", trust_finding(ThreatCategory::LinkTextMismatch, 0.8f), &overturning, true},
      {"link_mismatch", trust_finding(ThreatCategory::Phishing, 0.8f), &overturning, false},
      {"link_mismatch", trust_finding(ThreatCategory::LinkTextMismatch, 0.8f), &listed_but_not_counting, false},
      {"reply_to_mismatch", trust_finding(ThreatCategory::ThreadHijacking, 0.4f), &plain, false},
      {"reply_to_mismatch", trust_finding(ThreatCategory::ThreadHijacking, 0.4f), &explained, true},
      {"reply_to_mismatch", trust_finding(ThreatCategory::ThreadHijacking, 0.4f), &overturning, true},
      {"auth_headers", trust_finding(ThreatCategory::EmailSpoofing, 0.1f), &overturning, false},
      {"domain", trust_finding(ThreatCategory::LinkTextMismatch, 0.1f), &overturning, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + " " + std::to_string(row.f.confidence));
    EXPECT_EQ(is_downgradable_finding(row.id, row.f, *row.c), row.want);
  }
}

TEST(RenderSenderContext, Lines) {
  SenderTrustContext c = trusted_context();
  c.whitelisted = false;
  c.reply_to_domain = "help.example";
  EXPECT_EQ(render_sender_context(c, kGerman),
            "Absender auf der Whitelist des Nutzers: nein; Authentifizierung bestanden und ausgerichtet: ja (SPF=pass, "
            "DKIM=pass, DMARC=pass); Reply-To: help.example (passt zum Anzeigenamen: nein); Absenderdomain bereits als "
            "unbedenklich bestätigt: nein");
  c.reply_to_explained = true;
  c.clean_entry_reason = "Rechnung bestätigt";
  c.newsletter = NewsletterEvidence{"mailchimp.com", true};
  c.confirmed_examples = "- shop.example: Newsletter";
  EXPECT_EQ(render_sender_context(c, kEnglish),
            "Sender on the user's whitelist: no; authentication passed and aligned: yes (SPF=pass, DKIM=pass, "
            "DMARC=pass); Reply-To: help.example (matches display name: yes); sender domain already confirmed "
            "harmless: yes (Rechnung bestätigt)\n"
            "Newsletter proof: unsubscribe link via a known sending service (mailchimp.com), sender authenticated\n"
            "Examples confirmed by the user: - shop.example: Newsletter");
  SenderTrustContext plain;
  plain.auth_summary = "Authentication-Results: n/a";
  plain.newsletter = NewsletterEvidence{"news.shop.example", false};
  EXPECT_EQ(render_sender_context(plain, kFrench),
            "Expéditeur sur la liste blanche de l'utilisateur : non ; authentification réussie et alignée : non "
            "(Authentication-Results: n/a) ; Reply-To : pas de Reply-To ; domaine de l'expéditeur déjà confirmé "
            "inoffensif : non\n"
            "Preuve de newsletter : le lien de désabonnement appartient au domaine de l'expéditeur (news.shop.example), "
            "expéditeur authentifié");
  plain.whitelisted = true;
  EXPECT_TRUE(render_sender_context(plain, kSpanish).starts_with("Remitente en la lista blanca del usuario: sí; "));
  EXPECT_TRUE(render_sender_context(plain, kItalian).starts_with("Mittente nella whitelist dell'utente: sì; "));
}

}  // namespace
}  // namespace bjw
