#include "storage/field_limits.h"

#include <array>
#include <cstddef>

#include "text/unicode.h"

namespace bjw {
namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxUserBytes = 320;
constexpr std::size_t kMaxLabelChars = 200;
constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxDomainBytes = 253;
constexpr std::size_t kMaxDomainLabelBytes = 63;
constexpr std::size_t kMaxLocalPartBytes = 64;
constexpr std::size_t kMaxAddressBytes = 254;
constexpr std::size_t kMaxUtf8Bytes = 4;

constexpr std::size_t kMaxIdBytes = 64;

// Control characters, and the bidi controls that would show a name reversed
// or shuffled in a list: none of them belongs in a shown name or a server.
bool is_steering(char32_t c) { return is_control(c) || is_bidi_control(c); }

bool has_steering(std::string_view text) {
  for (const char32_t c : code_points(text))
    if (is_steering(c)) return true;
  return false;
}

// Letters, digits, "-" and "_" in ASCII; any other character beyond ASCII
// that is neither white space nor a control character (international names).
bool is_domain_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  return !is_steering(c) && !is_white_space(c) && c != 0xfffd;
}

// More bytes than `max` characters can take need no counting.
bool longer_than(std::string_view text, std::size_t max) {
  return text.size() > max * kMaxUtf8Bytes || code_points(text).size() > max;
}

// Labels of 1-63 bytes between dots, 1-253 bytes in all.
bool is_domain_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxDomainBytes) return false;
  for (const char32_t c : code_points(name))
    if (c != '.' && !is_domain_char(c)) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::size_t length = (dot == std::string_view::npos ? name.size() : dot) - start;
    if (length == 0 || length > kMaxDomainLabelBytes) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// local@domain: a local part of 1-64 bytes without white space, control
// characters or "@", a domain name, 254 bytes in all.
bool is_address(std::string_view address) {
  if (address.size() > kMaxAddressBytes) return false;
  const std::size_t at = address.find('@');
  if (at == 0 || at == std::string_view::npos || at > kMaxLocalPartBytes) return false;
  for (const char32_t c : code_points(address.substr(0, at)))
    if (is_steering(c) || is_white_space(c)) return false;
  return is_domain_name(address.substr(at + 1));
}

}  // namespace

Result<void> check_account_input(const AccountInput& input) {
  if (input.host.empty()) return fail("Der Host darf nicht leer sein");
  if (input.host.size() > kMaxHostBytes) return fail("Der Host darf höchstens 253 Bytes lang sein");
  for (const char32_t c : code_points(input.host))
    if (is_steering(c) || is_white_space(c)) return fail("Der Host darf keine Leer- oder Steuerzeichen enthalten");
  if (input.username.size() > kMaxUserBytes) return fail("Der Benutzername darf höchstens 320 Bytes lang sein");
  if (has_steering(input.username)) return fail("Der Benutzername darf keine Steuerzeichen enthalten");
  if (longer_than(input.label, kMaxLabelChars)) return fail("Das Label darf höchstens 200 Zeichen lang sein");
  if (has_steering(input.label)) return fail("Das Label darf keine Steuerzeichen enthalten");
  if (input.port == 0) return fail("Der Port muss zwischen 1 und 65535 liegen");
  return {};
}

Result<void> check_account(const SettingsAccountDto& account) {
  return check_account_input({account.label, account.protocol, account.host, account.port, account.username, {}});
}

Result<void> check_whitelist_pattern(std::string_view pattern, WhitelistKindDto kind) {
  if (kind == WhitelistKindDto::Address) {
    if (!is_address(pattern)) return fail("Der Whitelist-Eintrag ist keine gültige E-Mail-Adresse");
  } else if (!is_domain_name(pattern)) {
    return fail("Der Whitelist-Eintrag ist kein gültiger Domainname");
  }
  return {};
}

Result<void> check_blocklist_zone(std::string_view zone) {
  if (!is_domain_name(zone)) return fail("Die Zone ist kein gültiger Domainname");
  return {};
}

Result<void> check_blocklist_name(std::string_view name) {
  if (name.empty()) return fail("Name und Zone/Domain dürfen nicht leer sein.");
  if (longer_than(name, kMaxNameChars)) return fail("Der Name darf höchstens 200 Zeichen lang sein");
  if (has_steering(name)) return fail("Der Name darf keine Steuerzeichen enthalten");
  return {};
}

Result<void> check_blocklist_source(const BlocklistSourceDto& source) {
  if (source.id.empty() || source.id.size() > kMaxIdBytes || has_steering(source.id))
    return fail("Die Quellen-ID ist ungültig");
  if (auto name = check_blocklist_name(trim(source.name)); !name) return name;
  if (source.kind.tag == BlocklistSourceKind::Tag::AbuseCh) return {};
  return check_blocklist_zone(trim(source.kind.zone));
}

Result<void> check_poll_interval_secs(std::uint64_t secs) {
  if (secs < 60) return fail("Das Abrufintervall muss mindestens 60 Sekunden betragen");
  return {};
}

std::string shown_form(std::string_view text) {
  constexpr std::size_t kMaxShownChars = 80;
  std::string out;
  std::size_t count = 0;
  for (const char32_t c : code_points(text.substr(0, kMaxShownChars * kMaxUtf8Bytes + 1))) {
    if (++count > kMaxShownChars) return out + "…";
    append_utf8(out, is_steering(c) ? U'\ufffd' : c);
  }
  return out;
}

Result<void> check_language_code(std::string_view code) {
  static constexpr std::array<std::string_view, 5> kCodes = {"de", "en", "fr", "es", "it"};
  for (const std::string_view known : kCodes)
    if (code == known) return {};
  return fail("Unbekannte Sprache; erlaubt sind de, en, fr, es und it");
}

}  // namespace bjw
