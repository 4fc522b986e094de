// The page's texts of the model catalogue's notes (what a model suits), in the five
// languages: one row a note id, held to the catalogue (llm/src/llm/models/catalog.cpp) by a
// test (catalog_test), which reads this object as JSON: keep it JSON (quoted keys, no
// trailing comma, no comments inside).
export const MODEL_NOTES = {
  "de": {
    "weaker_computers": "für schwächere Rechner",
    "weak_hardware": "für schwache Hardware",
    "from_16_gb_ram": "empfohlen ab 16 GB RAM",
    "larger_best_hits": "größer, höchste Trefferquote"
  },
  "en": {
    "weaker_computers": "for less powerful computers",
    "weak_hardware": "for weak hardware",
    "from_16_gb_ram": "recommended from 16 GB of RAM",
    "larger_best_hits": "larger, highest hit rate"
  },
  "fr": {
    "weaker_computers": "pour les ordinateurs plus modestes",
    "weak_hardware": "pour le matériel peu puissant",
    "from_16_gb_ram": "recommandé à partir de 16 Go de RAM",
    "larger_best_hits": "plus grand, meilleur taux de réussite"
  },
  "es": {
    "weaker_computers": "para equipos más modestos",
    "weak_hardware": "para hardware poco potente",
    "from_16_gb_ram": "recomendado a partir de 16 GB de RAM",
    "larger_best_hits": "más grande, mayor tasa de aciertos"
  },
  "it": {
    "weaker_computers": "per computer meno potenti",
    "weak_hardware": "per hardware poco potente",
    "from_16_gb_ram": "consigliato da 16 GB di RAM",
    "larger_best_hits": "più grande, massima percentuale di successo"
  }
};
