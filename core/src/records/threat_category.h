/*
 * Keeps an enum and a table of names in step, so that turning a category into text is a plain
 * index lookup. The text parser and the JSON trait work from the same table, which leaves one
 * place where the spelling is defined. Enum, count and names have to change together, because
 * nothing here checks that their orders agree.
 */
#pragma once
// The 50 threat categories in their fixed order; the index is the in-memory
// value, the name the only text form.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/json.h"

namespace bjw {

enum class ThreatCategory : std::uint8_t {
  CryptoScam, CryptoInvestmentFraud, CryptoSextortion, FakeWallet, Phishing,
  CredentialPhishing, TwoFactorPhishing, PasskeyOAuthPhishing, FakeInvoice, FakeDunning,
  ParcelPhishing, BankPhishing, PayPalPhishing, MicrosoftPhishing, GooglePhishing,
  ApplePhishing, CeoFraud, SupplierFraud, TechSupportScam, MalwareAttachment,
  OfficeMalware, PdfPhishing, HtmlAttachment, QrCodePhishing, Infostealer,
  Ransomware, RemoteAccessTrojan, BankingTrojan, SessionCookieTheft, FakeAntivirus,
  SubscriptionTrap, LotteryScam, InheritanceScam, RomanceScam, JobScam,
  FakeClassifiedsMail, FakeGithubMail, DomainHostingSpam, SpearPhishing, ThreadHijacking,
  EmailSpoofing, LookalikeDomain, UnicodeDomain, LinkTextMismatch, TrackingPixel,
  TrackingLink, SubscriptionBombing, BackscatterSpam, ObfuscatedSpam, Blocklisted,
};

// The name table takes its size from this number, not from the enum. With one name too many the
// table does not compile; with one too few the last entry is silently an empty view.
inline constexpr std::size_t kThreatCategoryCount = 50;

inline constexpr std::array<std::string_view, kThreatCategoryCount> kThreatCategoryNames = {
  "CryptoScam", "CryptoInvestmentFraud", "CryptoSextortion", "FakeWallet", "Phishing",
  "CredentialPhishing", "TwoFactorPhishing", "PasskeyOAuthPhishing", "FakeInvoice", "FakeDunning",
  "ParcelPhishing", "BankPhishing", "PayPalPhishing", "MicrosoftPhishing", "GooglePhishing",
  "ApplePhishing", "CeoFraud", "SupplierFraud", "TechSupportScam", "MalwareAttachment",
  "OfficeMalware", "PdfPhishing", "HtmlAttachment", "QrCodePhishing", "Infostealer",
  "Ransomware", "RemoteAccessTrojan", "BankingTrojan", "SessionCookieTheft", "FakeAntivirus",
  "SubscriptionTrap", "LotteryScam", "InheritanceScam", "RomanceScam", "JobScam",
  "FakeClassifiedsMail", "FakeGithubMail", "DomainHostingSpam", "SpearPhishing", "ThreadHijacking",
  "EmailSpoofing", "LookalikeDomain", "UnicodeDomain", "LinkTextMismatch", "TrackingPixel",
  "TrackingLink", "SubscriptionBombing", "BackscatterSpam", "ObfuscatedSpam", "Blocklisted",
};

// `c` must be one of the enumerators, as the lookup has no bounds check. `Phishing` has the value
// 4 and so gives entry 4 of the table. The view points at static storage and stays valid for the
// whole run.
constexpr std::string_view threat_category_name(ThreatCategory c) {
  return kThreatCategoryNames[static_cast<std::size_t>(c)];
}

// The model's category label -> category: exact length, ASCII case folded, no
// aliases or trimming. None for anything else.
std::optional<ThreatCategory> parse_threat_category(std::string_view label);

// JSON: the name, compared exactly.
template <>
struct JsonEnum<ThreatCategory> {
  // A reference, so the trait shares the one table instead of holding a copy.
  static constexpr auto& names = kThreatCategoryNames;
};

}  // namespace bjw
