// What the back end answers reaches an English page in English: every coded error, with
// its values and coded causes, and a clean verdict's checks, rendered as the page renders
// them, hold no German word.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { freshStorage } from "./storage.mjs";
import { setLang } from "../../src/i18n.js";
import { ERROR_TEXTS } from "../../src/i18n-errors.js";
import { errorText } from "../../src/views/errors.js";
import { feedbackToast } from "../../src/views/findings-model.js";

beforeEach(() => freshStorage());

// German as the program writes it: umlauts and ß (also in their ASCII spellings) and the
// words its own texts are made of.
const GERMAN = /[äöüÄÖÜß]|\b(?:und|oder|nicht|konnte|wurde|werden|ist|kein|keine|Datei|Fehler|fehlgeschlagen|ausgewaehlt|Rueckgabecode|Rückgabecode|Verbindung|Zeitueberschreitung|verschluesselt\w*|beschaedigt|veraendert|Adresse|erlaubt|Antwort)\b/;

// An error as error_json writes it: code, values, the cause's text and each link of the
// chain of causes; the message is the back end's German text, never shown for a known code.
const answer = (code, values, causes = []) => ({
  code, values, cause: causes.map((c) => c.text).join(": "), message: "(deutscher Text des Back-Ends)", causes,
});

test("every coded error of the back end, with values and coded causes, reads without German on an English page", () => {
  setLang("en");
  const codes = Object.keys(ERROR_TEXTS.de);
  assert.ok(codes.length > 100);
  for (const code of codes) {
    const shown = errorText(answer(code, ["x1", "x2", "x3"]));
    assert.doesNotMatch(shown, GERMAN, `${code}: ${shown}`);
  }
  // The causes the IMAP layer, the encrypted files and outside requests give, behind the errors they end.
  for (const [code, cause, values] of [
    ["imap_select_failed", "imap_connection_lost", []],
    ["imap_select_failed", "imap_timeout", []],
    ["imap_login_failed", "imap_no_response", ["[AUTHENTICATIONFAILED] Authentication failed."]],
    ["imap_select_failed", "imap_parse", ["answer with an unknown tag"]],
    ["backup_unreadable", "encrypted_truncated", []],
    ["backup_unreadable", "encrypted_unsupported_version", ["7"]],
    ["update_server_failed", "outside_timed_out", []],
    ["download_failed", "outside_https_only", []],
  ]) {
    const shown = errorText(answer(code, [], [{ code: cause, values, text: "(deutsch)" }]));
    assert.doesNotMatch(shown, GERMAN, `${code} ← ${cause}: ${shown}`);
    assert.ok(!shown.includes("(deutsch)"), `${code} ← ${cause}: the cause in the page's words`);
  }
  // The shell's refusal to open an address, and its failure to.
  assert.equal(errorText(answer("address_not_allowed", ["file:///etc/passwd"])), "This address may not be opened: file:///etc/passwd");
  assert.doesNotMatch(errorText(answer("open_address_failed", [], [{ code: "unspecified", values: [], text: "Operation not supported" }])), GERMAN);
});

test("a clean verdict's checks are named in the page's language from the mail's own reports", () => {
  setLang("en");
  const mail = { result: { checks: [
    { id: "content_signals", label: "Content signals", ran: true, detail: "", findings: [] },
    { id: "body_signals", label: "Body text", ran: true, detail: "", findings: [] },
  ] } };
  const shown = feedbackToast({ kind: "clean", domain: "shop.example", checks: ["content_signals", "body_signals"] }, mail);
  assert.match(shown, /Content signals, Body text/);
  assert.doesNotMatch(shown, GERMAN);
});
