#pragma once
// The phrase tables of the wording checks, in the five languages of the user
// interface: urgency and pressure wording (subject and body), scam and secrecy
// wording (body), and the security words of a callback notice. Each row names
// where the phrase was seen: the program's first German and English lists, a
// public phishing report of a national CERT, a consumer centre or the press
// quoting one, or (the rows of our own additions) the reason it is there.
// Phrases are written in lower case as the language spells them; the checks
// match them as whole words after normalize_for_matching, so accents, "ß" and
// umlaut spellings ("ae") match alike, and an ASCII apostrophe also matches
// the typographic one. No phrase is a word that ordinary mail of its language
// uses every day on its own.
#include <span>
#include <string_view>

namespace bjw {

struct SourcedPhrase {
  std::string_view phrase;
  std::string_view seen;  // where it was seen, or why we added it
};

std::span<const SourcedPhrase> urgency_phrases();
std::span<const SourcedPhrase> scam_phrases();
std::span<const SourcedPhrase> security_words();

}  // namespace bjw
