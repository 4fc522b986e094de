#include "heuristics/sender_trust.h"

#include "heuristics/learned_clean.h"

#include <algorithm>
#include <array>

#include "heuristics/address.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_ids.h"
#include "heuristics/code_identity_mismatch.h"
#include "heuristics/normalize.h"
#include "heuristics/reply_to_mismatch.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::string_view kNoAuthSummary = "Authentication-Results: n/a";

constexpr Texts kContextLine{
    "Absender auf der Whitelist des Nutzers: {}; Authentifizierung bestanden und ausgerichtet: {} ({}); Reply-To: {}; "
    "Absenderdomain bereits als unbedenklich bestätigt: {}",
    "Sender on the user's whitelist: {}; authentication passed and aligned: {} ({}); Reply-To: {}; sender domain "
    "already confirmed harmless: {}",
    "Expéditeur sur la liste blanche de l'utilisateur : {} ; authentification réussie et alignée : {} ({}) ; Reply-To "
    ": {} ; domaine de l'expéditeur déjà confirmé inoffensif : {}",
    "Remitente en la lista blanca del usuario: {}; autenticación superada y alineada: {} ({}); Reply-To: {}; dominio "
    "del remitente ya confirmado como inofensivo: {}",
    "Mittente nella whitelist dell'utente: {}; autenticazione superata e allineata: {} ({}); Reply-To: {}; dominio del "
    "mittente già confermato innocuo: {}",
};

constexpr Texts kYes{"ja", "yes", "oui", "sí", "sì"};
constexpr Texts kNo{"nein", "no", "non", "no", "no"};
constexpr Texts kTrustNoReplyTo{"kein Reply-To", "no Reply-To", "pas de Reply-To", "sin Reply-To", "nessun Reply-To"};
constexpr Texts kReplyToExplained{
    "{} (passt zum Anzeigenamen: ja)",          "{} (matches display name: yes)",
    "{} (correspond au nom affiché : oui)",     "{} (coincide con el nombre mostrado: sí)",
    "{} (corrisponde al nome visualizzato: sì)",
};
constexpr Texts kReplyToUnexplained{
    "{} (passt zum Anzeigenamen: nein)",        "{} (matches display name: no)",
    "{} (correspond au nom affiché : non)",     "{} (coincide con el nombre mostrado: no)",
    "{} (corrisponde al nome visualizzato: no)",
};
constexpr Texts kCleanYes{"ja ({})", "yes ({})", "oui ({})", "sí ({})", "sì ({})"};
constexpr Texts kNewsletterService{
    "Newsletter-Nachweis: Abmelde-Link über bekannten Versanddienst ({}), Absender authentifiziert",
    "Newsletter proof: unsubscribe link via a known sending service ({}), sender authenticated",
    "Preuve de newsletter : lien de désabonnement via un service d'envoi connu ({}), expéditeur authentifié",
    "Prueba de boletín: enlace de baja mediante un servicio de envío conocido ({}), remitente autenticado",
    "Prova di newsletter: link di disiscrizione tramite un servizio di invio noto ({}), mittente autenticato",
};
constexpr Texts kNewsletterOwn{
    "Newsletter-Nachweis: Abmelde-Link gehört zur Absenderdomain ({}), Absender authentifiziert",
    "Newsletter proof: unsubscribe link belongs to the sender domain ({}), sender authenticated",
    "Preuve de newsletter : le lien de désabonnement appartient au domaine de l'expéditeur ({}), expéditeur "
    "authentifié",
    "Prueba de boletín: el enlace de baja pertenece al dominio del remitente ({}), remitente autenticado",
    "Prova di newsletter: il link di disiscrizione appartiene al dominio del mittente ({}), mittente autenticato",
};
constexpr Texts kExamplesHeading{
    "Vom Nutzer bestätigte Beispiele", "Examples confirmed by the user", "Exemples confirmés par l'utilisateur",
    "Ejemplos confirmados por el usuario", "Esempi confermati dall'utente",
};

constexpr std::array<std::string_view, 6> kSecondLevelLabels = {"com", "org", "net", "gov", "co", "ac"};

// Reports whose findings neither block nor take part in the downgrade.
bool outside_downgrade(std::string_view id) {
  return id == check_id::kLocalLlm || id == check_id::kSenderTrust || id == check_id::kLearnedClean;
}

bool spoils_authentication(const std::optional<AuthResult>& r) {
  return r == AuthResult::Fail || r == AuthResult::Softfail || r == AuthResult::Temperror ||
         r == AuthResult::Permerror;
}

std::string matching_form(std::string_view text) { return alphanumeric_only(normalize_for_matching(text)); }

bool reply_to_explained_by(std::string_view reply_domain, const std::optional<std::string>& display_name) {
  const std::string name = matching_form(display_name.value_or(""));
  if (name.size() < 5) return false;
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = reply_domain.find('.', start);
    labels.push_back(reply_domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::size_t count = labels.size();
  if (count >= 2) labels.pop_back();
  if (count >= 3 && std::ranges::find(kSecondLevelLabels, labels.back()) != kSecondLevelLabels.end()) {
    labels.pop_back();
  }
  for (std::string_view label : labels) {
    const std::string part = matching_form(label);
    if (part.size() < 5) continue;
    if (name.find(part) != std::string::npos || part.find(name) != std::string::npos) return true;
  }
  return false;
}

std::string_view mark(bool yes) { return yes ? "\u2713" : "\u2717"; }

}  // namespace

bool auth_results_authenticated(const AuthResults& results, std::string_view sender_domain) {
  if (spoils_authentication(results.spf) || spoils_authentication(dkim_for_sender(results, sender_domain)))
    return false;
  if (results.dmarc == AuthResult::Pass) return true;
  if (spoils_authentication(results.dmarc)) return false;
  return dkim_aligned_pass(results, sender_domain);
}

SenderTrustContext build_sender_trust_context(const MailMessage& message, const AuthservTrust& authserv,
                                              bool whitelisted, const std::vector<LearnedCleanEntry>& learned_clean,
                                              bool autopilot_enabled) {
  SenderTrustContext context;
  const std::string sender_domain = domain_of_address(message.from_address);

  if (const AuthFields fields = read_auth_fields(message.headers, authserv); fields.results) {
    context.auth_summary = format_auth_summary(*fields.results);
    context.authenticated = auth_results_authenticated(*fields.results, sender_domain);
  } else {
    context.auth_summary = std::string(kNoAuthSummary);
  }

  if (const std::string* value = first_header_value(message.headers, kReplyTo)) {
    if (const std::optional<std::string> address = extract_header_address(*value)) {
      std::string domain = domain_of_address(*address);
      if (!domain.empty()) {
        context.reply_to_explained = reply_to_explained_by(domain, message.from_name);
        context.reply_to_domain = std::move(domain);
      }
    }
  }

  if (const LearnedCleanEntry* entry = learned_clean_entry_for(message.from_address, learned_clean)) {
    if (autopilot_enabled && entry->confirm_count < 2) {
      context.clean_entry_unconfirmed = true;
    } else {
      context.clean_entry_reason = entry->reason;
      context.overturned = entry->overturned;
    }
  }

  context.newsletter = newsletter_evidence(message, context.authenticated);
  context.whitelisted = whitelisted;
  return context;
}

bool is_downgradable_finding(std::string_view report_id, const ScanFinding& finding,
                             const SenderTrustContext& context) {
  const auto overturned = [&] {
    return context.clean_entry_reason.has_value() &&
           std::ranges::find(context.overturned, threat_category_name(finding.category)) != context.overturned.end();
  };
  if (report_id == check_id::kContentSignals || report_id == check_id::kBodyBrandMismatch ||
      report_id == check_id::kCodeIdentityMismatch) {
    return true;
  }
  if (report_id == check_id::kLinkMismatch) return finding.confidence < 0.5f || overturned();
  if (report_id == check_id::kReplyToMismatch) return context.reply_to_explained || overturned();
  return false;
}

bool apply_sender_trust(ScanResult& result, const SenderTrustContext& context, Lang lang) {
  bool all_downgradable = true;
  for (const CheckReport& report : result.checks) {
    if (outside_downgrade(report.id)) continue;
    for (const ScanFinding& f : report.findings) {
      if (!is_downgradable_finding(report.id, f, context)) {
        all_downgradable = false;
        break;
      }
    }
    if (!all_downgradable) break;
  }

  const bool trusted = context.known() && context.authenticated;
  std::size_t removed = 0;
  if (trusted && all_downgradable && !result.checks.empty()) {
    for (CheckReport& report : result.checks) {
      if (outside_downgrade(report.id)) continue;
      const std::size_t before = report.findings.size();
      std::erase_if(report.findings,
                    [&](const ScanFinding& f) { return is_downgradable_finding(report.id, f, context); });
      if (report.findings.size() == before) continue;
      removed += before - report.findings.size();
      add_detail_note(report, Said(TextId::sender_trust_downgraded_note), lang);
    }
  }

  const Said decision = removed != 0 ? Said(TextId::sender_trust_removed_count, {std::to_string(removed)})
                        : trusted    ? Said(TextId::sender_trust_nothing_removed)
                                     : Said(TextId::sender_trust_no_downgrade);

  CheckReport report = new_check_report(check_id::kSenderTrust, lang);
  set_detail(
      report,
      Said(TextId::sender_trust_trust_detail, {mark(context.whitelisted), mark(context.authenticated),
                                               context.auth_summary, mark(context.reply_to_explained), decision}),
      lang);
  replace_check_report(result, std::move(report));  // also rebuilds the flat findings
  return removed != 0 && context.clean_entry_reason.has_value();
}

std::string render_sender_context(const SenderTrustContext& context, Lang lang) {
  const auto yes_no = [lang](bool yes) { return yes ? kYes.in(lang) : kNo.in(lang); };
  const std::string reply_to =
      context.reply_to_domain
          ? fill(context.reply_to_explained ? kReplyToExplained : kReplyToUnexplained, lang, {*context.reply_to_domain})
          : std::string(kTrustNoReplyTo.in(lang));
  const std::string clean =
      context.clean_entry_reason ? fill(kCleanYes, lang, {*context.clean_entry_reason}) : std::string(kNo.in(lang));
  std::string text = fill(kContextLine, lang,
                          {yes_no(context.whitelisted), yes_no(context.authenticated), context.auth_summary, reply_to,
                           clean});
  if (context.newsletter) {
    text += '\n';
    text += fill(context.newsletter->via_known_service ? kNewsletterService : kNewsletterOwn, lang,
                 {context.newsletter->host});
  }
  if (context.confirmed_examples) {
    text += '\n';
    text += kExamplesHeading.in(lang);
    text += ": ";
    text += *context.confirmed_examples;
  }
  return text;
}

}  // namespace bjw
