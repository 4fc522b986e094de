#pragma once
// The Authentication-Results header: its SPF, DKIM and DMARC results, the DKIM
// alignment test, and the `auth_headers` check. Only the fields of the
// reader's own provider count, known by their authserv-id (RFC 8601 section
// 5): anyone on the way, the sender included, can add such a field, and only
// the provider's own says what the provider checked. Pure; never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heuristics/address.h"
#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

enum class AuthResult : std::uint8_t { Pass, Fail, Softfail, Neutral, None, Temperror, Permerror };

struct AuthResults {
  std::optional<AuthResult> spf;
  std::optional<AuthResult> dkim;
  std::optional<AuthResult> dmarc;
  bool operator==(const AuthResults&) const = default;
};

inline constexpr std::string_view kAuthenticationResults = "Authentication-Results";

// Whose Authentication-Results fields count for one account. The program
// has no setting for the provider's authserv-id: it is the registrable domain
// of the account's mail server (imap.example.org gives example.org, and
// mx.example.org or example.org as an id count), or the host itself where it
// has none (an address, "localhost"); the big providers whose ids differ
// from their mail host are named in a table (imap.gmail.com: mx.google.com).
struct AuthservTrust {
  std::vector<std::string> domains;  // lower case; an id equal to one, or ending in "." and one, is trusted
  // The provider writes its fields without an authserv-id (Microsoft's
  // Exchange Online, "spf=pass ..."): the topmost field counts when it has none.
  bool topmost_without_id = false;
  bool operator==(const AuthservTrust&) const = default;
};

// Thread-safe; the public suffix list is loaded once (libpsl).
AuthservTrust authserv_trust_for_host(std::string_view server_host);

// The authserv-id of a field's value: its first word (comments skipped,
// quotes removed), ASCII lower case; none when the value starts with a result
// ("spf=pass ...") or is empty.
std::optional<std::string> authserv_id(std::string_view value);

// The Authentication-Results fields of a header list, sorted by trust.
struct AuthFields {
  // The first trusted field and the trusted ones right after it (a provider
  // may write one field per mechanism or per milter): per mechanism the first
  // result reported. A trusted id after any other field does not count. None
  // without a trusted field.
  std::optional<AuthResults> results;
  std::string value;                     // the trusted fields' values, joined by "; "
  std::vector<std::string> foreign_ids;  // the first 5 other ids, each once, in order (a field without id adds none)
  std::size_t foreign_count = 0;
};
AuthFields read_auth_fields(const HeaderList& headers, const AuthservTrust& trust);

// Reads "spf=", "dkim=" and "dmarc=" tokens (comments dropped, words split at
// white space and ";", ASCII case folded, a later token overwrites an earlier
// one); unknown values are ignored.
AuthResults parse_authentication_results(std::string_view value);
// "SPF=pass, DKIM=n/a, DMARC=fail"
std::string format_auth_summary(const AuthResults& results);
// True when a header.d= or header.i=@ token names a domain related to the
// (lower-case) sender domain; false for an empty sender domain.
bool dkim_aligned_with_sender(std::string_view value, std::string_view sender_domain);

// Report `auth_headers` on the trusted fields: failed mechanisms (0.75 for
// DMARC or SPF+DKIM, 0.5 for one), an SPF softfail alone (0.3); not run
// without a trusted field (its detail names the foreign ones it ignored).
CheckReport check_auth_headers(const HeaderList& headers, const AuthservTrust& trust, Lang lang);

}  // namespace bjw
