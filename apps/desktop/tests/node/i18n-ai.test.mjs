// The AI panel's and guide's texts as the product gives them; a change here is a change of its words.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TRANSLATIONS, LANGS } from "../../src/i18n.js";

const QUOTED_DE = {
  setupTitle: "Passende KI für deinen Rechner",
  setupBtn: "Passende KI jetzt einrichten",
  guideStep2: "Schritt 2 · KI-Engine einstellen und Status prüfen",
  engineModeLabel: "KI-Engine",
  engineModeAuto: "Automatisch (empfohlen)",
  engineModeEmbedded: "Eingebaut (CPU / NVIDIA CUDA)",
  engineModeLemonade: "Lemonade (AMD ROCm / Vulkan / NPU)",
  lemonadeBackendLabel: "Lemonade-Backend",
  lemonadeBackendAuto: "Automatisch (ROCm bei AMD-GPU)",
  lemonadeUrlLabel: "Lemonade-Adresse (optional)",
  engineInfoTitle: "Wie hängt das zusammen?",
  lemonadeHelpTitle: "Schnellere KI mit Lemonade (optional)",
  lemonadeDownloadBtn: "Lemonade herunterladen",
  lemonadeRecheckBtn: "Erneut prüfen",
  activeModelLoaded: "Aktives Modell: {id} (geladen)",
  modelSelectedPending: "Modell {id} ausgewählt, wird bei Bedarf geladen.",
  noModelSelected: "Kein Stufe-2-Modell ausgewählt - Erkennung läuft nur mit Stufe 1 (Heuristik).",
  engineActive: "Aktive Engine: {label}",
  lemonadeStatusStarting: "Lemonade ist installiert und wird gestartet – das dauert einen Moment. Die Anzeige aktualisiert sich von selbst.",
  lemonadeStatusOk: "Lemonade {version} erreichbar",
  engineBackendUpdateBtn: "{backend}-Backend jetzt aktualisieren",
  engineBackendUpdating: "Wird aktualisiert … bitte warten",
  engineBackendUpdateFailed: "Backend-Update fehlgeschlagen: {err}",
  engineSettingsFailed: "KI-Engine-Einstellung fehlgeschlagen: {err}",
  gpuToggleFailed: "GPU-Umschalten fehlgeschlagen: {err}",
  setupRecommendationReady: "Empfohlen für deine Hardware: {name} – ist schon auf diesem Rechner vorhanden. Ein Klick aktiviert es.",
  setupRecommendation: "Empfohlen für deine Hardware: {name} ({size}). Ein Klick lädt es herunter (einmalig) und aktiviert es. Alles bleibt auf diesem Rechner.",
  setupDownloading: "Lade {name} herunter …",
  modelLoading: "Modell wird geladen…",
  downloadFailed: "Download fehlgeschlagen: {err}",
  guideLinkLemonade: "Lemonade-Webseite",
  guideLinkLmstudio: "LM Studio-Webseite",
  guideLinkNvidia: "NVIDIA-Treiber",
  guideStep1: "Schritt 1 · Weg wählen",
  guidePathLabel: "Ich möchte nutzen",
  guidePrefsTitle: "Anzeige-Optionen (Links, Versionen, Updates)",
  guideVersionsLabel: "Installierte Versionen anzeigen (nur lokal, nichts geht nach außen)",
  guideExternalLabel: "Externe Links und Update-Hinweise anzeigen",
  guideStep3: "Schritt 3 · Modell wählen",
  guidePathLemonade: "Lemonade (AMD- oder NVIDIA-Karte, NPU)",
  guidePathLmstudio: "LM Studio",
  guidePathNvidia: "NVIDIA-Grafikkarte (eingebaute Engine)",
  guidePathCpu: "Keine besondere Grafikkarte (nur Prozessor)",
  guideRecommendedSuffix: "empfohlen für dich",
  guideLinksOff: "Adresse: {site} (Links sind ausgeschaltet – unter „Anzeige-Optionen“ einschaltbar)",
  guideInstalledVersion: "Installiert: {name} {version}",
  guideNotInstalled: "{name}: nicht gefunden oder nicht gestartet",
  guideBackendNeedsUpdate: "{backend}-Backend: Update nötig – den Knopf „Backend aktualisieren“ findest du weiter unten bei „KI-Engine“",
  guideBackendOk: "{backend}-Backend ist aktuell",
  guideUpdateFailed: "Update-Prüfung nicht möglich (keine Verbindung?)",
  guideUpdateAvailable: "⬆ Update verfügbar: {name} {version} – hier klicken zum Herunterladen",
  guideUpToDate: "{name} ist aktuell (neueste Version: {version})",
  guideLmstudioSelfUpdate: "LM Studio meldet Updates selbst in seinem Fenster.",
  guideBestPick: "Beste Wahl",
  guideSearchIn: "In LM Studio suchen: {term}",
  guideAfterInstall: "Nach der Lemonade-Installation hier wählbar",
  hideOtherModelsBtn: "Andere Modelle ausblenden",
  showOtherModelsBtn: "Andere Modelle anzeigen",
  guideNoModels: "Für diesen Weg gibt es auf deinem Rechner keine passenden Modelle.",
  modelLoadFailed: "Modell konnte nicht geladen werden: {err}",
  guideTitle: "Welche KI passt zu deinem Rechner?",
  selectedBtn: "Ausgewählt",
  selectBtn: "Auswählen",
  downloadBtn: "Herunterladen",
  engineBackendUpdateNote: "Wichtig: Lemonade wurde aktualisiert, das {backend}-Backend muss einmal nachgezogen werden, bevor die KI auf der Grafikkarte läuft. Deine Hardware ist in Ordnung. Der Download kann einige Minuten dauern.",
};

test("quoted German texts of the AI panel and guide", () => {
  assert.equal(Object.keys(QUOTED_DE).length, 65);
  for (const [k, v] of Object.entries(QUOTED_DE)) assert.equal(TRANSLATIONS.de[k], v, k);
  assert.equal(TRANSLATIONS.en.guideTitle, "Which AI suits your computer?");
});

// What the written texts must say in every language, as the panel relies on it.
const SAYS = [
  ["lemonadeUrlPlaceholder", /http:\/\/127\.0\.0\.1:13305/, "the automatic default address"],
  ["engineInfo4", /15/, "the 15-second refresh"],
  ["lemonadeStatusMissing", /\{site\}/, "the server's web site"],
  ["lemonadeHelpBodyChosen", /\{site\}/, "where to download the server"],
  ["guideExternalNote", /GitHub/, "whom the update check asks"],
  ["modelLocalNote", /G[Bo]\b/, "the size of the models (Go in French)"],
];

test("written AI texts say what the panel needs in every language", () => {
  for (const lang of LANGS) {
    for (const [key, pattern, what] of SAYS) assert.match(TRANSLATIONS[lang][key], pattern, `${lang} ${key}: ${what}`);
  }
});
