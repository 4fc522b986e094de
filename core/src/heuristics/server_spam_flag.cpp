#include "heuristics/server_spam_flag.h"

#include <array>

#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {

namespace {

constexpr std::array<std::string_view, 4> kSpamSubjectPrefixes = {"***SPAM***", "*SPAM*", "[SPAM]", "SPAM:"};

constexpr Texts kPrefixPart{"Betreff-Präfix \"{}\"", "subject prefix \"{}\"", "préfixe de l'objet « {} »",
                            "prefijo del asunto «{}»", "prefisso oggetto \"{}\""};
constexpr Texts kFlagged{"Ein vorgelagerter Server hat die Mail bereits als Spam markiert ({})",
                         "An upstream server has already flagged this mail as spam ({})",
                         "Un serveur en amont a déjà marqué cet e-mail comme spam ({})",
                         "Un servidor previo ya marcó este correo como spam ({})",
                         "Un server a monte ha già contrassegnato questa mail come spam ({})"};
constexpr Texts kNoServerFlag{"kein Spam-Header/Betreff-Präfix eines vorgelagerten Servers gefunden",
                              "no upstream server spam header/subject prefix found",
                              "aucun en-tête spam / préfixe d'objet d'un serveur en amont trouvé",
                              "no se encontró encabezado de spam ni prefijo de asunto de un servidor previo",
                              "nessuna intestazione spam/prefisso oggetto di un server a monte trovato"};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

const FixedDetails kServerSpamFlagFixedDetails{&kNoServerFlag};

}  // namespace

CheckReport check_server_spam_flag(std::string_view subject, const HeaderList& headers, Lang lang) {
  std::vector<std::string> parts;

  const std::string upper = ascii_upper(trim(subject));
  for (std::string_view prefix : kSpamSubjectPrefixes) {
    if (std::string_view(upper).starts_with(prefix)) {
      parts.push_back(fill(kPrefixPart, lang, {prefix}));
      break;
    }
  }
  if (const auto* flag = first_header_value(headers, "X-Spam-Flag")) {
    std::string_view value = trim(*flag);
    if (equals_ignore_ascii_case(value, "yes")) parts.push_back(fill("X-Spam-Flag: {}", {value}));
  }
  if (const auto* status = first_header_value(headers, "X-Spam-Status")) {
    // Only the start matters, so trimming both ends is the same as trimming the front.
    if (ascii_lower(trim(*status)).starts_with("yes"))
      parts.push_back(fill("X-Spam-Status: {}", {trim(*status)}));
  }

  CheckReport report = new_check_report(check_id::kServerSpamFlag, lang);
  if (parts.empty()) {
    report.detail = std::string(kNoServerFlag.in(lang));
    return report;
  }
  report.detail = fill(kFlagged, lang, {join(parts, ", ")});
  report.findings.push_back({ThreatCategory::Blocklisted, 0.7f, report.detail, FindingStage::Heuristic});
  return report;
}

}  // namespace bjw
