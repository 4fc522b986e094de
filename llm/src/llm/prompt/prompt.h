#pragma once
// The question put to the stage-2 model about one message: a fixed system
// prompt per language and a user prompt that lays out the message (categories,
// subject, sender, relevant headers, stage-1 findings, the program-verified
// trust context, the HTML links and the start of the text). Both engines get
// the same pair. Pure functions; every thread may call them; they never fail.
//
//   auto [system_prompt, user_prompt] = build_stage2_prompt(message, findings, trust, lang);
//
// Characters are Unicode scalar values; an invalid UTF-8 sequence counts as one
// character and reaches the prompt as U+FFFD.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "heuristics/html_links.h"
#include "heuristics/sender_trust.h"
#include "records/findings.h"
#include "records/mail_message.h"
#include "text/texts.h"

namespace bjw {

// The headers the user prompt reports, in this order and spelling.
inline constexpr std::array<std::string_view, 11> kRelevantHeaders = {
    "Authentication-Results", "Received-SPF", "X-Spam-Flag", "X-Spam-Status", "X-Spam-Score", "X-Spam-Level",
    "Reply-To",               "Return-Path",  "X-Mailer",    "X-Originating-IP", "Sender"};

// Limits in characters.
inline constexpr std::size_t kHeaderValueMaxChars = 200;
inline constexpr std::size_t kLinkPartMaxChars = 80;  // a link's visible text and its target, each
inline constexpr std::size_t kMaxPromptLinks = 8;
inline constexpr std::size_t kMailTextMaxChars = 2000;
// A crafted subject, display name or address must not push the prompt past
// the model's context, which would keep the message from ever being rated.
inline constexpr std::size_t kSubjectMaxChars = 500;
inline constexpr std::size_t kDisplayNameMaxChars = 500;
inline constexpr std::size_t kSenderAddressMaxChars = 320;
// Each line of the trust context: it quotes the Reply-To domain and the
// List-Unsubscribe host of the mail, neither of them bounded.
inline constexpr std::size_t kTrustContextLineMaxChars = 2000;

struct Stage2Prompt {
  std::string_view system;  // a constant of the language; lives for the whole program
  std::string user;
};

Stage2Prompt build_stage2_prompt(const MailMessage& message, const std::vector<ScanFinding>& findings,
                                 const SenderTrustContext& trust_context, Lang lang);

// The system prompt of the language (German for any index outside 0-4): one
// line, its 23 sentences joined by one blank.
std::string_view stage2_system_prompt(Lang lang);
using SystemPromptSentences = std::array<std::string_view, 23>;
const SystemPromptSentences& stage2_system_prompt_sentences(Lang lang);

// The text when it has at most `max` characters; else its first `max`
// characters and "…" (U+2026). Never cuts inside a character.
std::string truncate_chars(std::string_view text, std::size_t max);

// "{name}: {value}" for the first header whose name equals `name` ignoring
// A-Z case, with `name` as given and the value cut to 200 characters; none
// when the message has no such header.
std::optional<std::string> relevant_header_line(const std::vector<std::pair<std::string, std::string>>& headers,
                                                std::string_view name);
// The lines of every name of kRelevantHeaders the message has, in table order.
std::vector<std::string> collect_relevant_headers(const std::vector<std::pair<std::string, std::string>>& headers);

// The fraction × 100 as a 32-bit float, rounded to a whole number: 0.855 -> "86".
std::string whole_percent(float fraction);

// "{category} ({percent}%): {reason}" per finding, in list order.
std::vector<std::string> format_prior_findings(const std::vector<ScanFinding>& findings);

// "\"{text}\" -> {target}" for each of the first 8 links, both cut to 80.
std::vector<std::string> collect_link_lines(const std::vector<HtmlLink>& links);

// The text as it may enter the user prompt: valid UTF-8, with C0 controls
// other than TAB, LF and CR, and DEL, removed (a NUL makes tokenising fail).
std::string clean_prompt_text(std::string_view text);

}  // namespace bjw
