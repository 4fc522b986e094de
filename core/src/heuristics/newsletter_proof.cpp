#include "heuristics/newsletter_proof.h"

#include <vector>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/check_helpers.h"
#include "heuristics/address.h"
#include "text/unicode.h"

namespace bjw {

namespace {

constexpr std::string_view kKnownSendingServices[] = {
    "mailchimp.com",   "list-manage.com",   "mcsv.net",        "sendgrid.net",      "sendgrid.com",
    "mailgun.org",     "mailgun.net",       "amazonses.com",   "sparkpostmail.com", "mandrillapp.com",
    "postmarkapp.com", "mailjet.com",       "mjt.lu",          "sendinblue.com",    "brevo.com",
    "constantcontact.com", "rsgsv.net",     "createsend.com",  "cmail20.com",       "klaviyo.com",
    "klaviyomail.com", "hubspot.com",       "hubspotemail.net", "exacttarget.com",  "exct.net",
    "marketo.com",     "mktomail.com",      "mailerlite.com",  "mlsend.com",        "getresponse.com",
    "activecampaign.com", "substack.com",   "beehiiv.com",     "convertkit.com",    "ck.page",
    "cleverreach.com", "rapidmail.de",      "newsletter2go.com", "aweber.com",      "emarsys.net",
    "responsys.net",   "sailthru.com",      "customer.io",     "iterable.com",      "mailpoet.com",
};
static_assert(std::size(kKnownSendingServices) == 45);

std::vector<std::string> unsubscribe_hosts(std::string_view value) {
  std::vector<std::string> hosts;
  for (const std::string& item : bracketed_items(value))
    if (const std::string_view host = bracketed_item_host(item); !host.empty()) hosts.emplace_back(host);
  return hosts;
}

}  // namespace

std::span<const std::string_view> known_sending_services() { return kKnownSendingServices; }

std::optional<NewsletterEvidence> newsletter_evidence(const MailMessage& message, bool authenticated) {
  if (!authenticated) return std::nullopt;
  const auto* header = first_header_value(message.headers, "List-Unsubscribe");
  if (header == nullptr) return std::nullopt;
  const std::string sender_domain = sender_domain_lower(message.from_address);
  if (sender_domain.empty()) return std::nullopt;

  const std::vector<std::string> hosts = unsubscribe_hosts(*header);
  for (const std::string& host : hosts) {
    if (is_same_or_subdomain(host, sender_domain) || is_same_or_subdomain(sender_domain, host))
      return NewsletterEvidence{host, false};
  }
  for (const std::string& host : hosts) {
    for (std::string_view service : kKnownSendingServices)
      if (is_same_or_subdomain(host, service)) return NewsletterEvidence{host, true};
  }
  return std::nullopt;
}

std::optional<CheckReport> check_newsletter_proof(const MailMessage& message, bool authenticated, Lang lang) {
  std::optional<NewsletterEvidence> evidence = newsletter_evidence(message, authenticated);
  if (!evidence) return std::nullopt;
  CheckReport report = new_check_report(check_id::kNewsletterProof, lang);
  set_detail(
      report,
      Said(evidence->via_known_service ? TextId::newsletter_proof_known_service : TextId::newsletter_proof_own_domain,
           {evidence->host}),
      lang);
  return report;
}

}  // namespace bjw
