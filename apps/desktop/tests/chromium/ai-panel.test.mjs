// The AI panel of the settings view and its set-up guide against the fake bridge: engine
// states, the automatic restart and re-poll, engine settings, backend update, set-up card,
// GPU switch, the guide's consent options and model rows, and a picture in both themes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, browserPerFile, openPage, compareScreenshot, FIXED_RENDERING } from "./harness.mjs";
import { backendError } from "./fixtures.mjs";

const missing = chromiumMissing();
const held = browserPerFile(missing);
const skip = missing ?? false;

const HW = { total_ram_mb: 32768, gpu: { name: "Radeon RX 7800 XT", vram_mb: 16384, vendor: "amd" } };
const NO_MODEL = { selected_model_id: null, downloaded: false, loaded: false, gpu_enabled: false, engine_label: null };
const server = (over = {}) => ({
  reachable: false, installed: false, url: null, version: null, amd_gpu: null, nvidia_gpu: null,
  amd_npu: false, backends: [], auto_backend: null, ...over,
});
const engine = (over = {}, srv = {}) => ({
  mode: "auto", lemonade_url: null, lemonade_backend: "auto", cuda_build: false, gpu_vendor: "amd", lemonade: server(srv), ...over,
});
const RUNNING = { reachable: true, installed: true, url: "http://127.0.0.1:13305", version: "9.1.2", amd_gpu: "Radeon RX 7800 XT",
  backends: [{ name: "rocm", label: "ROCm", state: "installed" }, { name: "vulkan", label: "Vulkan", state: "installed" }], auto_backend: "rocm" };
const CATALOG = [
  { id: "qwen2.5-1.5b-q4", engine: "embedded", display_name: "Qwen 2.5 1.5B", size_mb: 1100, recommended: false, available: false, source: null,
    suitability_score: 60, suitability_label: "Geeignet", suitability_notes: [], blocked_reason: null },
  { id: "qwen2.5-3b-q4", engine: "embedded", display_name: "Qwen 2.5 3B", size_mb: 2100, recommended: true, available: false, source: null,
    suitability_score: 82, suitability_label: "Sehr gut geeignet", suitability_notes: [], blocked_reason: null },
];
const gm = (i, over = {}) => ({
  id: `m${i}`, name: `Modell ${i}`, size_mb: 900 + i * 500, score: 90 - i * 10, label: "Geeignet", notes: [],
  available: true, search_term: null, blocked_reason: null, ...over,
});
const guideOf = (models, over = {}) => ({
  recommended_path: "lemonade", lm_studio: { installed: false, version: null }, lemonade_models_live: true,
  paths: [{ id: "lemonade", models }, { id: "lmstudio", models: [] }, { id: "nvidia", models: [] }, { id: "cpu", models: [] }], ...over,
});

async function openAi(answers = {}, { storage = {}, view = true, theme = "dark" } = {}) {
  const o = await openPage(held.br.browser, held.srv.url, {
    storage: { "brenviajunkwarden.lang": "de", "brenviajunkwarden.theme": theme, ...storage },
    answers: {
      get_status: { cuda_build: false }, list_mail_clients: [], get_hardware_info: HW, list_models: CATALOG,
      get_model_status: NO_MODEL, get_ai_engine_info: engine(), get_ai_guide: guideOf([gm(0), gm(1)]),
      ...answers,
    },
  });
  o.page.on("dialog", (d) => d.accept());
  await o.page.waitForFunction(() => window.__fake.count("get_ai_guide") > 0 && document.getElementById("guide-path-desc").textContent !== "", null, { polling: 50 });
  if (view) {
    await o.page.click('[data-nav="settings"]');
    await o.page.click("#model-panel summary");
  }
  return o;
}
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const count = (page, cmd) => page.evaluate((c) => window.__fake.count(c), cmd);
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => { window.__fake.answers[c] = v; }, [cmd, value]);
const text = (page, id) => page.locator(`#${id}`).textContent();
const tr = (page, key, params) => page.evaluate(async ([k, p]) => (await import("./i18n.js")).t(k, p), [key, params]);
const refresh = (page) => page.evaluate(async () => (await import("./views/ai-engine.js")).loadModels());
const settle = (page) => page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));

test("engine panel per engine state", { skip }, async () => {
  const site = { site: "lemonade-server.ai" };
  // engine info, model status, [settings, help, update box shown], help key, status (key or text), tone
  const cases = [
    ["embedded", engine({ mode: "embedded" }), { ...NO_MODEL, engine_label: "llama.cpp (CPU)" }, [false, false, false], null, "Aktive Engine: llama.cpp (CPU)", null],
    ["embedded, no label", engine({ mode: "embedded" }), NO_MODEL, [false, false, false], null, "", null],
    ["auto, AMD, no server", engine(), NO_MODEL, [true, true, false], "lemonadeHelpBody", ["lemonadeStatusMissing", site], null],
    ["lemonade, no server", engine({ mode: "lemonade" }), NO_MODEL, [true, true, false], "lemonadeHelpBodyChosen", ["lemonadeStatusMissing", site], "error"],
    ["auto, NVIDIA without CUDA", engine({ gpu_vendor: "nvidia" }), NO_MODEL, [true, true, false], "lemonadeHelpBody", ["lemonadeStatusMissing", site], null],
    ["auto, Intel", engine({ gpu_vendor: "intel" }), NO_MODEL, [true, false, false], null, ["lemonadeStatusMissing", site], null],
    ["running", engine({}, RUNNING), { ...NO_MODEL, engine_label: "Lemonade (rocm)" }, [true, false, false], null,
      "Lemonade 9.1.2 erreichbar · Radeon RX 7800 XT · ROCm · Aktive Engine: Lemonade (rocm)", "ok"],
    ["running, vulkan chosen, no version", engine({ lemonade_backend: "vulkan" }, { ...RUNNING, version: null }), NO_MODEL, [true, false, false], null,
      "Lemonade ? erreichbar · Radeon RX 7800 XT · Vulkan", "ok"],
    ["running, backend needs update", engine({}, { ...RUNNING, backends: [{ name: "rocm", label: "ROCm", state: "update_required" }] }), NO_MODEL,
      [true, false, true], null, "Lemonade 9.1.2 erreichbar · Radeon RX 7800 XT · ROCm", "ok"],
  ];
  for (const [name, info, status, shown, helpKey, want, tone] of cases) {
    const { page, close, errors } = await openAi({ get_ai_engine_info: info, get_model_status: status });
    try {
      const visible = await page.evaluate(() => ["lemonade-settings", "lemonade-help", "lemonade-backend-update"].map((id) => !document.getElementById(id).hidden));
      assert.deepEqual(visible, shown, name);
      if (helpKey) assert.equal(await text(page, "lemonade-help-body"), await tr(page, helpKey, site), name);
      const line = typeof want === "string" ? want : await tr(page, ...want);
      assert.equal(await text(page, "engine-status-line"), line, name);
      assert.equal(await page.getAttribute("#engine-status-line", "class"), tone ? `status-line ${tone}` : "status-line", name);
      assert.equal(await page.inputValue("#engine-mode-select"), info.mode, name);
      assert.equal(await count(page, "recheck_ai_engine"), 0, name);
      assert.deepEqual(errors, [], name);
    } finally {
      await close();
    }
  }
});

test("hardware and model status lines", { skip }, async () => {
  const cases = [
    [{ total_ram_mb: 16384, gpu: null }, NO_MODEL, "16.0 GB RAM · keine GPU", "Kein Stufe-2-Modell ausgewählt - Erkennung läuft nur mit Stufe 1 (Heuristik)."],
    [{ total_ram_mb: 16384, gpu: { name: "Intel Arc", vram_mb: 0, vendor: "intel" } }, { ...NO_MODEL, selected_model_id: "lemonade:Qwen3-8B-GGUF", loaded: true },
      "16.0 GB RAM · GPU: Intel Arc", "Aktives Modell: Qwen3-8B-GGUF (geladen)"],
    [HW, { ...NO_MODEL, selected_model_id: "qwen2.5-3b-q4" }, "32.0 GB RAM · GPU: Radeon RX 7800 XT (16.0 GB VRAM)",
      "Modell qwen2.5-3b-q4 ausgewählt, wird bei Bedarf geladen."],
  ];
  for (const [hw, status, hwLine, statusLine] of cases) {
    const { page, close } = await openAi({ get_hardware_info: hw, get_model_status: status });
    try {
      assert.equal(await text(page, "hardware-info-line"), hwLine);
      assert.equal(await text(page, "model-status-line"), statusLine);
    } finally {
      await close();
    }
  }
});

test("installed but stopped server: one restart, re-poll every 15 s only while shown", { skip }, async () => {
  const { page, close } = await openAi({ get_ai_engine_info: engine({}, { installed: true }) }, { view: false });
  try {
    await page.waitForFunction(() => window.__fake.count("get_model_status") >= 2);
    assert.equal(await count(page, "recheck_ai_engine"), 1);
    assert.equal(await text(page, "engine-status-line"), "Lemonade ist installiert und wird gestartet – das dauert einen Moment. Die Anzeige aktualisiert sich von selbst.");
    const polls = () => count(page, "get_model_status");
    const before = await polls();
    // another view: no refresh
    await page.clock.runFor(15000);
    assert.equal(await polls(), before);
    await page.click('[data-nav="settings"]');
    await page.clock.runFor(15000);
    await page.waitForFunction((n) => window.__fake.count("get_model_status") === n + 1, before);
    // hidden page: no refresh
    await page.evaluate(() => Object.defineProperty(document, "hidden", { value: true, configurable: true }));
    await page.clock.runFor(15000);
    await settle(page);
    assert.equal(await polls(), before + 1);
    assert.equal(await count(page, "recheck_ai_engine"), 1);
    await page.evaluate(() => Object.defineProperty(document, "hidden", { value: false, configurable: true }));
    // back: refreshes again; a second restart only once 60 s have passed
    await page.clock.runFor(30000);
    await page.waitForFunction(() => window.__fake.count("recheck_ai_engine") === 2);
    assert.ok(await polls() >= before + 3);
    await page.clock.runFor(15000);
    await settle(page);
    assert.equal(await count(page, "recheck_ai_engine"), 2);
    // a running server ends the re-poll
    await setAnswer(page, "get_ai_engine_info", engine({}, RUNNING));
    await page.clock.runFor(15000);
    await page.waitForFunction(() => document.getElementById("engine-status-line").classList.contains("ok"));
    const last = await polls();
    await page.clock.runFor(45000);
    await settle(page);
    assert.equal(await polls(), last);
  } finally {
    await close();
  }
});

test("engine settings: a typed address survives a refresh; Enter saves; a refusal is shown", { skip }, async () => {
  const { page, close } = await openAi({ get_ai_engine_info: engine({ lemonade_url: "http://127.0.0.1:13305" }) });
  try {
    assert.equal(await page.inputValue("#lemonade-url-input"), "http://127.0.0.1:13305");
    await page.fill("#lemonade-url-input", " http://localhost:8000 ");
    await refresh(page);
    assert.equal(await page.inputValue("#lemonade-url-input"), " http://localhost:8000 ");
    assert.equal((await calls(page, "set_ai_engine_settings")).length, 0);
    await page.press("#lemonade-url-input", "Enter");
    await page.waitForFunction(() => window.__fake.count("set_ai_engine_settings") === 1);
    assert.deepEqual((await calls(page, "set_ai_engine_settings"))[0], { mode: "auto", lemonadeUrl: "http://localhost:8000", lemonadeBackend: "auto" });
    // not focused: the refresh writes the stored address
    await page.waitForFunction(() => document.getElementById("lemonade-url-input").value === "http://127.0.0.1:13305");
    const refused = "Aus Datenschutzgründen sind nur lokale Lemonade-Server erlaubt (localhost / 127.0.0.1).";
    await setAnswer(page, "set_ai_engine_settings", { __error: refused });
    await page.fill("#lemonade-url-input", "");
    await page.selectOption("#lemonade-backend-select", "vulkan");
    await page.waitForFunction(() => document.getElementById("engine-status-line").classList.contains("error"));
    assert.deepEqual((await calls(page, "set_ai_engine_settings"))[1], { mode: "auto", lemonadeUrl: null, lemonadeBackend: "vulkan" });
    assert.equal(await text(page, "engine-status-line"), `KI-Engine-Einstellung fehlgeschlagen: ${refused}`);
  } finally {
    await close();
  }
});

test("backend update: two clicks start one update, progress in the box, failure after the refresh", { skip }, async () => {
  const needs = engine({}, { ...RUNNING, backends: [{ name: "rocm", label: "ROCm", state: "update_required" }] });
  const { page, close } = await openAi({ get_ai_engine_info: needs, update_lemonade_backend: { __deferred: true } });
  try {
    assert.equal(await text(page, "lemonade-backend-update-btn"), "ROCm-Backend jetzt aktualisieren");
    assert.equal(await text(page, "lemonade-backend-update-note"), await tr(page, "engineBackendUpdateNote", { backend: "ROCm" }));
    await page.click("#lemonade-backend-update-btn");
    await page.evaluate(async () => (await import("./views/ai-engine.js")).runBackendUpdate());
    await page.click("#lemonade-backend-update-btn", { force: true });
    await page.waitForFunction(() => window.__fake.deferred.update_lemonade_backend);
    assert.deepEqual(await calls(page, "update_lemonade_backend"), [{ backend: "rocm" }]);
    assert.equal(await page.isDisabled("#lemonade-backend-update-btn"), true);
    assert.equal(await text(page, "lemonade-backend-update-btn"), "Wird aktualisiert … bitte warten");
    const box = page.locator("#lemonade-backend-update .progress-box");
    assert.equal(await box.count(), 1);
    await page.evaluate(() => {
      window.__fake.emit("lemonade-install-progress", { model_id: "vulkan", bytes_downloaded: 0, total_bytes: null, percent: 90 });
      window.__fake.emit("lemonade-install-progress", { model_id: "rocm", bytes_downloaded: 0, total_bytes: null, percent: 40 });
    });
    assert.equal(await box.locator(".download-progress-bar").evaluate((el) => el.style.width), "40%");
    assert.match(await box.locator(".progress-label").textContent(), /^40 % · /);
    await page.evaluate(() => window.__fake.deferred.update_lemonade_backend.no("Lemonade-Backend konnte nicht installiert werden: HTTP 500 Internal Server Error kaputt"));
    await page.waitForFunction(() => document.getElementById("lemonade-backend-update-note").textContent.startsWith("Backend-Update fehlgeschlagen"));
    assert.equal(await text(page, "lemonade-backend-update-note"),
      "Backend-Update fehlgeschlagen: Lemonade-Backend konnte nicht installiert werden: HTTP 500 Internal Server Error kaputt");
    // The display has ended: its place is kept blank while the panel is open.
    assert.equal(await page.locator("#lemonade-backend-update .progress-box:not(.place-kept)").count(), 0);
    assert.equal(await page.isDisabled("#lemonade-backend-update-btn"), false);
    assert.equal(await page.evaluate(() => window.__fake.listening("lemonade-install-progress")), 0);
    assert.equal((await calls(page, "update_lemonade_backend")).length, 1);
  } finally {
    await close();
  }
});

test("set-up card: hardware note, download with progress, then select", { skip }, async () => {
  const cases = [
    [engine({ gpu_vendor: "nvidia", cuda_build: true }), "setupNoteNvidia"],
    [engine({ gpu_vendor: "nvidia" }), "setupNoteNvidiaNoCuda"],
    [engine({ gpu_vendor: "amd" }), "setupNoteAmd"],
    [engine({ gpu_vendor: "intel" }), "setupNoteIntel"],
    [engine({ gpu_vendor: null }), "setupNoteCpu"],
  ];
  for (const [info, key] of cases) {
    const { page, close } = await openAi({ get_ai_engine_info: info, download_model: { __deferred: true } });
    try {
      assert.equal(await page.isVisible("#ai-setup-card"), true, key);
      assert.equal(await text(page, "ai-setup-hardware"), await tr(page, key), key);
      if (key !== "setupNoteAmd") continue;
      assert.equal(await text(page, "ai-setup-recommendation"),
        "Empfohlen für deine Hardware: Qwen 2.5 3B (2.1 GB). Ein Klick lädt es herunter (einmalig) und aktiviert es. Alles bleibt auf diesem Rechner.");
      await page.click("#ai-setup-btn");
      await page.waitForFunction(() => window.__fake.deferred.download_model);
      assert.equal(await page.isDisabled("#ai-setup-btn"), true);
      assert.equal(await text(page, "ai-setup-status"), "Lade Qwen 2.5 3B herunter …");
      const progress = page.locator("#ai-setup-card > .progress-box");
      await page.evaluate(() => window.__fake.emit("model-download-progress", { model_id: "qwen2.5-3b-q4", bytes_downloaded: 524288000, total_bytes: 2097152000, percent: null }));
      assert.equal(await progress.locator(".download-progress-bar").evaluate((el) => el.style.width), "25%");
      assert.match(await progress.locator(".progress-label").textContent(), /^500 MB von 2\.0 GB · 25 % · /);
      await setAnswer(page, "get_model_status", { ...NO_MODEL, selected_model_id: "qwen2.5-3b-q4", loaded: true });
      await page.evaluate(() => window.__fake.deferred.download_model.ok(null));
      // Done while seen: the card stays, its button saying so, until the panel closes.
      await page.waitForFunction(() => document.getElementById("ai-setup-btn").textContent === "Eingerichtet ✓");
      assert.equal(await page.isDisabled("#ai-setup-btn"), true);
      assert.equal(await progress.count(), 0);
      assert.deepEqual(await calls(page, "select_model"), [{ modelId: "qwen2.5-3b-q4" }]);
      assert.equal(await text(page, "model-status-line"), "Aktives Modell: qwen2.5-3b-q4 (geladen)");
      await page.click("#model-panel summary");
      await page.waitForFunction(() => document.getElementById("ai-setup-card").hidden, null, { polling: 50 });
    } finally {
      await close();
    }
  }
  // an available model only selects; a failure re-enables the button
  const ready = CATALOG.map((m) => ({ ...m, available: true }));
  const { page, close } = await openAi({ list_models: ready, select_model: { __error: "Datei fehlt" } });
  try {
    assert.equal(await text(page, "ai-setup-recommendation"), "Empfohlen für deine Hardware: Qwen 2.5 3B – ist schon auf diesem Rechner vorhanden. Ein Klick aktiviert es.");
    await page.click("#ai-setup-btn");
    await page.waitForFunction(() => document.getElementById("ai-setup-status").textContent === "Einrichtung fehlgeschlagen: Datei fehlt");
    assert.equal(await count(page, "download_model"), 0);
    assert.equal(await page.isDisabled("#ai-setup-btn"), false);
  } finally {
    await close();
  }
});

test("set-up card without network: progress under the button, then the error there in the error tone", { skip }, async () => {
  const { page, close } = await openAi({ get_ai_engine_info: engine({ gpu_vendor: null }), download_model: { __deferred: true } });
  try {
    await page.click("#ai-setup-btn");
    await page.waitForFunction(() => window.__fake.deferred.download_model);
    assert.equal(await text(page, "ai-setup-status"), "Lade Qwen 2.5 3B herunter …");
    const progress = page.locator("#ai-setup-card > .progress-box");
    assert.equal(await progress.count(), 1, "a progress display at once, before any byte arrives");
    assert.equal(await progress.locator(".progress-label").textContent(), await tr(page, "progressWorking"));
    await page.evaluate(() => window.__fake.deferred.download_model.no("Download fehlgeschlagen: Verbindung zu huggingface.co nicht möglich"));
    await page.waitForFunction(() => document.getElementById("ai-setup-status").textContent.startsWith("Einrichtung fehlgeschlagen"));
    assert.equal(await text(page, "ai-setup-status"),
      "Einrichtung fehlgeschlagen: Download fehlgeschlagen: Verbindung zu huggingface.co nicht möglich");
    assert.match(await page.getAttribute("#ai-setup-status", "class"), /\berror\b/);
    assert.equal(await progress.count(), 0);
    assert.equal(await page.isDisabled("#ai-setup-btn"), false);
    assert.equal(await count(page, "select_model"), 0);
  } finally {
    await close();
  }
});

test("GPU switch: a refusal puts the box back and is shown after the refresh", { skip }, async () => {
  const { page, close } = await openAi({ get_status: { cuda_build: true }, set_gpu_enabled: { __error: "Diese Installation wurde ohne GPU-Unterstuetzung gebaut" } });
  try {
    await page.waitForSelector("#gpu-toggle-row:not([hidden])");
    const polls = await count(page, "get_model_status");
    await page.click("#gpu-checkbox");
    await page.waitForFunction(() => document.getElementById("model-status-line").textContent.startsWith("GPU-Umschalten"));
    assert.equal(await text(page, "model-status-line"), "GPU-Umschalten fehlgeschlagen: Diese Installation wurde ohne GPU-Unterstuetzung gebaut");
    assert.equal(await page.isChecked("#gpu-checkbox"), false);
    assert.deepEqual(await calls(page, "set_gpu_enabled"), [{ enabled: true }]);
    assert.equal(await count(page, "get_model_status"), polls + 1);
  } finally {
    await close();
  }
});

test("guide: release query only with the external option, once per page life", { skip }, async () => {
  const info = engine({}, { ...RUNNING, version: "9.2" });
  const { page, close } = await openAi({ get_ai_engine_info: info, check_ai_tool_updates: { lemonade_latest: "v10.0.1" } });
  try {
    // Nothing to say yet: the line is empty, in its place.
    assert.equal(await text(page, "guide-version-line"), "");
    assert.equal(await text(page, "guide-links"), "Adresse: lemonade-server.ai (Links sind ausgeschaltet – unter „Anzeige-Optionen“ einschaltbar)");
    await refresh(page);
    assert.equal(await count(page, "check_ai_tool_updates"), 0);
    assert.deepEqual((await calls(page, "get_ai_guide")).at(-1), { wantVersions: false });
    await page.click(".guide-prefs summary");
    await page.check("#guide-external-checkbox");
    await page.waitForSelector("#guide-version-line .guide-update");
    assert.deepEqual(await calls(page, "check_ai_tool_updates"), [{ consent: true }]);
    assert.equal(await page.evaluate(() => localStorage.getItem("brenviajunkwarden.guideExternal")), "1");
    assert.equal(await text(page, "guide-version-line"), "⬆ Update verfügbar: Lemonade v10.0.1 – hier klicken zum Herunterladen");
    const link = page.locator("#guide-links button");
    assert.equal(await link.textContent(), "Lemonade-Webseite ↗");
    assert.equal(await link.getAttribute("title"), "https://lemonade-server.ai/");
    await link.click();
    await page.click("#guide-version-line .guide-update");
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), ["https://lemonade-server.ai/", "https://github.com/lemonade-sdk/lemonade/releases/latest"]);
    // versions on: installed version and the backend; still one query
    await page.check("#guide-versions-checkbox");
    await page.waitForFunction(() => document.getElementById("guide-version-line").textContent.startsWith("Installiert"));
    assert.equal(await text(page, "guide-version-line"),
      "Installiert: Lemonade 9.2 · ROCm-Backend ist aktuell · ⬆ Update verfügbar: Lemonade v10.0.1 – hier klicken zum Herunterladen");
    assert.deepEqual((await calls(page, "get_ai_guide")).at(-1), { wantVersions: true });
    await refresh(page);
    assert.equal(await count(page, "check_ai_tool_updates"), 1);
    // off and on again: one more query; a failed query is shown and not repeated
    await setAnswer(page, "check_ai_tool_updates", { __error: "Zeitüberschreitung" });
    await page.uncheck("#guide-external-checkbox");
    await page.waitForFunction(() => !document.getElementById("guide-version-line").textContent.includes("Update"));
    await page.check("#guide-external-checkbox");
    await page.waitForFunction(() => document.getElementById("guide-version-line").textContent.endsWith("Update-Prüfung nicht möglich (keine Verbindung?)"));
    await refresh(page);
    assert.equal(await count(page, "check_ai_tool_updates"), 2);
  } finally {
    await close();
  }
  // the stored options at the next start; an up-to-date server
  const o = await openAi({ get_ai_engine_info: engine({}, { ...RUNNING, version: "10.0.1" }), check_ai_tool_updates: { lemonade_latest: "10.0.1" } },
    { storage: { "brenviajunkwarden.guideExternal": "1", "brenviajunkwarden.guideVersions": "ja" } });
  try {
    await o.page.waitForFunction(() => !document.getElementById("guide-version-line").hidden);
    assert.equal(await o.page.isChecked("#guide-versions-checkbox"), false);
    assert.equal(await text(o.page, "guide-version-line"), "Lemonade ist aktuell (neueste Version: 10.0.1)");
  } finally {
    await o.close();
  }
});

test("guide: paths, recommended suffix, cpu without outside parts, LM Studio", { skip }, async () => {
  const g = guideOf([], { recommended_path: "cpu", lm_studio: { installed: true, version: null },
    paths: [{ id: "cpu", models: [gm(0)] }, { id: "lmstudio", models: [gm(1, { id: null, search_term: "qwen2.5 3b instruct" }), gm(2, { id: null })] }] });
  const { page, close } = await openAi({ get_ai_guide: g }, { storage: { "brenviajunkwarden.guideExternal": "1", "brenviajunkwarden.guideVersions": "1" } });
  try {
    assert.equal(await page.inputValue("#guide-path-select"), "cpu");
    assert.equal(await page.locator("#guide-path-select option[value=cpu]").textContent(), "Keine besondere Grafikkarte (nur Prozessor) – empfohlen für dich");
    assert.equal(await page.locator("#guide-path-select option[value=nvidia]").textContent(), "NVIDIA-Grafikkarte (eingebaute Engine)");
    assert.deepEqual(await page.evaluate(() => ["guide-outside-note", "guide-links", "guide-version-line"].map((id) => document.getElementById(id).hidden)), [true, true, true]);
    assert.equal(await text(page, "guide-path-desc"), await tr(page, "guideDescCpu"));
    assert.equal(await text(page, "guide-models-note"), "");
    await page.selectOption("#guide-path-select", "lmstudio");
    await page.waitForFunction(() => document.getElementById("guide-path-desc").textContent !== "" && document.querySelectorAll(".guide-row").length === 2);
    assert.equal(await text(page, "guide-path-desc"), await tr(page, "guideDescLmstudio"));
    assert.equal(await text(page, "guide-outside-note"), await tr(page, "guideOutsideNote"));
    assert.equal(await text(page, "guide-version-line"), "Installiert: LM Studio ? · LM Studio meldet Updates selbst in seinem Fenster.");
    assert.deepEqual(await page.locator(".guide-row .guide-hint").allTextContents(),
      ["In LM Studio suchen: qwen2.5 3b instruct", "Nach der Lemonade-Installation hier wählbar"]);
    assert.equal(await page.locator(".guide-row button").count(), 0);
    assert.equal(await text(page, "guide-models-note"), await tr(page, "guideLmstudioHow"));
    assert.equal(await count(page, "check_ai_tool_updates"), 0);
    await page.selectOption("#guide-path-select", "nvidia");
    await page.waitForFunction(() => document.getElementById("guide-models-note").textContent === "Für diesen Weg gibt es auf deinem Rechner keine passenden Modelle.");
    assert.equal(await text(page, "guide-outside-note"), await tr(page, "guideOutsideNoteNvidia"));
    assert.equal(await page.getAttribute("#guide-links button", "title"), "https://www.nvidia.com/drivers");
  } finally {
    await close();
  }
});

// The card and the list name one model: the one the back end's model list recommends,
// even where the guide's own order puts a higher score first.
test("the set-up card's model is the guide's best pick, at the top of its list", { skip }, async () => {
  const builtin = [gm(0, { id: "qwen2.5-1.5b-q4", name: "Qwen 2.5 1.5B", score: 90 }), gm(1, { id: "qwen2.5-3b-q4", name: "Qwen 2.5 3B", score: 80 })];
  const { page, close } = await openAi({ get_ai_guide: guideOf([], {
    recommended_path: "cpu", lemonade_models_live: false,
    paths: [{ id: "lemonade", models: [gm(5, { score: 60 })] }, { id: "lmstudio", models: [] }, { id: "nvidia", models: [] }, { id: "cpu", models: builtin }],
  }) });
  try {
    assert.match(await text(page, "ai-setup-recommendation"), /Qwen 2\.5 3B/);
    const rows = page.locator("#guide-models .guide-row");
    assert.deepEqual(await rows.locator(".model-row-name").allTextContents(), ["Qwen 2.5 3B", "Qwen 2.5 1.5B"]);
    assert.equal(await rows.nth(0).locator(".recommended-tag").textContent(), "Beste Wahl");
    assert.equal(await page.locator(".recommended-tag").count(), 1);
    // a path without the recommended model keeps the first row from 55 on
    await page.selectOption("#guide-path-select", "lemonade");
    await page.waitForFunction(() => document.querySelector("#guide-models .model-row-name")?.textContent === "Modell 5");
    assert.equal(await rows.nth(0).locator(".recommended-tag").count(), 1);
  } finally {
    await close();
  }
});

test("guide rows: 5 plus the selected one, toggle, badges and meters at the thresholds", { skip }, async () => {
  const scores = [75, 74, 55, 54, 35, 34, 20];
  const models = scores.map((score, i) => gm(i, { score, label: `L${score}`, notes: i === 1 ? ["Instruct", "Q4"] : [] }));
  models[2] = { ...models[2], available: false, size_mb: 700 };
  models[3] = { ...models[3], blocked_reason: "Braucht 12 GB RAM, vorhanden sind 8 GB." };
  const status = { ...NO_MODEL, selected_model_id: "m6", loaded: true };
  const { page, close } = await openAi({ get_ai_guide: guideOf(models, { lemonade_models_live: false }), get_model_status: status });
  try {
    const rows = page.locator("#guide-models .guide-row");
    assert.deepEqual(await rows.locator(".model-row-name").allTextContents(), ["Modell 0", "Modell 1", "Modell 2", "Modell 3", "Modell 4", "Modell 6"]);
    assert.equal(await text(page, "guide-models-toggle-btn"), "Andere Modelle anzeigen");
    const look = await rows.evaluateAll((els) => els.map((el) => ({
      cls: el.className,
      meter: el.querySelector(".guide-meter").className,
      width: el.querySelector(".guide-meter-bar").style.width,
      shown: el.querySelector(".guide-meter-bar").getBoundingClientRect().width / el.querySelector(".guide-meter").getBoundingClientRect().width,
      badge: [el.querySelector(".suitability-badge").className, el.querySelector(".suitability-badge").textContent],
      size: el.querySelector(".model-row-meta").textContent,
      button: el.querySelector("button") && [el.querySelector("button").textContent, el.querySelector("button").disabled],
    })));
    const want = [
      ["suitability-high", 75, "", ["Auswählen", false], "900 MB"],
      ["suitability-good", 74, "", ["Auswählen", false], "1.4 GB"],
      ["suitability-good", 55, "", ["Herunterladen", false], "700 MB"],
      ["suitability-medium", 54, " is-blocked", ["Auswählen", true], "2.3 GB"],
      ["suitability-medium", 35, "", ["Auswählen", false], "2.8 GB"],
      ["suitability-low", 20, " is-selected", ["Ausgewählt", true], "3.8 GB"],
    ];
    for (const [i, [cls, score, rowCls, btn, size]] of want.entries()) {
      assert.equal(look[i].cls, `model-row guide-row${rowCls}`, String(score));
      assert.equal(look[i].meter, `guide-meter ${cls}`, String(score));
      assert.deepEqual(look[i].badge, [`suitability-badge ${cls}`, `L${score} · ${score}`]);
      assert.equal(look[i].width, `${score}%`);
      assert.ok(Math.abs(look[i].shown - score / 100) < 0.02, `${score}: ${look[i].shown}`);
      assert.deepEqual(look[i].button, btn, String(score));
      assert.equal(look[i].size, size, String(score));
    }
    assert.equal(await rows.nth(0).locator(".recommended-tag").textContent(), "Beste Wahl");
    assert.equal(await page.locator(".recommended-tag").count(), 1);
    assert.equal(await rows.nth(1).locator(".guide-notes").textContent(), "Instruct · Q4");
    assert.equal(await rows.nth(3).locator(".model-blocked-reason").textContent(), "Braucht 12 GB RAM, vorhanden sind 8 GB.");
    assert.equal(await text(page, "guide-models-note"), await tr(page, "guideLemonadeExamples"));
    await page.click("#guide-models-toggle-btn");
    await page.waitForFunction(() => document.querySelectorAll("#guide-models .guide-row").length === 7);
    assert.equal(await text(page, "guide-models-toggle-btn"), "Andere Modelle ausblenden");
    // the best pick needs 55 on the first row; 34 in the first row shows no tag
    await setAnswer(page, "get_ai_guide", guideOf([gm(0, { score: 54 })]));
    await refresh(page);
    assert.equal(await page.locator(".recommended-tag").count(), 0);
    assert.equal(await page.locator("#guide-models-toggle-btn").isHidden(), true);
  } finally {
    await close();
  }
});

test("guide actions: engine mode first, select, download with progress, failures after the refresh", { skip }, async () => {
  const models = [gm(0, { id: "lemonade:Qwen3-8B-GGUF" }), gm(1, { id: "qwen2.5-3b-q4", available: false })];
  const { page, close } = await openAi({
    get_ai_guide: guideOf(models), get_ai_engine_info: engine({ mode: "embedded", lemonade_url: "http://localhost:13305", lemonade_backend: "vulkan" }),
    download_model: { __deferred: true },
    // no recommended row, which would lead the list
    list_models: CATALOG.map((m) => ({ ...m, recommended: false })),
  });
  try {
    const rows = page.locator("#guide-models .guide-row");
    await rows.nth(0).locator("button").click();
    await page.waitForFunction(() => window.__fake.count("select_model") === 1);
    const order = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd).filter((c) => c === "set_ai_engine_settings" || c === "select_model"));
    assert.deepEqual(order, ["set_ai_engine_settings", "select_model"]);
    assert.deepEqual((await calls(page, "set_ai_engine_settings"))[0], { mode: "auto", lemonadeUrl: "http://localhost:13305", lemonadeBackend: "vulkan" });
    assert.deepEqual((await calls(page, "select_model"))[0], { modelId: "lemonade:Qwen3-8B-GGUF" });
    // a catalogue model in embedded mode needs no switch; download with progress in its row
    await rows.nth(1).locator("button").click();
    await page.waitForFunction(() => window.__fake.deferred.download_model);
    assert.equal((await calls(page, "set_ai_engine_settings")).length, 1);
    await page.evaluate(() => {
      window.__fake.emit("model-download-progress", { model_id: "other", bytes_downloaded: 9, total_bytes: 10, percent: null });
      window.__fake.emit("model-download-progress", { model_id: "qwen2.5-3b-q4", bytes_downloaded: 0, total_bytes: null, percent: null });
    });
    const box = rows.nth(1).locator(".progress-box");
    assert.equal(await box.count(), 1);
    assert.match(await box.locator(".progress-label").textContent(), /^läuft … \d+ s$/);
    assert.equal(await box.locator(".download-progress-bar").getAttribute("class"), "download-progress-bar progress-indeterminate");
    await page.evaluate(() => window.__fake.deferred.download_model.no("Download abgebrochen: HTTP 404"));
    await page.waitForFunction(() => document.getElementById("model-status-line").textContent.startsWith("Download fehlgeschlagen"));
    assert.equal(await text(page, "model-status-line"), "Download fehlgeschlagen: Download abgebrochen: HTTP 404");
    // The display has ended: its place is kept blank while the panel is open.
    assert.equal(await page.locator("#guide-models .progress-box:not(.place-kept)").count(), 0);
    assert.equal(await page.evaluate(() => window.__fake.listening("model-download-progress")), 0);
    // a failed load is shown with the engine error text after the refresh, its head said once
    const failures = [
      [backendError("lemonade_backend_update_required", { values: ["ROCm"] }),
        "Modell konnte nicht geladen werden: Das Lemonade-Backend „ROCm“ muss erst aktualisiert werden (Lemonade wurde aktualisiert). Deine Hardware ist in Ordnung – klicke in den Einstellungen unter „KI-Modell“ auf „Backend aktualisieren“."],
      [backendError("model_load_failed", { cause: "Datei fehlt" }), "Modell konnte nicht geladen werden: Datei fehlt"],
    ];
    for (const [failure, want] of failures) {
      await page.evaluate(() => { document.getElementById("model-status-line").textContent = ""; });
      await setAnswer(page, "select_model", { __error: failure });
      await rows.nth(0).locator("button").click();
      await page.waitForFunction(() => document.getElementById("model-status-line").textContent.startsWith("Modell konnte"));
      assert.equal(await text(page, "model-status-line"), want);
    }
  } finally {
    await close();
  }
});

test("a language change and a settings import reload the panel", { skip }, async () => {
  // A catalogue model comes with a note id: its text is the page's, in the reader's language.
  const noted = { ...CATALOG[1], display_name: "Qwen2.5 3B Instruct (Q4_K_M)", note: "weaker_computers" };
  const { page, close } = await openAi({ __openDialog: "/tmp/b.bjwbak", inspect_backup_file: "plain",
    list_models: [CATALOG[0], noted],
    get_ai_guide: guideOf([gm(0, { name: noted.display_name, note: "weaker_computers" }), gm(1, { note: "unknown_note" })]),
    preview_backup_file: { accounts_replaced: [], accounts_added: 0, blocklist_sources: [], whitelist: 0, learned: 0, findings: 0 },
    import_settings_from_path: { accounts_imported: 0, whitelist_imported: 0, blocklist_sources_imported: 0, learned_imported: 0, findings_imported: 0, warnings: [] } });
  try {
    const names = () => page.locator("#guide-models .model-row-name").allTextContents();
    assert.deepEqual(await names(), ["Qwen2.5 3B Instruct (Q4_K_M) – für schwächere Rechner", "Modell 1"]);
    assert.match(await text(page, "ai-setup-recommendation"), /Qwen2\.5 3B Instruct \(Q4_K_M\) – für schwächere Rechner/);
    const before = await count(page, "list_models");
    await page.selectOption("#lang-select", "en");
    await page.waitForFunction((n) => window.__fake.count("list_models") === n + 1, before);
    const want = `${await tr(page, "guidePathLemonade")} – ${await tr(page, "guideRecommendedSuffix")}`;
    await page.waitForFunction((w) => document.getElementById("guide-path-select").options[0].textContent === w, want);
    assert.notEqual(await tr(page, "guideRecommendedSuffix"), "empfohlen für dich");
    await page.waitForFunction(() => document.getElementById("ai-setup-recommendation").textContent.includes("for less powerful computers"));
    // The back end renders the list's suitability texts: it is asked once it has the new language.
    const order = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd).filter((c) => c === "set_language" || c === "list_models"));
    assert.deepEqual(order.slice(-2), ["set_language", "list_models"]);
    assert.deepEqual(await names(), ["Qwen2.5 3B Instruct (Q4_K_M) – for less powerful computers", "Modell 1"]);
    await page.click("#backup-panel summary");
    await page.click("#import-settings-btn");
    await page.click("#backup-restore-confirm-ok-btn");
    await page.waitForFunction((n) => window.__fake.count("list_models") === n + 2, before);
  } finally {
    await close();
  }
});

for (const theme of ["dark", "light"]) {
  test(`AI panel with a fixed guide, ${theme}`, { skip }, async () => {
    const models = [
      gm(0, { name: "Qwen3-8B-GGUF", score: 86, label: "Sehr gut geeignet", size_mb: 5100, notes: ["Instruct", "Q4_K_M"] }),
      gm(1, { name: "Llama-3.2-3B-Instruct", score: 64, label: "Geeignet", size_mb: 2000, available: false }),
      gm(2, { name: "Gemma-3-12B", score: 41, label: "Bedingt geeignet", size_mb: 7300, blocked_reason: "Braucht 9 GB RAM, vorhanden sind 8 GB." }),
      gm(3, { name: "Phi-4-14B", score: 22, label: "Eher ungeeignet", size_mb: 8900, available: false }),
    ];
    const { page, close } = await openAi({
      get_ai_guide: guideOf(models),
      get_ai_engine_info: engine({}, { ...RUNNING, backends: [{ name: "rocm", label: "ROCm", state: "update_required" }] }),
      get_model_status: { ...NO_MODEL, selected_model_id: "m0", loaded: true, engine_label: "Lemonade (rocm)" },
    }, { theme, storage: { "brenviajunkwarden.guideVersions": "1" } });
    try {
      await page.addStyleTag({ content: FIXED_RENDERING });
      await page.setViewportSize({ width: 900, height: 2400 });
      await page.waitForFunction(() => !document.getElementById("guide-version-line").hidden);
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.fonts.ready);
      compareScreenshot(`ai-panel-${theme}`, await page.locator("#model-panel").screenshot());
    } finally {
      await close();
    }
  });
}
