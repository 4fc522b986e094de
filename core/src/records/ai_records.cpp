#include "records/ai_records.h"

#include <array>

namespace bjw {

namespace {
// {needed} and {have} in each language, by language index.
constexpr std::array<std::array<std::string_view, 3>, 5> kBlockedTexts = {{
    {"Nicht wählbar: braucht ca. ", " GB Arbeitsspeicher, dieser Rechner hat ", " GB"},
    {"Not selectable: needs about ", " GB of memory, this computer has ", " GB"},
    {"Non sélectionnable : nécessite environ ", " Go de mémoire, cet ordinateur en a ", " Go"},
    {"No seleccionable: necesita unos ", " GB de memoria, este ordenador tiene ", " GB"},
    {"Non selezionabile: richiede circa ", " GB di memoria, questo computer ne ha ", " GB"},
}};
}  // namespace

bool needs_more_memory(std::uint64_t size_mb, std::uint64_t total_ram_mb) {
  return size_mb > total_ram_mb || size_mb / 4 > total_ram_mb - size_mb;
}

std::optional<std::string> blocked_reason(std::uint64_t size_mb, std::uint64_t total_ram_mb, std::size_t language) {
  if (size_mb == 0 || total_ram_mb == 0) return std::nullopt;
  if (!needs_more_memory(size_mb, total_ram_mb)) return std::nullopt;
  // Needed GB = ceil((size + size / 4) / 1024), worked out in parts so that no
  // sum can wrap for absurd sizes.
  const std::uint64_t quarter = size_mb / 4;
  const std::uint64_t needed_gb = size_mb / 1024 + quarter / 1024 + (size_mb % 1024 + quarter % 1024 + 1023) / 1024;
  const std::uint64_t have_gb = total_ram_mb / 1024;
  const auto& text = kBlockedTexts[language < kBlockedTexts.size() ? language : 0];
  return std::string(text[0]) + std::to_string(needed_gb) + std::string(text[1]) + std::to_string(have_gb) +
         std::string(text[2]);
}

}  // namespace bjw
