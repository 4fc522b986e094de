#include "heuristics/code_identity_mismatch.h"

#include <array>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/check_helpers.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace bjw {

namespace {

const StaticRegex kSecurityCode{"Code", R"(\b\d{4,8}\b)"};

constexpr std::array<std::string_view, 20> kSecurityCodeWords = {
    "code",         "pin",       "sicherheitscode", "bestätigungscode", "verifizierungscode",
    "bestätigung",  "bestaetigung", "verifizierung", "verifizieren",    "auszahlung",
    "konto",        "zahlung",   "sicherheit",      "verification",     "verify",
    "otp",          "payout",    "account",         "confirm",          "security"};

bool mismatch(std::string_view subject, const std::optional<std::string>& display_name,
              std::string_view sender_address) {
  if (!display_name) return false;
  if (!kSecurityCode->is_match(subject)) return false;
  const std::string lowered_subject = to_lower(subject);
  bool has_word = false;
  for (std::string_view word : kSecurityCodeWords) has_word = has_word || lowered_subject.contains(word);
  if (!has_word) return false;
  const std::string core = alphanumeric_only(to_lower(after_last_at(sender_address)));
  if (core.empty()) return false;
  const std::vector<std::string> tokens = display_name_tokens(to_lower(*display_name));
  if (tokens.empty()) return false;
  for (const std::string& token : tokens)
    if (core.contains(token)) return false;
  return true;
}

}  // namespace

std::string alphanumeric_only(std::string_view text) {
  std::string out;
  for (char32_t c : code_points(text))
    if (is_alphanumeric(c)) append_utf8(out, c);
  return out;
}

std::vector<std::string> display_name_tokens(std::string_view lowered_name) {
  std::vector<std::string> tokens;
  for (std::string_view piece : split_white_space(lowered_name)) {
    std::string token = alphanumeric_only(piece);
    if (code_points(token).size() >= 3) tokens.push_back(std::move(token));
  }
  return tokens;
}

CheckReport check_code_identity_mismatch(std::string_view subject, const std::optional<std::string>& display_name,
                                         std::string_view sender_address, Lang lang) {
  CheckReport report = new_check_report(check_id::kCodeIdentityMismatch, lang);
  if (mismatch(subject, display_name, sender_address)) {
    set_detail(
        report,
        Said(TextId::code_identity_mismatch_code_identity_mismatch, {*display_name, after_last_at(sender_address)}),
        lang);
    report.findings.push_back(finding_as_detail(report, ThreatCategory::TwoFactorPhishing, 0.4f));
  } else {
    set_detail(report, Said(TextId::code_identity_mismatch_no_finding), lang);
  }
  return report;
}

}  // namespace bjw
