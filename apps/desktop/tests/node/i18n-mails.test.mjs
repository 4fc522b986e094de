// The mails view's texts as the product gives them; a change here is a change of its words.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TRANSLATIONS } from "../../src/i18n.js";
import { ERROR_TEXTS } from "../../src/i18n-errors.js";

const QUOTED_DE = {
  scanNow: "Jetzt scannen",
  rescanNow: "Erneut vollständig prüfen",
  allAccounts: "Alle Konten",
  allRiskBands: "Alle Risikostufen",
  riskRed: "Rot",
  riskOrange: "Orange",
  riskYellow: "Gelb",
  riskGreen: "Grün",
  riskNonGreen: "Alles außer Grün",
  noAccountYet: "Noch kein Konto eingerichtet.",
  setupAccount: "Mailkonto zum Prüfen einrichten",
  markAsSpam: "Als Spam markieren",
  markAsClean: "Als sauber markieren",
  resetOverride: "Zurücksetzen",
  overriddenSpam: "Manuell: Spam",
  overriddenClean: "Manuell: sauber",
  aiCorrectedClean: "🤖 KI: kein Spam",
  detailsShow: "Details",
  detailsHide: "Details ausblenden",
  checksHeading: "Geprüfte Tests",
  contentShow: "Inhalt",
  contentHide: "Inhalt ausblenden",
  pendingLlmBadge: "🤖 wird von der KI geprüft…",
  rerunStage2Btn: "Jetzt mit KI prüfen",
  whitelistSenderBtn: "Absender whitelisten",
  inWhitelist: "In Whitelist",
  removeFromWhitelistBtn: "Von Whitelist entfernen",
  deleteMailBtn: "Vom Server löschen",
  receivedAtUnknown: "Zeitpunkt unbekannt",
  bulkDeleteBtn: "Ausgewählte löschen",
  bulkClearSelection: "Auswahl aufheben",
  bulkSelectionCount: "{count} Mail(s) ausgewählt",
  keyboardHint: "Klick auf eine Mail macht sie aktiv · ↑/↓ wechselt · Entf löscht · Esc hebt die Auswahl auf, ein zweites Esc schickt das Programm in den Hintergrund · Esc schließt auch Hilfe und Einstellungen · F1 öffnet die Hilfe",
  autoLearnedBadge: "🤖 automatisch gelernt ({count}x bestätigt)",
  newsletterBadge: "📰 Echter Newsletter",
  newsletterWhitelistBtn: "Echter Newsletter – Absender whitelisten",
  statusNoAccount: "Kein Konto konfiguriert.",
  statusPolling: "Automatischer Abruf aktiv (alle {mins} Min.), {count} offene Fund(e).",
  statusIdle: "{count} offene Fund(e).",
  scanRunning: "Scan läuft…",
  scanDone: "Scan abgeschlossen: {scanned} Mail(s), {withFindings} mit Funden.",
  scanFailed: "Scan fehlgeschlagen: {err}",
  rescanRunning: "Erneute Prüfung läuft…",
  rescanDone: "Erneute Prüfung abgeschlossen: {scanned} Mail(s), {withFindings} mit Funden.",
  sortByDateHint: "Klicken, um nach Mail-Datum zu sortieren (neueste zuerst)",
  mailClientOpenFailed: "Mail-Programm konnte nicht geöffnet werden: {err}",
  openMailClientBtn: "Mail-Programm öffnen",
  contentHeading: "Mailtext",
  contentViewLabel: "Ansicht",
  contentViewText: "Text",
  contentViewHtml: "HTML",
  contentHtmlUnavailable: "Diese Mail enthält keine HTML-Fassung.",
  contentHtmlHint: "HTML-Ansicht: Skripte, Formulare und externe Inhalte (z. B. Bilder) sind gesperrt. Links öffnen erst nach einem Klick im Browser – mit der Maus darüber siehst du vorher das echte Ziel.",
  contentLoading: "Lade Inhalt…",
  contentError: "Inhalt konnte nicht geladen werden: {err}",
  contentEmpty: "Kein Textinhalt gefunden.",
  attachmentsHeading: "Anhänge: {n}",
  attachmentsNone: "Keine Anhänge",
  attachmentSave: "Speichern",
  attachmentsWarning: "Anhänge verdächtiger Mails können Schadsoftware enthalten – nur speichern, nicht öffnen, wenn du dem Absender nicht traust.",
  attachmentSaveDialogTitle: "Anhang speichern unter…",
  attachmentSaved: "Anhang gespeichert: {path}",
  attachmentSaveFailed: "Anhang konnte nicht gespeichert werden: {err}",
  linkPreviewIdle: "Mit der Maus über einen Link fahren, um das echte Ziel zu sehen.",
  linkPreviewLabel: "Ziel beim Klick:",
  linkWarnUserinfo: "⚠ Die Adresse enthält Angaben vor dem @ – ein häufiger Täuschungstrick; das echte Ziel ist der Teil dahinter.",
  linkWarnIdn: "⚠ Internationalisierte Domain (xn--): kann eine täuschend ähnliche Lookalike-Domain sein.",
  linkWarnMismatch: "⚠ Der Linktext „{text}“ zeigt eine andere Adresse als das tatsächliche Ziel – typisch für Phishing.",
  linkOpenConfirm: "Diese Mail ist nicht als unbedenklich (grün) eingestuft. Link wirklich im Browser öffnen?\n\nEr führt zu: {host}\n\n{url}",
  linkOpenFailed: "Link konnte nicht geöffnet werden: {err}",
  contentFindPlaceholder: "Im Mailtext suchen…",
  contentFindPrev: "Vorheriger Treffer",
  contentFindNext: "Nächster Treffer",
  contentFindNone: "Keine Treffer",
  contentFindCount: "{cur} von {n}",
  mailSearchPlaceholder: "Mails durchsuchen (Betreff, Absender, Empfänger, Inhalt)",
  mailSearchBtn: "Suchen",
  mailSearchClear: "Zurücksetzen",
  mailSearchRunning: "Suche läuft…",
  mailSearchResult: "{n} Treffer für „{q}“.",
  mailSearchNone: "Keine Treffer für „{q}“.",
  mailSearchLimited: "Bei {n} Konto/Konten wurde nur in Betreff und Absender gesucht (Suche auf dem Server nicht möglich).",
  mailSearchFailed: "Suche fehlgeschlagen: {err}",
  learnedCleanToast: "Gemerkt: Mails von {domain} gelten künftig als unbedenklich – gelernt aus: {checks}. Bei bestandener Authentifizierung (DMARC) zählen diese Hinweise dann nicht mehr, und die KI bekommt das als Beispiel.",
  learnedCleanToastPlain: "Gemerkt: Mails von {domain} gelten künftig als unbedenklich. Die KI bekommt das als Beispiel.",
  learnedSpamToast: "Gemerkt: Mails von {domain} werden künftig sofort als Spam erkannt, und die KI bekommt das als Beispiel.",
  whitelistedRescanHint: "Absender whitelisted und aus der Spam-Lernliste genommen. „Erneut vollständig prüfen“ stuft diese Mail neu ein.",
  deleteMailConfirm: "Diese Mail wird unwiderruflich vom Mailserver gelöscht: „{subject}“. Fortfahren?",
  noneFound: "(keine)",
  bulkDeleteConfirm: "{count} ausgewählte Mail(s) werden unwiderruflich vom Mailserver gelöscht. Fortfahren?",
  bulkDeletePartialFailure: "{deleted} gelöscht, {failed} fehlgeschlagen.",
  deleteMailFailed: "Löschen fehlgeschlagen: {err}",
  rerunStage2NoModel: "Kein KI-Modell geladen – wähle zuerst ein Modell in den Einstellungen (\"KI-Modell (Stufe 2)\").",
  rerunStage2Mismatch: "Das gewählte KI-Modell passt nicht zur eingestellten KI-Engine und wurde deshalb nicht geladen. Wähle das Modell in den Einstellungen („KI-Modell (Stufe 2)“) einmal neu aus.",
  rerunStage2LoadFailed: "Das gewählte KI-Modell konnte nicht geladen werden: {err}",
  rerunStage2Failed: "KI-Prüfung fehlgeschlagen: {err}",
};
const QUOTED_EN = {
  allRiskBands: "All risk levels",
  riskRed: "Red",
  riskOrange: "Orange",
  riskYellow: "Yellow",
  riskGreen: "Green",
  riskNonGreen: "All except green",
  receivedAtUnknown: "Time unknown",
  statusNoAccount: "No account configured.",
  statusPolling: "Automatic fetch active (every {mins} min.), {count} open finding(s).",
  statusIdle: "{count} open finding(s).",
  scanDone: "Scan finished: {scanned} mail(s), {withFindings} with findings.",
  scanFailed: "Scan failed: {err}",
  linkOpenConfirm: "This mail is not rated harmless (green). Really open the link in the browser?\n\nIt leads to: {host}\n\n{url}",
  deleteMailConfirm: "This mail will be permanently deleted from the mail server: “{subject}”. Continue?",
  bulkDeleteConfirm: "{count} selected mail(s) will be permanently deleted from the mail server. Continue?",
  bulkDeletePartialFailure: "{deleted} deleted, {failed} failed.",
  rerunStage2NoModel: "No AI model loaded – choose a model in Settings (\"AI Model (Stage 2)\") first.",
  rerunStage2LoadFailed: "The selected AI model could not be loaded: {err}",
};

test("mails view: quoted German and English texts", () => {
  assert.equal(Object.keys(QUOTED_DE).length, 96);
  assert.equal(Object.keys(QUOTED_EN).length, 18);
  for (const [k, v] of Object.entries(QUOTED_DE)) assert.equal(TRANSLATIONS.de[k], v, k);
  for (const [k, v] of Object.entries(QUOTED_EN)) assert.equal(TRANSLATIONS.en[k], v, k);
  // The back-end update the model check asks for is an error code: its text is the error table's.
  assert.equal(ERROR_TEXTS.de.lemonade_backend_update_required, "Das Lemonade-Backend „{0}“ muss erst aktualisiert werden (Lemonade wurde aktualisiert). Deine Hardware ist in Ordnung – klicke in den Einstellungen unter „KI-Modell“ auf „Backend aktualisieren“.");
  for (const lang of Object.keys(TRANSLATIONS)) {
    for (const key of Object.keys(QUOTED_DE)) assert.ok(Object.hasOwn(TRANSLATIONS[lang], key), `${lang} ${key}`);
    // Every link question: the host on a line of its own, then the address (a long user
    // part before the host would hide it inside the address).
    for (const key of ["linkOpenConfirm", "linkOpenConfirmHtml", "linkOpenConfirmHost"]) {
      assert.equal(TRANSLATIONS[lang][key].split("\n\n").length, 3, `${lang} ${key}: blank lines around the host`);
      assert.match(TRANSLATIONS[lang][key], /\n\n[^\n]*\{host\}\n\n\{url\}$/, `${lang} ${key}`);
    }
  }
});
