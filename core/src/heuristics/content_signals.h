#pragma once
// The `content_signals` check of the header pass (urgency wording in the
// subject, a brand in the display name of a foreign sender domain) and the
// urgency phrases that the body checks share. Pure and thread-safe; never fails.
#include <array>
#include <cstdint>
#include <span>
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

// A fixed list of lower-case phrases, all searched in one pass over a text: a
// position is compared only with the phrases that begin with its two bytes, so
// the work stays linear however often a text repeats a phrase's first letter.
// Immutable after construction; shared by all threads.
class PhraseList {
 public:
  explicit PhraseList(std::span<const std::string_view> phrases);
  // The phrases that occur in `lowered` as plain substrings, in list order.
  std::vector<std::string> found_in(std::string_view lowered) const;
  bool any_in(std::string_view lowered) const { return !found_in(lowered).empty(); }
  // The phrases that occur in `lowered` as words of their own (stands_as_word), in list order.
  std::vector<std::string> found_as_words_in(std::string_view lowered) const;

 private:
  std::vector<std::string> search(std::string_view lowered, bool whole_words) const;

  std::vector<std::string_view> phrases_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> by_prefix_;  // (first two bytes, index), sorted
  std::vector<bool> prefixes_;                                       // 65536 flags
};

// kUrgencyPhrases as a PhraseList.
const PhraseList& urgency_phrase_list();

CheckReport check_content_signals(std::string_view subject, const std::optional<std::string>& display_name,
                                  std::string_view sender_address, Lang lang);

}  // namespace bjw
