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
// (not its words, which an answer may change), and its place in the window and in its
// scrolled content (a sticky or fixed one: in the window). A control that appears before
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
    let [left, top] = [box.left, box.top];
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const style = getComputedStyle(a);
      if (style.position === "sticky" || style.position === "fixed") break;
      if (a !== el && /auto|scroll/.test(style.overflowY)) { left += a.scrollLeft; top += a.scrollTop; }
    }
    out[`${base}#${n}`] = { window: [Math.round(box.left), Math.round(box.top)], content: [Math.round(left), Math.round(top)] };
  }
  return out;
});

// Two frames later: what an answer set off is laid out and the observer has reported it.
const settled = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))));

// The controls that were there before stand where they stood, in the window or in the content
// (a scroll the page makes to show a question moves them only in the window; the browser's
// scroll anchoring, after a change above the view, only in the content), and the browser saw
// no control move.
async function assertStill(page, before, label) {
  await settled(page);
  const after = await controls(page);
  for (const [name, at] of Object.entries(before)) {
    const now = after[name];
    if (!now || String(now.window) === String(at.window)) continue;
    assert.deepEqual(now.content, at.content, `${label}: ${name} moved`);
  }
  const moved = (await page.evaluate(() => window.__shifts.flat())).filter((s) => s.control);
  assert.deepEqual(moved, [], `${label}: the browser saw controls shift`);
}

// One answer held back: the act started, the controls noted, the answer given.
// The answer clears the held call, so that the next call of the same command can be waited for.
const deferred = (page, cmd, value) => page.evaluate(([c, v]) => {
  const held = window.__fake.deferred[c];
  delete window.__fake.deferred[c];
  held.ok(v);
}, [cmd, value]);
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
    ["fr", { reachable: false, outcome: "ip_test_not_listed", detail: "", reason: "" }],
    ["fr", { reachable: false, outcome: "ip_loopback_listed", detail: "", reason: "", return_code: "127.0.0.2" }],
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

// One act and its late answers: `act` starts it from the page's script; each step waits for
// its command's call, notes the controls, answers it and looks whether any control moved.
async function answersHoldStill(page, label, act, steps) {
  await watchShifts(page);
  await page.evaluate(act);
  for (const [cmd, value, done] of steps) {
    await waitDeferred(page, cmd);
    await settled(page);
    const before = await controls(page);
    await deferred(page, cmd, value);
    if (done) await page.waitForFunction(done, null, { polling: 50 });
    await assertStill(page, before, `${label}: ${cmd}`);
  }
}

const HW = { total_ram_mb: 32768, gpu: { name: "Radeon RX 7800 XT", vram_mb: 16384, vendor: "amd" } };
const NO_MODEL = { selected_model_id: null, downloaded: false, loaded: false, gpu_enabled: false, engine_label: null };
const engineInfo = (lemonade) => ({ mode: "auto", lemonade_url: null, lemonade_backend: "auto", cuda_build: false, gpu_vendor: "amd",
  lemonade: { reachable: false, installed: false, url: null, version: null, amd_gpu: null, nvidia_gpu: null, amd_npu: false, backends: [], auto_backend: null, ...lemonade } });
const SERVER_DOWN = engineInfo({});
const SERVER_UP = engineInfo({ reachable: true, installed: true, version: "9.1.2", amd_gpu: "Radeon RX 7800 XT",
  backends: [{ name: "rocm", label: "ROCm", state: "installed" }], auto_backend: "rocm" });
const CATALOG = [{ id: "qwen2.5-3b-q4", engine: "embedded", display_name: "Qwen 2.5 3B", size_mb: 2100, recommended: true, available: false,
  source: null, suitability_score: 82, suitability_label: "Sehr gut geeignet", suitability_notes: [], blocked_reason: null }];
const guideModel = (i, available) => ({ id: `m${i}`, name: `Modell ${i}`, size_mb: 900 + i * 500, score: 90 - i * 10, label: "Geeignet",
  notes: [], available, search_term: null, blocked_reason: null });
const guideOf = (available) => ({ recommended_path: "lemonade", lm_studio: { installed: false, version: null }, lemonade_models_live: true,
  paths: [{ id: "lemonade", models: [guideModel(0, available), guideModel(1, false), guideModel(2, false)] },
    { id: "lmstudio", models: [] }, { id: "nvidia", models: [] }, { id: "cpu", models: [] }] });

test("the AI panel: the engine's and server's answers, the model list and a download's start move no control", { skip }, async () => {
  const { page, close, errors } = await openSettings("de", {
    get_hardware_info: HW, list_models: CATALOG, get_model_status: NO_MODEL, get_ai_engine_info: SERVER_DOWN, get_ai_guide: guideOf(false),
  }, "model-panel");
  try {
    await page.waitForSelector('#guide-models [data-id="m0"] button');
    const hold = (...cmds) => page.evaluate((cs) => { for (const c of cs) window.__fake.answers[c] = { __deferred: true }; }, cmds);
    const answer = (cmd, v) => page.evaluate(([c, x]) => { window.__fake.answers[c] = x; }, [cmd, v]);
    // "Check again" while the server is still down, then when it has come up.
    await hold("recheck_ai_engine", "get_ai_engine_info");
    for (const [label, info] of [["still down", SERVER_DOWN], ["come up", SERVER_UP]]) {
      await answersHoldStill(page, `server ${label}`, () => {
        const btn = document.getElementById("lemonade-recheck-btn");
        btn.scrollIntoView({ block: "center" });
        btn.click();
      }, [
        ["recheck_ai_engine", null],
        ["get_ai_engine_info", info, () => document.getElementById("engine-status-line").textContent !== ""],
        ["get_ai_engine_info", info, () => window.__fake.count("get_ai_guide") > 0],
      ]);
    }
    // The help that went keeps its place, blank, until the panel closes.
    const helpState = () => page.evaluate(() => { const box = document.getElementById("lemonade-help"); return [box.hidden, box.classList.contains("place-kept")]; });
    assert.deepEqual(await helpState(), [false, true]);
    await answer("get_ai_engine_info", SERVER_UP);
    // The model list's refresh: a model became available.
    await hold("list_models", "get_ai_guide");
    await answersHoldStill(page, "model list", () => import("./views/ai-engine.js").then((m) => { m.loadModels(); }), [
      ["list_models", CATALOG.map((m) => ({ ...m, available: true }))],
      ["get_ai_guide", guideOf(true), () => document.querySelector('#guide-models [data-id="m0"] button.primary') != null],
    ]);
    // A download's start and its first progress: the display takes its own place.
    await answer("get_ai_guide", guideOf(true));
    await answer("list_models", CATALOG);
    // (The display that opens with the click comes with the reader's own act.)
    await hold("download_model");
    await page.evaluate(() => document.querySelector('#guide-models [data-id="m1"] button').click());
    await waitDeferred(page, "download_model");
    await settled(page);
    await watchShifts(page);
    const before = await controls(page);
    await page.evaluate(() => window.__fake.emit("model-download-progress", { model_id: "m1", bytes_downloaded: 5 << 20, total_bytes: 900 << 20, percent: null }));
    await assertStill(page, before, "the download's first progress");
    await page.click("#model-panel summary");
    // (The panel's toggle event comes a task after the click.)
    await page.waitForFunction(() => document.getElementById("lemonade-help").hidden, null, { polling: 50 });
    assert.deepEqual(await helpState(), [true, false]);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// The set-up card ends when a model is chosen, on the card or in step 3 below it: the card stays
// as high as it was, its button saying it is done, and goes when the panel closes.
test("the AI set-up card's end, on its own button or a choice in step 3, moves no control below it", { skip }, async () => {
  const chosen = (id) => ({ ...NO_MODEL, selected_model_id: id });
  const doneWord = "Eingerichtet ✓";
  const panelAnswers = { get_hardware_info: HW, list_models: CATALOG, get_model_status: NO_MODEL, get_ai_engine_info: SERVER_DOWN };
  const hold = (page, ...cmds) => page.evaluate((cs) => { for (const c of cs) window.__fake.answers[c] = { __deferred: true }; }, cmds);
  const guideDrawn = (page) => page.evaluate(() => window.__fake.count("get_ai_guide"));
  // The chosen model's state arrives; the refresh draws the card's end and the guide again.
  async function modelChosen(page, label, id) {
    await waitDeferred(page, "get_model_status");
    await settled(page);
    const before = await controls(page);
    const drawn = await guideDrawn(page);
    await deferred(page, "get_model_status", chosen(id));
    await page.waitForFunction((n) => window.__fake.count("get_ai_guide") > n, drawn, { polling: 50 });
    await assertStill(page, before, label);
    assert.deepEqual(await page.evaluate(() => { const b = document.getElementById("ai-setup-btn"); return [b.textContent, b.disabled]; }),
      [doneWord, true], label);
  }
  // On the card: the download's end takes its display out, then the model is chosen.
  {
    const { page, close, errors } = await openSettings("de", { ...panelAnswers, get_ai_guide: guideOf(false) }, "model-panel");
    try {
      await page.waitForSelector("#ai-setup-card:not([hidden]) #ai-setup-btn:not(:disabled)");
      await page.waitForSelector('#guide-models [data-id="m0"] button');
      await hold(page, "download_model", "select_model", "get_model_status");
      // (The display that opens with the click comes with the reader's own act.)
      await page.evaluate(() => { const b = document.getElementById("ai-setup-btn"); b.scrollIntoView({ block: "center" }); b.click(); });
      await waitDeferred(page, "download_model");
      await settled(page);
      await watchShifts(page);
      let before = await controls(page);
      await deferred(page, "download_model", null);
      await waitDeferred(page, "select_model");
      await assertStill(page, before, "the download's end");
      before = await controls(page);
      await deferred(page, "select_model", null);
      await assertStill(page, before, "the model's selection");
      await modelChosen(page, "the card's end", CATALOG[0].id);
      // Closing the panel (the reader's act) takes the card away; it does not come back.
      await page.click("#model-panel summary");
      await page.waitForFunction(() => document.getElementById("ai-setup-card").hidden, null, { polling: 50 });
      await page.click("#model-panel summary");
      await settled(page);
      assert.equal(await page.evaluate(() => document.getElementById("ai-setup-card").hidden), true);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
  // In step 3, below the card: the row clicked stays under the pointer.
  {
    const { page, close, errors } = await openSettings("de", { ...panelAnswers, get_ai_guide: guideOf(true) }, "model-panel");
    try {
      await page.waitForSelector("#ai-setup-card:not([hidden])");
      await page.waitForSelector('#guide-models [data-id="m0"] button.primary');
      await hold(page, "select_model", "get_model_status");
      await page.evaluate(() => { const b = document.querySelector('#guide-models [data-id="m0"] button'); b.scrollIntoView({ block: "center" }); b.click(); });
      await waitDeferred(page, "select_model");
      await settled(page);
      await watchShifts(page);
      const before = await controls(page);
      await deferred(page, "select_model", null);
      await assertStill(page, before, "step 3's selection");
      await modelChosen(page, "the card's end after step 3", "m0");
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});

test("the backup dialogs: the export's and import's answers and the restore question's preview move no control", { skip }, async () => {
  const { page, close, errors } = await openSettings("fr", {
    default_backup_dir: "/home/nutzer/Sicherungen", __saveDialog: "/home/nutzer/Sicherungen/brenviajunkwarden.bjwbak",
    __openDialog: "/home/nutzer/Sicherungen/alt.bjwbak", export_settings_encrypted: { __deferred: true }, inspect_backup_file: "encrypted",
    preview_backup_file: { __deferred: true }, import_settings_from_path: { __deferred: true },
  }, "backup-panel");
  try {
    const pass = "ein langer Satz als Passphrase";
    await watchShifts(page);
    await page.evaluate(() => document.getElementById("export-settings-btn").click());
    await page.waitForSelector("#backup-passphrase-panel:not([hidden])");
    await page.fill("#backup-passphrase-input", pass);
    await page.fill("#backup-passphrase-confirm-input", pass);
    await answersHoldStill(page, "export", () => document.getElementById("backup-passphrase-ok-btn").click(), [
      ["export_settings_encrypted", null, () => document.getElementById("settings-io-status-line").classList.contains("ok")],
    ]);
    await page.evaluate(() => document.getElementById("import-settings-btn").click());
    await page.waitForSelector("#backup-passphrase-panel:not([hidden])");
    await page.fill("#backup-passphrase-input", pass);
    // A wrong passphrase first: its error stays in the dialog's own line.
    await watchShifts(page);
    await page.evaluate(() => document.getElementById("backup-passphrase-ok-btn").click());
    await waitDeferred(page, "preview_backup_file");
    let before = await controls(page);
    await page.evaluate(() => { const d = window.__fake.deferred.preview_backup_file; delete window.__fake.deferred.preview_backup_file; d.no({ code: "backup_wrong_passphrase", message: "Falsche Passphrase." }); });
    await page.waitForFunction(() => document.getElementById("backup-passphrase-error").textContent !== "", null, { polling: 50 });
    await assertStill(page, before, "the wrong passphrase");
    const preview = { file_hash: "ab", accounts_replaced: ["Privat", "Arbeit"], accounts_added: 2, accounts_doubled: [], blocklist_sources: ["Liste A"],
      blocklist_switched_on: [], settings_weakened: ["update_auto_install", "autopilot_enabled"], whitelist_shared_domains: ["gmail.com"], whitelist: 12, learned: 40, findings: 7 };
    await answersHoldStill(page, "the restore question", () => document.getElementById("backup-passphrase-ok-btn").click(), [
      ["preview_backup_file", preview, () => !document.getElementById("backup-restore-confirm-panel").hidden],
    ]);
    await answersHoldStill(page, "the restore", () => document.getElementById("backup-restore-confirm-ok-btn").click(), [
      ["import_settings_from_path", { accounts_imported: 4, whitelist_imported: 12, blocklist_sources_imported: 1, learned_imported: 40, findings_imported: 7,
        warnings: [], skipped: [], findings_skipped: 0 }, () => /4/.test(document.getElementById("settings-io-status-line").textContent)],
    ]);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// An earlier installation's backup, found late while the backup panel is open: its banner comes
// in under Export and Import, inside the panel in every language, and waits for an open dialog.
test("the found backup's banner, in every language, moves no control and waits for an open dialog", { skip }, async () => {
  const path = "/home/nutzer/.local/share/BrenviaJunkwarden/Sicherungen/BrenviaJunkwarden-Backup-2026-12-01-vor-der-Neuinstallation.bjwbak";
  const findLate = async (page) => {
    await page.evaluate(() => { window.__fake.answers.find_previous_backup = { __deferred: true }; });
    await page.evaluate(() => import("./views/backup.js").then((m) => { m.checkPreviousBackup(); }));
    await waitDeferred(page, "find_previous_backup");
    await settled(page);
  };
  const bannerShown = (page) => page.evaluate(() => !document.getElementById("settings-backup-found-banner").hidden);
  for (const lang of ["de", "en", "fr", "es", "it"]) {
    const { page, close, errors } = await openSettings(lang, {}, "backup-panel");
    try {
      await watchShifts(page);
      await findLate(page);
      const before = await controls(page);
      await deferred(page, "find_previous_backup", path);
      await page.waitForFunction(() => !document.getElementById("settings-backup-found-banner").hidden, null, { polling: 50 });
      await assertStill(page, before, `${lang}: the banner`);
      // Its words, the long path and both buttons stay inside the panel.
      const outside = await page.evaluate(() => {
        const panel = document.getElementById("backup-panel").getBoundingClientRect();
        const banner = document.getElementById("settings-backup-found-banner");
        const out = [...banner.querySelectorAll("button, code, span")].filter((el) => el.getBoundingClientRect().right > panel.right).map((el) => el.id || el.tagName);
        if (banner.scrollWidth > banner.clientWidth) out.push("banner overflows");
        return out;
      });
      assert.deepEqual(outside, [], `${lang}: outside the panel`);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
  const { page, close, errors } = await openSettings("fr", { default_backup_dir: "/home/nutzer", __saveDialog: "/home/nutzer/b.bjwbak" }, "backup-panel");
  try {
    await page.evaluate(() => document.getElementById("export-settings-btn").click());
    await page.waitForSelector("#backup-passphrase-panel:not([hidden])");
    await watchShifts(page);
    await findLate(page);
    const before = await controls(page);
    await deferred(page, "find_previous_backup", path);
    await assertStill(page, before, "the banner behind the open dialog");
    assert.equal(await bannerShown(page), false);
    await page.click("#backup-passphrase-cancel-btn");
    await page.waitForFunction(() => !document.getElementById("settings-backup-found-banner").hidden, null, { polling: 50 });
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

test("the help search: its hits and their count move no control", { skip }, async () => {
  const { page, close, errors } = await openSettings("it", {});
  try {
    await page.evaluate(() => window.__fake.emit("navigate", "help"));
    await page.waitForSelector("#help-search-input");
    await watchShifts(page);
    for (const query of ["e", "backup", "zzzz"]) {
      const before = await controls(page);
      await page.evaluate((q) => { const input = document.getElementById("help-search-input"); input.value = q; input.dispatchEvent(new Event("input")); }, query);
      await page.waitForFunction(() => document.getElementById("help-search-status").textContent !== "", null, { polling: 50 });
      await assertStill(page, before, `the search for ${query}`);
    }
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// The AI panel's refresh with the given answers, held at its first read: the controls are
// noted, the refresh runs to its end and no control may have moved.
async function refreshHoldsStill(page, label, answers) {
  await page.evaluate((a) => {
    Object.assign(window.__fake.answers, a, { get_hardware_info: { __deferred: true } });
    window.__refreshed = import("./views/ai-engine.js").then((m) => m.loadModels());
  }, answers);
  await waitDeferred(page, "get_hardware_info");
  await settled(page);
  const before = await controls(page);
  await page.evaluate((hw) => { window.__fake.answers.get_hardware_info = hw; }, HW);
  await deferred(page, "get_hardware_info", HW);
  await page.evaluate(() => window.__refreshed);
  await assertStill(page, before, label);
}

// A pick of the reader's (a key on a select): what it shows or hides comes with the key, so
// the browser excuses it; the back end's answer and the refresh after it move nothing.
async function pickHoldsStill(page, label, select, key, answer, info) {
  await page.evaluate(() => { window.__fake.answers.set_ai_engine_settings = { __deferred: true }; });
  await page.focus(`#${select}`);
  await page.keyboard.press(key);
  await waitDeferred(page, "set_ai_engine_settings");
  await settled(page);
  const before = await controls(page);
  const refreshes = await page.evaluate(() => window.__fake.count("get_ai_guide"));
  await page.evaluate(([a, i]) => {
    window.__fake.answers.get_ai_engine_info = i;
    const held = window.__fake.deferred.set_ai_engine_settings;
    delete window.__fake.deferred.set_ai_engine_settings;
    if (a.failure) held.no(a.failure); else held.ok(null);
  }, [answer, info]);
  await page.waitForFunction((n) => window.__fake.count("get_ai_guide") > n, refreshes, { polling: 50 });
  await settled(page);
  await assertStill(page, before, `${label}: the answer`);
}

const BACKEND = (state) => ({ ...SERVER_UP, lemonade: { ...SERVER_UP.lemonade, backends: [{ name: "rocm", label: "ROCm", state }] } });
const rects = (page, ids) => page.evaluate((xs) => xs.map((id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }), ids);
const overlap = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];

test("the AI panel, in every language and theme: a server box that comes or goes, a backend update's end and a pick of the mode move no control", { skip }, async () => {
  for (const [lang, theme] of [["de", "dark"], ["en", "light"], ["fr", "dark"], ["es", "light"], ["it", "dark"]]) {
    const o = await openPage(held.br.browser, held.srv.url, {
      storage: { "brenviajunkwarden.lang": lang, "brenviajunkwarden.theme": theme },
      answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_hardware_info: HW, list_models: CATALOG, get_model_status: NO_MODEL,
        get_ai_engine_info: BACKEND("installed"), get_ai_guide: guideOf(true) },
    });
    const { page, close, errors } = o;
    try {
      // The window's WebKitGTK does not anchor the scroll, so a move above the view shows
      // there: Chromium's anchoring must not hide it here.
      await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
      await page.waitForFunction(() => window.__fake.count("get_ai_guide") > 0, null, { polling: 50 });
      await page.click('[data-nav="settings"]');
      await page.click("#model-panel summary");
      await page.locator("#engine-status-line").scrollIntoViewIfNeeded();
      await watchShifts(page);
      // The server goes: its help comes, in the place held for it.
      await refreshHoldsStill(page, `${lang}: the server goes`, { get_ai_engine_info: SERVER_DOWN });
      assert.equal(await page.isVisible("#lemonade-help"), true, lang);
      const helpButtons = await rects(page, ["lemonade-download-btn", "lemonade-recheck-btn"]);
      // It comes back wanting its backend updated: the update box takes the help's place,
      // its button where none of the help's was.
      await refreshHoldsStill(page, `${lang}: the server comes back`, { get_ai_engine_info: BACKEND("update_required") });
      assert.equal(await page.isVisible("#lemonade-backend-update-btn"), true, lang);
      const [update] = await rects(page, ["lemonade-backend-update-btn"]);
      assert.ok(!helpButtons.some((r) => overlap(r, update)), `${lang}: the update button stands on a help button`);
      // The update, started by a click; its end (a failure, then the refresh) moves nothing.
      await page.evaluate(() => { window.__fake.answers.update_lemonade_backend = { __deferred: true }; });
      await page.click("#lemonade-backend-update-btn");
      await waitDeferred(page, "update_lemonade_backend");
      await page.evaluate(() => window.__fake.emit("lemonade-install-progress", { model_id: "rocm", bytes_downloaded: 0, total_bytes: null, percent: 40 }));
      await settled(page);
      let before = await controls(page);
      await page.evaluate(() => { const d = window.__fake.deferred.update_lemonade_backend; delete window.__fake.deferred.update_lemonade_backend; d.no("HTTP 500 Internal Server Error"); });
      await page.waitForFunction(() => /500/.test(document.getElementById("lemonade-backend-update-note").textContent), null, { polling: 50 });
      await assertStill(page, before, `${lang}: the update's failure`);
      before = await controls(page);
      await refreshHoldsStill(page, `${lang}: the backend is updated`, { get_ai_engine_info: BACKEND("installed") });
      assert.deepEqual(errors, []);
      // Their words do not change what a pick moves: two languages (one theme each) are enough.
      if (lang !== "de" && lang !== "es") continue;
      // Picks of the mode: "embedded" (the server's settings and boxes go with the key); in
      // the panel opened again, "auto" with the server gone (they come with the key, the help
      // with the answer in its held place); a pick the back end refuses.
      const embedded = { ...BACKEND("installed"), mode: "embedded" };
      await pickHoldsStill(page, `${lang}: embedded`, "engine-mode-select", "ArrowDown", {}, embedded);
      assert.equal(await page.isVisible("#lemonade-backend-select"), false, lang);
      await page.click("#model-panel summary");
      await page.waitForFunction(() => document.getElementById("lemonade-settings").hidden, null, { polling: 50 });
      await page.click("#model-panel summary");
      await page.locator("#engine-status-line").scrollIntoViewIfNeeded();
      await pickHoldsStill(page, `${lang}: auto`, "engine-mode-select", "ArrowUp", {}, SERVER_DOWN);
      assert.equal(await page.isVisible("#lemonade-help"), true, lang);
      await pickHoldsStill(page, `${lang}: refused`, "engine-mode-select", "ArrowDown", { failure: "Aus Datenschutzgründen sind nur lokale Lemonade-Server erlaubt (localhost / 127.0.0.1)." }, SERVER_DOWN);
      assert.equal(await page.isVisible("#lemonade-backend-select"), true, lang);
      assert.equal(await page.inputValue("#engine-mode-select"), "auto", lang);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});

test("the AI guide: a download's end, a model's loading, the outside links, the versions, more rows and a pick of the path move no control", { skip }, async () => {
  const models = (ready) => Array.from({ length: 7 }, (_, i) => guideModel(i, i === 0 || (ready && i === 1)));
  const guideWith = (ready) => ({ ...guideOf(false), paths: [{ id: "lemonade", models: models(ready) },
    { id: "lmstudio", models: [guideModel(7, false)] }, { id: "nvidia", models: [] }, { id: "cpu", models: [] }] });
  const { page, close, errors } = await openSettings("fr", {
    get_hardware_info: HW, list_models: [], get_model_status: NO_MODEL, get_ai_engine_info: SERVER_UP, get_ai_guide: guideWith(false),
    download_model: { __deferred: true },
  }, "model-panel");
  try {
    // (As in the window's WebKitGTK, no scroll anchoring hides a move.)
    await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
    await page.waitForSelector('#guide-models [data-id="m1"] button');
    await page.locator('#guide-models [data-id="m1"]').scrollIntoViewIfNeeded();
    await watchShifts(page);
    // The download, started by a click; its end and the refresh after it.
    await page.click('#guide-models [data-id="m1"] button');
    await waitDeferred(page, "download_model");
    await page.evaluate(() => window.__fake.emit("model-download-progress", { model_id: "m1", bytes_downloaded: 5 << 20, total_bytes: 900 << 20, percent: null }));
    await settled(page);
    let before = await controls(page);
    await page.evaluate((g) => { window.__fake.answers.get_ai_guide = g; }, guideWith(true));
    await deferred(page, "download_model", null);
    await page.waitForSelector('#guide-models [data-id="m1"] button.primary');
    await assertStill(page, before, "the download's end");
    // A model picked (a click): its loading's answer and the refresh after it.
    await page.evaluate(() => { window.__fake.answers.select_model = { __deferred: true }; });
    await page.click('#guide-models [data-id="m0"] button');
    await waitDeferred(page, "select_model");
    await settled(page);
    before = await controls(page);
    await page.evaluate((s) => { window.__fake.answers.get_model_status = s; }, { ...NO_MODEL, selected_model_id: "m0", loaded: true, engine_label: "Lemonade (rocm)" });
    await deferred(page, "select_model", null);
    await page.waitForFunction(() => document.querySelector('#guide-models [data-id="m0"] button').disabled, null, { polling: 50 });
    await assertStill(page, before, "the model's loading");
    // The outside links switched on: the links come with the click, the newest release's
    // answer into the version line's place.
    await page.evaluate(() => { window.__fake.answers.check_ai_tool_updates = { __deferred: true }; });
    await page.click(".guide-prefs summary");
    await page.click("#guide-external-checkbox");
    await waitDeferred(page, "check_ai_tool_updates");
    await settled(page);
    before = await controls(page);
    await deferred(page, "check_ai_tool_updates", { lemonade_latest: "v10.0.1" });
    await page.waitForSelector("#guide-version-line .guide-update");
    await assertStill(page, before, "the newest release");
    // The installed versions, "more rows" (clicks) and a pick of the path (a key) are drawn
    // with the act; the refresh after each, held at its first read, moves nothing.
    for (const [label, act] of [
      ["the versions", () => page.click("#guide-versions-checkbox")],
      ["more rows", () => page.click("#guide-models-toggle-btn")],
      ["the path", async () => { await page.focus("#guide-path-select"); await page.keyboard.press("ArrowDown"); }],
    ]) {
      await page.evaluate(() => { window.__fake.answers.get_hardware_info = { __deferred: true }; });
      await act();
      await waitDeferred(page, "get_hardware_info");
      await settled(page);
      before = await controls(page);
      const refreshes = await page.evaluate(() => window.__fake.count("get_ai_guide"));
      await page.evaluate((hw) => { window.__fake.answers.get_hardware_info = hw; }, HW);
      await deferred(page, "get_hardware_info", HW);
      await page.waitForFunction((n) => window.__fake.count("get_ai_guide") > n, refreshes, { polling: 50 });
      await assertStill(page, before, label);
    }
    assert.equal(await page.inputValue("#guide-path-select"), "lmstudio");
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// The controls of `all` that stand in the window: what an answer moves below its edge is not
// under the pointer.
const inWindow = (page, all) => page.evaluate((a) => Object.fromEntries(Object.entries(a)
  .filter(([, at]) => at.window[1] >= 0 && at.window[1] < window.innerHeight)), all);

test("the AI panel opened before its first answers: they draw it without moving a control", { skip }, async () => {
  const { page, close, errors } = await openSettings("de", {
    get_hardware_info: { __deferred: true }, list_models: CATALOG, get_model_status: NO_MODEL, get_ai_engine_info: SERVER_DOWN,
    get_ai_guide: guideOf(false),
  }, "model-panel");
  try {
    await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
    await waitDeferred(page, "get_hardware_info");
    await page.evaluate(() => document.getElementById("model-panel").scrollIntoView({ block: "start" }));
    await watchShifts(page);
    await settled(page);
    const before = await inWindow(page, await controls(page));
    await deferred(page, "get_hardware_info", HW);
    await page.waitForSelector('#guide-models [data-id="m0"] button');
    await assertStill(page, before, "the first answers");
    assert.equal(await page.isVisible("#ai-setup-btn"), true);
    // Closed, it lets its held height go.
    await page.click("#model-panel summary");
    await page.waitForFunction(() => document.getElementById("model-panel-body").style.minHeight === "", null, { polling: 50 });
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// A server that comes where none was looked for (the built-in engine's machines), wanting its
// backend updated: its box comes after every control of the panel.
test("the AI panel on an NVIDIA or Intel machine: a server that comes wanting a backend update moves no control", { skip }, async () => {
  const nvidia = { ...SERVER_DOWN, gpu_vendor: "nvidia", cuda_build: true };
  const intel = { ...SERVER_DOWN, gpu_vendor: "intel", lemonade_backend: "vulkan" };
  for (const [label, down, lemonade] of [
    ["nvidia", nvidia, { nvidia_gpu: "GeForce RTX 4070", backends: [{ name: "cuda", label: "CUDA", state: "update_required" }] }],
    ["intel", intel, { backends: [{ name: "vulkan", label: "Vulkan", state: "update_required" }] }],
  ]) {
    const { page, close, errors } = await openSettings("de", {
      get_hardware_info: HW, list_models: CATALOG, get_model_status: NO_MODEL, get_ai_engine_info: down, get_ai_guide: guideOf(true),
    }, "model-panel");
    try {
      await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
      await page.waitForSelector('#guide-models [data-id="m0"] button');
      await page.locator("#guide-models").scrollIntoViewIfNeeded();
      await watchShifts(page);
      const up = { ...down, lemonade: { ...down.lemonade, reachable: true, installed: true, version: "9.1.2", ...lemonade } };
      await refreshHoldsStill(page, `${label}: the server comes`, { get_ai_engine_info: up });
      assert.equal(await page.isVisible("#lemonade-backend-update-btn"), true, label);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  }
});

test("the AI panel with the server running has no blank between step 2 and step 3", { skip }, async () => {
  const { page, close, errors } = await openSettings("de", {
    get_hardware_info: HW, list_models: CATALOG, get_model_status: NO_MODEL, get_ai_engine_info: SERVER_UP, get_ai_guide: guideOf(true),
  }, "model-panel");
  try {
    await page.waitForSelector('#guide-models [data-id="m0"] button');
    const [info, step3] = await rects(page, ["engine-info", "ai-guide-models-step"]);
    assert.ok(step3[1] - info[3] < 40, `a blank of ${step3[1] - info[3]} px`);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// Longer words than a line held: a version line that an answer lengthens, a failure longer
// than its status line, the set-up's failure on the card.
test("the AI panel: an answer's longer words keep their line's height and move no control", { skip }, async () => {
  const long = `Fehler: ${"der lokale Server hat die Anfrage abgelehnt, ".repeat(6)}Ende.`;
  const { page, close, errors } = await openSettings("de", {
    get_hardware_info: HW, list_models: CATALOG.map((m) => ({ ...m, available: true })), get_model_status: NO_MODEL,
    get_ai_engine_info: BACKEND("installed"), get_ai_guide: guideOf(false),
  }, "model-panel");
  try {
    await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
    await page.waitForSelector("#ai-setup-card:not([hidden]) #ai-setup-btn:not(:disabled)");
    await page.click(".guide-prefs summary");
    await page.click("#guide-versions-checkbox");
    await page.waitForFunction(() => /Installiert/.test(document.getElementById("guide-version-line").textContent), null, { polling: 50 });
    await page.locator("#guide-version-line").scrollIntoViewIfNeeded();
    await watchShifts(page);
    await refreshHoldsStill(page, "the version line", {
      get_ai_engine_info: { ...BACKEND("update_required"), lemonade: { ...BACKEND("update_required").lemonade, version: "9.1.2-rc.20261218+build.5512" } } });
    assert.match(await page.textContent("#guide-version-line"), /Update nötig/);
    // The set-up's failure under its button (the model is on this machine: no download).
    await page.evaluate(() => { window.__fake.answers.select_model = { __deferred: true }; });
    await page.evaluate(() => { const b = document.getElementById("ai-setup-btn"); b.scrollIntoView({ block: "center" }); b.click(); });
    await waitDeferred(page, "select_model");
    await settled(page);
    const before = await controls(page);
    await page.evaluate((e) => { const d = window.__fake.deferred.select_model; delete window.__fake.deferred.select_model; d.no(e); }, long);
    await page.waitForFunction(() => document.getElementById("ai-setup-status").classList.contains("error"), null, { polling: 50 });
    await assertStill(page, before, "the set-up's failure");
    assert.match(await page.getAttribute("#ai-setup-status", "title"), /Ende\.$/);
    // A refused setting, longer than the engine's status line.
    await page.locator("#engine-status-line").scrollIntoViewIfNeeded();
    await pickHoldsStill(page, "the refused setting", "engine-mode-select", "ArrowDown", { failure: long }, BACKEND("installed"));
    // A click on the cut line (the reader's act) shows it whole.
    const cut = await page.evaluate(() => document.getElementById("engine-status-line").getBoundingClientRect().height);
    await page.click("#engine-status-line");
    const whole = await page.evaluate(() => document.getElementById("engine-status-line").getBoundingClientRect().height);
    assert.ok(whole > cut, `${whole} > ${cut}`);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});

// A model of the local server picked while the built-in engine is set: the mode "auto" and the
// server's settings come with the click, the back end's answers move nothing.
test("the AI guide: a server's model picked under the built-in engine moves no control when the mode's answer comes", { skip }, async () => {
  const embedded = { ...SERVER_UP, mode: "embedded" };
  const serverGuide = { ...guideOf(true), paths: [{ id: "lemonade", models: [{ ...guideModel(0, true), id: "lemonade:m0" }, guideModel(1, false)] },
    { id: "lmstudio", models: [] }, { id: "nvidia", models: [] }, { id: "cpu", models: [] }] };
  const { page, close, errors } = await openSettings("de", {
    get_hardware_info: HW, list_models: CATALOG, get_model_status: NO_MODEL, get_ai_engine_info: embedded, get_ai_guide: serverGuide,
    set_ai_engine_settings: { __deferred: true }, select_model: { __deferred: true },
  }, "model-panel");
  try {
    await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
    await page.waitForSelector('#guide-models [data-id="lemonade:m0"] button');
    assert.equal(await page.isVisible("#lemonade-backend-select"), false);
    await page.locator('#guide-models [data-id="lemonade:m0"]').scrollIntoViewIfNeeded();
    await watchShifts(page);
    await page.click('#guide-models [data-id="lemonade:m0"] button');
    await waitDeferred(page, "set_ai_engine_settings");
    await settled(page);
    const before = await controls(page);
    await page.evaluate((i) => { window.__fake.answers.get_ai_engine_info = i; }, SERVER_UP);
    await deferred(page, "set_ai_engine_settings", null);
    await waitDeferred(page, "select_model");
    const drawn = await page.evaluate(() => window.__fake.count("get_ai_guide"));
    await deferred(page, "select_model", null);
    await page.waitForFunction((n) => window.__fake.count("get_ai_guide") > n, drawn, { polling: 50 });
    await assertStill(page, before, "the mode's and the model's answers");
    assert.equal(await page.inputValue("#engine-mode-select"), "auto");
    assert.equal(await page.isVisible("#lemonade-backend-select"), true);
    assert.deepEqual(errors, []);
  } finally { await close(); }
});
