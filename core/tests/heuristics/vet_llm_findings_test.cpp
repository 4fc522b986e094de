#include "heuristics/vet_llm_findings.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

MailMessage mail(std::string subject, std::string body, std::vector<std::string> attachment_names = {}) {
  MailMessage m;
  m.from_address = "a@shop.example";
  m.subject = std::move(subject);
  m.body_text = std::move(body);
  for (std::string& name : attachment_names) m.attachments.push_back({std::move(name), "application/octet-stream", 1});
  return m;
}

CheckReport llm_report(ThreatCategory c, float confidence) {
  CheckReport r;
  r.id = "local_llm";
  r.ran = true;
  r.detail = "KI";
  r.findings.push_back({c, confidence, "Grund", FindingStage::LocalLlm});
  return r;
}

SenderTrustContext context(bool known, bool authenticated) {
  SenderTrustContext c;
  c.whitelisted = known;
  c.authenticated = authenticated;
  return c;
}

TEST(VetLlmFindings, Cases) {
  struct Row {
    std::string name;
    ThreatCategory category;
    float confidence;
    MailMessage message;
    SenderTrustContext context;
    Lang lang;
    bool kept;
    float confidence_after;
    std::string reason_after;
    std::string detail_after;
  };
  SenderTrustContext clean_entry = context(false, true);
  clean_entry.clean_entry_reason = "ok";
  const Row rows[] = {
      {"unbacked, untrusted: weakened", ThreatCategory::ParcelPhishing, 0.8f, mail("Hallo", "Wie geht es?"), context(false, false),
       kGerman, true, 0.3f, "Grund [nicht durch den Mailinhalt belegt – abgewertet]",
       "KI (\"ParcelPhishing\": nicht durch den Mailinhalt belegt – abgewertet)"},
      {"unbacked, trusted: dropped", ThreatCategory::ParcelPhishing, 0.8f, mail("Hallo", "Wie geht es?"), context(true, true),
       kGerman, false, 0, "",
       "KI (KI-Vermutung \"ParcelPhishing\" verworfen: kein Beleg im Mailinhalt, Absender bekannt und authentifiziert)"},
      {"unbacked, trusted by clean entry: dropped, english", ThreatCategory::ParcelPhishing, 0.2f, mail("Hi", "How are you?"), clean_entry,
       kEnglish, false, 0, "",
       "KI (AI suspicion \"ParcelPhishing\" discarded: no evidence in the mail content, sender known and authenticated)"},
      {"unbacked, whitelisted only: weakened", ThreatCategory::ParcelPhishing, 0.8f, mail("Hi", "How are you?"), context(true, false),
       kEnglish, true, 0.3f, "Grund [not backed by the mail content – downgraded]",
       "KI (\"ParcelPhishing\": not backed by the mail content – downgraded)"},
      {"Überweisung backs PayPalPhishing", ThreatCategory::PayPalPhishing, 0.8f, mail("Dringend", "Bitte Überweisung prüfen"),
       context(false, false), kGerman, true, 0.8f, "Grund", "KI"},
      {"backed, trusted: weakened", ThreatCategory::PayPalPhishing, 0.8f, mail("Dringend", "Bitte ÜBERWEISUNG prüfen"),
       context(true, true), kFrench, true, 0.3f, "Grund [expéditeur connu et authentifié – atténué]",
       "KI (\"PayPalPhishing\": expéditeur connu et authentifié – atténué)"},
      {"any attachment backs malware", ThreatCategory::MalwareAttachment, 0.9f, mail("Hallo", "", {"bild.png"}),
       context(false, false), kGerman, true, 0.9f, "Grund", "KI"},
      {"attachment name is searched", ThreatCategory::FakeInvoice, 0.9f, mail("Hallo", "", {"Rechnung_2024.pdf"}),
       context(false, false), kGerman, true, 0.9f, "Grund", "KI"},
      {"ceo fraud always backed", ThreatCategory::CeoFraud, 0.9f, mail("x", "y"), context(false, false), kGerman, true, 0.9f,
       "Grund", "KI"},
      {"ceo fraud, trusted: weakened", ThreatCategory::CeoFraud, 0.9f, mail("x", "y"), context(true, true), kSpanish, true, 0.3f,
       "Grund [remitente conocido y autenticado – atenuado]", "KI (\"CeoFraud\": remitente conocido y autenticado – atenuado)"},
      {"exactly 0.3 stays", ThreatCategory::ParcelPhishing, 0.3f, mail("x", "y"), context(false, false), kGerman, true, 0.3f,
       "Grund", "KI"},
      {"below 0.3 stays", ThreatCategory::ParcelPhishing, 0.1f, mail("x", "y"), context(false, false), kGerman, true, 0.1f,
       "Grund", "KI"},
      {"ups is a plain substring", ThreatCategory::ParcelPhishing, 0.8f, mail("Groups meeting", ""), context(false, false),
       kGerman, true, 0.8f, "Grund", "KI"},
      {"tan needs its blank", ThreatCategory::TwoFactorPhishing, 0.8f, mail("Tanne", "Titan!"), context(false, false), kItalian,
       true, 0.3f, "Grund [non supportato dal contenuto della mail – declassato]",
       "KI (\"TwoFactorPhishing\": non supportato dal contenuto della mail – declassato)"},
      {"the HTML body is not searched", ThreatCategory::CryptoScam, 0.8f, mail("x", "y"), context(false, false), kGerman, true, 0.3f,
       "Grund [nicht durch den Mailinhalt belegt – abgewertet]",
       "KI (\"CryptoScam\": nicht durch den Mailinhalt belegt – abgewertet)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MailMessage m = row.message;
    m.body_html = "<p>bitcoin wallet</p>";
    CheckReport r = llm_report(row.category, row.confidence);
    vet_llm_findings(r, m, row.context, row.lang);
    EXPECT_EQ(r.detail, row.detail_after);
    ASSERT_EQ(r.findings.size(), row.kept ? 1u : 0u);
    if (row.kept) {
      EXPECT_EQ(r.findings[0].confidence, row.confidence_after);
      EXPECT_EQ(r.findings[0].reason, row.reason_after);
    }
  }
}

TEST(VetLlmFindings, KeepsOrderAndJoinsNotes) {
  CheckReport r = llm_report(ThreatCategory::ParcelPhishing, 0.9f);
  r.findings.push_back({ThreatCategory::CeoFraud, 0.7f, "Chef", FindingStage::LocalLlm});
  r.findings.push_back({ThreatCategory::CryptoScam, 0.6f, "Krypto", FindingStage::LocalLlm});
  vet_llm_findings(r, mail("Ihr Paket", "bitcoin"), context(true, true), kGerman);
  ASSERT_EQ(r.findings.size(), 3u);
  EXPECT_EQ(r.findings[1].category, ThreatCategory::CeoFraud);
  EXPECT_EQ(r.detail,
            "KI (\"ParcelPhishing\": Absender bekannt und authentifiziert – abgeschwächt; \"CeoFraud\": Absender bekannt "
            "und authentifiziert – abgeschwächt; \"CryptoScam\": Absender bekannt und authentifiziert – abgeschwächt)");

  CheckReport empty;
  empty.id = "local_llm";
  empty.detail = "nichts";
  vet_llm_findings(empty, mail("", ""), context(true, true), kGerman);
  EXPECT_EQ(empty.detail, "nichts");
}

TEST(CategoryBackedByContent, KeywordGroups) {
  const MailMessage none = mail("", "");
  struct Row { ThreatCategory c; std::string_view text; bool want; };
  const Row rows[] = {
      {ThreatCategory::Ransomware, "bitte herunterladen", true},
      {ThreatCategory::Ransomware, "rechnung", false},
      {ThreatCategory::FakeWallet, "dein wallet", true},
      {ThreatCategory::PasskeyOAuthPhishing, "sign in now", true},
      {ThreatCategory::FakeDunning, "amount due", true},
      {ThreatCategory::BankPhishing, "ihr konto", true},
      {ThreatCategory::BankPhishing, "paket", false},
      {ThreatCategory::QrCodePhishing, "", true},
      {ThreatCategory::Blocklisted, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(threat_category_name(row.c));
    EXPECT_EQ(category_backed_by_content(row.c, row.text, none), row.want);
  }
}

}  // namespace
}  // namespace bjw
