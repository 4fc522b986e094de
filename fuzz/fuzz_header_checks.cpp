// Hostile header blocks through the authentication and header checks, sender
// trust and the plausibility pass, with the report invariants checked after
// each step; the text kit's helpers get the raw bytes too. Input: header lines
// "Name: value"; the first line's value is also the sender address and its name
// the display name; a line "Host: imap.example.org kunde@example.org" names the
// account's server and user name, whose provider decides which Authentication-
// Results count (authserv_trust_for_host; without one, imap.example.com); the
// remaining text after a blank line is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "heuristics/check_frame.h"
#include "heuristics/normalize.h"
#include "heuristics/ratware_headers.h"
#include "heuristics/reply_to_mismatch.h"
#include "heuristics/risk_score.h"
#include "heuristics/sender_trust.h"
#include "heuristics/vet_llm_findings.h"
#include "text/template.h"
#include "text/unicode.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bjw;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t blank = input.find("\n\n");
  const std::string_view head = input.substr(0, blank);
  MailMessage message;
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) message.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    start = end + 1;
  }
  std::string account_host = "imap.example.com";
  std::string account_user;
  for (const auto& [name, value] : message.headers) {
    if (name != "Host") continue;
    const std::vector<std::string_view> words = split_white_space(value);
    if (!words.empty()) account_host = std::string(words[0]);
    if (words.size() > 1) account_user = std::string(words[1]);
    break;
  }
  const AuthservTrust account_trust = authserv_trust_for_host(account_host, account_user);
  if (!message.headers.empty()) {
    message.from_address = message.headers.front().second;
    message.from_name = message.headers.front().first;
  }
  if (blank != std::string_view::npos) message.body_text = input.substr(blank + 2);
  message.subject = std::string(head.substr(0, 64));
  message.attachments.push_back({std::string(input.substr(0, 16)), "application/octet-stream", 1});

  require(is_valid_utf8(make_valid_utf8(input)));
  require(is_valid_utf8(normalize_for_matching(input)));
  (void)to_nfc(input);
  (void)trim(input);
  (void)split_white_space(input);
  (void)fill(input, {head, input});

  const std::vector<LearnedCleanEntry> clean = {{message.from_address, "ok", ConfirmationSource::User, 0, "", {"LinkTextMismatch"}, 2}};
  for (Lang lang = 0; lang < 6; ++lang) {
    // The account's provider, and a fixed one that trusts the topmost field without an id.
    const AuthservTrust authserv = lang % 2 == 0 ? account_trust
                                                 : AuthservTrust{.domains = {"mx", "example.com"}, .topmost_without_id = true};
    ScanResult result;
    push_check_report(result, check_auth_headers(message.headers, authserv, lang, domain_of_address(message.from_address)));
    push_check_report(result, check_reply_to_mismatch(message.headers, message.from_address, lang));
    push_check_report(result, check_ratware_headers(message.headers, lang));
    require(result.findings == rebuild_flat_findings(result.checks));
    require(compute_risk_score(result) <= 100);
    for (bool known : {false, true}) {
      SenderTrustContext context = build_sender_trust_context(message, authserv, known, clean, lang % 2 == 0);
      ScanResult trusted = result;
      (void)apply_sender_trust(trusted, context, lang);
      require(trusted.findings == rebuild_flat_findings(trusted.checks));
      require(trusted.checks.back().id == "sender_trust");
      context.confirmed_examples = std::string(head);
      (void)render_sender_context(context, lang);
      CheckReport llm = new_check_report("local_llm", lang);
      for (std::size_t c = 0; c < kThreatCategoryCount; c += 3) {
        llm.findings.push_back({static_cast<ThreatCategory>(c), 0.9f, "x", FindingStage::LocalLlm});
      }
      vet_llm_findings(llm, message, context, lang);
      for (const ScanFinding& f : llm.findings) require(f.confidence <= 0.9f);
    }
  }
  return 0;
}
