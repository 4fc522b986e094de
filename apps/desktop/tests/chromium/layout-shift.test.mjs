// Nothing the reader can click moves when an answer arrives, against the fake bridge: the
// controls' places before and after each answer, and the browser's own count of layout
// shifts (Layout Instability API). The acts are started from the page's script, so that no
// shift is excused as following the reader's input.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage } from "./harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, ACCOUNT_B, STATUS } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

// The layout shifts the browser reports from now on, each with the elements that moved.
const watchShifts = (page) => page.evaluate(() => {
  window.__shifts = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.hadRecentInput) continue;
      window.__shifts.push((e.sources ?? []).map((s) => {
        const n = s.node;
        if (!n || n.nodeType !== 1) return { what: String(n?.nodeName ?? "?"), control: false };
        const control = n.matches("button, input, select, summary, a") || n.querySelector("button, input, select, summary, a") != null;
        return { what: `${n.tagName.toLowerCase()}#${n.id}.${n.className}`, control, from: s.previousRect.y, to: s.currentRect.y };
      }));
    }
  }).observe({ type: "layout-shift" });
});

// Every visible control, by its row, its id or class and its number among those of that name
// (not its words, which an answer may change), and its place. A control that appears before
// others of its name takes their numbers, and so shows as their move.
const controls = (page) => page.evaluate(() => {
  const out = {};
  const seen = new Map();
  for (const el of document.querySelectorAll("button, input, select, summary")) {
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
    const row = el.closest("[data-id], [data-key]");
    const base = `${row ? `${row.dataset.id ?? row.dataset.key}/` : ""}${el.id || el.className || el.tagName}`;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    out[`${base}#${n}`] = [Math.round(box.left), Math.round(box.top)];
  }
  return out;
});

// Two frames later: what an answer set off is laid out and the observer has reported it.
const settled = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))));

// The controls that were there before stand where they stood, and the browser saw no control
// move.
async function assertStill(page, before, label) {
  await settled(page);
  const after = await controls(page);
  for (const [name, at] of Object.entries(before)) {
    if (after[name]) assert.deepEqual(after[name], at, `${label}: ${name} moved`);
  }
  const moved = (await page.evaluate(() => window.__shifts.flat())).filter((s) => s.control);
  assert.deepEqual(moved, [], `${label}: the browser saw controls shift`);
}

// One answer held back: the act started, the controls noted, the answer given.
const deferred = (page, cmd, value) => page.evaluate(([c, v]) => window.__fake.deferred[c].ok(v), [cmd, value]);
const waitDeferred = (page, cmd) => page.waitForFunction((c) => window.__fake.deferred[c] != null, cmd, { polling: 50 });

async function openSettings(lang, answers, panel) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": lang },
    answers: { list_accounts: ACCOUNTS, get_status: STATUS, ...answers },
  });
  await o.page.waitForFunction(() => window.__fake.count("list_blocklist_sources") > 0, null, { polling: 50 });
  await o.page.click('[data-nav="settings"]');
  if (panel) await o.page.click(`#${panel} summary`);
  return o;
}

test("a block-list source's test answer, in German and French, moves no button of its row", { skip }, async () => {
  const sources = [
    { id: "ip", name: "IP-Liste", enabled: true, kind: "ip_rbl", zone: "zen.example" },
    { id: "dom", name: "Domainliste", enabled: true, kind: "dnsbl", zone: "dbl.example" },
  ];
  for (const [lang, answer] of [
    ["de", { reachable: true, outcome: "ip_test_listed", detail: "", reason: "" }],
    ["fr", { reachable: true, outcome: "ip_test_not_listed", detail: "", reason: "" }],
    ["fr", { reachable: false, outcome: "unreachable", detail: "", reason: "" }],
  ]) {
    const { page, close, errors } = await openSettings(lang, { list_blocklist_sources: sources, test_blocklist_source: { __deferred: true } }, "blocklist-panel");
    try {
      await watchShifts(page);
      await page.evaluate(() => document.querySelector('[data-id="ip"] .blocklist-test-btn').click());
      await waitDeferred(page, "test_blocklist_source");
      await settled(page);
      const before = await controls(page);
      await deferred(page, "test_blocklist_source", answer);
      await page.waitForFunction(() => !document.querySelector('[data-id="ip"] .blocklist-test-btn').disabled, null, { polling: 50 });
      await assertStill(page, before, `${lang} ${answer.outcome}`);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});

test("an account's failure that arrives after adding it moves no button; a form's answer moves nothing below it", { skip }, async () => {
  const failure = { account_id: ACCOUNT_B, account_label: "Arbeit", error: "IMAP-Login fehlgeschlagen: Authentication failed.", failed_at_unix: 1764583200 };
  const { page, close, errors } = await openSettings("de", { add_whitelist_entry: { __deferred: true } }, "accounts-panel");
  try {
    await page.click("#whitelist-panel summary");
    await watchShifts(page);
    let before = await controls(page);
    await page.evaluate((f) => window.__fake.emit("scan-failures", [f]), failure);
    await page.waitForFunction(() => document.querySelectorAll(".account-row-failure").length === 1, null, { polling: 50 });
    await assertStill(page, before, "the failure line");
    // The whitelist's failure comes into its status line: the panels below stay.
    await page.fill("#whitelist-input", "kaputt@");
    await page.evaluate(() => document.getElementById("whitelist-add-btn").click());
    await waitDeferred(page, "add_whitelist_entry");
    before = await controls(page);
    await page.evaluate(() => window.__fake.deferred.add_whitelist_entry.no({ code: "whitelist_pattern_invalid", message: "Ungültiges Muster." }));
    await page.waitForFunction(() => document.getElementById("whitelist-status-line").textContent !== "", null, { polling: 50 });
    await assertStill(page, before, "the whitelist's status line");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

async function openMails(answers) {
  const findings = Array.from({ length: 8 }, (_, i) => record({ message_id: String(i + 1), account_id: i % 2 ? ACCOUNT_B : ACCOUNT_A,
    result: { message_id: String(i + 1), findings: [], checks: [], headers_only: true } }));
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "en" },
    answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_findings: findings, ...answers },
  });
  await o.page.waitForSelector(`.finding-row[data-key="${ACCOUNT_A}:1"]`);
  return o;
}

test("the mails view: a search's answer, a scan's failure and the model's state move no control", { skip }, async () => {
  const failure = { account_id: ACCOUNT_B, account_label: "Arbeit", error: "IMAP login failed", failed_at_unix: 1764583200 };
  const { page, close, errors } = await openMails({
    get_model_status: { __deferred: true }, search_mails: { __deferred: true }, trigger_scan: { __deferred: true },
  });
  try {
    await watchShifts(page);
    // The list drawn before the model's state is known: no row offers the check yet.
    await waitDeferred(page, "get_model_status");
    assert.equal(await page.locator(".finding-row button:not(:disabled)", { hasText: "Check with AI now" }).count(), 0);
    let before = await controls(page);
    await deferred(page, "get_model_status", { selected_model_id: null, loaded: false, gpu_enabled: false });
    await page.waitForFunction(() => !document.getElementById("headers-only-note").hidden, null, { polling: 50 });
    await assertStill(page, before, "the model's state");

    await page.fill("#mail-search-input", "Mail");
    await page.evaluate(() => document.getElementById("mail-search-form").requestSubmit());
    await waitDeferred(page, "search_mails");
    before = await controls(page);
    await deferred(page, "search_mails", { hits: [], limited_accounts: 0 });
    await page.waitForFunction(() => !document.getElementById("mail-search-clear-btn").hidden, null, { polling: 50 });
    await assertStill(page, before, "the search's answer");

    await page.evaluate(() => document.getElementById("scan-now-btn").click());
    await waitDeferred(page, "trigger_scan");
    await settled(page);
    before = await controls(page);
    await page.evaluate((f) => { window.__fake.answers.list_scan_failures = [f]; }, failure);
    await deferred(page, "trigger_scan", { scanned: 8, with_findings: 0, failed_accounts: [failure] });
    await page.waitForFunction(() => document.querySelectorAll("#scan-failures .scan-failure").length === 1, null, { polling: 50 });
    await assertStill(page, before, "the scan's failure");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("the about view: an update check's answer moves no control", { skip }, async () => {
  for (const [label, settle] of [
    ["up to date", (page) => deferred(page, "check_for_update", null)],
    ["failed", (page) => page.evaluate(() => window.__fake.deferred.check_for_update.no("HTTP 503"))],
  ]) {
    const { page, close, errors } = await openSettings("fr", { check_for_update: { __deferred: true } });
    try {
      await page.evaluate(() => window.__fake.emit("navigate", "about"));
      await watchShifts(page);
      await page.evaluate(() => document.getElementById("check-update-btn").click());
      await waitDeferred(page, "check_for_update");
      await settled(page);
      const before = await controls(page);
      await settle(page);
      await page.waitForFunction(() => !document.getElementById("check-update-btn").disabled
        && !/…|\.\.\./.test(document.getElementById("update-status-line").textContent), null, { polling: 50 });
      await assertStill(page, before, label);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});

test("a found update's badge and button, in every language and theme, move no control of the header or below", { skip }, async () => {
  // The version comes late as well; a long one, so that its place is tried too.
  for (const [lang, theme] of [["de", "dark"], ["en", "light"], ["fr", "dark"], ["es", "light"], ["it", "dark"]]) {
    const { page, close, errors } = await openPage(held.br.browser, held.srv.url, {
      storage: { "brenviajunkwarden.lang": lang, "brenviajunkwarden.theme": theme },
      answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_app_version: { __deferred: true }, get_available_update: { __deferred: true } },
    });
    try {
      await watchShifts(page);
      await waitDeferred(page, "get_app_version");
      await settled(page);
      let before = await controls(page);
      await deferred(page, "get_app_version", "10.100.1000");
      await page.waitForFunction(() => !document.getElementById("version-badge").hidden, null, { polling: 50 });
      await assertStill(page, before, `${lang}: the version`);
      await waitDeferred(page, "get_available_update");
      before = await controls(page);
      await deferred(page, "get_available_update", { version: "10.100.1001", notes: "Neu" });
      await page.waitForFunction(() => !document.getElementById("update-badge").hidden, null, { polling: 50 });
      await assertStill(page, before, `${lang}: the update`);
      // Everything in the header stays inside the window's width (900 px).
      const outside = await page.evaluate(() => [...document.querySelectorAll("header button, header select")]
        .filter((el) => el.offsetParent && el.getBoundingClientRect().right > document.documentElement.clientWidth).map((el) => el.id || el.className));
      assert.deepEqual(outside, [], `${lang}: header controls outside the window`);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});
