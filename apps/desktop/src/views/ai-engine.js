// AI engine panel of the settings view: hardware and model status, the engine settings with
// the local server's status, its automatic restart and backend update, the one-click set-up
// card and the GPU switch. Every action ends with a refresh from the back end (`loadModels`).
import { invoke, listen, openUrl } from "../bridge.js";
import { currentLang, t } from "../i18n.js";
import { MODEL_NOTES } from "../i18n-models.js";
import { currentViewName } from "./shell.js";
import { setModelSetUp, modelStateUnknown } from "./findings.js";
import { setHeldToned, writeHeldLine, showOrKeepPlace, releaseKeptPlaces, holdHeight, endWhenReleased } from "./dom.js";
import { createProgress } from "./progress.js";
import { describeEngineError } from "./engine-errors.js";
import { LEMONADE_SITE_URL, hostOf } from "./ai-links.js";

const $ = (id) => document.getElementById(id);

// A model's name with its catalogue note (what it suits) in the reader's language; a
// note this page does not know is left out.
export function modelTitle(name, note) {
  const notes = MODEL_NOTES[currentLang()] ?? MODEL_NOTES.de;
  const text = typeof note !== "string" ? undefined : Object.hasOwn(notes, note) ? notes[note] : MODEL_NOTES.de[note];
  return typeof text === "string" ? `${name} – ${text}` : name;
}

export const SELF_HEAL_GAP_MS = 60000;
export const REPOLL_MS = 15000;
const SERVER_PREFIX = "lemonade:";

export const ai = {
  engineLemonadeDown: false,
  selfHealRunning: false,
  selfHealLastAt: 0,
  backendUpdateRunning: false,
  backendEntry: null,
  setupModel: null,
  // The last engine state read, from which a pick of the reader's is drawn at once.
  lastEngineInfo: null,
  // Whether the server's boxes want their place held (in every mode but the built-in one: a
  // server may come at any time); applied while the panel is closed, at the reader's own act
  // or when the panel's content first shows, never by an answer while he looks.
  engineBoxesWanted: false,
};

// Drawn at the end of every refresh; the guide registers itself here.
let drawGuide = async () => {};
export function onModelsDrawn(fn) {
  drawGuide = fn;
}

export const isServerModel = (id) => String(id ?? "").startsWith(SERVER_PREFIX);

// From 1024 MB on in GB with one decimal, below in MB.
export function formatSizeMb(mb) {
  const n = Number(mb) || 0;
  return n >= 1024 ? `${(n / 1024).toFixed(1)} GB` : `${n} MB`;
}

export function hardwareLine(hw) {
  const ram = `${((Number(hw?.total_ram_mb) || 0) / 1024).toFixed(1)} GB RAM`;
  const gpu = hw?.gpu;
  if (!gpu) return `${ram} · ${t("hardwareNoGpu")}`;
  const vram = Number(gpu.vram_mb) > 0 ? ` (${(gpu.vram_mb / 1024).toFixed(1)} GB VRAM)` : "";
  return `${ram} · GPU: ${gpu.name}${vram}`;
}

export function modelStatusText(status) {
  const id = status?.selected_model_id;
  if (id == null) return t("noModelSelected");
  const shown = isServerModel(id) ? id.slice(SERVER_PREFIX.length) : id;
  return t(status.loaded ? "activeModelLoaded" : "modelSelectedPending", { id: shown });
}

export function setModelStatus(text) {
  setHeldToned($("model-status-line"), text);
}

// Recommended models first, otherwise in the list's order.
const orderModels = (list) => [...list.filter((m) => m.recommended), ...list.filter((m) => !m.recommended)];

// The panel's refresh. Answers false when one of the three reads failed (the panel keeps
// what it showed).
export async function loadModels() {
  let hw, models, status;
  try {
    [hw, models, status] = await Promise.all([
      invoke("get_hardware_info"), invoke("list_models"), invoke("get_model_status"),
    ]);
  } catch (err) {
    console.error("KI-Modelle konnten nicht geladen werden:", err);
    modelStateUnknown();
    showPanelContent();
    return false;
  }
  $("hardware-info-line").textContent = hardwareLine(hw);
  $("gpu-checkbox").checked = !!status?.gpu_enabled;
  const ordered = orderModels(Array.isArray(models) ? models : []);
  setModelStatus(modelStatusText(status));
  setModelSetUp(status?.selected_model_id != null);
  await loadEngineInfo(status);
  await renderSetupCard(ordered, status);
  await drawGuide(status, ordered.find((m) => m.recommended)?.id ?? null);
  showPanelContent();
  return true;
}

// The panel's content shows once the first refresh has drawn it. The place that stood in for
// it, taller than the window, keeps its height while the panel stays open, so that nothing
// below it comes up under the pointer.
function showPanelContent() {
  const body = $("model-panel-body");
  if (!body.hidden) return;
  const wait = $("model-panel-wait");
  if (wait.offsetParent != null) {
    body.style.minHeight = `${wait.getBoundingClientRect().height}px`;
    body.classList.add("height-held");
  }
  wait.hidden = true;
  body.hidden = false;
  holdEngineBoxes();
}

// The backend the local server would use, as its entry of `backends`, or null.
export function wantedLemonadeBackend(info) {
  const server = info?.lemonade ?? {};
  const setting = info?.lemonade_backend;
  let name = null;
  if (setting && setting !== "auto") name = setting;
  else if (server.amd_gpu) name = "rocm";
  else if (server.nvidia_gpu) name = "cuda";
  if (name == null) return null;
  return (server.backends ?? []).find((b) => b.name === name) ?? null;
}

function serverWorthInstalling(info) {
  if (info.mode === "lemonade") return true;
  if (info.mode !== "auto") return false;
  return info.gpu_vendor === "amd" || (info.gpu_vendor === "nvidia" && !info.cuda_build);
}

function engineStatusLine(info, modelStatus) {
  const server = info.lemonade ?? {};
  const label = modelStatus?.engine_label;
  if (info.mode === "embedded") return [label ? t("engineActive", { label }) : "", null];
  if (!server.reachable && server.installed) return [t("lemonadeStatusStarting"), null];
  if (!server.reachable) {
    return [t("lemonadeStatusMissing", { site: hostOf(LEMONADE_SITE_URL) }), info.mode === "lemonade" ? "error" : null];
  }
  const parts = [t("lemonadeStatusOk", { version: server.version ?? "?" })];
  const device = server.amd_gpu || server.nvidia_gpu;
  if (device) parts.push(device);
  const inUse = info.lemonade_backend === "auto" ? server.auto_backend : info.lemonade_backend;
  const entry = (server.backends ?? []).find((b) => b.name === inUse);
  if (entry) parts.push(entry.label);
  if (label) parts.push(t("engineActive", { label }));
  return [parts.join(" · "), "ok"];
}

export async function loadEngineInfo(modelStatus) {
  let info;
  try {
    info = await invoke("get_ai_engine_info");
  } catch (err) {
    console.error("KI-Engine-Status konnte nicht geladen werden:", err);
    return null;
  }
  if (!info || typeof info !== "object") return null;
  const server = info.lemonade ?? {};
  ai.lastEngineInfo = info;
  $("engine-mode-select").value = info.mode;
  $("lemonade-backend-select").value = info.lemonade_backend;
  const url = $("lemonade-url-input");
  // A refresh never overwrites what the user is typing.
  if (document.activeElement !== url) url.value = info.lemonade_url ?? "";
  drawEngineChoice(info, false);
  ai.engineLemonadeDown = !server.reachable && info.mode !== "embedded";
  if (ai.engineLemonadeDown && server.installed) {
    selfHealLemonade().catch((err) => console.error("Lemonade-Neustart fehlgeschlagen:", err));
  }
  const [text, tone] = engineStatusLine(info, modelStatus);
  setHeldToned($("engine-status-line"), text, tone);
  return info;
}

// What the engine's mode and the server's state show: the server's settings, the help box and
// the backend-update box. `atInput`: drawn for the reader's pick of a mode or backend, before
// the back end answers, so that what the pick shows or hides comes with his act.
function drawEngineChoice(info, atInput) {
  const server = info.lemonade ?? {};
  holdHeight($("engine-boxes"));
  showOrKeepPlace($("lemonade-settings"), info.mode !== "embedded");
  const worth = serverWorthInstalling(info);
  // Written also while the box is not shown: a held place is as tall as the text.
  if (info.mode !== "embedded") {
    $("lemonade-help-body").textContent = t(info.mode === "lemonade" ? "lemonadeHelpBodyChosen" : "lemonadeHelpBody",
      { site: hostOf(LEMONADE_SITE_URL) });
  }
  showOrKeepPlace($("lemonade-help"), worth && !server.reachable && !server.installed);
  renderBackendUpdate(info);
  ai.engineBoxesWanted = info.mode !== "embedded";
  if (atInput || !$("model-panel").open) holdEngineBoxes();
}

function holdEngineBoxes() {
  $("engine-boxes").classList.toggle("reserved", ai.engineBoxesWanted);
}

// Whether a model of this id needs another engine mode than `mode` (then "auto" is set).
export const modeSwitchFor = (id, mode) => (isServerModel(id) ? mode === "embedded" : mode === "lemonade");

// The reader picked a model that switches the mode: the mode it gets is drawn with his act.
export function drawModeFor(id) {
  if (!ai.lastEngineInfo || !modeSwitchFor(id, $("engine-mode-select").value)) return;
  $("engine-mode-select").value = "auto";
  drawPickedEngine();
}

// The reader picked a mode or a backend: drawn at once from the last state read.
function drawPickedEngine() {
  if (!ai.lastEngineInfo) return;
  drawEngineChoice({ ...ai.lastEngineInfo, mode: $("engine-mode-select").value,
    lemonade_backend: $("lemonade-backend-select").value }, true);
}

// Starts an installed local server that something else stopped, at most once a minute.
export async function selfHealLemonade() {
  if (ai.selfHealRunning || Date.now() - ai.selfHealLastAt < SELF_HEAL_GAP_MS) return;
  ai.selfHealRunning = true;
  ai.selfHealLastAt = Date.now();
  try {
    await invoke("recheck_ai_engine");
  } catch (err) {
    console.error("Lemonade-Neustart fehlgeschlagen:", err);
  }
  ai.selfHealRunning = false;
  await loadModels();
}

// Refreshes the panel while the local server is wanted but down, only while the settings
// view is shown and the page is visible.
export function startEngineRepoll() {
  setInterval(() => {
    if (!ai.engineLemonadeDown || ai.selfHealRunning) return;
    if (currentViewName() !== "settings" || document.hidden) return;
    loadModels();
  }, REPOLL_MS);
}

// One DownloadProgressDto into a progress display.
function feedProgress(progress, p) {
  progress.update({ done: p.bytes_downloaded ?? 0, total: p.total_bytes ?? null, percent: p.percent ?? null });
}

function setBackendButtons(label = ai.backendEntry?.label ?? "") {
  for (const btn of document.querySelectorAll(".js-backend-update-btn")) {
    btn.disabled = ai.backendUpdateRunning;
    btn.textContent = ai.backendUpdateRunning ? t("engineBackendUpdating") : t("engineBackendUpdateBtn", { backend: label });
  }
}

// The note keeps its height while seen, so that another text (a failure) leaves the button
// where it was.
function setBackendUpdateNote(text) {
  writeHeldLine($("lemonade-backend-update-note"), (el) => { el.textContent = text; });
}

function setBackendUpdateTexts(label) {
  setBackendUpdateNote(t("engineBackendUpdateNote", { backend: label }));
  setBackendButtons(label);
}

export function renderBackendUpdate(info) {
  const box = $("lemonade-backend-update");
  const wanted = wantedLemonadeBackend(info);
  if (info.mode === "embedded" || !info.lemonade?.reachable || !wanted || wanted.state !== "update_required") {
    // The texts stay, or are written with the backend it would be, for the height of a held place.
    if (box.hidden) setBackendUpdateTexts(wanted?.label ?? ai.backendEntry?.label ?? "");
    showOrKeepPlace(box, false);
    return;
  }
  ai.backendEntry = wanted;
  setBackendUpdateTexts(wanted.label);
  showOrKeepPlace(box, true);
}

export async function runBackendUpdate() {
  if (ai.backendUpdateRunning || !ai.backendEntry) return;
  ai.backendUpdateRunning = true;
  const entry = ai.backendEntry;
  setBackendButtons();
  let failure = null;
  try {
    await followProgress("lemonade-install-progress", entry.name, $("lemonade-backend-update"),
      () => invoke("update_lemonade_backend", { backend: entry.name }), { keepPlace: true });
  } catch (err) {
    failure = err;
  }
  ai.backendUpdateRunning = false;
  await loadModels();
  if (failure != null) {
    setBackendUpdateNote(t("engineBackendUpdateFailed", { err: describeEngineError(failure) }));
  }
}

export async function saveEngineSettings() {
  const url = $("lemonade-url-input").value.trim();
  try {
    await invoke("set_ai_engine_settings", {
      mode: $("engine-mode-select").value,
      lemonadeUrl: url === "" ? null : url,
      lemonadeBackend: $("lemonade-backend-select").value,
    });
  } catch (err) {
    await loadModels();
    setHeldToned($("engine-status-line"), t("engineSettingsFailed", { err: describeEngineError(err) }), "error");
    return;
  }
  await loadModels();
}

const SETUP_NOTES = { amd: "setupNoteAmd", intel: "setupNoteIntel" };

// The card's end while the reader sees it moves nothing below: with a model chosen (on the
// card or in step 3) it stays, its button saying so, until the panel closes; without a
// model to offer, its place stays blank until then.
export async function renderSetupCard(ordered, modelStatus) {
  const card = $("ai-setup-card");
  const btn = $("ai-setup-btn");
  const model = ordered.find((m) => m.recommended && m.engine === "embedded");
  if (modelStatus?.selected_model_id != null) {
    endWhenReleased(card);
    if (!card.hidden) {
      btn.disabled = true;
      btn.textContent = t("setupDoneBtn");
      setHeldToned($("ai-setup-status"), "");
    }
    return;
  }
  if (!model) {
    showOrKeepPlace(card, false);
    return;
  }
  let info;
  try {
    info = await invoke("get_ai_engine_info");
  } catch (err) {
    console.error("KI-Engine-Status konnte nicht geladen werden:", err);
    showOrKeepPlace(card, false);
    return;
  }
  // Other words above the button (the model is on this machine now) keep their lines.
  const vendor = info?.gpu_vendor;
  const note = vendor === "nvidia"
    ? (info.cuda_build ? "setupNoteNvidia" : "setupNoteNvidiaNoCuda")
    : (SETUP_NOTES[vendor] ?? "setupNoteCpu");
  setHeldToned($("ai-setup-hardware"), t(note));
  const size = Number(model.size_mb) > 0 ? formatSizeMb(model.size_mb) : "";
  setHeldToned($("ai-setup-recommendation"), model.available
    ? t("setupRecommendationReady", { name: modelTitle(model.display_name, model.note) })
    : t("setupRecommendation", { name: modelTitle(model.display_name, model.note), size }));
  ai.setupModel = model;
  btn.disabled = false;
  btn.textContent = t("setupBtn");
  card.classList.remove("ends-on-release");
  showOrKeepPlace(card, true);
}

// Follows the progress events `event` of one item (`model_id` = `id`) in a new display under
// `parent` while `run` runs; the display goes when it ends (`keepPlace`: its place stays,
// blank, while the panel is open).
async function followProgress(event, id, parent, run, { keepPlace = false } = {}) {
  const progress = createProgress(parent);
  let unlisten = null;
  try {
    unlisten = await listen(event, (p) => {
      if (p?.model_id === id) feedProgress(progress, p);
    });
    return await run();
  } finally {
    if (unlisten) unlisten();
    if (keepPlace) progress.keepPlace();
    else progress.remove();
  }
}

// Follows "model-download-progress" of one model in a new display under `parent`.
export const followDownload = (modelId, parent, run, options) => followProgress("model-download-progress", modelId, parent, run, options);

// Progress and outcome go to the card's own line, under the button: the
// panel's model line is far below and each refresh of the panel rewrites it.
export async function runAiSetup() {
  const model = ai.setupModel;
  const btn = $("ai-setup-btn");
  const line = $("ai-setup-status");
  if (!model) return;
  btn.disabled = true;
  try {
    if (!model.available) {
      setHeldToned(line, t("setupDownloading", { name: modelTitle(model.display_name, model.note) }));
      const card = $("ai-setup-card");
      const download = followDownload(model.id, card, () => invoke("download_model", { modelId: model.id }));
      // The display is in the card now; the card keeps that height when it goes.
      holdHeight(card);
      await download;
    }
    setHeldToned(line, t("modelLoading"));
    await invoke("select_model", { modelId: model.id });
  } catch (err) {
    setHeldToned(line, t("setupFailed", { err: describeEngineError(err) }), "error");
    btn.disabled = false;
    return;
  }
  setHeldToned(line, "");
  await loadModels();
}

export function wireAiEngine() {
  for (const id of ["engine-mode-select", "lemonade-backend-select"]) $(id).addEventListener("change", drawPickedEngine);
  for (const id of ["engine-mode-select", "lemonade-backend-select", "lemonade-url-input"]) {
    $(id).addEventListener("change", saveEngineSettings);
  }
  $("lemonade-url-input").addEventListener("keydown", (e) => {
    if (e.key === "Enter") e.target.blur();
  });
  $("lemonade-backend-update-btn").addEventListener("click", runBackendUpdate);
  $("lemonade-download-btn").addEventListener("click", () => {
    openUrl(LEMONADE_SITE_URL).catch((err) => console.error("Lemonade-Webseite konnte nicht geöffnet werden:", err));
  });
  $("lemonade-recheck-btn").addEventListener("click", async () => {
    try {
      await invoke("recheck_ai_engine");
    } catch (err) {
      console.error("Erneute Prüfung fehlgeschlagen:", err);
    }
    await loadModels();
  });
  const gpu = $("gpu-checkbox");
  gpu.addEventListener("change", async () => {
    const enabled = gpu.checked;
    try {
      await invoke("set_gpu_enabled", { enabled });
    } catch (err) {
      gpu.checked = !enabled;
      await loadModels();
      setModelStatus(t("gpuToggleFailed", { err: describeEngineError(err) }));
      return;
    }
    await loadModels();
  });
  $("ai-setup-btn").addEventListener("click", runAiSetup);
  const panel = $("model-panel");
  // Opening and closing are the reader's acts: the held places are let go, and the boxes'
  // place is held or not as the last state wants.
  panel.addEventListener("toggle", () => {
    if (!panel.open) releaseKeptPlaces(panel);
    holdEngineBoxes();
  });
  startEngineRepoll();
}
