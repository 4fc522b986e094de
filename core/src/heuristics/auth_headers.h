#pragma once
// The Authentication-Results header: its SPF, DKIM and DMARC results, the DKIM
// alignment test, and the `auth_headers` check. Only the first such header
// counts: it is the one the receiving server put on top. Pure; never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Reads "spf=", "dkim=" and "dmarc=" tokens (ASCII case folded, trailing ";"
// dropped, a later token overwrites an earlier one); unknown values are ignored.
AuthResults parse_authentication_results(std::string_view value);
// "SPF=pass, DKIM=n/a, DMARC=fail"
std::string format_auth_summary(const AuthResults& results);
// True when a header.d= or header.i=@ token names a domain related to the
// (lower-case) sender domain; false for an empty sender domain.
bool dkim_aligned_with_sender(std::string_view value, std::string_view sender_domain);

// Report `auth_headers`: failed mechanisms (0.75 for DMARC or SPF+DKIM, 0.5
// for one), an SPF softfail alone (0.3); not run without the header.
CheckReport check_auth_headers(const HeaderList& headers, Lang lang);

}  // namespace bjw
