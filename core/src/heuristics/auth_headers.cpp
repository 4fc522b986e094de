#include "heuristics/auth_headers.h"
#include "heuristics/registrable_domain.h"

#include <arpa/inet.h>

#include <algorithm>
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

constexpr Texts kOnlyForeign{
    "nur Authentication-Results-Header fremder Server ({}) – keiner vom eigenen Mailanbieter ({}), nicht ausgewertet",
    "only Authentication-Results headers of other servers ({}) – none from the own mail provider ({}), not evaluated",
    "seulement des en-têtes Authentication-Results d'autres serveurs ({}) – aucun du propre fournisseur de messagerie "
    "({}), non évalués",
    "solo encabezados Authentication-Results de otros servidores ({}) – ninguno del propio proveedor de correo ({}), "
    "no evaluados",
    "solo intestazioni Authentication-Results di altri server ({}) – nessuna dal proprio provider di posta ({}), non "
    "valutate",
};

// The foreign ids a report names at most (a mail may carry thousands of fields).
constexpr std::size_t kShownForeignIds = 5;

// Providers whose Authentication-Results ids are not under the registrable
// domain of their IMAP/POP3 host, or that run several domains as one.
struct ProviderIds {
  std::vector<std::string_view> hosts;  // registrable domains of their mail hosts
  std::vector<std::string_view> ids;    // the domains their authserv-ids lie in
  bool topmost_without_id = false;
};
const std::vector<ProviderIds>& provider_ids() {
  static const std::vector<ProviderIds> table = {
      {{"gmail.com", "googlemail.com", "google.com"}, {"google.com"}},  // mx.google.com
      {{"outlook.com", "office365.com", "hotmail.com", "live.com"}, {"outlook.com", "microsoft.com"}, true},
      {{"gmx.net", "gmx.de", "gmx.com", "gmx.at", "gmx.ch", "web.de"}, {"gmx.net", "gmx.de", "gmx.com", "web.de"}},
      {{"yahoo.com", "aol.com"}, {"yahoo.com", "aol.com"}},  // atlasNNN.free.mail.*.yahoo.com
      {{"me.com", "icloud.com", "mac.com"}, {"icloud.com"}},  // spf.icloud.com, dkim-verifier.icloud.com, ...
      {{"fastmail.com", "messagingengine.com"}, {"messagingengine.com", "fastmail.com"}},
  };
  return table;
}

bool trusted_id(std::string_view id, const AuthservTrust& trust) {
  return std::ranges::any_of(trust.domains, [&](const std::string& domain) {
    return id == domain ||
           (id.size() > domain.size() && id.ends_with(domain) && id[id.size() - domain.size() - 1] == '.');
  });
}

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

// The words of a field's value: comments (nested, with quoted pairs) taken
// out, split at white space and ";". Microsoft writes "header.d=x.org;dmarc=pass",
// Yahoo "dmarc=pass(p=REJECT)". Written by hand: no library of the stack
// reads this grammar (RFC 8601), and only its words are needed.
std::vector<std::string> result_words(std::string_view value) {
  std::string plain;
  plain.reserve(value.size());
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth > 0 && c == '\\') {
      ++i;  // a quoted pair inside a comment
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      if (--depth == 0) plain.push_back(' ');
    } else if (depth == 0) {
      plain.push_back(c == ';' ? ' ' : c);
    }
  }
  std::vector<std::string> words;
  for (std::string_view word : split_white_space(plain)) words.emplace_back(word);
  return words;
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

AuthservTrust authserv_trust_for_host(std::string_view server_host) {
  std::string host = ascii_lower(trim(server_host));
  while (host.ends_with('.')) host.pop_back();
  AuthservTrust trust;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char address[16];
  const bool ip = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
  const std::optional<std::string> registrable = ip ? std::nullopt : registrable_domain(host);
  std::string own = registrable.value_or(host);
  if (own.empty()) return trust;
  for (const ProviderIds& provider : provider_ids()) {
    if (std::ranges::find(provider.hosts, own) == provider.hosts.end()) continue;
    for (std::string_view id : provider.ids) trust.domains.emplace_back(id);
    trust.topmost_without_id = provider.topmost_without_id;
  }
  if (std::ranges::find(trust.domains, own) == trust.domains.end()) trust.domains.insert(trust.domains.begin(), own);
  return trust;
}

std::optional<std::string> authserv_id(std::string_view value) {
  const std::vector<std::string> words = result_words(value);
  if (words.empty()) return std::nullopt;
  std::string_view id = words.front();
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
  if (id.empty() || id.contains('=')) return std::nullopt;
  return ascii_lower(id);
}

AuthFields read_auth_fields(const HeaderList& headers, const AuthservTrust& trust) {
  AuthFields fields;
  bool first = true;
  bool block_open = true;  // no field has yet ended the provider's run of fields
  for (const auto& [name, value] : headers) {
    if (!equals_ignore_ascii_case(name, kAuthenticationResults)) {
      if (fields.results) block_open = false;
      continue;
    }
    const std::optional<std::string> id = authserv_id(value);
    const bool trusted = id ? trusted_id(*id, trust) : trust.topmost_without_id && first;
    first = false;
    if (!trusted) {
      if (fields.results) block_open = false;
      ++fields.foreign_count;
      if (id && fields.foreign_ids.size() < kShownForeignIds &&
          std::ranges::find(fields.foreign_ids, *id) == fields.foreign_ids.end())
        fields.foreign_ids.push_back(*id);
      continue;
    }
    // The provider writes its fields in one run (a milter per mechanism, or
    // one field per mechanism); a trusted id further down is not its own.
    if (!block_open) {
      ++fields.foreign_count;
      continue;
    }
    const AuthResults own = parse_authentication_results(value);
    AuthResults& merged = fields.results ? *fields.results : fields.results.emplace();
    if (!merged.spf) merged.spf = own.spf;
    if (!merged.dkim) merged.dkim = own.dkim;
    if (!merged.dmarc) merged.dmarc = own.dmarc;
    if (!fields.value.empty()) fields.value += "; ";
    fields.value += value;
  }
  return fields;
}

AuthResults parse_authentication_results(std::string_view value) {
  AuthResults results;
  for (const std::string& word : result_words(value)) {
    const std::string_view token = word;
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
  for (const std::string& word : result_words(value)) {
    const std::string token = ascii_lower(word);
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

CheckReport check_auth_headers(const HeaderList& headers, const AuthservTrust& trust, Lang lang) {
  CheckReport report = new_check_report(check_id::kAuthHeaders, lang);
  const AuthFields fields = read_auth_fields(headers, trust);
  if (!fields.results) {
    report.ran = false;
    report.detail = fields.foreign_count == 0
                        ? std::string(kNoHeader.in(lang))
                        : fill(kOnlyForeign, lang,
                               {fields.foreign_ids.empty() ? std::string("–") : join(fields.foreign_ids, ", "),
                                join(trust.domains, ", ")});
    return report;
  }
  const AuthResults& results = *fields.results;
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
