import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { freshStorage } from "./storage.mjs";
import { ERROR_TEXTS } from "../../src/i18n-errors.js";
import { TRANSLATIONS, t, currentLang, hasStoredLang, setLang, helpSections, faqEntries, STORAGE_KEY } from "../../src/i18n.js";

let storage;
beforeEach(() => { storage = freshStorage(); });

test("t: placeholders, fallbacks and one pass", () => {
  const rows = [
    ["statusless key falls back to the key", "noSuchKey", undefined, "noSuchKey"],
    ["no params keeps the placeholder", "updateBadge", undefined, "Update {version} verfügbar"],
    ["empty params empty it", "helpSearchHits", {}, " Treffer – Enter springt zum nächsten"],
    ["0 stays 0", "helpSearchHits", { count: 0 }, "0 Treffer – Enter springt zum nächsten"],
    ["value not searched again", "updateBadge", { version: "{version}" }, "Update {version} verfügbar"],
    ["extra params ignored", "progressOf", { done: 1, total: 2, x: 3 }, "1 von 2"],
  ];
  for (const [name, key, params, want] of rows) assert.equal(t(key, params), want, name);
});

test("language functions", () => {
  assert.equal(currentLang(), "de");
  assert.equal(hasStoredLang(), false);
  setLang("en");
  assert.equal(currentLang(), "en");
  assert.equal(hasStoredLang(), true);
  assert.equal(t("navSettings"), "Settings");
  setLang("pt");
  assert.equal(storage.getItem(STORAGE_KEY), "en", "unknown code leaves the stored value");
  storage.setItem(STORAGE_KEY, "xx");
  assert.equal(currentLang(), "de");
  assert.equal(hasStoredLang(), true);
});

test("help and FAQ lists fall back to German", () => {
  setLang("fr");
  assert.equal(helpSections().length, 8);
  assert.equal(faqEntries().length, 4);
  const saved = TRANSLATIONS.fr.helpSections;
  try {
    delete TRANSLATIONS.fr.helpSections;
    assert.equal(helpSections(), TRANSLATIONS.de.helpSections);
  } finally {
    TRANSLATIONS.fr.helpSections = saved;
  }
});

const placeholders = (s) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
function* texts(lang) {
  for (const [key, value] of Object.entries(TRANSLATIONS[lang])) {
    if (Array.isArray(value)) {
      for (const [i, rec] of value.entries()) for (const [f, s] of Object.entries(rec)) yield [`${key}[${i}].${f}`, s];
    } else {
      yield [key, value];
    }
  }
}

// Keys the page needs beyond the 380 of the product's key table.
const BEYOND_TABLE = ["settingsImportReloadFailed", "themeToggle", "settingsImportReplaced", "settingsImportCleanLimited", "settingsImportSkipped", "settingsImportKindAccount", "settingsImportKindWhitelist", "settingsImportKindBlocklist", "settingsImportKindLearned", "settingsImportKindSetting",
  "scanAccountFailed", "scanFailureNote", "accountLastFailure", "portInvalid", "setupFailed", "setupDoneBtn", "modelPanelWaiting",
  "navQuit", "linkOpenConfirmHtml", "linkOpenConfirmHost",
  "headersOnlyBadge", "headersOnlyHint", "checkNotRun", "bodyChecksNotRun", "rescanNowHint", "rescanProgress",
  "accountFilterLabel", "riskFilterLabel", "removeAccountConfirm",
  "sortOrderLabel", "sortScanned", "sortReceived", "sortDanger", "rerunStage2NeedsModel", "blocklistDetailIpLoopbackListed",
  "blocklistAnswersEverything", "blocklistDetailUnreachable", "blocklistDetailIpNotListed", "blocklistDetailDomainNotListed",
  "blocklistDetailIpListed", "blocklistDetailDomainListed", "settingsImportSourcesAdded", "settingsImportFindingsSkipped", "backupRestoreConfirmIntro", "backupRestoreConfirmReplaced", "backupRestoreConfirmAdded", "backupRestoreConfirmSources", "backupRestoreConfirmLists", "backupRestoreConfirmOk", "settingsImportCancelled",
  "headersOnlyListNote", "detailsRunMissingChecks", "linkOpenBtn", "deleteConfirmBtn", "linkOpenMainFinding",
  "themeStateDark", "themeStateLight", "themeStateDesktop", "removeAccountConfirmBtn", "hardwareNoGpu",
  "learnedSpamAddressToast", "unlearnedSpamToast", "unlearnedCleanToast", "learnedSpamUnprovenToast", "learnedCleanAddressToast",
  "learnedCleanNothingToast", "backupRestoreConfirmWeakened", "backupRestoreWeakensAutoInstall", "backupRestoreWeakensAutopilot",
  "backupRestoreWeakensDeleteConfirm", "backupRestoreConfirmSharedDomains",
  "linkOpenConfirmMismatch", "backupRestoreConfirmDoubled", "backupRestoreConfirmSwitchedOn", "attachmentInside"];
// Keys of the product's key table whose texts are error codes' now (i18n-errors.js).
const IN_ERROR_TABLE = ["backendUpdateRequiredMsg"];
// Placeholder names the callers fill; any other name would stay empty.
const PLACEHOLDER_NAMES = new Set(["address", "backend", "checks", "count", "n", "done", "total", "deleted", "failed", "scanned",
  "withFindings", "mins", "cur", "date", "domain", "err", "h", "m", "s", "id", "label", "name", "path", "q", "site",
  "size", "subject", "term", "text", "time", "url", "version", "host", "names", "labels", "whitelist", "learned", "findings", "pattern", "code"]);

test("lint: one key set, placeholders, no markup, line breaks", () => {
  const deKeys = Object.keys(TRANSLATIONS.de).sort();
  assert.equal(deKeys.length, 387 - IN_ERROR_TABLE.length + BEYOND_TABLE.length);
  for (const key of IN_ERROR_TABLE) assert.ok(!Object.hasOwn(TRANSLATIONS.de, key), key);
  for (const key of BEYOND_TABLE) assert.ok(Object.hasOwn(TRANSLATIONS.de, key), key);
  for (const [key, s] of texts("de")) {
    for (const name of placeholders(s)) assert.ok(PLACEHOLDER_NAMES.has(name), `${key} placeholder ${name}`);
  }
  for (const lang of ["en", "fr", "es", "it"]) {
    assert.deepEqual(Object.keys(TRANSLATIONS[lang]).sort(), deKeys, lang);
    const de = new Map(texts("de"));
    for (const [key, s] of texts(lang)) {
      assert.ok(de.has(key), `${lang} ${key} not in German`);
      assert.deepEqual(placeholders(s), placeholders(de.get(key)), `${lang} ${key} placeholders`);
    }
  }
  for (const lang of Object.keys(TRANSLATIONS)) {
    for (const [key, s] of texts(lang)) {
      assert.equal(typeof s, "string", `${lang} ${key}`);
      assert.ok(!/<[a-zA-Z\/!]|&[a-z#0-9]+;/.test(s), `${lang} ${key} holds markup`);
      if (!key.startsWith("linkOpenConfirm")) assert.ok(!s.includes("\n"), `${lang} ${key} has a line break`);
      assert.ok(s.trim() !== "", `${lang} ${key} empty`);
    }
  }
});

test("lint: every data-i18n key of the page exists", () => {
  const html = readFileSync(new URL("../../src/index.html", import.meta.url), "utf8");
  const keys = [...html.matchAll(/data-i18n(?:-placeholder|-title|-tip|-aria)?="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(keys.length > 20);
  for (const key of keys) assert.ok(Object.hasOwn(TRANSLATIONS.de, key), key);
});

// Texts as the product gives them; a change here is a change of the product's words.
const QUOTED_DE = {
  navMails: "Mails", navSettings: "Einstellungen", navHelpMenu: "Hilfe ▾", navHelp: "Hilfe", navFaq: "FAQ",
  navAbout: "Über", navUpdates: "Updates & Changelog",
  updateIntervalLabel: "Automatische Hintergrundprüfung", updateIntervalOff: "Aus (nur manuell)",
  updateIntervalDaily: "Täglich", updateIntervalWeekly: "Wöchentlich", updateIntervalMonthly: "Monatlich",
  updateAutoInstallLabel: "Gefundenes Update automatisch installieren", updateTitle: "Updates",
  updateBadge: "Update {version} verfügbar",
  updateBadgeTitle: "Neue Version gefunden – Änderungen anzeigen und installieren",
  updateNowBtn: "Jetzt aktualisieren", updateNowBusy: "Wird aktualisiert…",
  updateTooltipTitle: "Neue Version {version}",
  updateTooltipHint: "Klick auf „Jetzt aktualisieren“ lädt die Version herunter, installiert sie und startet das Programm sofort neu.",
  updateTooltipBusy: "Wird heruntergeladen und installiert – das Programm startet danach automatisch neu.",
  versionBadgeTitle: "Änderungen dieser Version anzeigen (Changelog)", newReleaseTitle: "Neu in Version {version}",
  releaseModalInstalled: "Installiert ist Version {version}.", noReleaseNotes: "Für diese Version liegen keine Hinweise vor.",
  closeBtn: "Schließen", currentReleaseTitle: "Neu in Version {version} ({date})",
  fullChangelogLink: "Vollständigen Changelog auf der Webseite ansehen", checkUpdateBtn: "Nach Updates suchen",
  checkingUpdate: "Suche nach Updates…", updateAvailable: "Update verfügbar: Version {version}",
  upToDate: "Du hast die neueste Version ({version}).",
  updateCheckFailed: "Versionsprüfung nicht verfügbar (Webseite evtl. noch nicht erreichbar).",
  downloadPageLink: "Zur Download-Seite", updateInstallBtn: "Jetzt installieren",
  updateInstalling: "Update {version} wird heruntergeladen und installiert…",
  updateInstallFailed: "Installation fehlgeschlagen – bitte manuell herunterladen",
  helpHeading: "Hilfe", faqHeading: "Häufige Fragen", aboutLegalImpressum: "Impressum",
  aboutLegalDatenschutz: "Datenschutz", aboutLegalNutzungsbedingungen: "Nutzungsbedingungen",
  helpSearchPlaceholder: "Begriff in der Hilfe suchen …", helpSearchHits: "{count} Treffer – Enter springt zum nächsten",
  helpSearchNoHits: "Kein Treffer", progressOf: "{done} von {total}", progressRemaining: "noch ca. {time}",
  progressCalculating: "Restzeit wird berechnet …", progressWorking: "läuft …", progressFinishing: "wird abgeschlossen …",
  durSec: "{n} s", durMinSec: "{m} Min {s} s", durHourMin: "{h} Std {m} Min",
};
const QUOTED_EN = {
  navMails: "Mail", navSettings: "Settings", navHelpMenu: "Help ▾", navAbout: "About",
  navUpdates: "Updates & changelog", faqHeading: "Frequently Asked Questions", progressOf: "{done} of {total}",
  progressRemaining: "about {time} left", durMinSec: "{m} min {s} s", durHourMin: "{h} h {m} min",
  updateBadge: "Update {version} available", upToDate: "You have the latest version ({version}).",
  currentReleaseTitle: "New in version {version} ({date})", noReleaseNotes: "There are no notes for this version.",
  closeBtn: "Close",
};
const HELP_HEADINGS = {
  de: ["Tastenkürzel & aktive Mail", "Konto einrichten", "Wie die Erkennung funktioniert", "Mail-Liste: Details, Inhalt, Whitelist", "Mails suchen", "Blacklist-Quellen", "Autostart & Tray", "Updates"],
  en: ["Keyboard shortcuts & active mail", "Setting up an account", "How detection works", "Mail list: Details, Content, Whitelist", "Searching mails", "Blocklist sources", "Autostart & tray", "Updates"],
};
const FAQ_QUESTIONS = {
  de: ["Werden meine Mails irgendwohin hochgeladen?", "Was macht die KI (Stufe 2) genau?", "Was macht der KI-Autopilot?", "Was bedeutet die Risiko-Ampel?"],
  en: ["Are my mails uploaded anywhere?", "What exactly does the AI (Stage 2) do?", "What does the AI autopilot do?", "What does the risk indicator mean?"],
};

test("quoted German and English texts", () => {
  assert.equal(Object.keys(QUOTED_DE).length, 53);
  assert.equal(Object.keys(QUOTED_EN).length, 15);
  for (const [k, v] of Object.entries(QUOTED_DE)) assert.equal(TRANSLATIONS.de[k], v, k);
  for (const [k, v] of Object.entries(QUOTED_EN)) assert.equal(TRANSLATIONS.en[k], v, k);
  for (const lang of ["de", "en"]) {
    assert.deepEqual(TRANSLATIONS[lang].helpSections.map((s) => s.heading), HELP_HEADINGS[lang]);
    assert.deepEqual(TRANSLATIONS[lang].faqEntries.map((e) => e.q), FAQ_QUESTIONS[lang]);
  }
});

// Words that French, Spanish and Italian share with English on purpose.
const SHARED = new Set(["FAQ", "{n} s", "{m} min {s} s", "{h} h {m} min", "Mails", "Orange", "HTML", "Port", "Type", "Zone", "Whitelist", "Password", "Passphrase",
  "LM Studio", "Lemonade (AMD ROCm / Vulkan / NPU)"]);

test("lint: French, Spanish and Italian are no copies of the English", () => {
  const en = new Map(texts("en"));
  for (const lang of ["fr", "es", "it"]) {
    for (const [key, s] of texts(lang)) {
      if (SHARED.has(s)) continue;
      assert.notEqual(s, en.get(key), `${lang} ${key} equals the English`);
    }
  }
});

// French puts a no-break space before : and inside « », a narrow one before ; ? !
test("lint: French spacing", () => {
  for (const [key, s] of [...texts("fr"), ...Object.entries(ERROR_TEXTS.fr)]) {
    assert.doesNotMatch(s, / [:;?!»]|« /, `fr ${key}: plain space where a no-break space belongs`);
    assert.doesNotMatch(s, /[^\u00a0\u202f][;?!»]|«[^\u00a0]|[\p{L})]:(?!\/\/)/u, `fr ${key}: no-break space missing`);
  }
});

test("the texts name what the program really does", () => {
  for (const lang of Object.keys(TRANSLATIONS)) {
    const faq1 = TRANSLATIONS[lang].faqEntries[0].a;
    assert.match(faq1, /Lemonade Server/, `${lang} FAQ 1 names the local model server`);
    assert.doesNotMatch(TRANSLATIONS[lang].helpSections[6].body, /Windows/, `${lang} help 7`);
  }
});
