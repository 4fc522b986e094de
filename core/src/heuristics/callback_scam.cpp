#include "heuristics/callback_scam.h"

#include <array>

#include "heuristics/check_frame.h"
#include "heuristics/body_signals.h"
#include "heuristics/check_ids.h"
#include "heuristics/content_signals.h"
#include "heuristics/normalize.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace bjw {
namespace {

const StaticRegex kPhonePattern{"Telefon", R"re((\+\d[\d\s()/\-]{7,}\d)|\b(0\d[\d\s()/\-]{6,}\d)\b)re"};

}  // namespace

CheckReport check_callback_scam(std::string_view body_text, const std::optional<std::string>& body_html,
                                std::string_view subject, Lang lang) {
  return check_callback_scam(body_text, normalize_for_matching(body_text), body_html, subject, lang);
}

CheckReport check_callback_scam(std::string_view body_text, std::string_view normalized_body,
                                const std::optional<std::string>& body_html, std::string_view subject, Lang lang) {
  if (trim(body_text).empty()) return no_body_report(check_id::kCallbackScam, lang);
  CheckReport report = new_check_report(check_id::kCallbackScam, lang);
  // Normalised apart and joined: the space between them keeps word-final
  // forms (Greek sigma) the same as normalising the joined text.
  const std::string text = normalize_for_matching(subject) + " " + std::string(normalized_body);
  static const WordPhraseTable security_table(security_words());
  const bool security = security_table.any_in(text);
  const bool urgency = urgency_phrase_table().any_in(text);
  const bool phone = security && kPhonePattern->is_match(body_text);
  // Only ASCII letters lower-case to "href=", so an ASCII-folded search is the same test.
  const bool link = body_html && ascii_lower(*body_html).find("href=") != std::string::npos;
  // A notice asks to act: without an urgency phrase, a number beside "support"
  // or "account" is a signature or a help line (mailing lists are full of them).
  if (phone && urgency)
    report.findings.push_back(heuristic_finding(ThreatCategory::TechSupportScam, link ? 0.4f : 0.5f,
                                                Said(TextId::callback_scam_callback_reason), lang));
  if (report.findings.empty())
    set_detail(report, Said(TextId::callback_scam_no_callback_scam), lang);
  else
    set_detail_to_reason(report, report.findings[0]);
  return report;
}

}  // namespace bjw
