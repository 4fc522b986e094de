import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { freshStorage } from "./storage.mjs";
import {
  effectiveBand, findingKey, splitFindingKey, findMatchingWhitelistEntry, visibleFindings, formatSize,
  proposeFileName, findSpans, formatReceivedAt, feedbackToast, headersOnly,
} from "../../src/views/findings-model.js";
import { describeEngineError, rerunErrorMessage } from "../../src/views/engine-errors.js";
import { errorText } from "../../src/views/errors.js";
import { backupErrorText } from "../../src/views/backup.js";
import { ERROR_TEXTS } from "../../src/i18n-errors.js";
import { setLang, TRANSLATIONS } from "../../src/i18n.js";

beforeEach(() => freshStorage());

test("headersOnly: no check of the mail's text ran", () => {
  const c = (id, ran) => ({ id, label: id, ran, detail: "", findings: [] });
  const rows = [
    ["no result", {}, true],
    ["header checks only (stored before the not-run reports)", { checks: [c("domain", true)] }, true],
    ["body checks not run, the model ran on the headers", { checks: [c("link_mismatch", false), c("hidden_filler", false), c("local_llm", true)] }, true],
    ["a delivery notice: links checked, the rest skipped", { checks: [c("link_mismatch", true), c("body_signals", false)] }, false],
    ["one body check ran", { checks: [c("hidden_filler", true)] }, false],
  ];
  for (const [name, result, want] of rows) assert.equal(headersOnly({ result }), want, name);
});

test("effectiveBand: the verdict wins, then the correction, then the stored band", () => {
  const ai = { reason: "ok", confidence: 0.9 };
  const rows = [
    [{ risk_band: "Red", user_override: false }, "Green"],
    [{ risk_band: "Green", user_override: true }, "Red"],
    [{ risk_band: "Red", user_override: true, ai_correction: ai }, "Red"],
    [{ risk_band: "Orange", user_override: null, ai_correction: ai }, "Green"],
    [{ risk_band: "Orange" }, "Orange"],
    [{ risk_band: "Yellow", user_override: null, ai_correction: null }, "Yellow"],
  ];
  for (const [rec, want] of rows) assert.equal(effectiveBand(rec), want, JSON.stringify(rec));
});

test("finding keys split at the first colon", () => {
  const key = findingKey({ account_id: "a-b", message_id: "<x:y@z>" });
  assert.equal(key, "a-b:<x:y@z>");
  assert.deepEqual(splitFindingKey(key), { accountId: "a-b", messageId: "<x:y@z>" });
});

test("whitelist match folds ASCII only, like the back end", () => {
  const list = [
    { pattern: "example.org", kind: "domain" },
    { pattern: "boss@firma.de", kind: "address" },
    { pattern: "bank.de", kind: "domain" },
    { pattern: "org", kind: "domain" },
    { pattern: "müller@straße.de", kind: "address" },
    { pattern: "Upper@caps.de", kind: "address" },
  ];
  const rows = [
    ["capitals", "News@EXAMPLE.ORG", list[0]],
    ["address entry in capitals", "BOSS@Firma.DE", list[1]],
    ["parent domain does not match a subdomain", "x@mail.bank.de", null],
    ["suffix-only entry matches nothing", "x@evilbank.de", null],
    ["a top-level entry is only the end of a name", "x@other.org", null],
    ["prefix of an address", "boss@firma.de.evil", null],
    ["a non-ASCII capital is not folded", "MÜLLER@straße.de", null],
    ["non-ASCII is left as it is", "müller@STRASSE.de", null],
    ["the same bytes match", "Müller@Straße.de".replace("M", "m").replace("S", "s"), list[4]],
    ["a stored capital never matches", "upper@caps.de", null],
    ["empty address", "", null],
  ];
  for (const [name, address, want] of rows) assert.equal(findMatchingWhitelistEntry(address, list), want, name);
  assert.equal(findMatchingWhitelistEntry("a@b.de", []), null);
});

test("visibleFindings: filters and a stable sort", () => {
  const rec = (id, over) => ({ account_id: "A", message_id: id, risk_band: "Green", scanned_at_unix: 100, ...over });
  const list = [
    rec("1", { scanned_at_unix: 100, received_at_unix: 500 }),
    rec("2", { scanned_at_unix: 300, risk_band: "Red", user_override: false }),
    rec("3", { scanned_at_unix: 100, account_id: "B", risk_band: "Yellow" }),
    rec("4", { scanned_at_unix: 200, received_at_unix: 50, risk_band: "Orange" }),
  ];
  const ids = (opts) => visibleFindings(list, opts).map((r) => r.message_id);
  assert.deepEqual(ids({}), ["2", "4", "1", "3"], "newest scan first, equal times in loaded order");
  assert.deepEqual(ids({ sortOrder: "received" }), ["1", "2", "3", "4"], "message date, scan time where missing");
  assert.deepEqual(ids({ sortOrder: "danger" }), ["4", "3", "2", "1"], "effective band first: the clean verdict counts as green");
  assert.deepEqual(ids({ riskFilter: "non-green" }), ["4", "3"], "a clean verdict counts as green");
  assert.deepEqual(ids({ riskFilter: "Green" }), ["2", "1"]);
  assert.deepEqual(ids({ accountFilter: "B" }), ["3"]);
  assert.deepEqual(ids({ searchHits: new Set(["A:1", "B:3"]) }), ["1", "3"]);
});

test("visibleFindings: most dangerous first, then score, then newest scan", () => {
  const rec = (id, band, score, at, over = {}) =>
    ({ account_id: "A", message_id: id, risk_band: band, risk_score: score, scanned_at_unix: at, ...over });
  const list = [
    rec("green-new", "Green", 5, 900),
    rec("yellow-low", "Yellow", 30, 800),
    rec("red-old", "Red", 80, 100),
    rec("yellow-high", "Yellow", 45, 200),
    rec("orange", "Orange", 60, 300),
    rec("red-new", "Red", 80, 700),
    rec("red-high", "Red", 95, 50),
    rec("spam-verdict", "Green", 5, 10, { user_override: true }),
    rec("ai-cleared", "Red", 90, 600, { ai_correction: { reason: "ok" } }),
    rec("yellow-twin", "Yellow", 30, 800),
  ];
  assert.deepEqual(visibleFindings(list, { sortOrder: "danger" }).map((r) => r.message_id), [
    "red-high", "red-new", "red-old", "spam-verdict", "orange", "yellow-high", "yellow-low", "yellow-twin",
    "ai-cleared", "green-new",
  ]);
  assert.deepEqual(visibleFindings(list, { sortOrder: "danger", riskFilter: "non-green" }).slice(0, 2).map((r) => r.message_id),
    ["red-high", "red-new"]);
  assert.deepEqual(visibleFindings(list, { sortOrder: "nonsense" }).slice(0, 2).map((r) => r.message_id),
    ["green-new", "yellow-low"], "an unknown order is the scan time's");
});

test("dates", () => {
  setLang("de");
  assert.equal(formatReceivedAt({ received_at_unix: null, scanned_at_unix: 0 }), "Zeitpunkt unbekannt");
  assert.equal(formatReceivedAt({ scanned_at_unix: 1764580000 }), "01.12.2025, 01:06");
  assert.equal(formatReceivedAt({ received_at_unix: 1764580000, scanned_at_unix: 5 }, "en"), "12/01/2025, 01:06 AM");
});

test("attachment names and sizes", () => {
  assert.equal(proposeFileName('a\\b/c:d*e?f"g<h>i|j.pdf'), "a_b_c_d_e_f_g_h_i_j.pdf");
  assert.equal(proposeFileName("Rechnung März.pdf"), "Rechnung März.pdf");
  // Bidi controls would show the ending elsewhere: the name proposed holds none of them.
  for (const c of ["\u202e", "\u202d", "\u2066", "\u2067", "\u2068", "\u2069", "\u200f", "\u061c"]) {
    assert.equal(proposeFileName(`rechnung${c}fdp.exe`), "rechnungfdp.exe", c.codePointAt(0).toString(16));
  }
  for (const [n, want] of [[0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"], [1048575, "1024.0 KB"], [1048576, "1.0 MB"], [5 * 1048576 + 104858, "5.1 MB"]]) {
    assert.equal(formatSize(n), want, String(n));
  }
});

test("find positions refer to the original text", () => {
  const rows = [
    ["plain", "Abc abc ABC", "abc", [[0, 3], [4, 7], [8, 11]]],
    ["no overlaps", "aaaa", "aa", [[0, 2], [2, 4]]],
    ["dotted capital I lower-cases to two units", "İstanbul ist da", "ist", [[9, 12]]],
    ["the dotted I itself", "xİy", "i̇", [[1, 2]]],
    ["after a length change", "İİ Rechnung", "rechnung", [[3, 11]]],
    ["astral letters", "𝐀 ok OK", "ok", [[3, 5], [6, 8]]],
    ["empty query", "abc", "", []],
    ["German sharp s", "STRASSE straße", "straße", [[8, 14]]],
  ];
  for (const [name, text, q, want] of rows) assert.deepEqual(findSpans(text, q), want, name);
  assert.deepEqual(findSpans("İ".repeat(1000), "i"), [], "a hit inside one letter's lower case is none");
});

test("feedback toasts", () => {
  setLang("de");
  const de = TRANSLATIONS.de;
  assert.equal(feedbackToast(null), null);
  assert.equal(feedbackToast({ kind: "clean", domain: "a.de", checks: ["spf", "dkim"] }), de.learnedCleanToast.replace("{domain}", "a.de").replace("{checks}", "spf, dkim"));
  // The ids named by the mail's checks, in the page's language; an unknown id as it is.
  const mail = { result: { checks: [{ id: "spf", label: "SPF-Prüfung", ran: true, detail: "", findings: [] }] } };
  assert.equal(feedbackToast({ kind: "clean", domain: "a.de", checks: ["spf", "dkim"] }, mail), de.learnedCleanToast.replace("{domain}", "a.de").replace("{checks}", "SPF-Prüfung, dkim"));
  assert.equal(feedbackToast({ kind: "clean", domain: "a.de", checks: [] }), de.learnedCleanToastPlain.replace("{domain}", "a.de"));
  assert.equal(feedbackToast({ kind: "spam", domain: "a.de", checks: [] }), de.learnedSpamToast.replace("{domain}", "a.de"));
  assert.equal(
    feedbackToast({ kind: "spam", domain: "gmail.com", checks: [], address: "lotto@gmail.com", shared_domain: true }),
    de.learnedSpamAddressToast.replace("{address}", "lotto@gmail.com").replace("{domain}", "gmail.com"));
  assert.equal(feedbackToast({ kind: "unlearned_spam", domain: "gmail.com", checks: [], address: "lotto@gmail.com", shared_domain: true }),
    de.unlearnedSpamToast.replace("{address}", "lotto@gmail.com"));
  assert.equal(feedbackToast({ kind: "unlearned_clean", domain: "a.de", checks: [] }), de.unlearnedCleanToast.replace("{domain}", "a.de"));
  // What the verdict taught: the address where the domain is shared or the sender unproven, nothing unauthenticated.
  const fill = (text, address, domain) => text.replace("{address}", address).replace("{domain}", domain);
  assert.equal(feedbackToast({ kind: "spam", domain: "paypal.com", checks: [], address: "service@paypal.com", shared_domain: false, learned: "address" }),
    fill(de.learnedSpamUnprovenToast, "service@paypal.com", "paypal.com"));
  assert.equal(feedbackToast({ kind: "clean", domain: "gmail.com", checks: ["Inhalt"], address: "anna@gmail.com", shared_domain: true, learned: "address" }),
    fill(de.learnedCleanAddressToast, "anna@gmail.com", "gmail.com"));
  assert.equal(feedbackToast({ kind: "clean", domain: "paypal.com", checks: ["Inhalt"], address: "service@paypal.com", shared_domain: false, learned: "nothing" }),
    fill(de.learnedCleanNothingToast, "service@paypal.com", "paypal.com"));
  assert.equal(feedbackToast({ kind: "clean", domain: "a.de", checks: ["spf"], address: "x@a.de", learned: "domain" }),
    de.learnedCleanToast.replace("{domain}", "a.de").replace("{checks}", "spf"));
  assert.equal(feedbackToast({ kind: "other", domain: "a.de", checks: [] }), null);
});

test("model check errors", () => {
  setLang("de");
  const de = TRANSLATIONS.de;
  const E = ERROR_TEXTS.de;
  const err = (code, cause = "", values = []) => ({ code, values, cause, message: `${code} (deutsch)` });
  const rows = [
    [err("no_model_loaded"), E.no_model_loaded],
    [err("model_engine_mismatch"), E.model_engine_mismatch],
    [err("model_load_failed", "Datei fehlt"), `${E.model_load_failed}: Datei fehlt`],
    [err("lemonade_backend_update_required", "", ["ROCm"]), E.lemonade_backend_update_required.replace("{0}", "ROCm")],
    ["no_model_loaded", de.rerunStage2Failed.replace("{err}", "no_model_loaded")],
    [{ code: null, values: [], cause: "", message: "Zeitüberschreitung" }, de.rerunStage2Failed.replace("{err}", "Zeitüberschreitung")],
  ];
  for (const [e, want] of rows) assert.equal(rerunErrorMessage(e), want, JSON.stringify(e));
  // A coded cause of a failed load in the reader's language, once.
  setLang("en");
  const busy = { ...err("model_load_failed", "Zu viele Hintergrundaufgaben in der Warteschlange"),
    causes: [{ code: "pool_full", values: [], text: "Zu viele Hintergrundaufgaben in der Warteschlange" }] };
  assert.equal(rerunErrorMessage(busy), `${ERROR_TEXTS.en.model_load_failed}: ${ERROR_TEXTS.en.pool_full}`);
  setLang("de");
  assert.equal(describeEngineError("anders"), "anders");
  // A refused model file: its own text alone, in every language.
  const refusals = [err("download_not_gguf"), err("download_wrong_size", "262144 Bytes statt etwa 808 MiB"),
    { ...err("download_https_only"), values: ["http://x/m.gguf"] }];
  for (const lang of ["de", "en", "fr", "es", "it"]) {
    setLang(lang);
    for (const e of refusals) assert.equal(describeEngineError(e), ERROR_TEXTS[lang][e.code], `${lang} ${e.code}`);
  }
  setLang("de");
});

// A command's error by its code in the reader's language, with its values; the cause
// (a server's own words) after it as it came; an error without a code, or of a code
// this page does not know, as its text stands.
test("errorText: by code in the reader's language, the cause as it came", () => {
  const cause = "POP3-Server meldet Fehler: -ERR [IN-USE] Mailbox in use";
  const err = (code, values = [], c = "") => ({ code, values, cause: c, message: "deutscher Text" });
  const rows = [
    ["de", err("pop3_in_use", [], cause), `${ERROR_TEXTS.de.pop3_in_use}: ${cause}`],
    ["en", err("pop3_in_use", [], cause), `The mailbox is in use by another program right now: ${cause}`],
    ["fr", err("pop3_busy"), "Le serveur POP3 est momentanément surchargé"],
    ["it", err("pop3_system_failure", [], "-ERR [SYS/PERM] y"),
      "Il server POP3 segnala un errore persistente (chiedere al gestore del server): -ERR [SYS/PERM] y"],
    ["en", err("message_gone_uid", ["42"]), "Mail 42 is no longer on the server (perhaps already fetched or deleted by another program)"],
    ["de", err("message_gone_uid", ["{0}"]), "Mail {0} ist auf dem Server nicht mehr vorhanden (evtl. bereits mit einem anderen Programm abgerufen/geloescht)"],
    ["es", err("account_not_found"), ERROR_TEXTS.es.account_not_found],
    ["en", err("no_such_code", [], "x"), "deutscher Text"],
    ["en", { code: null, values: [], cause: "", message: "PASS wurde vom Server abgelehnt: -ERR no" }, "PASS wurde vom Server abgelehnt: -ERR no"],
    ["en", "ein Text der Shell", "ein Text der Shell"],
    ["en", new Error("geworfen"), "geworfen"],
  ];
  // A chain of causes: each coded link in the reader's language, the server's words as they came,
  // a link of a code this page does not know as its German words.
  const line = "-ERR [IN-USE] x";
  const inUse = {
    code: "pop3_in_use", values: [], cause: `POP3-Server meldet Fehler: ${line}`, message: "deutscher Text",
    causes: [{ code: "pop3_answer_in_use", values: [], text: "POP3-Server meldet Fehler" }, { code: null, values: [], text: line }],
  };
  const uncoded = (causes) => ({ code: null, values: [], cause: "Konto nicht gefunden", message: "Prüfung fehlgeschlagen: Konto nicht gefunden", causes });
  rows.push(
    ["en", inUse, `The mailbox is in use by another program right now: The POP3 server reports an error: ${line}`],
    ["fr", inUse, `La boîte aux lettres est utilisée en ce moment par un autre programme: Le serveur POP3 signale une erreur: ${line}`],
    ["en", uncoded([{ code: "account_not_found", values: [], text: "Konto nicht gefunden" }]), "Prüfung fehlgeschlagen: Account not found"],
    ["it", uncoded([{ code: "no_such_code", values: [], text: "Konto nicht gefunden" }]), "Prüfung fehlgeschlagen: Konto nicht gefunden"],
    ["en", { ...inUse, causes: [] }, `The mailbox is in use by another program right now: POP3-Server meldet Fehler: ${line}`],
    ["en", { ...inUse, cause: "" }, "The mailbox is in use by another program right now"],
  );
  for (const [lang, e, want] of rows) {
    setLang(lang);
    assert.equal(errorText(e), want, `${lang} ${JSON.stringify(e)}`);
  }
  setLang("de");
});

test("backup errors: a backup file's own failure in the reader's language with its cause, any other as the fallback", () => {
  setLang("en");
  const en = ERROR_TEXTS.en;
  const tooBig = {
    code: "backup_write_failed", values: [], cause: "Backup waere groesser als 9 Bytes", message: "deutsch",
    causes: [{ code: "backup_too_big", values: ["9"], text: "Backup waere groesser als 9 Bytes" }],
  };
  const diskFull = { code: "backup_write_failed", values: [], cause: "No space left on device", message: "deutsch",
    causes: [{ code: null, values: [], text: "No space left on device" }] };
  const rows = [
    [tooBig, `${en.backup_write_failed}: ${en.backup_too_big.replace("{0}", "9")}`],
    [diskFull, `${en.backup_write_failed}: No space left on device`],
    [{ code: "backup_wrong_passphrase", values: [], cause: "", message: "deutsch" }, en.backup_wrong_passphrase],
    [{ code: "pool_full", values: [], cause: "", message: "deutsch" }, TRANSLATIONS.en.settingsExportFailed],
    [{ code: null, values: [], cause: "", message: "Platte voll" }, TRANSLATIONS.en.settingsExportFailed],
  ];
  for (const [e, want] of rows) assert.equal(backupErrorText(e, "settingsExportFailed"), want, JSON.stringify(e));
  setLang("de");
});
