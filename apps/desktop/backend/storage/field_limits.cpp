#include "storage/field_limits.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "heuristics/claimed_identities.h"
#include "heuristics/learned_spam.h"
#include "heuristics/registrable_domain.h"
#include "heuristics/shared_mail_domains.h"
#include "llm/models/catalog.h"
#include "records/threat_category.h"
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
constexpr std::size_t kMaxBrandNames = 32;
constexpr std::size_t kMaxBrandChars = 64;
constexpr std::size_t kMinBrandChars = 3;
constexpr std::size_t kMaxLearnedTextBytes = 4096;
constexpr std::size_t kMaxModelNameBytes = 255;

// Control characters, and the bidi controls that would show a name reversed
// or shuffled in a list: none of them belongs in a shown name or a server.
bool is_steering(char32_t c) { return is_control(c) || is_bidi_control(c); }

bool has_steering(std::string_view text) {
  for (const char32_t c : code_points(text))
    if (is_steering(c)) return true;
  return false;
}

// Characters that fonts draw as blank although ICU files them as symbols or
// letters: the braille blank, the Hangul fillers (default-ignorable in ICU as
// well, named here so that no other ICU version lets them through), the
// ideographic half-fill space and the musical null notehead.
constexpr std::array<char32_t, 7> kBlankLooking = {0x2800, 0x115F, 0x1160, 0x3164, 0xFFA0, 0x303F, 0x1D159};

// A character that a font draws with ink: not white space, no control or
// format character, not default-ignorable (U+200B, U+3164, the tag
// characters), no combining mark (which only changes its neighbour), none of
// the blank-looking ones above, no private-use character (what it shows
// depends on the font) and assigned. ICU's properties; no library call
// answers "visible" as such.
bool is_visible(char32_t c) {
  if (is_white_space(c) || is_steering(c) || is_invisible(c)) return false;
  if (std::ranges::find(kBlankLooking, c) != kBlankLooking.end()) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool has_visible(std::string_view text) {
  for (const char32_t c : code_points(text))
    if (is_visible(c)) return true;
  return false;
}

// Letters, digits, "-" and "_" in ASCII; beyond ASCII any character that is
// neither white space, a control character nor default-ignorable
// (international names).
bool is_domain_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  return !is_steering(c) && !is_white_space(c) && !is_invisible(c) && c != 0xfffd;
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
    if (length == 0 || length > kMaxDomainLabelBytes || !has_visible(name.substr(start, length))) return false;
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

// A domain name (checked by the caller) that is no public suffix; without a
// list, at least a name of two labels.
bool is_registrable(std::string_view domain) {
  const std::string lower = to_lower(domain);
  return public_suffix_list_loaded() ? registrable_domain(lower).has_value() : lower.find('.') != std::string::npos;
}

bool is_lower_case(std::string_view text) { return to_lower(text) == text; }

bool is_brand_name(std::string_view name) {
  const std::size_t chars = code_points(name).size();
  return chars >= kMinBrandChars && chars <= kMaxBrandChars && is_lower_case(name) && !has_steering(name) &&
         trim_code_points(name, is_alphanumeric) == name;
}

// A file name: no separator, no "..", no control character.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name.size() <= kMaxModelNameBytes && name.find_first_of("/\\") == std::string_view::npos &&
         !name.contains("..") && name.find('\0') == std::string_view::npos && !has_steering(name);
}

Result<void> learned_entry_refused() { return fail(ErrorCode::learned_values); }

}  // namespace

Result<void> check_account_input(const AccountInput& input) {
  if (input.host.empty()) return fail(ErrorCode::host_empty);
  if (input.host.size() > kMaxHostBytes) return fail(ErrorCode::host_too_long);
  for (const char32_t c : code_points(input.host))
    if (is_steering(c) || is_white_space(c)) return fail(ErrorCode::host_chars);
  if (input.username.size() > kMaxUserBytes) return fail(ErrorCode::user_too_long);
  if (has_steering(input.username)) return fail(ErrorCode::user_chars);
  if (!has_visible(input.username)) return fail(ErrorCode::user_invisible);
  if (longer_than(input.label, kMaxLabelChars)) return fail(ErrorCode::label_too_long);
  if (has_steering(input.label)) return fail(ErrorCode::label_chars);
  if (!has_visible(input.label)) return fail(ErrorCode::label_invisible);
  if (input.port == 0) return fail(ErrorCode::port_range);
  return check_password(input.password);
}

Result<void> check_account(const SettingsAccountDto& account) {
  // The password is checked in place: a copy would outlive the record's wipe.
  if (auto fields = check_account_input({account.label, account.protocol, account.host, account.port, account.username, {}});
      !fields)
    return fields;
  return check_password(account.password);
}

Result<void> check_password(std::string_view password) {
  if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return fail(ErrorCode::password_chars);
  return {};
}

Result<void> check_whitelist_pattern(std::string_view pattern, WhitelistKindDto kind) {
  if (kind == WhitelistKindDto::Address) {
    if (!is_address(pattern)) return fail(ErrorCode::whitelist_address);
  } else if (!is_domain_name(pattern)) {
    return fail(ErrorCode::whitelist_domain);
  } else if (!is_registrable(pattern)) {
    return fail(ErrorCode::whitelist_public_suffix);
  }
  return {};
}

Result<void> check_blocklist_zone(std::string_view zone) {
  if (!is_domain_name(zone)) return fail(ErrorCode::zone_domain);
  return {};
}

Result<void> check_blocklist_name(std::string_view name) {
  if (name.empty()) return fail(ErrorCode::name_zone_empty);
  if (longer_than(name, kMaxNameChars)) return fail(ErrorCode::name_too_long);
  if (has_steering(name)) return fail(ErrorCode::name_chars);
  if (!has_visible(name)) return fail(ErrorCode::name_invisible);
  return {};
}

Result<void> check_blocklist_source(const BlocklistSourceDto& source) {
  if (source.id.empty() || source.id.size() > kMaxIdBytes || has_steering(source.id))
    return fail(ErrorCode::source_id);
  if (auto name = check_blocklist_name(trim(source.name)); !name) return name;
  if (source.kind.tag == BlocklistSourceKind::Tag::AbuseCh) return {};
  return check_blocklist_zone(trim(source.kind.zone));
}

Result<void> check_poll_interval_secs(std::uint64_t secs) {
  if (secs < 60) return fail(ErrorCode::poll_minimum);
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

Result<void> check_registrable_domain(std::string_view domain) {
  if (!is_domain_name(domain)) return fail(ErrorCode::domain_invalid);
  if (!is_registrable(domain)) return fail(ErrorCode::public_suffix);
  return {};
}

Result<void> check_learned_spam_entry(const LearnedSpamEntry& entry) {
  if (!is_address(entry.from_address) || ascii_lower(entry.from_address) != entry.from_address)
    return fail(ErrorCode::sender_address);
  if (entry.from_domain != entry.from_address.substr(entry.from_address.rfind('@') + 1)) return learned_entry_refused();
  if (auto domain = check_registrable_domain(entry.from_domain); !domain) return domain;
  if (entry.subject_fingerprint.size() > kMaxLearnedTextBytes ||
      compute_subject_fingerprint(entry.subject_fingerprint) != entry.subject_fingerprint)
    return learned_entry_refused();
  if (entry.brand_names.size() > kMaxBrandNames || entry.verdicts.size() > kMaxVerdictOrigins)
    return learned_entry_refused();
  for (auto it = entry.brand_names.begin(); it != entry.brand_names.end(); ++it)
    if (!is_brand_name(*it) || std::find(entry.brand_names.begin(), it, *it) != it) return learned_entry_refused();
  return {};
}

Result<void> check_learned_clean_entry(const LearnedCleanEntry& entry) {
  if (!is_lower_case(entry.from_domain)) return fail(ErrorCode::domain_invalid);
  // An entry of an address, learned where its domain is shared; a shared
  // domain itself is no lesson (it would vouch for strangers).
  const std::size_t at = entry.from_domain.rfind('@');
  if (at != std::string::npos && !is_address(entry.from_domain)) return fail(ErrorCode::sender_address);
  const std::string_view domain_part = std::string_view(entry.from_domain).substr(at == std::string::npos ? 0 : at + 1);
  if (auto domain = check_registrable_domain(domain_part); !domain) return domain;
  if (at == std::string::npos && is_shared_mail_domain(domain_part)) return fail(ErrorCode::learned_shared_domain);
  if (entry.reason.size() > kMaxLearnedTextBytes || entry.subject.size() > kMaxLearnedTextBytes ||
      (entry.reason_text && to_json(*entry.reason_text).size() > kMaxLearnedTextBytes) || entry.confirm_count < 1 || entry.confirm_count > kMaxRestoredConfirmCount ||
      entry.overturned.size() > kThreatCategoryNames.size() || entry.verdicts.size() > kMaxVerdictOrigins)
    return learned_entry_refused();
  for (auto it = entry.overturned.begin(); it != entry.overturned.end(); ++it)
    if (std::find(kThreatCategoryNames.begin(), kThreatCategoryNames.end(), *it) == kThreatCategoryNames.end() ||
        std::find(entry.overturned.begin(), it, *it) != it)
      return learned_entry_refused();
  return {};
}

Result<void> check_restored_model_id(std::string_view id, const std::optional<std::filesystem::path>& models_dir) {
  const ModelIdParts parts = split_model_id(id);
  bool known = false;
  switch (parts.form) {
    case ModelIdForm::catalog:
      known = find_catalog_model(id) != nullptr;
      break;
    case ModelIdForm::lemonade:
      known = is_plain_file_name(parts.rest);
      break;
    case ModelIdForm::local_file: {
      if (!models_dir || parts.rest.size() > models_dir->native().size() + 1 + kMaxModelNameBytes) break;
      const std::filesystem::path file(parts.rest);
      known = file.parent_path() == *models_dir && is_plain_file_name(file.filename().native()) &&
              file.native() == (*models_dir / file.filename()).native();
      break;
    }
  }
  if (!known) return fail(ErrorCode::model_id);
  return {};
}

Result<void> check_language_code(std::string_view code) {
  static constexpr std::array<std::string_view, 5> kCodes = {"de", "en", "fr", "es", "it"};
  for (const std::string_view known : kCodes)
    if (code == known) return {};
  return fail(ErrorCode::language_code);
}

}  // namespace bjw
