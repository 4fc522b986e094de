#include "heuristics/auth_headers.h"

#include <array>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::array<std::string_view, 7> kResultNames = {"pass",     "fail",      "softfail", "neutral",
                                                          "none",     "temperror", "permerror"};

constexpr Texts kNoHeader{
    "kein Authentication-Results-Header vorhanden",
    "no Authentication-Results header present",
    "aucun en-tête Authentication-Results présent",
    "no hay encabezado Authentication-Results",
    "nessuna intestazione Authentication-Results presente",
};

constexpr Texts kFailed{
    "Authentifizierung fehlgeschlagen ({})",
    "Authentication failed ({})",
    "Échec de l'authentification ({})",
    "Fallo de autenticación ({})",
    "Autenticazione fallita ({})",
};

constexpr Texts kSoftfail{
    "SPF meldet Softfail (Absenderserver nicht eindeutig autorisiert)",
    "SPF reports softfail (sending server not clearly authorized)",
    "SPF signale un softfail (serveur expéditeur non clairement autorisé)",
    "SPF informa softfail (servidor remitente no claramente autorizado)",
    "SPF segnala softfail (server mittente non chiaramente autorizzato)",
};

std::string_view without_trailing_semicolons(std::string_view token) {
  while (token.ends_with(';')) token.remove_suffix(1);
  return token;
}

std::optional<AuthResult> parse_result(std::string_view value) {
  for (std::size_t i = 0; i < kResultNames.size(); ++i) {
    if (kResultNames[i] == value) return static_cast<AuthResult>(i);
  }
  return std::nullopt;
}

std::string_view result_text(const std::optional<AuthResult>& r) {
  return r ? kResultNames[static_cast<std::size_t>(*r)] : std::string_view("n/a");
}

const FixedDetails kAuthHeadersFixedDetails{&kNoHeader};

}  // namespace

AuthResults parse_authentication_results(std::string_view value) {
  AuthResults results;
  for (std::string_view token : split_white_space(value)) {
    token = without_trailing_semicolons(token);
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii_lower(token.substr(0, eq));
    const std::optional<AuthResult> result = parse_result(ascii_lower(token.substr(eq + 1)));
    if (!result) continue;
    if (key == "spf") results.spf = result;
    else if (key == "dkim") results.dkim = result;
    else if (key == "dmarc") results.dmarc = result;
  }
  return results;
}

std::string format_auth_summary(const AuthResults& results) {
  return fill("SPF={}, DKIM={}, DMARC={}", {result_text(results.spf), result_text(results.dkim), result_text(results.dmarc)});
}

bool dkim_aligned_with_sender(std::string_view value, std::string_view sender_domain) {
  if (sender_domain.empty()) return false;
  constexpr std::string_view kHeaderD = "header.d=";
  constexpr std::string_view kHeaderI = "header.i=@";
  for (std::string_view raw : split_white_space(value)) {
    const std::string token = ascii_lower(without_trailing_semicolons(raw));
    std::string_view domain;
    if (token.starts_with(kHeaderD)) {
      domain = std::string_view(token).substr(kHeaderD.size());
    } else if (token.starts_with(kHeaderI)) {
      domain = std::string_view(token).substr(kHeaderI.size());
    } else {
      continue;
    }
    while (domain.starts_with('"')) domain.remove_prefix(1);
    while (domain.ends_with('"')) domain.remove_suffix(1);
    if (domains_related(domain, sender_domain)) return true;
  }
  return false;
}

CheckReport check_auth_headers(const HeaderList& headers, Lang lang) {
  CheckReport report = new_check_report(check_id::kAuthHeaders, lang);
  const std::string* value = first_header_value(headers, kAuthenticationResults);
  if (value == nullptr) {
    report.ran = false;
    report.detail = std::string(kNoHeader.in(lang));
    return report;
  }
  const AuthResults results = parse_authentication_results(*value);
  const auto failed = [](const std::optional<AuthResult>& r) { return r == AuthResult::Fail; };
  std::vector<std::string> failures;
  if (failed(results.spf)) failures.emplace_back("SPF");
  if (failed(results.dkim)) failures.emplace_back("DKIM");
  if (failed(results.dmarc)) failures.emplace_back("DMARC");
  const auto add = [&](float confidence, std::string reason) {
    report.findings.push_back({ThreatCategory::EmailSpoofing, confidence, std::move(reason), FindingStage::Heuristic});
  };
  if (failed(results.dmarc) || (failed(results.spf) && failed(results.dkim))) {
    add(0.75f, fill(kFailed, lang, {join(failures, ", ")}));
  } else if (!failures.empty()) {
    add(0.5f, fill(kFailed, lang, {join(failures, ", ")}));
  } else if (results.spf == AuthResult::Softfail) {
    add(0.3f, std::string(kSoftfail.in(lang)));
  }
  report.detail = format_auth_summary(results);
  return report;
}

}  // namespace bjw
