#pragma once
// The `content_signals` check of the header pass (urgency wording in the
// subject, a brand in the display name of a foreign sender domain) and the
// urgency phrases that the body checks share. Pure and thread-safe; never fails.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/findings.h"
#include "text/texts.h"

namespace bjw {

// Lower case, matched as plain substrings of the lower-cased text.
inline constexpr std::array<std::string_view, 52> kUrgencyPhrases = {
    "dringend", "sofort handeln", "handeln sie sofort", "letzte warnung", "konto wird gesperrt", "konto gesperrt",
    "verifizieren sie", "bestätigen sie sofort", "urgent", "act now", "verify your account", "account suspended",
    "immediate action", "innerhalb von 24 stunden", "within 24 hours", "wurde geändert", "wurde aktualisiert",
    "wurde angepasst", "nicht selbst vorgenommen", "nicht autorisiert haben", "kontaktieren sie umgehend",
    "kontaktieren sie unseren support", "wenden sie sich umgehend", "ungewöhnliche anmeldung",
    "ungewöhnliche aktivität", "ungewöhnlicher anmeldeversuch", "neuer anmeldeversuch", "unbekanntes gerät",
    "wir haben festgestellt", "wiederherstellungsadresse", "wiederherstellungs-e-mail", "identität bestätigen",
    "identität zu bestätigen", "überprüfen sie ihre daten", "daten zu überprüfen", "konto eingeschränkt",
    "konto wird eingeschränkt", "andernfalls wird ihr konto", "we noticed", "unusual sign-in activity",
    "unusual login activity", "verify your identity", "confirm your identity", "your account will be limited",
    "account will be restricted", "recovery email address", "recovery phone number", "was changed",
    "has been changed", "unrecognized device", "new sign-in", "security alert"};

// The phrases of `phrases` that occur in `lowered`, in list order.
template <std::size_t N>
std::vector<std::string> phrases_in(std::string_view lowered, const std::array<std::string_view, N>& phrases) {
  std::vector<std::string> found;
  for (std::string_view p : phrases)
    if (lowered.find(p) != std::string_view::npos) found.emplace_back(p);
  return found;
}

CheckReport check_content_signals(std::string_view subject, const std::optional<std::string>& display_name,
                                  std::string_view sender_address, Lang lang);

}  // namespace bjw
