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
#include "text/warning_phrases.h"

namespace bjw {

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

// A phrase table of text/warning_phrases.h, matched as whole words in text
// that went through normalize_for_matching: each phrase is normalised once,
// spellings that normalise alike are searched once, and an ASCII apostrophe
// also stands for the typographic one. What it finds is named as the table
// writes it. Immutable after construction; shared by all threads.
class WordPhraseTable {
 public:
  explicit WordPhraseTable(std::span<const SourcedPhrase> phrases);
  WordPhraseTable(const WordPhraseTable&) = delete;  // list_ views keys_
  WordPhraseTable& operator=(const WordPhraseTable&) = delete;
  // The phrases that occur in `normalized` as words, in table order.
  std::vector<std::string> found_in(std::string_view normalized) const;
  bool any_in(std::string_view normalized) const { return !found_in(normalized).empty(); }

 private:
  std::vector<std::string> keys_;         // normalised, each once
  std::vector<std::string_view> shown_;   // the table's spelling of keys_[i]
  std::optional<PhraseList> list_;       // over keys_
};

// The urgency table, shared by the subject and body checks.
const WordPhraseTable& urgency_phrase_table();

CheckReport check_content_signals(std::string_view subject, const std::optional<std::string>& display_name,
                                  std::string_view sender_address, Lang lang);

}  // namespace bjw
