#pragma once
// Texts in the five languages of the user interface, picked by the language
// index: 0 German (also for every unknown index), 1 English, 2 French,
// 3 Spanish, 4 Italian. Tables are constexpr data; the views point at literals.
//
//   inline constexpr Texts kNoReplyTo{"kein Reply-To-Header vorhanden",
//       "no Reply-To header present", "aucun en-tête Reply-To présent",
//       "no hay encabezado Reply-To", "nessuna intestazione Reply-To presente"};
//   std::string_view text = kNoReplyTo.in(lang);
//   std::string line = fill(kTemplate, lang, {a, b});   // text/template.h
#include <cstdint>
#include <string_view>

namespace bjw {

using Lang = std::uint8_t;

inline constexpr Lang kGerman = 0;
inline constexpr Lang kEnglish = 1;
inline constexpr Lang kFrench = 2;
inline constexpr Lang kSpanish = 3;
inline constexpr Lang kItalian = 4;

struct Texts {
  std::string_view de, en, fr, es, it;

  constexpr std::string_view in(Lang lang) const {
    switch (lang) {
      case kEnglish: return en;
      case kFrench: return fr;
      case kSpanish: return es;
      case kItalian: return it;
      default: return de;
    }
  }
};

}  // namespace bjw
