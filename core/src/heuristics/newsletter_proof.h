#pragma once
// The newsletter_proof note: an authenticated sender whose List-Unsubscribe
// points to its own domain or to a known bulk-mail sending service. The report
// carries no findings; the evidence also feeds the sender-trust context.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/mail_message.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

struct NewsletterEvidence {
  std::string host;  // the proving unsubscribe host, lower case
  bool via_known_service = false;  // false: the sender's own domain
  bool operator==(const NewsletterEvidence&) const = default;
};

// The 45 registrable domains of known bulk-mail sending services.
std::span<const std::string_view> known_sending_services();

std::optional<NewsletterEvidence> newsletter_evidence(const MailMessage& message, bool authenticated);
std::optional<CheckReport> check_newsletter_proof(const MailMessage& message, bool authenticated, Lang lang);

}  // namespace bjw
