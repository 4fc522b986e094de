#include "shell/tray_menu.h"

#include <functional>

#include "context/app_context.h"
#include "storage/state.h"

namespace bjw {
namespace {

constexpr Texts kOpen{"Öffnen", "Open", "Ouvrir", "Abrir", "Apri"};
constexpr Texts kScan{"Jetzt prüfen", "Check now", "Vérifier maintenant", "Comprobar ahora", "Controlla ora"};
constexpr Texts kSettings{"Einstellungen", "Settings", "Paramètres", "Ajustes", "Impostazioni"};
constexpr Texts kQuit{"Beenden", "Quit", "Quitter", "Salir", "Esci"};

constexpr std::array<Texts, 4> kCountPrefixes{{
    {"Sauber: ", "Clean: ", "Propre : ", "Limpio: ", "Pulito: "},
    {"Unklar: ", "Unclear: ", "Incertain : ", "Incierto: ", "Incerto: "},
    {"Verdächtig: ", "Suspicious: ", "Suspect : ", "Sospechoso: ", "Sospetto: "},
    {"Gefährlich: ", "Dangerous: ", "Dangereux : ", "Peligroso: ", "Pericoloso: "},
}};

constexpr Texts kFailedChecks{"Letzte Prüfung fehlgeschlagen: ", "Last check failed: ",
                              "Dernière vérification échouée : ", "La última revisión falló: ",
                              "Ultimo controllo non riuscito: "};

}  // namespace

std::string failed_checks_line(Lang lang, const std::vector<std::string>& labels) {
  if (labels.empty()) return {};
  std::string line(kFailedChecks.in(lang));
  for (std::size_t i = 0; i < labels.size(); ++i) line += (i == 0 ? "" : ", ") + labels[i];
  return line;
}

std::string tray_tooltip(Lang lang, const std::vector<std::string>& labels) {
  std::string tip(context::kProductName);
  if (!labels.empty()) tip += " – " + failed_checks_line(lang, labels);
  return tip;
}

std::vector<std::string> failed_account_labels(const std::vector<ScanFailureDto>& failures) {
  std::vector<std::string> labels;
  for (const ScanFailureDto& f : failures) labels.push_back(f.account_label);
  return labels;
}

std::string_view tray_item_text(std::string_view id, Lang lang) {
  if (id == "open") return kOpen.in(lang);
  if (id == "scan") return kScan.in(lang);
  if (id == "settings") return kSettings.in(lang);
  if (id == "quit") return kQuit.in(lang);
  return {};
}

std::string band_count_label(int band, Lang lang, std::uint64_t count) {
  if (band < 0 || band > 3) return {};
  return std::string(kCountPrefixes[static_cast<std::size_t>(band)].in(lang)) + std::to_string(count);
}

std::string clean_count_label(Lang lang, std::uint64_t count) { return band_count_label(0, lang, count); }
std::string unclear_count_label(Lang lang, std::uint64_t count) { return band_count_label(1, lang, count); }
std::string suspicious_count_label(Lang lang, std::uint64_t count) { return band_count_label(2, lang, count); }
std::string dangerous_count_label(Lang lang, std::uint64_t count) { return band_count_label(3, lang, count); }

std::string navigate_band_payload(int band) {
  return std::string(R"({"view":"mails","riskBand":")") + std::string(kBandNames[static_cast<std::size_t>(band) & 3]) +
         "\"}";
}

bool mark_findings_seen(AppState& state, const std::function<void()>& save) {
  const bool changed = state.findings.write([](auto& list) {
    bool any = false;
    for (FindingRecord& r : list) {
      if (!r.seen) {
        r.seen = true;
        any = true;
      }
    }
    return any;
  });
  if (changed) save();
  return changed;
}

}  // namespace bjw
