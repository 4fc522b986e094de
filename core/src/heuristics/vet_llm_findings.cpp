#include "heuristics/vet_llm_findings.h"

#include <array>
#include <span>

#include "heuristics/normalize.h"

namespace bjw {
namespace {

using C = ThreatCategory;

constexpr std::array<std::string_view, 9> kMalwareWords = {
    "download", "herunterlad", "anhang", "attachment", "installier", ".exe", ".zip", "makro", "macro"};
constexpr std::array<std::string_view, 14> kCryptoWords = {
    "bitcoin", "btc",   "krypto", "crypto",     "wallet",  "ethereum", "usdt",
    "coin",    "token", "blockchain", "binance", "bitpanda", "nft",   "airdrop"};
constexpr std::array<std::string_view, 22> kCredentialWords = {
    "code",    "otp",      "2fa",      "zwei-faktor",    "zweifaktor", "two-factor", "two factor", "verifizier",
    "verificat", "einmalpasswort", "one-time", "passkey", "anmeld", "login", "log in", "sign in", "signin",
    "einlogg", "passwort", "password", "kennwort", "tan "};
constexpr std::array<std::string_view, 14> kBankWords = {
    "konto", "account", "bank", "paypal", "zahlung", "payment", "karte",
    "card",  "iban",    "ueberweis", "login", "anmeld", "sicherheit", "security"};
constexpr std::array<std::string_view, 15> kInvoiceWords = {
    "rechnung", "invoice", "mahnung", "zahlung", "payment", "inkasso", "reminder", "ueberweis",
    "iban", "faellig", "betrag", "amount due", "fattura", "factura", "facture"};
constexpr std::array<std::string_view, 16> kParcelWords = {
    "paket", "sendung", "parcel", "shipment", "tracking", "zustell", "dhl", "dpd",
    "ups", "hermes", "fedex", "gls", "delivery", "colis", "pacco", "envio"};

constexpr float kWeakened = 0.3f;

// The keyword group of a topical category; empty for a category backed without a test.
std::span<const std::string_view> topic_words(ThreatCategory category) {
  switch (category) {
    case C::MalwareAttachment: case C::OfficeMalware: case C::PdfPhishing: case C::HtmlAttachment:
    case C::Infostealer: case C::Ransomware: case C::RemoteAccessTrojan: case C::BankingTrojan:
      return kMalwareWords;
    case C::CryptoScam: case C::CryptoInvestmentFraud: case C::CryptoSextortion: case C::FakeWallet:
      return kCryptoWords;
    case C::CredentialPhishing: case C::TwoFactorPhishing: case C::PasskeyOAuthPhishing:
      return kCredentialWords;
    case C::BankPhishing: case C::PayPalPhishing:
      return kBankWords;
    case C::FakeInvoice: case C::FakeDunning:
      return kInvoiceWords;
    case C::ParcelPhishing:
      return kParcelWords;
    default:
      return {};
  }
}

std::string searched_text(const MailMessage& message) {
  std::string text = message.subject;
  text += ' ';
  text += message.from_name.value_or("");
  text += ' ';
  text += message.body_text;
  text += ' ';
  for (std::size_t i = 0; i < message.attachments.size(); ++i) {
    if (i > 0) text += ' ';
    text += message.attachments[i].file_name;
  }
  return normalize_for_matching(text);
}

void weaken(ScanFinding& finding, const Said& mark, std::vector<Said::Value>& notes, Lang lang) {
  add_reason_mark(finding, mark, lang);
  finding.confidence = kWeakened;
  notes.push_back(Said(TextId::frame_quoted_name, {threat_category_name(finding.category), mark}));
}

}  // namespace

bool category_backed_by_content(ThreatCategory category, std::string_view normalized, const MailMessage& message) {
  const std::span<const std::string_view> words = topic_words(category);
  if (words.empty()) return true;
  if (words.data() == kMalwareWords.data() && !message.attachments.empty()) return true;
  for (std::string_view word : words) {
    if (normalized.find(word) != std::string_view::npos) return true;
  }
  return false;
}

Verdict downgrade_unbacked_verdict(ScanFinding& finding, std::string_view normalized, const MailMessage& message,
                                   bool trusted, std::vector<Said::Value>& notes, Lang lang) {
  const bool backed = category_backed_by_content(finding.category, normalized, message);
  if (!backed && trusted) {
    notes.push_back(Said(TextId::vet_llm_findings_dropped_note, {threat_category_name(finding.category)}));
    return Verdict::Drop;
  }
  // Both sides 32-bit: a finding of exactly 0.3 stays as it is.
  if (finding.confidence > kWeakened) {
    if (!backed)
      weaken(finding, Said(TextId::vet_llm_findings_unbacked_mark), notes, lang);
    else if (trusted)
      weaken(finding, Said(TextId::vet_llm_findings_trusted_mark), notes, lang);
  }
  return Verdict::Keep;
}

void retain_backed_verdicts(CheckReport& report, std::string_view normalized, const MailMessage& message, bool trusted,
                            std::vector<Said::Value>& notes, Lang lang) {
  std::vector<ScanFinding> kept;
  kept.reserve(report.findings.size());
  for (ScanFinding& f : report.findings) {
    if (downgrade_unbacked_verdict(f, normalized, message, trusted, notes, lang) == Verdict::Keep) {
      kept.push_back(std::move(f));
    }
  }
  report.findings = std::move(kept);
}

void vet_llm_findings(CheckReport& report, const MailMessage& message, const SenderTrustContext& context, Lang lang) {
  if (report.findings.empty()) return;
  const std::string normalized = searched_text(message);
  const bool trusted = context.known() && context.authenticated;
  std::vector<Said::Value> notes;
  retain_backed_verdicts(report, normalized, message, trusted, notes, lang);
  if (!notes.empty()) add_detail_note(report, Said(TextId::frame_join_semicolon, notes), lang);
}

}  // namespace bjw
