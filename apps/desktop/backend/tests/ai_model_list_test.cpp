// The model list's recommendation and sort on hand-made rows, and its source
// texts by language.
#include <gtest/gtest.h>

#include "commands/model_list.h"

namespace bjw {
namespace {

ModelEntryDto row(std::string id, std::string engine, std::uint8_t score, bool available) {
  ModelEntryDto r;
  r.id = std::move(id);
  r.engine = std::move(engine);
  r.suitability_score = score;
  r.available = available;
  return r;
}

std::vector<std::string> ids(const std::vector<ModelEntryDto>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

struct RecommendCase {
  const char* name;
  std::vector<ModelEntryDto> rows;
  std::optional<std::string> recommended;  // the id, none when no row is marked
};

TEST(ModelList, RecommendationOfServerRows) {
  const std::vector<RecommendCase> cases = {
      {"54 is never recommended", {row("lemonade:a", "lemonade", 54, true)}, std::nullopt},
      {"55 is", {row("lemonade:a", "lemonade", 54, true), row("lemonade:b", "lemonade", 55, false)}, "lemonade:b"},
      {"highest score wins",
       {row("lemonade:a", "lemonade", 80, false), row("lemonade:b", "lemonade", 70, true)},
       "lemonade:a"},
      {"tie: the available row wins",
       {row("lemonade:a", "lemonade", 70, true), row("lemonade:b", "lemonade", 70, false)},
       "lemonade:a"},
      {"tie, both available: the later one",
       {row("lemonade:a", "lemonade", 70, true), row("lemonade:b", "lemonade", 70, true)},
       "lemonade:b"},
      {"tie, none available: the later one",
       {row("lemonade:a", "lemonade", 70, false), row("lemonade:b", "lemonade", 70, false)},
       "lemonade:b"},
      {"catalogue rows never take part",
       {row("qwen", "embedded", 95, true), row("lemonade:a", "lemonade", 60, false)},
       "lemonade:a"},
      {"no server rows", {row("qwen", "embedded", 95, true)}, std::nullopt},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    recommend_best_server_row(c.rows);
    std::optional<std::string> marked;
    int count = 0;
    for (const auto& r : c.rows) {
      if (r.recommended) {
        marked = r.id;
        ++count;
      }
    }
    EXPECT_LE(count, 1);
    EXPECT_EQ(marked, c.recommended);
  }
}

TEST(ModelList, StableThreeKeySort) {
  std::vector<ModelEntryDto> rows = {row("s1", "lemonade", 60, false), row("s2", "lemonade", 60, true),
                                     row("c1", "embedded", 90, false), row("c2", "embedded", 60, false),
                                     row("c3", "embedded", 60, true),  row("l1", "embedded", 40, true),
                                     row("s3", "lemonade", 70, true)};
  rows[6].recommended = true;
  sort_model_rows(rows);
  // recommended, then score down, then available first, then the order given
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"s3", "c1", "s2", "c3", "s1", "c2", "l1"}));
}

TEST(ModelList, SourceTextsByLanguage) {
  const std::vector<std::pair<Lang, std::pair<std::string_view, std::string_view>>> cases = {
      {0, {"Eigener Download", "Bereits vorhanden (LM Studio)"}},
      {1, {"Own download", "Already available (LM Studio)"}},
      {2, {"Téléchargement personnel", "Déjà disponible (LM Studio)"}},
      {3, {"Descarga propia", "Ya disponible (LM Studio)"}},
      {4, {"Download proprio", "Già disponibile (LM Studio)"}},
      {5, {"Eigener Download", "Bereits vorhanden (LM Studio)"}},
      {7, {"Eigener Download", "Bereits vorhanden (LM Studio)"}},
      {255, {"Eigener Download", "Bereits vorhanden (LM Studio)"}},
  };
  for (const auto& [lang, texts] : cases) {
    SCOPED_TRACE(int(lang));
    EXPECT_EQ(own_download_source(lang), texts.first);
    EXPECT_EQ(lmstudio_copy_source(lang), texts.second);
  }
}

}  // namespace
}  // namespace bjw
