// The findings list and the actions on it, against the fake bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, ACCOUNT_B, STATUS, backendError } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

// The page with findings; dialogs are recorded and answered by `confirm` (true: accept).
async function openMails({ findings = [], answers = {}, confirm = true, accounts = ACCOUNTS } = {}) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de" },
    answers: { list_accounts: accounts, get_status: STATUS, get_findings: findings, ...answers },
  });
  o.dialogs = [];
  o.confirm = confirm;
  o.page.on("dialog", async (d) => {
    o.dialogs.push({ type: d.type(), message: d.message() });
    if (d.type() === "confirm" && !o.confirm) await d.dismiss(); else await d.accept();
  });
  await o.page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
  return o;
}
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const waitCalls = (page, cmd, n) => page.waitForFunction(([c, k]) => window.__fake.count(c) >= k, [cmd, n], { polling: 50 });
const rowKeys = (page) => page.$$eval("#findings-list > .finding-row", (rows) => rows.map((r) => r.dataset.key));
const activeKey = (page) => page.evaluate(() => document.querySelector(".finding-row.active-mail")?.dataset.key ?? null);
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => { window.__fake.answers[c] = v; }, [cmd, value]);
const row = (page, id) => page.locator(`.finding-row[data-key="${ACCOUNT_A}:${id}"]`);
const key = (id, account = ACCOUNT_A) => `${account}:${id}`;

test("verdicts and corrections decide band, badge and filter", { skip }, async () => {
  const ai = { reason: "Newsletter ohne Risiko", confidence: 0.9 };
  const { page, close, errors } = await openMails({ findings: [
    record({ message_id: "1", risk_band: "Red", risk_score: 90, user_override: false }),
    record({ message_id: "2", risk_band: "Orange", risk_score: 55, ai_correction: ai }),
    record({ message_id: "3", risk_band: "Orange", risk_score: 55, ai_correction: ai, user_override: true }),
    record({ message_id: "4", subject: "", risk_band: "Yellow", risk_score: 30, auto_learned: { reason: "r", confirm_count: 3 },
      result: { message_id: "4", findings: [], checks: [{ id: "newsletter_proof", label: "N", ran: true, detail: "List-Unsubscribe", findings: [] }] } }),
  ] });
  try {
    const badge = (id) => row(page, id).locator(".risk-badge");
    assert.match(await row(page, "1").getAttribute("class"), /risk-accent-green/);
    assert.equal(await badge("1").textContent(), "Manuell: sauber");
    assert.match(await badge("1").getAttribute("class"), /risk-green/);
    assert.equal(await badge("2").textContent(), "Grün · 55");
    assert.equal(await row(page, "2").locator(".ai-correction-badge").textContent(), "🤖 KI: kein Spam");
    assert.equal(await row(page, "2").locator(".ai-correction-badge").getAttribute("title"), ai.reason);
    assert.equal(await badge("3").textContent(), "Manuell: Spam");
    assert.match(await row(page, "3").getAttribute("class"), /risk-accent-red/);
    assert.equal(await row(page, "3").locator(".ai-correction-badge").count(), 0);
    assert.equal(await row(page, "4").locator(".finding-subject").textContent(), "(kein Betreff)");
    assert.deepEqual(await row(page, "4").locator(".auto-learned-badge").allTextContents(), ["🤖 automatisch gelernt (3x bestätigt)", "📰 Echter Newsletter"]);
    assert.equal(await row(page, "4").locator(".guide-update").textContent(), "Echter Newsletter – Absender whitelisten");
    assert.equal(await row(page, "1").locator("button", { hasText: "Als sauber markieren" }).isDisabled(), true);
    assert.equal(await row(page, "1").locator("button", { hasText: "Zurücksetzen" }).count(), 1);
    assert.equal(await row(page, "2").locator("button", { hasText: "Zurücksetzen" }).count(), 0);
    await page.selectOption("#risk-filter-select", "non-green");
    assert.deepEqual(await rowKeys(page), [key("3"), key("4")]);
    await page.selectOption("#risk-filter-select", "Green");
    assert.deepEqual(await rowKeys(page), [key("1"), key("2")]);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("ticks survive filters and count until their record is gone", { skip }, async () => {
  const findings = [record({ message_id: "1" }), record({ message_id: "2", account_id: ACCOUNT_B, account_label: "Arbeit" }), record({ message_id: "3" })];
  const { page, close } = await openMails({ findings });
  try {
    assert.equal(await page.isHidden("#bulk-actions-row"), true);
    await row(page, "1").locator(".finding-select").check();
    await page.locator(`.finding-row[data-key="${key("2", ACCOUNT_B)}"] .finding-select`).check();
    await page.selectOption("#account-filter-select", ACCOUNT_A);
    assert.equal(await page.textContent("#bulk-selection-count"), "2 Mail(s) ausgewählt");
    assert.equal(await row(page, "1").locator(".finding-select").isChecked(), true, "the tick is drawn again");
    await setAnswer(page, "get_findings", [findings[0], findings[2]]);
    await page.evaluate(() => window.__fake.emit("findings-updated"));
    await page.waitForFunction(() => document.getElementById("bulk-selection-count").textContent.startsWith("1 "), null, { polling: 50 });
    await page.click("#bulk-clear-btn");
    assert.equal(await page.isHidden("#bulk-actions-row"), true);
    assert.equal(await row(page, "1").locator(".finding-select").isChecked(), false);
  } finally { await close(); }
});

test("events redraw the list only when they change what it shows", { skip }, async () => {
  const findings = [record({ message_id: "1" }), record({ message_id: "2" })];
  const { page, close } = await openMails({ findings });
  try {
    const mark = () => page.evaluate(() => { for (const r of document.querySelectorAll(".finding-row")) r.__drawn = true; });
    const redrawn = () => page.evaluate(() => [...document.querySelectorAll(".finding-row")].some((r) => !r.__drawn));
    await mark();
    const steps = [
      ["the same list", () => window.__fake.emit("findings-updated"), false],
      ["a model mark for a message not listed", (a) => window.__fake.emit("llm-scan-pending", { accountId: a, messageId: "9" }), false],
      ["a model mark", (a) => window.__fake.emit("llm-scan-pending", { accountId: a, messageId: "1" }), true],
      ["the same model mark again", (a) => window.__fake.emit("llm-scan-pending", { accountId: a, messageId: "1" }), false],
      ["a changed record", () => {
        window.__fake.answers.get_findings = window.__fake.answers.get_findings.map((r) => ({ ...r, subject: `${r.subject} neu` }));
        window.__fake.emit("findings-updated");
      }, true],
    ];
    for (const [what, step, redraw] of steps) {
      // The event's reload ends with the status, after the list is drawn or left alone;
      // the model mark redraws at once.
      const statuses = (await calls(page, "get_status")).length;
      await page.evaluate(step, ACCOUNT_A);
      if (String(step).includes("findings-updated")) await waitCalls(page, "get_status", statuses + 1);
      assert.equal(await redrawn(), redraw, what);
      await mark();
    }
    assert.equal(await row(page, "1").locator(".pending-llm-badge").count(), 1);
  } finally { await close(); }
});

test("a click on a date sorts by message date, stably", { skip }, async () => {
  const { page, close } = await openMails({ findings: [
    record({ message_id: "1", scanned_at_unix: 300, received_at_unix: 100 }),
    record({ message_id: "2", scanned_at_unix: 200, received_at_unix: 900 }),
    record({ message_id: "3", scanned_at_unix: 400, received_at_unix: null }),
    record({ message_id: "4", scanned_at_unix: 300, received_at_unix: 100 }),
    record({ message_id: "5", scanned_at_unix: 0, received_at_unix: null }),
  ] });
  try {
    assert.deepEqual(await rowKeys(page), ["3", "1", "4", "2", "5"].map((id) => key(id)));
    assert.equal(await row(page, "5").locator(".finding-time").textContent(), "Zeitpunkt unbekannt");
    await row(page, "1").locator(".finding-time").click();
    assert.deepEqual(await rowKeys(page), ["2", "3", "1", "4", "5"].map((id) => key(id)));
    assert.equal(await page.locator(".finding-time.finding-time-active-sort").count(), 5);
    await page.selectOption("#risk-filter-select", "Green");
    assert.equal(await page.locator(".finding-time.finding-time-active-sort").count(), 5, "it stays on");
  } finally { await close(); }
});

test("arrows, Escape with open blocks, and a filter that hides the active mail", { skip }, async () => {
  const { page, close } = await openMails({ findings: [
    record({ message_id: "1", scanned_at_unix: 3 }), record({ message_id: "2", scanned_at_unix: 2, risk_band: "Red" }), record({ message_id: "3", scanned_at_unix: 1 }),
  ] });
  try {
    await page.keyboard.press("ArrowDown");
    assert.equal(await activeKey(page), key("1"), "down without an active mail: the top row");
    await page.keyboard.press("ArrowUp");
    assert.equal(await activeKey(page), key("1"), "up at the top stays");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await activeKey(page), key("3"), "down stops at the bottom");
    await row(page, "3").locator("button", { hasText: "Details" }).click();
    await row(page, "3").locator("button", { hasText: "Inhalt" }).click();
    assert.equal(await page.locator(".finding-details").count(), 1);
    assert.equal(await activeKey(page), key("3"), "a press in the row keeps it active across the redraw");
    await page.keyboard.press("Escape");
    assert.equal(await activeKey(page), null);
    assert.equal(await page.locator(".finding-details, .finding-content").count(), 0, "both blocks closed");
    assert.equal((await calls(page, "hide_main_window")).length, 0);
    await page.keyboard.press("Escape");
    await waitCalls(page, "hide_main_window", 1);
    await page.keyboard.press("ArrowUp");
    assert.equal(await activeKey(page), key("3"), "up without an active mail: the bottom row");
    await page.selectOption("#risk-filter-select", "Red");
    assert.equal(await activeKey(page), null, "a filter that hides it ends it");
    await page.focus("#mail-search-input");
    await page.keyboard.press("ArrowDown");
    assert.equal(await activeKey(page), null, "keys in a text field are the field's");
  } finally { await close(); }
});

test("deleting with and without the question, and hiding when the list is empty", { skip }, async () => {
  const one = record({ message_id: "1", subject: "Rechnung" });
  const two = record({ message_id: "2", subject: "" });
  const o = await openMails({ findings: [one, two], confirm: false });
  const { page, close } = o;
  try {
    await row(page, "1").locator("button", { hasText: "Vom Server löschen" }).click();
    assert.deepEqual(o.dialogs, [{ type: "confirm", message: "Diese Mail wird unwiderruflich vom Mailserver gelöscht: „Rechnung“. Fortfahren?" }]);
    assert.equal((await calls(page, "delete_message")).length, 0, "declined: nothing sent");
    o.confirm = true;
    await setAnswer(page, "get_findings", [two]);
    await row(page, "1").locator("button", { hasText: "Vom Server löschen" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".finding-row").length === 1, null, { polling: 50 });
    assert.deepEqual(await calls(page, "delete_message"), [{ accountId: ACCOUNT_A, messageId: "1" }]);
    assert.equal((await calls(page, "hide_main_window")).length, 0, "findings left: the window stays");
    // A filter that shows nothing is no empty list.
    await page.selectOption("#risk-filter-select", "Red");
    assert.equal(await page.locator(".finding-row").count(), 0);
    assert.equal(await page.isHidden("#keyboard-hint"), true);
    await page.selectOption("#risk-filter-select", "");
    await row(page, "2").locator("button", { hasText: "Vom Server löschen" }).click();
    await waitCalls(page, "delete_message", 2);
    assert.equal(o.dialogs.at(-1).message, "Diese Mail wird unwiderruflich vom Mailserver gelöscht: „(keine)“. Fortfahren?");
    await setAnswer(page, "get_findings", []);
    await page.evaluate(() => { window.__fake.answers.delete_message = null; });
    await row(page, "2").locator("button", { hasText: "Vom Server löschen" }).click();
    await waitCalls(page, "hide_main_window", 1);
  } finally { await close(); }

  const off = await openMails({ findings: [one], answers: { get_status: { ...STATUS, confirm_before_delete: false } } });
  try {
    await off.page.evaluate(() => { window.__fake.answers.get_findings = []; });
    await row(off.page, "1").locator("button", { hasText: "Vom Server löschen" }).click();
    await waitCalls(off.page, "hide_main_window", 1);
    assert.deepEqual(off.dialogs, [], "no question when it is off");
  } finally { await off.close(); }

  const stays = await openMails({ findings: [one], answers: { get_ui_prefs: { hide_when_list_empty: false, delete_key_enabled: true, list_scale: 100, show_live_stats: false } } });
  try {
    await stays.page.evaluate(() => { window.__fake.answers.get_findings = []; });
    await row(stays.page, "1").locator("button", { hasText: "Vom Server löschen" }).click();
    await waitCalls(stays.page, "delete_message", 1);
    await stays.page.waitForFunction(() => document.querySelectorAll(".finding-row").length === 0, null, { polling: 50 });
    assert.equal((await calls(stays.page, "hide_main_window")).length, 0);
  } finally { await stays.close(); }
});

test("a failed deletion keeps the row; a deletion whose reload fails still counts", { skip }, async () => {
  const list = [record({ message_id: "1", scanned_at_unix: 2 }), record({ message_id: "2", scanned_at_unix: 1 })];
  const o = await openMails({ findings: list, answers: { get_status: { ...STATUS, confirm_before_delete: false }, delete_message: { __error: "IMAP-Login fehlgeschlagen" } } });
  const { page, close } = o;
  try {
    await row(page, "1").click({ position: { x: 5, y: 5 } });
    const alerted = page.waitForEvent("dialog");
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => window.__fake.count("delete_message") === 1, null, { polling: 50 });
    await alerted;
    assert.deepEqual(o.dialogs, [{ type: "alert", message: "Löschen fehlgeschlagen: IMAP-Login fehlgeschlagen" }]);
    assert.equal(await activeKey(page), key("1"), "not deleted: it stays active");
    await setAnswer(page, "delete_message", null);
    await setAnswer(page, "get_findings", { __error: "Netz weg" });
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => window.__fake.count("delete_message") === 2, null, { polling: 50 });
    await page.waitForFunction((k) => document.querySelector(".finding-row.active-mail")?.dataset.key === k, key("2"), { polling: 50 });
    assert.equal(o.dialogs.length, 1, "no failure shown for a mail that is gone");
  } finally { await close(); }
});

test("the Delete key's neighbour: the row below, else above, else none", { skip }, async () => {
  const list = [record({ message_id: "1", scanned_at_unix: 3 }), record({ message_id: "2", scanned_at_unix: 2 }), record({ message_id: "3", scanned_at_unix: 1 })];
  const { page, close } = await openMails({ findings: list, answers: { get_status: { ...STATUS, confirm_before_delete: false } } });
  try {
    await row(page, "2").click({ position: { x: 5, y: 5 } });
    await setAnswer(page, "get_findings", [list[0], list[2]]);
    await page.keyboard.press("Delete");
    await page.waitForFunction((k) => document.querySelector(".finding-row.active-mail")?.dataset.key === k, key("3"), { polling: 50 });
    await setAnswer(page, "get_findings", [list[0]]);
    await page.keyboard.press("Delete");
    await page.waitForFunction((k) => document.querySelector(".finding-row.active-mail")?.dataset.key === k, key("1"), { polling: 50 });
    await setAnswer(page, "get_findings", []);
    await page.keyboard.press("Delete");
    await waitCalls(page, "hide_main_window", 1);
    assert.equal(await activeKey(page), null);
    assert.deepEqual((await calls(page, "delete_message")).map((a) => a.messageId), ["2", "3", "1"]);
  } finally { await close(); }

  const off = await openMails({ findings: list, answers: { get_ui_prefs: { hide_when_list_empty: true, delete_key_enabled: false, list_scale: 100, show_live_stats: false } } });
  try {
    await row(off.page, "2").click({ position: { x: 5, y: 5 } });
    await off.page.keyboard.press("Delete");
    // The next key moves the active mail: by then the Delete key has been handled.
    await off.page.keyboard.press("ArrowDown");
    await off.page.waitForFunction((k) => document.querySelector(".finding-row.active-mail")?.dataset.key === k, key("3"), { polling: 50 });
    assert.equal((await calls(off.page, "delete_message")).length, 0, "switched off: nothing");
  } finally { await off.close(); }
});

test("bulk deletion of three with one failure", { skip }, async () => {
  const list = ["1", "2", "3", "4"].map((id, i) => record({ message_id: id, scanned_at_unix: 10 - i }));
  const o = await openMails({ findings: list, answers: {
    delete_messages: { deleted: 2, failed: [{ account_id: ACCOUNT_A, message_id: "2", error: "weg" }] },
  } });
  const { page, close } = o;
  try {
    for (const id of ["3", "1", "2"]) await row(page, id).locator(".finding-select").check();
    o.confirm = false;
    await page.click("#bulk-delete-btn");
    assert.equal(o.dialogs[0].message, "3 ausgewählte Mail(s) werden unwiderruflich vom Mailserver gelöscht. Fortfahren?");
    assert.equal((await calls(page, "delete_messages")).length, 0);
    o.confirm = true;
    await setAnswer(page, "get_findings", [list[1], list[3]]);
    await page.click("#bulk-delete-btn");
    await page.waitForFunction(() => document.querySelectorAll(".finding-row").length === 2, null, { polling: 50 });
    assert.deepEqual((await calls(page, "delete_messages"))[0].items, ["3", "1", "2"].map((id) => ({ accountId: ACCOUNT_A, messageId: id })), "in ticking order");
    assert.deepEqual(o.dialogs.at(-1), { type: "alert", message: "2 gelöscht, 1 fehlgeschlagen." });
    assert.equal(await page.locator(".finding-select:checked").count(), 0);
    assert.equal(await page.isHidden("#bulk-actions-row"), true);
  } finally { await close(); }
});

test("model check: waiting mark and the error table", { skip }, async () => {
  const rows = [
    [backendError("no_model_loaded"), "Kein KI-Modell geladen – wähle zuerst ein Modell in den Einstellungen (\"KI-Modell (Stufe 2)\")."],
    [backendError("model_engine_mismatch"), "Das gewählte KI-Modell passt nicht zur eingestellten KI-Engine und wurde deshalb nicht geladen. Wähle das Modell in den Einstellungen („KI-Modell (Stufe 2)“) einmal neu aus."],
    [backendError("model_load_failed", { cause: "Datei fehlt" }), "Modell konnte nicht geladen werden: Datei fehlt"],
    [backendError("lemonade_backend_update_required", { values: ["ROCm"] }), "Das Lemonade-Backend „ROCm“ muss erst aktualisiert werden (Lemonade wurde aktualisiert). Deine Hardware ist in Ordnung – klicke in den Einstellungen unter „KI-Modell“ auf „Backend aktualisieren“."],
    ["Zeitüberschreitung", "KI-Prüfung fehlgeschlagen: Zeitüberschreitung"],
  ];
  // A model is set up (the check is off without one); the back end still answers the errors.
  const o = await openMails({ findings: [record({ message_id: "1" })], answers: {
    rerun_stage2_check: { __pending: true }, get_model_status: { selected_model_id: "qwen", loaded: true, gpu_enabled: false },
  } });
  const { page, close } = o;
  try {
    const btn = () => row(page, "1").locator("button", { hasText: "Jetzt mit KI prüfen" });
    await btn().click();
    assert.equal(await row(page, "1").locator(".pending-llm-badge").textContent(), "🤖 wird von der KI geprüft…");
    assert.equal(await btn().isDisabled(), true);
    // The mark stays through a reload without a model report that ran.
    await page.evaluate(() => window.__fake.emit("findings-updated"));
    await page.waitForFunction(() => window.__fake.count("get_findings") >= 2, null, { polling: 50 });
    assert.equal(await row(page, "1").locator(".pending-llm-badge").count(), 1);
    const ran = record({ message_id: "1", result: { message_id: "1", findings: [], checks: [{ id: "local_llm", label: "KI", ran: true, detail: "unauffällig", findings: [] }] } });
    await setAnswer(page, "get_findings", [ran]);
    await page.evaluate(() => window.__fake.emit("findings-updated"));
    await page.waitForFunction(() => document.querySelectorAll(".pending-llm-badge").length === 0, null, { polling: 50 });
    await row(page, "1").locator("button", { hasText: "Details" }).click();
    assert.equal(await page.textContent(".check-item"), "✓ KI: unauffällig [KI]");
    // "llm-scan-pending" marks a message too.
    await page.evaluate((a) => window.__fake.emit("llm-scan-pending", { accountId: a, messageId: "1" }), ACCOUNT_A);
    assert.equal(await row(page, "1").locator(".pending-llm-badge").count(), 1);
    await page.evaluate(() => window.__fake.emit("findings-updated"));
    await page.waitForFunction(() => document.querySelectorAll(".pending-llm-badge").length === 0, null, { polling: 50 });
    for (const [err, want] of rows) {
      await setAnswer(page, "rerun_stage2_check", { __error: err });
      const before = o.dialogs.length;
      await btn().click();
      await page.waitForFunction((n) => window.__fake.count("rerun_stage2_check") === n, before + 2, { polling: 50 });
      await page.waitForFunction(() => document.querySelectorAll(".pending-llm-badge").length === 0, null, { polling: 50 });
      assert.equal(o.dialogs.length, before + 1, want);
      assert.equal(o.dialogs.at(-1).message, want, want);
      assert.equal(await row(page, "1").locator(".pending-llm-badge").count(), 0, `${want}: mark gone`);
    }
  } finally { await close(); }
});

test("verdict toasts, whitelist badge and buttons", { skip }, async () => {
  const sender = "Info@Shop.Example";
  const { page, close } = await openMails({ findings: [record({ message_id: "1", risk_band: "Orange", from_address: sender })] });
  try {
    const toast = () => page.textContent("#toast");
    await setAnswer(page, "set_user_override", { kind: "clean", domain: "shop.example", checks: ["spf", "dkim"] });
    await row(page, "1").locator("button", { hasText: "Als sauber markieren" }).click();
    await page.waitForFunction(() => !document.getElementById("toast").hidden, null, { polling: 50 });
    assert.equal(await toast(), "Gemerkt: Mails von shop.example gelten künftig als unbedenklich – gelernt aus: spf, dkim. Bei bestandener Authentifizierung (DMARC) zählen diese Hinweise dann nicht mehr, und die KI bekommt das als Beispiel.");
    assert.equal(await row(page, "1").locator(".risk-badge").textContent(), "Manuell: sauber");
    // A reset says what it took back.
    await setAnswer(page, "set_user_override", { kind: "unlearned_clean", domain: "shop.example", checks: [] });
    await row(page, "1").locator("button", { hasText: "Zurücksetzen" }).click();
    await page.waitForFunction(() => document.querySelector(".risk-badge").textContent === "Orange · 10", null, { polling: 50 });
    assert.equal(await toast(), "Zurückgenommen: Die Bestätigung von shop.example als unbedenklich aus dieser Bewertung zählt nicht mehr.");
    await setAnswer(page, "set_user_override", { kind: "spam", domain: "shop.example", checks: [], address: "info@shop.example", shared_domain: false });
    await row(page, "1").locator("button", { hasText: "Als Spam markieren" }).click();
    await page.waitForFunction(() => document.querySelector(".risk-badge").textContent === "Manuell: Spam", null, { polling: 50 });
    assert.equal(await toast(), "Gemerkt: Mails von shop.example werden künftig sofort als Spam erkannt, und die KI bekommt das als Beispiel.");
    await setAnswer(page, "set_user_override", { kind: "unlearned_spam", domain: "shop.example", checks: [], address: "info@shop.example", shared_domain: false });
    await row(page, "1").locator("button", { hasText: "Zurücksetzen" }).click();
    await page.waitForFunction(() => document.querySelector(".risk-badge").textContent === "Orange · 10", null, { polling: 50 });
    assert.equal(await toast(), "Zurückgenommen: Die Spam-Lernliste hat vergessen, was diese Bewertung über info@shop.example gelernt hatte.");
    // At a free-mail provider the answer names the address, and that the provider's other senders stay as they are.
    await setAnswer(page, "set_user_override", { kind: "spam", domain: "gmail.com", checks: [], address: "lotto.gewinner2026@gmail.com", shared_domain: true });
    await row(page, "1").locator("button", { hasText: "Als Spam markieren" }).click();
    await page.waitForFunction(() => document.querySelector(".risk-badge").textContent === "Manuell: Spam", null, { polling: 50 });
    assert.equal(await toast(), "Gemerkt: Mails von lotto.gewinner2026@gmail.com werden künftig sofort als Spam erkannt. gmail.com ist ein Freemail-Anbieter: andere Absender dort bleiben unberührt. Die KI bekommt das als Beispiel.");
    assert.deepEqual((await calls(page, "set_user_override")).map((a) => a.isSpam), [false, null, true, null, true]);

    // A failing whitelist command: no toast change, no badge.
    await setAnswer(page, "add_whitelist_entry", { __error: "kaputt" });
    await row(page, "1").locator("button", { hasText: "Absender whitelisten" }).click();
    await waitCalls(page, "add_whitelist_entry", 1);
    assert.equal(await row(page, "1").locator(".whitelist-badge").count(), 0);
    await setAnswer(page, "add_whitelist_entry", null);
    await setAnswer(page, "list_whitelist", [{ pattern: "shop.example", kind: "domain" }]);
    await row(page, "1").locator("button", { hasText: "Absender whitelisten" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".whitelist-badge").length === 1, null, { polling: 50 });
    assert.deepEqual((await calls(page, "add_whitelist_entry")).at(-1), { pattern: sender, kind: "address" });
    assert.equal(await toast(), "Absender whitelisted und aus der Spam-Lernliste genommen. „Erneut vollständig prüfen“ stuft diese Mail neu ein.");
    await setAnswer(page, "list_whitelist", []);
    await row(page, "1").locator("button", { hasText: "Von Whitelist entfernen" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".whitelist-badge").length === 0, null, { polling: 50 });
    assert.deepEqual((await calls(page, "remove_whitelist_entry"))[0], { pattern: "shop.example", kind: "domain" });
  } finally { await close(); }
});

test("a scan with a failed account: warning line, note in the mails view and on the account's row", { skip }, async () => {
  const failure = { account_id: ACCOUNT_B, account_label: "Arbeit", error: "IMAP-Login fehlgeschlagen: Authentication failed.", failed_at_unix: 1764583200 };
  const { page, close, errors } = await openMails({ accounts: [], answers: {
    get_status: STATUS, trigger_scan: { scanned: 3, with_findings: 1, failed_accounts: [failure] },
  } });
  const notes = () => page.$$eval("#scan-failures .scan-failure", (ls) => ls.map((l) => l.textContent));
  const rowNotes = () => page.$$eval(".account-row .account-row-failure", (ls) => ls.map((l) => l.textContent));
  try {
    assert.equal(await page.isVisible("#mails-empty"), true);
    // An account set up in the settings: the mails view no longer says there is none.
    await setAnswer(page, "list_accounts", ACCOUNTS);
    await page.click('[data-nav="settings"]');
    await page.click("#accounts-panel summary");
    await page.click("#show-add-account-btn");
    for (const [id, value] of [["label-input", "Arbeit"], ["host-input", "127.0.0.1"], ["username-input", "b"], ["password-input", "falsch"]])
      await page.fill(`#${id}`, value);
    await page.click("#save-account-btn");
    await waitCalls(page, "list_accounts", 2);
    await page.click('[data-nav="mails"]');
    await page.waitForFunction(() => document.getElementById("mails-empty").hidden, null, { polling: 50 });
    assert.equal(await page.isHidden("#scan-failures"), true);
    await setAnswer(page, "list_scan_failures", [failure]);
    await page.click("#scan-now-btn");
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent.startsWith("Scan abgeschlossen"), null, { polling: 50 });
    assert.equal(await page.textContent("#mails-status-line"),
      "Scan abgeschlossen: 3 Mail(s), 1 mit Funden. Konto „Arbeit“ nicht geprüft: IMAP-Login fehlgeschlagen: Authentication failed.");
    assert.equal(await page.getAttribute("#mails-status-line", "class"), "status-line warn");
    await page.waitForFunction(() => document.querySelectorAll("#scan-failures .scan-failure").length === 1, null, { polling: 50 });
    const [note] = await notes();
    assert.match(note, /^Konto „Arbeit“ wird nicht überwacht – letzte Prüfung fehlgeschlagen \(.+\): IMAP-Login fehlgeschlagen: Authentication failed\.$/);
    assert.match((await rowNotes())[0], /^Letzte Prüfung fehlgeschlagen \(.+\): IMAP-Login fehlgeschlagen: Authentication failed\.$/);
    assert.equal((await rowNotes()).length, 1, "only the failing account's row");

    // The account scanned well again (a polling cycle): the notes go; a later failure brings them back.
    await page.evaluate(() => window.__fake.emit("scan-failures", []));
    assert.equal(await page.isHidden("#scan-failures"), true);
    assert.deepEqual(await rowNotes(), []);
    await page.evaluate((f) => window.__fake.emit("scan-failures", [f]), failure);
    assert.equal((await notes()).length, 1);
    assert.equal((await rowNotes()).length, 1);

    // A mailbox another program has open: its own words in the page's language, no password hint.
    const inUse = { ...failure, error: backendError("pop3_in_use", { cause: "POP3-Server meldet Fehler: -ERR [IN-USE] Mailbox in use" }) };
    await page.selectOption("#lang-select", "en");
    await page.evaluate((f) => window.__fake.emit("scan-failures", [f]), inUse);
    assert.match((await notes())[0], /^Account “Arbeit” is not being watched – last check failed \(.+\): The mailbox is in use by another program right now: POP3-Server meldet Fehler: -ERR \[IN-USE\] Mailbox in use$/);
    assert.match((await rowNotes())[0], /^Last check failed \(.+\): The mailbox is in use by another program right now: /);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// Answers come back in any order: of two loads of one kind the older answer, held back
// until the newer one is drawn, never draws over it; nor does a load over the newer list an
// event brought.
test("the latest answer wins: an older load's answer does not overwrite a newer list", { skip }, async () => {
  const failure = { account_id: ACCOUNT_A, account_label: "Privat", error: "IMAP-Login fehlgeschlagen: kaputt", failed_at_unix: 1764583200 };
  const emitUpdated = (page) => page.evaluate(() => window.__fake.emit("findings-updated"));
  const cases = [
    { name: "findings list after two events", cmd: "get_findings", older: [record({ message_id: "1" })],
      newer: [record({ message_id: "1" }), record({ message_id: "2" })], load: emitUpdated, newerLoad: emitUpdated,
      shown: rowKeys, want: [key("1"), key("2")] },
    { name: "status after two events", cmd: "get_status", older: { ...STATUS, open_findings: 1 },
      newer: { ...STATUS, open_findings: 7 }, load: emitUpdated, newerLoad: emitUpdated,
      shown: (page) => page.textContent("#mails-status-line"), want: "7 offene Fund(e)." },
    { name: "scan failures after the event", cmd: "list_scan_failures", older: [], newer: [failure],
      load: (page) => page.click("#scan-now-btn"),
      newerLoad: (page) => page.evaluate((f) => { window.__fake.emit("scan-failures", [f]); }, failure),
      shown: (page) => page.$$eval("#scan-failures .scan-failure", (ls) => ls.length), want: 1 },
  ];
  for (const c of cases) {
    const { page, close, errors } = await openMails({ answers: { trigger_scan: { scanned: 0, with_findings: 0 } } });
    try {
      await page.evaluate((cmd) => window.__fake.hold(cmd), c.cmd);
      const heldCount = () => page.evaluate((cmd) => window.__fake.heldCount(cmd), c.cmd);
      await setAnswer(page, c.cmd, c.older);
      await c.load(page);
      await page.waitForFunction((cmd) => window.__fake.heldCount(cmd) === 1, c.cmd, { polling: 50 });
      await setAnswer(page, c.cmd, c.newer);
      await c.newerLoad(page);
      if (c.newerLoad === emitUpdated) {
        await page.waitForFunction((cmd) => window.__fake.heldCount(cmd) === 2, c.cmd, { polling: 50 });
        await page.evaluate((cmd) => window.__fake.release(cmd, 1), c.cmd);
      }
      assert.deepEqual(await c.shown(page), c.want, `${c.name}: the newer answer is drawn`);
      await page.evaluate((cmd) => window.__fake.release(cmd, 0), c.cmd);
      assert.deepEqual(await c.shown(page), c.want, `${c.name}: the older answer came last and was dropped`);
      assert.equal(await heldCount(), c.newerLoad === emitUpdated ? 2 : 1, c.name);
      assert.deepEqual(errors, [], c.name);
    } finally { await close(); }
  }
});

test("toolbar: scans, status line, account filter, empty state", { skip }, async () => {
  const { page, close } = await openMails({ findings: [record({ message_id: "1" })], answers: {
    get_status: { ...STATUS, polling_active: true, poll_interval_minutes: 15, open_findings: 4 },
    trigger_scan: { scanned: 12, with_findings: 3 }, rescan_now: { __error: "Kein Netz" },
  } });
  try {
    assert.equal(await page.textContent("#mails-status-line"), "Automatischer Abruf aktiv (alle 15 Min.), 4 offene Fund(e).");
    assert.deepEqual(await page.$$eval("#account-filter-select option", (os) => os.map((o) => [o.value, o.textContent])),
      [["", "Alle Konten"], [ACCOUNT_A, "Privat"], [ACCOUNT_B, "Arbeit"]]);
    assert.equal(await page.getAttribute("#account-filter-select", "aria-label"), "Konto filtern");
    await page.click("#scan-now-btn");
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent.startsWith("Scan abgeschlossen"), null, { polling: 50 });
    assert.equal(await page.textContent("#mails-status-line"), "Scan abgeschlossen: 12 Mail(s), 3 mit Funden.");
    await page.click("#rescan-now-btn");
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent.startsWith("Scan fehlgeschlagen"), null, { polling: 50 });
    assert.equal(await page.textContent("#mails-status-line"), "Scan fehlgeschlagen: Kein Netz");
    assert.equal(await page.getAttribute("#risk-filter-select", "aria-label"), "Risiko filtern");
    assert.equal(await page.getAttribute("#rescan-now-btn", "title"), "Bereits gescannte Mails erneut mit den aktuellen Einstellungen prüfen");
    await page.selectOption("#lang-select", "en");
    assert.equal(await page.textContent("#account-filter-select option"), "All accounts");
    assert.equal(await page.getAttribute("#account-filter-select", "aria-label"), "Filter by account");
    assert.equal(await page.getAttribute("#risk-filter-select", "aria-label"), "Filter by risk");
    assert.equal(await page.getAttribute("#rescan-now-btn", "title"), "Check the mails already scanned again with the current settings");
    assert.equal(await page.getAttribute("#rescan-now-btn", "aria-label"), null, "the button's name is its text");
    assert.equal(await page.textContent(".finding-row .risk-badge"), "Green · 10");
    assert.equal(await page.isHidden("#mails-empty"), true);
  } finally { await close(); }

  const none = await openMails({ accounts: [], findings: [record({ message_id: "1" })] });
  try {
    assert.equal(await none.page.isVisible("#mails-empty"), true);
    assert.equal(await none.page.locator(".finding-row").count(), 1, "stored findings and the empty state");
    await none.page.evaluate(() => { window.__fake.answers.get_findings = []; window.__fake.emit("findings-updated"); });
    await none.page.waitForFunction(() => document.getElementById("findings-list").hidden, null, { polling: 50 });
    assert.equal(await none.page.isVisible("#mails-empty"), true);
  } finally { await none.close(); }
});

// The reports of a mail the gate kept at stage 1, as the back end writes them.
const NOT_FETCHED = "kein Mailtext geladen";
const BODY = [["link_mismatch", "Linktext/Adresse vs. tatsächliches Ziel"], ["body_signals", "Mailtext-Signale"],
  ["body_brand_mismatch", "Markenname im Mailtext vs. Absenderdomain"], ["callback_scam", "Rückruf-Masche (Sicherheitsmeldung + Telefonnummer statt Link)"],
  ["hidden_filler", "Versteckter Fülltext / Verschleierung"]];
const report = (id, label, ran, detail, findings = []) => ({ id, label, ran, detail, findings });
const checksOf = (id, checks) => ({ message_id: id, findings: [], checks });

test("a mail rated from its headers alone says so in its row and lists every check that did not run", { skip }, async () => {
  const headers = [report("domain", "Absenderdomain", true, "unauffällig")];
  // With a model set up the badge tells which mails its checks have not seen yet.
  const { page, close, errors } = await openMails({ answers: { get_model_status: { selected_model_id: "qwen", loaded: true } }, findings: [
    record({ message_id: "1", risk_score: 0, result: checksOf("1", [...headers,
      ...BODY.map(([id, label]) => report(id, label, false, NOT_FETCHED)),
      report("local_llm", "KI-Analyse (Stufe 2)", false, "nicht im Grenzfall-Bereich (Ergebnis eindeutig)")]) }),
    record({ message_id: "2", result: checksOf("2", [...headers, ...BODY.map(([id, label]) => report(id, label, true, "nichts gefunden")),
      report("local_llm", "KI-Analyse (Stufe 2)", true, "unauffällig")]) }),
    // stored before the not-run reports existed
    record({ message_id: "3", result: checksOf("3", headers) }),
    // a delivery notice: the text was fetched, four text checks skipped
    record({ message_id: "4", result: checksOf("4", [report("link_mismatch", "L", true, "keine"),
      ...BODY.slice(1).map(([id, label]) => report(id, label, false, "automatisierte Zustellbenachrichtigung"))]) }),
  ] });
  try {
    const only = (id) => row(page, id).locator(".headers-only-badge");
    assert.equal(await only("1").textContent(), "nur Kopfzeilen geprüft");
    assert.match(await only("1").getAttribute("title"), /^Der Mailtext wurde nicht abgerufen/);
    assert.equal(await row(page, "1").locator(".risk-badge").textContent(), "Grün · 0", "the score stays");
    assert.equal(await only("2").count(), 0);
    assert.equal(await only("3").count(), 1);
    assert.equal(await only("4").count(), 0);
    // the badge stands beside the band, not at the end of the line
    assert.deepEqual(await row(page, "1").locator(".finding-top > span").evaluateAll((els) => els.slice(0, 2).map((e) => e.className)),
      ["risk-badge risk-green", "headers-only-badge"]);

    for (const id of ["1", "2", "3"]) await row(page, id).locator("button", { hasText: "Details" }).click();
    const lines = (id) => row(page, id).locator(".check-item").allTextContents();
    assert.deepEqual(await lines("1"), ["✓ Absenderdomain: unauffällig",
      ...BODY.map(([, label]) => `– ${label}: nicht ausgeführt – ${NOT_FETCHED}`),
      "– KI-Analyse (Stufe 2): nicht ausgeführt – nicht im Grenzfall-Bereich (Ergebnis eindeutig)"]);
    assert.equal((await row(page, "1").locator(".check-not-run").count()), 6);
    assert.deepEqual((await lines("2")).slice(-2), ["✓ Versteckter Fülltext / Verschleierung: nichts gefunden", "✓ KI-Analyse (Stufe 2): unauffällig [KI]"]);
    assert.deepEqual(await lines("3"), ["✓ Absenderdomain: unauffällig",
      "– Prüfungen des Mailtexts (Links, Text, Markennamen, Rückruf-Masche, versteckter Text): nicht ausgeführt – Mailtext beim Scan nicht abgerufen"]);

    await page.selectOption("#lang-select", "en");
    assert.equal(await only("1").textContent(), "headers only");
    assert.equal((await lines("1"))[1], `– Linktext/Adresse vs. tatsächliches Ziel: not run – ${NOT_FETCHED}`, "the back end renders the reports; this fake answers them as stored");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("the rescan counts the mails it rated and the model checked; its hover text is off meanwhile", { skip }, async () => {
  const { page, close } = await openMails({ findings: [record({ message_id: "1" })], answers: {
    rescan_now: { __deferred: true },
  } });
  try {
    const line = () => page.textContent("#mails-status-line");
    await page.click("#rescan-now-btn");
    await page.waitForFunction(() => window.__fake.deferred.rescan_now, null, { polling: 50 });
    assert.equal(await line(), "Erneute Prüfung läuft…");
    assert.equal(await page.getAttribute("#rescan-now-btn", "title"), "");
    const ran = (id) => record({ message_id: id, result: checksOf(id, [report("local_llm", "KI", true, "ok")]) });
    // each account's listing comes before its records: the count has its total
    await page.evaluate(() => { window.__fake.emit("rescan-listed", { count: 3 }); window.__fake.emit("rescan-listed", { count: 2 }); });
    assert.equal(await line(), "Erneute Prüfung läuft… 0 von 5 Mail(s) neu bewertet, davon 0 mit KI geprüft.");
    await page.evaluate(([a, b, c]) => window.__fake.emit("findings-updated", [a, b, c]), [record({ message_id: "1" }), record({ message_id: "2" }), record({ message_id: "3" })]);
    assert.equal(await line(), "Erneute Prüfung läuft… 3 von 5 Mail(s) neu bewertet, davon 0 mit KI geprüft.");
    await page.evaluate((r) => window.__fake.emit("findings-updated", [r]), ran("2"));
    assert.equal(await line(), "Erneute Prüfung läuft… 3 von 5 Mail(s) neu bewertet, davon 1 mit KI geprüft.");
    await page.evaluate(() => window.__fake.deferred.rescan_now.ok({ scanned: 3, with_findings: 1 }));
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent.startsWith("Erneute Prüfung abgeschlossen"), null, { polling: 50 });
    assert.equal(await page.getAttribute("#rescan-now-btn", "title"), "Bereits gescannte Mails erneut mit den aktuellen Einstellungen prüfen");
    // outside a rescan an event counts nothing, and its status load leaves the end line
    const done = await line();
    const statusLoads = await page.evaluate(() => window.__fake.count("get_status"));
    await page.evaluate((r) => window.__fake.emit("findings-updated", [r]), ran("3"));
    await waitCalls(page, "get_status", statusLoads + 1);
    assert.equal(await line(), done);
    // until the user acts: then the next status load writes the status
    await row(page, "1").locator("button", { hasText: "Details" }).click();
    await page.evaluate((r) => window.__fake.emit("findings-updated", [r]), ran("3"));
    await page.waitForFunction(() => document.getElementById("mails-status-line").textContent === "3 offene Fund(e).", null, { polling: 50 });
  } finally { await close(); }
});

test("redrawing a changing list keeps no elements or listeners of the rows it replaced", { skip }, async () => {
  const findings = Array.from({ length: 25 }, (_, i) => record({ message_id: String(i + 1), risk_band: "Red", seen: false }));
  const { page, close } = await openMails({ findings });
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("Performance.enable");
    // After a few collections, so that what is still counted is reachable.
    const counts = async () => {
      for (let i = 0; i < 3; i++) await cdp.send("HeapProfiler.collectGarbage");
      const m = Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((x) => [x.name, x.value]));
      return { nodes: m.Nodes, listeners: m.JSEventListeners };
    };
    // Message by message, one in and the oldest out, as polls bring them.
    const churn = async (from, rounds) => {
      for (let id = from; id < from + rounds; id++) {
        await page.evaluate((n) => {
          const list = window.__fake.answers.get_findings;
          window.__fake.answers.get_findings = [...list.slice(1), { ...list[0], message_id: String(n), subject: `Mail ${n}` }];
          window.__fake.emit("findings-updated");
        }, id);
        await row(page, String(id)).waitFor();  // a locator keeps no handle to the row
      }
    };
    // Rows stay while their records do: the count is taken once every row drawn at the
    // start has been replaced.
    await churn(100, 30);
    const before = await counts();
    await churn(200, 40);
    assert.deepEqual(await counts(), before);
    assert.equal((await rowKeys(page)).length, 25);
  } finally {
    await cdp.detach();
    await close();
  }
});
