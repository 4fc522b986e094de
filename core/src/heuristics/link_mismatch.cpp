#include "heuristics/link_mismatch.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "heuristics/address.h"
#include "heuristics/brand_table.h"
#include "heuristics/check_frame.h"
#include "heuristics/check_helpers.h"
#include "heuristics/check_ids.h"
#include "heuristics/content_signals.h"
#include "heuristics/claimed_identities.h"
#include "heuristics/html_links.h"
#include "heuristics/list_headers.h"
#include "heuristics/numeric_host_links.h"
#include "heuristics/registrable_domain.h"
#include "heuristics/url_host.h"
#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::size_t kMaxLinks = 50;
constexpr std::size_t kMaxTextAddresses = 5;
constexpr float kShownHostConfidence = 0.7f;
constexpr float kBrandConfidence = 0.65f;
constexpr float kForeignAddressConfidence = 0.35f;
constexpr float kNumericHostConfidence = 0.45f;  // below the hard-finding bound of the link check
// A link whose target cannot be read as the browser opens it: as strong as a
// shown address that points elsewhere, since neither reader nor check knows where it leads.
constexpr float kUnreadableTargetConfidence = 0.7f;

constexpr std::array<std::string_view, 7> kRecipientHeaders = {
    "To", "Cc", "Bcc", "Delivered-To", "X-Original-To", "Envelope-To", "X-Envelope-To"};
constexpr std::array<std::string_view, 2> kExplainingHeaders = {"Reply-To", "Return-Path"};

ScanFinding link_finding(float confidence, const Said& reason, Lang lang) {
  return heuristic_finding(ThreatCategory::LinkTextMismatch, confidence, reason, lang);
}

// The text after the first "@" up to the next "@" or the end.
std::string_view after_first_at(std::string_view s) {
  s.remove_prefix(s.find('@') + 1);
  return s.substr(0, s.find('@'));
}

bool is_link_text_char(char32_t c) {
  return is_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == ':';
}

// Words of programming that read like domains ("Beginning VB.NET"): our own
// list, each a product name that stands in texts far more often than its host.
constexpr std::string_view kProgrammingTokens[] = {
    "vb.net",   // Visual Basic .NET
    "asp.net",  // the web framework
    "ado.net",  // the data access library
};

// A word without scheme reads as a domain when its part before the first "/"
// holds a dot, does not begin with one, has no empty label ("cookies...your")
// and ends in a suffix of the public suffix list ("document.write" does not).
bool reads_as_domain(std::string_view piece) {
  const std::string head = ascii_lower(piece.substr(0, piece.find('/')));
  const std::size_t dot = head.rfind('.');
  if (dot == std::string::npos || head.front() == '.' || head.find("..") != std::string::npos) return false;
  if (std::find(std::begin(kProgrammingTokens), std::end(kProgrammingTokens), head) != std::end(kProgrammingTokens))
    return false;
  const std::string_view last = std::string_view(head).substr(dot + 1);
  if (last.size() < 2) return false;
  for (char c : last)
    if (!(c >= 'a' && c <= 'z')) return false;
  // The special-use names (RFC 6761) are on no list, yet read as hosts.
  constexpr std::string_view kSpecialUse[] = {"example", "test", "invalid", "localhost"};
  if (std::find(std::begin(kSpecialUse), std::end(kSpecialUse), last) != std::end(kSpecialUse)) return true;
  return !public_suffix_list_loaded() || ends_in_listed_suffix(head);
}

// Words of a link text that, beside a brand's name, keep the text a claim to
// lead to that brand ("PayPal", "Log in to your PayPal account", "Zum
// PayPal-Konto"); a text with any other word (a headline, "Microsoft patches
// Word") only mentions the brand.
const std::unordered_set<std::string_view>& brand_link_words() {
  static constexpr std::string_view kWords[] = {
      "login", "log", "in", "sign", "on", "anmelden", "anmeldung", "einloggen", "konto", "account",
      "compte", "cuenta", "conto", "connexion", "se", "connecter", "iniciar", "sesión", "sesion", "accedi",
      "accedere", "accéder", "acceder", "accesso", "acceso", "accès", "here", "hier", "ici", "aquí", "aqui", "qui",
      "click", "klicken", "cliquez", "haga", "clic", "clicca", "your", "ihr", "ihre", "ihrem", "ihren", "dein",
      "deine", "votre", "vos", "tu", "su", "il", "tuo", "la", "le", "el", "to", "zu", "zum", "zur", "bei", "à",
      "a", "al", "au", "go", "open", "öffnen", "ouvrir", "abrir", "apri", "verify", "verifizieren", "bestätigen",
      "confirm", "confirmer", "vérifier", "verificar", "confirmar", "verifica", "conferma", "update", "aktualisieren",
      "mettre", "jour", "actualizar", "aggiorna", "now", "jetzt", "maintenant", "ahora", "ora", "online", "banking",
      "online-banking", "service", "kundenservice", "support", "id", "team", "website", "page", "seite", "site",
      "sitio", "sito", "secure", "sicher", "sécurisé", "seguro", "sicuro", "konto-login", "mein", "my", "mon",
      "mi", "mio", "de", "des", "du", "di", "or", "oder", "ou", "o", "and", "und", "et", "y", "e"};
  static const std::unordered_set<std::string_view> words(std::begin(kWords), std::end(kWords));
  return words;
}

bool claims_brand(std::string_view lowered_text, std::string_view brand) {
  std::string rest;
  std::size_t from = 0;
  for (std::size_t at; (at = lowered_text.find(brand, from)) != std::string_view::npos; from = at + brand.size()) {
    rest.append(lowered_text.substr(from, at - from)).append(" ");
  }
  rest.append(lowered_text.substr(from));
  for (std::string_view word : split_white_space(rest)) {
    const std::string bare = trim_code_points(word, is_alphanumeric);
    if (bare.empty()) continue;
    if (brand_link_words().contains(bare)) continue;
    if (std::none_of(brand_table().begin(), brand_table().end(), [&](const Brand& b) { return b.name == bare; }))
      return false;
  }
  return true;
}

// The brands a link text names as words of their own, outside the words that
// read as hosts (those are the shown host's business).
std::vector<std::string> brands_named(std::string_view text) {
  const PhraseList& names = brand_name_list();
  if (names.found_as_words_in(to_lower(text)).empty()) return {};
  std::string words;
  for (std::string_view raw : split_white_space(text)) {
    const std::string piece = trim_code_points(raw, is_link_text_char);
    if (piece.find("://") != std::string::npos || piece.find('@') != std::string::npos || reads_as_domain(piece))
      continue;
    words.append(raw).append(" ");
  }
  const std::string lowered = to_lower(words);
  std::vector<std::string> out;
  for (std::string& brand : names.found_as_words_in(lowered))
    if (claims_brand(lowered, brand)) out.push_back(std::move(brand));
  return out;
}

// An href for a reason: at most about 200 bytes, cut on a character boundary.
std::string shown_href(std::string_view href) {
  if (href.size() <= 200) return std::string(href);
  std::size_t n = 200;
  while (n > 0 && (static_cast<unsigned char>(href[n]) & 0xC0) == 0x80) --n;
  return std::string(href.substr(0, n)) + "...";
}

// The sender's own redirector: the target lies under the sender's registrable
// domain and the text names no brand's host (a newsletter's click counter in
// front of "builder.com"). A brand's host shown over any other target stays a finding.
bool own_redirect(std::string_view shown, std::string_view target, std::string_view sender_domain) {
  if (sender_domain.empty() || any_brand_owns_domain(shown)) return false;
  const auto own = registrable_domain(sender_domain);
  return own && registrable_domain(target) == own;
}

std::optional<ScanFinding> rate_link(const HtmlLink& link, std::string_view sender_domain, Lang lang) {
  const LinkTarget read = read_link_target(link.href);
  if (read.kind == LinkTarget::Kind::unreadable)
    return link_finding(kUnreadableTargetConfidence,
                        Said(TextId::link_mismatch_unreadable_target_reason, {shown_href(link.href)}), lang);
  if (read.kind == LinkTarget::Kind::none) return std::nullopt;
  const std::string& target = read.host;
  if (const auto shown = link_shown_host(link.text);
      shown && !domains_related(*shown, target) && !own_redirect(*shown, target, sender_domain))
    return link_finding(kShownHostConfidence, Said(TextId::link_mismatch_shown_host_reason, {*shown, target}), lang);
  for (const std::string& name : brands_named(link.text)) {
    bool owned = false;
    for (const Brand& brand : brand_table())
      if (brand.name == name)
        for (std::string_view domain : brand.domains) owned = owned || domains_related(target, domain);
    if (!owned)
      return link_finding(kBrandConfidence, Said(TextId::link_mismatch_brand_reason, {name, target}), lang);
  }
  return std::nullopt;
}

// A Reply-To or Return-Path domain: the text after the last "@" with every
// trailing ">" and white space removed, in any order ("<b@x.test >" gives "x.test").
std::string explaining_domain(std::string_view value) {
  std::string_view domain = after_last_at(value);
  for (std::size_t before = std::string_view::npos; before != domain.size();) {
    before = domain.size();
    while (domain.ends_with('>')) domain.remove_suffix(1);
    const std::string_view trimmed = trim(domain);
    domain = trimmed.empty() ? std::string_view{} : domain.substr(0, trimmed.data() + trimmed.size() - domain.data());
  }
  return ascii_lower(domain);
}

std::optional<ScanFinding> foreign_text_address(const MailMessage& message,
                                                std::span<const std::string> own_addresses, Lang lang) {
  const std::string sender_domain = ascii_lower(after_last_at(message.from_address));
  if (sender_domain.empty()) return std::nullopt;
  std::vector<std::string> known;
  for (const auto& own : own_addresses) known.push_back(ascii_lower(trim(own)));
  for (std::string_view name : kRecipientHeaders) {
    for (const auto& [header, value] : message.headers) {
      if (!equals_ignore_ascii_case(header, name)) continue;
      for (const Match& m : kEmailPattern->find_all(value)) known.push_back(ascii_lower(m.str()));
    }
  }
  std::vector<std::string> explaining;
  for (std::string_view name : kExplainingHeaders)
    if (const std::string* value = first_header_value(message.headers, name))
      explaining.push_back(explaining_domain(*value));
  // A list's own addresses (its posting, help and unsubscribe addresses) are no foreign ones.
  const ListIdentity list = list_identity(message.headers);

  for (const Match& m : kEmailPattern->find_all(message.body_text, kMaxTextAddresses)) {
    const std::string address = ascii_lower(m.str());
    if (std::find(known.begin(), known.end(), address) != known.end()) continue;
    const std::string domain(after_last_at(address));
    bool explained = domains_related(domain, sender_domain) || is_list_domain(list, domain);
    for (const auto& e : explaining) explained = explained || domains_related(domain, e);
    if (!explained)
      return link_finding(kForeignAddressConfidence,
                          Said(TextId::link_mismatch_foreign_address_reason, {m.str(), sender_domain}), lang);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> link_target_host(std::string_view href) {
  LinkTarget read = read_link_target(href);
  if (read.kind != LinkTarget::Kind::host) return std::nullopt;
  return std::move(read.host);
}

std::optional<std::string> link_shown_host(std::string_view text) {
  // An address counts only as the whole text ("service@bank.example"); one
  // inside a URL or a sentence is part of that.
  const std::string_view whole = trim(text);
  if (const auto m = kEmailPattern->find(whole); m && m->str().size() == whole.size())
    return ascii_lower(after_first_at(m->str()));
  for (std::string_view raw : split_white_space(text)) {
    const std::string piece = trim_code_points(raw, is_link_text_char);
    if (piece.empty()) continue;
    std::optional<std::string> host;
    if (piece.find("://") != std::string::npos) host = url_host(piece);
    else if (piece.find('@') == std::string::npos && reads_as_domain(piece)) host = url_host("https://" + piece);
    else continue;
    if (host && host->find('.') != std::string::npos) return ascii_lower(*host);
  }
  return std::nullopt;
}

CheckReport check_link_mismatch(const MailMessage& message, std::span<const std::string> own_addresses, Lang lang) {
  CheckReport report = new_check_report(check_id::kLinkMismatch, lang);
  std::optional<std::string> numeric;  // the first link to an IP address
  if (message.body_html) {
    std::size_t examined = 0;
    const std::string sender_domain = ascii_lower(after_last_at(message.from_address));
    for_each_html_link(*message.body_html, [&](const HtmlLink& link) {
      if (auto f = rate_link(link, sender_domain, lang)) report.findings.push_back(std::move(*f));
      if (!numeric) numeric = numeric_link_host(link.href);
      return ++examined < kMaxLinks;
    });
  }
  if (!numeric) numeric = first_numeric_text_link_host(message.body_text);
  if (auto f = foreign_text_address(message, own_addresses, lang)) report.findings.push_back(std::move(*f));
  // A link to a bare address: no name that could be checked or remembered.
  if (const auto& host = numeric)
    report.findings.push_back(heuristic_finding(ThreatCategory::Phishing, kNumericHostConfidence,
                                                Said(TextId::link_mismatch_numeric_host_reason, {*host}), lang));
  if (!report.findings.empty()) {
    set_detail(report, joined_reasons(report.findings), lang);
  } else if (!message.body_html && message.body_text.empty()) {
    report.ran = false;
    set_detail(report, Said(TextId::frame_links_not_checked), lang);
  } else {
    set_detail(report, Said(TextId::link_mismatch_no_link_mismatch), lang);
  }
  return report;
}

}  // namespace bjw
