#include "heuristics/self_sender_spoof.h"

#include "heuristics/auth_headers.h"

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/check_helpers.h"
#include "heuristics/address.h"
#include "text/unicode.h"

namespace bjw {

namespace {

// The first Received header says the mail was made on the own server.
bool generated_locally(const MailMessage& message) {
  const auto* received = first_header_value(message.headers, "Received");
  if (received == nullptr) return false;
  const std::string collapsed = ascii_lower(collapse_white_space(*received));
  return collapsed.size() >= 5 && collapsed.starts_with("from ") && collapsed.contains(" by ") &&
         collapsed.contains(" with local ") && !collapsed.contains(" with esmtp") &&
         !collapsed.contains(" with smtp");
}

}  // namespace

CheckReport check_self_sender_spoof(const MailMessage& message, std::string_view own_domain,
                                    const AuthservTrust& authserv, Lang lang) {
  CheckReport report = new_check_report(check_id::kSelfSenderSpoof, lang);
  const std::string sender_domain = sender_domain_lower(message.from_address);
  const std::string own = ascii_lower(own_domain);
  if (sender_domain.empty() || sender_domain != own) {
    set_detail(report, Said(TextId::self_sender_spoof_not_own_domain), lang);
  } else if (generated_locally(message)) {
    set_detail(report, Said(TextId::self_sender_spoof_local, {own}), lang);
  } else if (read_auth_fields(message.headers, authserv).results) {
    set_detail(report, Said(TextId::self_sender_spoof_auth_header, {own}), lang);
  } else {
    set_detail(report, Said(TextId::self_sender_spoof_spoofed, {own}), lang);
    report.findings.push_back(finding_as_detail(report, ThreatCategory::EmailSpoofing, 0.85f));
  }
  return report;
}

}  // namespace bjw
