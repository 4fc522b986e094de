// AI set-up guide inside the AI panel: the way to run the model, its outside downloads and
// versions (only with the user's consent), and the model rows with suitability for this
// machine. Drawn anew at the end of every panel refresh.
import { invoke, openUrl } from "../bridge.js";
import { t } from "../i18n.js";
import { h, button, writeHeldLine } from "./dom.js";
import { progressPlace } from "./progress.js";
import { describeEngineError, modelLoadFailure } from "./engine-errors.js";
import {
  loadModels, wantedLemonadeBackend, formatSizeMb, setModelStatus, followDownload, modelTitle, modeSwitchFor, drawModeFor,
} from "./ai-engine.js";
import { GUIDE_LINKS, LEMONADE_RELEASES_URL, hostOf } from "./ai-links.js";

const $ = (id) => document.getElementById(id);

export const GUIDE_EXTERNAL_KEY = "brenviajunkwarden.guideExternal";
export const GUIDE_VERSIONS_KEY = "brenviajunkwarden.guideVersions";
export const COLLAPSED_MODELS = 5;
const PATHS = ["lemonade", "lmstudio", "nvidia", "cpu"];
const SEP = " · ";

export const guide = {
  guideSelectedPath: null,
  guideModelsExpanded: false,
  guideLatestLemonade: undefined,
  latestQuery: null,
  // The last answers drawn, from which a pick of the reader's is drawn at once.
  last: null,
  // The rows whose download ended while they were seen: their display's place stays (until
  // the panel closes).
  endedDownloads: new Set(),
};

// "1" is on; anything else, nothing or an unreadable storage is off.
export function guidePref(key) {
  try {
    return localStorage.getItem(key) === "1";
  } catch {
    return false;
  }
}

export function setGuidePref(key, on) {
  try {
    localStorage.setItem(key, on ? "1" : "0");
  } catch {
    // not stored: the option is off at the next start
  }
}

// Above 0 when `a` is newer; letters and other separators are ignored.
export function compareVersions(a, b) {
  const nums = (v) => String(v ?? "").split(/\D+/).filter((p) => p !== "").map(Number);
  const x = nums(a);
  const y = nums(b);
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export function suitabilityBadgeClass(score) {
  if (score >= 75) return "suitability-high";
  if (score >= 55) return "suitability-good";
  if (score >= 35) return "suitability-medium";
  return "suitability-low";
}

const capital = (s) => s.charAt(0).toUpperCase() + s.slice(1);

function openLink(url) {
  openUrl(url).catch((err) => console.error("Link konnte nicht geöffnet werden:", err));
}

export function renderGuideLinks(path, external) {
  const row = $("guide-links");
  row.replaceChildren(...(GUIDE_LINKS[path] ?? []).map(([key, url]) => {
    if (!external) return h("span", "muted small-note", t("guideLinksOff", { site: hostOf(url) }));
    const btn = button("btn sm guide-link", `${t(key)} ↗`, () => openLink(url));
    btn.title = url;
    return btn;
  }));
  row.hidden = row.childElementCount === 0;
}

// The newest release tag, asked at most once per page life while the external option stays on.
async function latestLemonade() {
  if (guide.guideLatestLemonade !== undefined) return guide.guideLatestLemonade;
  if (!guide.latestQuery) {
    const query = invoke("check_ai_tool_updates", { consent: true })
      .then((r) => r?.lemonade_latest ?? null)
      .catch((err) => {
        console.error("Update-Prüfung nicht möglich:", err);
        return null;
      })
      .then((latest) => {
        // a switch of the option while the query ran asks again
        if (guide.latestQuery === query) guide.guideLatestLemonade = latest;
        return latest;
      });
    guide.latestQuery = query;
  }
  return guide.latestQuery;
}

export async function renderGuideVersionLine(path, aiGuide, info, { versions, external }) {
  const parts = [];
  let action = null;
  if (path === "lemonade") {
    const server = info?.lemonade ?? {};
    const installed = server.reachable ? server.version ?? null : null;
    if (versions) {
      parts.push(installed != null
        ? t("guideInstalledVersion", { name: "Lemonade", version: installed })
        : t("guideNotInstalled", { name: "Lemonade" }));
    }
    const wanted = server.reachable && info.mode !== "embedded" ? wantedLemonadeBackend(info) : null;
    if (wanted?.state === "update_required") parts.push(t("guideBackendNeedsUpdate", { backend: wanted.label }));
    else if (wanted?.state === "installed" && versions) parts.push(t("guideBackendOk", { backend: wanted.label }));
    if (external) {
      const latest = await latestLemonade();
      if (latest == null) {
        parts.push(t("guideUpdateFailed"));
      } else if (installed != null && compareVersions(latest, installed) > 0) {
        action = button("btn guide-update", t("guideUpdateAvailable", { name: "Lemonade", version: latest }),
          () => openLink(LEMONADE_RELEASES_URL));
      } else if (installed != null) {
        parts.push(t("guideUpToDate", { name: "Lemonade", version: latest }));
      }
    }
  } else if (path === "lmstudio") {
    const lm = aiGuide?.lm_studio ?? {};
    if (versions) {
      parts.push(lm.installed
        ? t("guideInstalledVersion", { name: "LM Studio", version: lm.version ?? "?" })
        : t("guideNotInstalled", { name: "LM Studio" }));
    }
    if (lm.installed) parts.push(t("guideLmstudioSelfUpdate"));
  }
  const line = $("guide-version-line");
  let text = parts.join(SEP);
  if (action && text) text += SEP;
  writeHeldLine(line, (el) => el.replaceChildren(...(text ? [text] : []), ...(action ? [action] : [])));
  // On the two paths with installed programs the line keeps its place while empty: what an
  // answer brings (a backend to update, a newer release) comes into it and moves nothing.
  line.hidden = !text && !action && path !== "lemonade" && path !== "lmstudio";
}

export async function ensureEngineModeFor(model) {
  try {
    const info = await invoke("get_ai_engine_info");
    if (modeSwitchFor(model.id, info.mode)) {
      await invoke("set_ai_engine_settings", {
        mode: "auto", lemonadeUrl: info.lemonade_url ?? null, lemonadeBackend: info.lemonade_backend,
      });
    }
  } catch (err) {
    console.error("KI-Engine konnte nicht umgestellt werden:", err);
  }
}

export async function selectModel(model) {
  setModelStatus(t("modelLoading"));
  let failure = null;
  try {
    await invoke("select_model", { modelId: model.id });
  } catch (err) {
    failure = err;
  }
  await loadModels();
  if (failure != null) setModelStatus(modelLoadFailure(failure));
}

export async function downloadModel(model, row) {
  let failure = null;
  try {
    await followDownload(model.id, row, () => invoke("download_model", { modelId: model.id }), { keepPlace: true });
  } catch (err) {
    failure = err;
  }
  if (row.offsetParent != null) guide.endedDownloads.add(model.id);
  await loadModels();
  if (failure != null) setModelStatus(t("downloadFailed", { err: describeEngineError(failure) }));
}

function modelRow(model, best, modelStatus) {
  const selected = model.id != null && modelStatus?.selected_model_id === model.id;
  const blocked = model.blocked_reason != null;
  const row = h("div", "model-row guide-row");
  row.classList.toggle("is-selected", selected);
  row.classList.toggle("is-blocked", blocked);
  if (model.id != null) row.dataset.id = model.id;
  const head = h("div", "model-row-head");
  head.append(h("span", "model-row-name", modelTitle(model.name, model.note)));
  if (best) head.append(h("span", "recommended-tag", t("guideBestPick")));
  row.append(head);

  const cls = suitabilityBadgeClass(model.score);
  const fit = h("div", "guide-fit");
  const meter = h("div", `guide-meter ${cls}`);
  const bar = h("div", "guide-meter-bar");
  bar.style.width = `${Math.min(100, Math.max(0, Number(model.score) || 0))}%`;
  meter.append(bar);
  fit.append(meter, h("span", `suitability-badge ${cls}`, `${model.label}${SEP}${model.score}`),
    h("span", "model-row-meta", Number(model.size_mb) > 0 ? formatSizeMb(model.size_mb) : ""));
  row.append(fit);

  if (model.id != null) {
    let btn;
    if (model.available) {
      btn = button("btn primary sm", t(selected ? "selectedBtn" : "selectBtn"), async () => {
        drawModeFor(model.id);
        await ensureEngineModeFor(model);
        await selectModel(model);
      });
      btn.disabled = (selected && !!modelStatus?.loaded) || blocked;
    } else {
      btn = button("btn sm", t("downloadBtn"), async () => {
        btn.disabled = true;
        drawModeFor(model.id);
        await ensureEngineModeFor(model);
        await downloadModel(model, row);
      });
      btn.disabled = blocked;
    }
    row.append(btn);
  } else {
    row.append(h("div", "small-note guide-hint", model.search_term
      ? t("guideSearchIn", { term: model.search_term })
      : t("guideAfterInstall")));
  }
  if (blocked) row.append(h("div", "model-blocked-reason", model.blocked_reason));
  if (Array.isArray(model.notes) && model.notes.length > 0) {
    row.append(h("div", "small-note guide-notes", model.notes.join(SEP)));
  }
  if (guide.endedDownloads.has(model.id)) progressPlace(row);
  return row;
}

// The best pick is the model the panel's own list recommends, the one the set-up card offers,
// at the top; a list without it has the first row as its pick, from a score of 55 on.
function guideRows(models, recommendedId) {
  const at = recommendedId == null ? -1 : models.findIndex((m) => m.id === recommendedId);
  const rows = at > 0 ? [models[at], ...models.slice(0, at), ...models.slice(at + 1)] : models;
  return rows.map((model, i) => ({ model, best: i === 0 && (at >= 0 || model.score >= 55) }));
}

function renderModelList(path, entry, aiGuide, modelStatus, recommendedId) {
  const models = Array.isArray(entry?.models) ? entry.models : [];
  const selectedId = modelStatus?.selected_model_id;
  const shown = guideRows(models, recommendedId)
    .filter(({ model: m }, i) => guide.guideModelsExpanded || i < COLLAPSED_MODELS || (m.id != null && m.id === selectedId));
  $("guide-models").replaceChildren(...shown.map(({ model, best }) => modelRow(model, best, modelStatus)));
  const toggle = $("guide-models-toggle-btn");
  toggle.hidden = models.length <= COLLAPSED_MODELS;
  toggle.textContent = t(guide.guideModelsExpanded ? "hideOtherModelsBtn" : "showOtherModelsBtn");
  let note = "";
  if (models.length === 0) note = t("guideNoModels");
  else if (path === "lemonade" && !aiGuide.lemonade_models_live) note = t("guideLemonadeExamples");
  else if (path === "lmstudio") note = t("guideLmstudioHow");
  $("guide-models-note").textContent = note;
}

// `recommendedId`: the id of the row that `list_models` marks recommended, or null.
export async function renderGuide(modelStatus, recommendedId = null) {
  const versions = guidePref(GUIDE_VERSIONS_KEY);
  const external = guidePref(GUIDE_EXTERNAL_KEY);
  $("guide-versions-checkbox").checked = versions;
  $("guide-external-checkbox").checked = external;
  let aiGuide, info;
  try {
    [aiGuide, info] = await Promise.all([invoke("get_ai_guide", { wantVersions: versions }), invoke("get_ai_engine_info")]);
  } catch (err) {
    console.error("KI-Wegweiser konnte nicht geladen werden:", err);
    return;
  }
  if (!aiGuide || typeof aiGuide !== "object") return;
  guide.last = { aiGuide, info, modelStatus, recommendedId };
  await drawGuide(guide.last, { versions, external });
}

async function drawGuide({ aiGuide, info, modelStatus, recommendedId }, prefs) {
  const select = $("guide-path-select");
  for (const option of select.options) {
    const label = t(`guidePath${capital(option.value)}`);
    option.textContent = option.value === aiGuide.recommended_path ? `${label} – ${t("guideRecommendedSuffix")}` : label;
  }
  if (guide.guideSelectedPath == null && PATHS.includes(aiGuide.recommended_path)) {
    guide.guideSelectedPath = aiGuide.recommended_path;
  }
  const path = guide.guideSelectedPath ?? "cpu";
  select.value = path;
  const entry = (aiGuide.paths ?? []).find((p) => p.id === path);
  $("guide-path-desc").textContent = t(`guideDesc${capital(path)}`);
  const outside = { nvidia: "guideOutsideNoteNvidia", lemonade: "guideOutsideNote", lmstudio: "guideOutsideNote" }[path];
  const outsideNote = $("guide-outside-note");
  outsideNote.textContent = outside ? t(outside) : "";
  outsideNote.hidden = !outside;
  renderGuideLinks(path, prefs.external);
  renderModelList(path, entry, aiGuide, modelStatus, recommendedId);
  await renderGuideVersionLine(path, aiGuide, info, prefs);
}

// A pick of the reader's (a path, more or fewer rows) is drawn at once from the last answers,
// so that what it changes comes with his act; the refresh after it draws what the back end says.
function drawPicked() {
  if (guide.last) drawGuide(guide.last, { versions: guidePref(GUIDE_VERSIONS_KEY), external: guidePref(GUIDE_EXTERNAL_KEY) });
  loadModels();
}

export function wireGuide() {
  $("guide-path-select").addEventListener("change", (e) => {
    guide.guideSelectedPath = e.target.value;
    drawPicked();
  });
  $("guide-external-checkbox").addEventListener("change", (e) => {
    setGuidePref(GUIDE_EXTERNAL_KEY, e.target.checked);
    guide.guideLatestLemonade = undefined;
    guide.latestQuery = null;
    drawPicked();
  });
  $("guide-versions-checkbox").addEventListener("change", (e) => {
    setGuidePref(GUIDE_VERSIONS_KEY, e.target.checked);
    // The server's version is in the last answers; LM Studio's is looked up only when asked.
    if ((guide.guideSelectedPath ?? "cpu") === "lemonade") drawPicked();
    else loadModels();
  });
  $("model-panel").addEventListener("toggle", () => guide.endedDownloads.clear());
  $("guide-models-toggle-btn").addEventListener("click", () => {
    guide.guideModelsExpanded = !guide.guideModelsExpanded;
    drawPicked();
  });
}
