/*
 * Checks the fixed system prompt of the second stage in five languages, and that it agrees with
 * the text other functions produce. For each language the test joins the separate sentences and
 * compares them with the finished prompt, then looks for required parts in sentences at fixed
 * positions. It also builds a user prompt and a rendered trust context, because the system prompt
 * quotes their labels and the model can only follow the reference if both spellings match.
 * Inserting or moving a sentence therefore means adjusting the indexes here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "llm/prompt/prompt.h"

namespace bjw {
namespace {

// Must appear character for character in every language, including order and brackets, so a
// translation may not touch this list.
constexpr std::string_view kCloudHosts =
    "(storage.googleapis.com, s3.amazonaws.com, blob.core.windows.net, r2.cloudflarestorage.com)";
// The leading space and the closing bracket belong to the searched text; only the words before
// them may differ between languages.
constexpr std::string_view kFarm = " \"Ferienhof Sonnenwiese\", Reply-To @ferienhof-sonnenwiese.de)";

// The five system prompts: one line of 23 sentences, the answer format with its
// literal backslashes, the two examples chosen once, and the labels they quote
// as the user prompt and the trust-context rendering write them.
TEST(Stage2SystemPrompt, FiveLanguages) {
  struct Row {
    Lang lang;
    // first and last are compared with whole sentences, the other fields are searched for as parts
    // of longer text.
    std::string_view first, last, trust_label, examples_label, reason_language, category_placeholder;
  };
  // The raw strings keep each backslash as a real character, so the placeholder holds \" and not
  // just a quote.
  const Row rows[] = {
      {kGerman, "Du bist ein Spam-/Phishing-Erkennungsassistent.",
       R"(Wenn du keine zusaetzliche Bedrohung erkennst, antworte mit {"category": "None", "confidence": 0.0, "reason": "unauffaellig"}.)",
       "Vertrauenskontext", "Vom Nutzer bestätigte Beispiele", "auf Deutsch",
       R"("<eine der genannten Kategorien, \"None\" oder \"FalsePositive\">")"},
      {kEnglish, "You are a spam/phishing detection assistant.",
       R"(If you do not detect any additional threat, reply with {"category": "None", "confidence": 0.0, "reason": "nothing suspicious"}.)",
       "Trust context", "Examples confirmed by the user", "in English",
       R"("<one of the named categories, \"None\", or \"FalsePositive\">")"},
      {kFrench, "Vous êtes un assistant de détection de spam/hameçonnage.",
       R"(Si vous ne détectez aucune menace supplémentaire, répondez avec {"category": "None", "confidence": 0.0, "reason": "rien de suspect"}.)",
       "Contexte de confiance", "Exemples confirmés par l'utilisateur", "en français",
       R"("<une des catégories nommées, \"None\" ou \"FalsePositive\">")"},
      {kSpanish, "Eres un asistente de detección de spam/phishing.",
       R"(Si no detectas ninguna amenaza adicional, responde con {"category": "None", "confidence": 0.0, "reason": "nada sospechoso"}.)",
       "Contexto de confianza", "Ejemplos confirmados por el usuario", "en español",
       R"("<una de las categorías mencionadas, \"None\" o \"FalsePositive\">")"},
      {kItalian, "Sei un assistente per il rilevamento di spam/phishing.",
       R"(Se non rilevi alcuna minaccia aggiuntiva, rispondi con {"category": "None", "confidence": 0.0, "reason": "nulla di sospetto"}.)",
       "Contesto di fiducia", "Esempi confermati dall'utente", "in italiano",
       R"("<una delle categorie indicate, \"None\" o \"FalsePositive\">")"},
  };
  SenderTrustContext trust;
  // A non-empty value makes the rendering write the examples line; the x is found again after the
  // label at the end of the loop.
  trust.confirmed_examples = "x";
  MailMessage m;
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.lang));
    const std::string_view prompt = stage2_system_prompt(row.lang);
    const SystemPromptSentences& sentences = stage2_system_prompt_sentences(row.lang);
    std::string joined;
    for (std::string_view s : sentences) {
      EXPECT_FALSE(s.empty());
      // Sentences carry no outer spaces because the join adds exactly one between neighbours; a
      // stray space would double it.
      EXPECT_FALSE(s.starts_with(' ') || s.ends_with(' ')) << s;
      EXPECT_TRUE(s.ends_with('.')) << s;
      joined += joined.empty() ? "" : " ";
      joined += s;
    }
    EXPECT_EQ(prompt, joined);
    // The joined comparison would not notice a line break inside a sentence, since both sides
    // would contain it.
    EXPECT_EQ(prompt.find('\n'), std::string_view::npos);
    EXPECT_EQ(prompt.find('\r'), std::string_view::npos);
    // The limits count bytes, not characters, so accented letters weigh two in UTF-8.
    EXPECT_GT(prompt.size(), 6500u);
    EXPECT_LT(prompt.size(), 9000u);
    EXPECT_EQ(sentences[0], row.first);
    EXPECT_EQ(sentences[22], row.last);

    // Sentence 22: the one-line JSON form with a backslash before each inner quote.
    EXPECT_NE(sentences[21].find(std::string(R"({"category": )") + std::string(row.category_placeholder)),
              std::string_view::npos) << sentences[21];
    EXPECT_NE(sentences[21].find(R"("confidence": <)"), std::string_view::npos);
    EXPECT_NE(sentences[21].find(row.reason_language), std::string_view::npos);
    // Four come from the placeholder: two around None and two around FalsePositive.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\\'), 4);  // only there

    // Indexes start at 0, so this is the fourteenth sentence.
    EXPECT_NE(sentences[13].find(kCloudHosts), std::string_view::npos) << sentences[13];
    EXPECT_NE(sentences[18].find(kFarm), std::string_view::npos) << sentences[18];
    EXPECT_NE(sentences[13].find("\"ObfuscatedSpam\""), std::string_view::npos);
    EXPECT_NE(sentences[5].find("\"TwoFactorPhishing\""), std::string_view::npos);

    // The quoted trust-context label opens the user prompt's section label, the
    // quoted examples label is what the trust-context rendering writes.
    const std::string quoted_trust = "\"" + std::string(row.trust_label) + "\"";
    EXPECT_NE(sentences[15].find(quoted_trust), std::string_view::npos) << sentences[15];
    const std::string user = build_stage2_prompt(m, {}, trust, row.lang).user;
    // The line break before and the bracket after the label show that it opens a section and does
    // not merely occur in running text.
    EXPECT_NE(user.find("\n" + std::string(row.trust_label) + " ("), std::string::npos);
    const std::string quoted_examples = "\"" + std::string(row.examples_label) + "\"";
    EXPECT_NE(sentences[20].find(quoted_examples), std::string_view::npos) << sentences[20];
    EXPECT_NE(render_sender_context(trust, row.lang).find("\n" + std::string(row.examples_label) + ": x"),
              std::string::npos);
  }
  // 7 is not one of the five languages and must fall back to German.
  EXPECT_EQ(stage2_system_prompt(7), stage2_system_prompt(kGerman));
  // Comparing addresses demands the very same sentence table, not an equal copy.
  EXPECT_EQ(&stage2_system_prompt_sentences(7), &stage2_system_prompt_sentences(kGerman));
}

}  // namespace
}  // namespace bjw
