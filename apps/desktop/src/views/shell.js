// Page frame: views and navigation, toast, theme, live-load bars and the checks the
// global keys use. Functions that need the document take it from the elements they get.
import { invoke, desktopScheme } from "../bridge.js";
import { t } from "../i18n.js";

export const THEME_KEY = "brenviajunkwarden.theme";
export const DATE_LOCALE_MAP = { de: "de-DE", en: "en-US", fr: "fr-FR", es: "es-ES", it: "it-IT" };
export const LIVE_STATS_INTERVAL_MS = 2000;
export const TOAST_MS = 10000;

export function dateLocale(lang) {
  return Object.hasOwn(DATE_LOCALE_MAP, lang) ? DATE_LOCALE_MAP[lang] : "de-DE";
}

// Page-wide state; mails and settings views fill their parts later. Read it anywhere;
// write it only through the setters below, one for each kind of change.
export const state = {
  findings: [],
  accounts: [],
  scanFailures: [],  // ScanFailureDto, from "list_scan_failures" and the "scan-failures" event
  whitelist: [],
  uiPrefs: { hide_when_list_empty: true, delete_key_enabled: true, list_scale: 100, show_live_stats: true },
  confirmBeforeDelete: true,
  preferredMailClient: "",
  version: "",
};

export function setFindings(list) {
  state.findings = list;
}

// A user's verdict on one finding (true spam, false clean, null none).
export function setUserOverride(accountId, messageId, isSpam) {
  const record = state.findings.find((r) => r.account_id === accountId && r.message_id === messageId);
  if (record) record.user_override = isSpam;
}

export function setAccounts(list) {
  state.accounts = list;
}

export function setScanFailures(list) {
  state.scanFailures = list;
}

export function setWhitelist(list) {
  state.whitelist = list;
}

// Merges the given list preferences into the known ones.
export function updateUiPrefs(changes) {
  state.uiPrefs = { ...state.uiPrefs, ...changes };
}

export function setConfirmBeforeDelete(on) {
  state.confirmBeforeDelete = on;
}

export function setPreferredMailClient(client) {
  state.preferredMailClient = client;
}

export function setVersion(version) {
  state.version = version;
}

const $ = (id) => document.getElementById(id);

export function showView(name) {
  // A field of a view that goes away keeps no focus, so keys go to the new view.
  const focused = document.activeElement;
  if (focused?.closest?.("main section[data-view]")?.dataset.view !== name) focused?.blur?.();
  for (const section of document.querySelectorAll("main section[data-view]")) {
    section.classList.toggle("active", section.dataset.view === name);
  }
  for (const btn of document.querySelectorAll("[data-nav]")) {
    btn.classList.toggle("active", btn.dataset.nav === name);
  }
  $("help-nav-toggle").classList.toggle("active", ["help", "faq", "about"].includes(name));
}

export function currentViewName() {
  return document.querySelector("main section.active")?.dataset.view ?? "";
}

export function closeHelpDropdown() {
  $("help-nav-dropdown").classList.remove("open");
}

let toastTimer = null;
export function showToast(message, ms = TOAST_MS) {
  const toast = $("toast");
  toast.textContent = String(message);
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { toast.hidden = true; }, ms);
}

export function isTypingTarget(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable;
}

export function anyDialogOpen() {
  return ["release-modal", "backup-passphrase-panel", "backup-restore-confirm-panel", "unsaved-modal"].some((id) => {
    const el = $(id);
    return el != null && !el.hidden;
  });
}

// Ends the program (as the tray's "quit"): the way out on a desktop without a tray.
export function quitProgram() {
  invoke("quit_application").catch((err) => console.error("Programm konnte nicht beendet werden:", err));
}

// The user's own choice of theme, or null: then the page follows the desktop's scheme
// (dark when the desktop does not say).
export function storedTheme() {
  const theme = localStorage.getItem(THEME_KEY);
  return theme === "dark" || theme === "light" ? theme : null;
}

export function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
  showThemeChoice();
}

// The button shows the choice it stands at, in its picture and its words: moon (dark),
// sun (light) or screen (the desktop's scheme).
export function showThemeChoice() {
  const choice = storedTheme() ?? "desktop";
  const btn = $("theme-toggle");
  btn.dataset.icon = { dark: "moon", light: "sun", desktop: "screen" }[choice];
  const text = t({ dark: "themeStateDark", light: "themeStateLight", desktop: "themeStateDesktop" }[choice]);
  btn.title = text;
  btn.setAttribute("aria-label", text);
}

// Each click is one step of a fixed round, whatever the desktop's scheme is then:
// following the desktop, light, dark, following the desktop again. The button names the
// new state at once; following the desktop takes its scheme when the shell has told it.
const NEXT_THEME = { desktop: "light", light: "dark", dark: "desktop" };

export async function toggleTheme() {
  const next = NEXT_THEME[storedTheme() ?? "desktop"];
  if (next !== "desktop") {
    localStorage.setItem(THEME_KEY, next);
    applyTheme(next);
    return;
  }
  localStorage.removeItem(THEME_KEY);
  showThemeChoice();
  const scheme = await desktopScheme();
  followDesktopScheme(scheme);  // a click meanwhile made a choice: it stays
}

// The desktop's scheme ("dark", "light" or null), while no choice is stored.
export function followDesktopScheme(scheme) {
  if (storedTheme() === null) applyTheme(scheme === "light" ? "light" : "dark");
}

const gb = (mb) => (mb / 1024).toFixed(1);

// What the four load blocks show for one LiveStatsDto; null hover text keeps the old one.
export function liveStatsView(s) {
  const ram = s.ram_total_mb > 0 ? (s.ram_used_mb / s.ram_total_mb) * 100 : 0;
  let gpuTitle = null;
  if (s.vram_used_mb != null) {
    gpuTitle = s.vram_total_mb != null
      ? `VRAM ${gb(s.vram_used_mb)} / ${gb(s.vram_total_mb)} GB`
      : `VRAM ${gb(s.vram_used_mb)} GB`;
  }
  return {
    ram: { percent: ram, title: `${gb(s.ram_used_mb)} / ${gb(s.ram_total_mb)} GB` },
    cpu: { percent: s.cpu_percent, title: null },
    gpu: s.gpu_percent != null ? { percent: s.gpu_percent, title: gpuTitle } : null,
    npu: s.npu_percent != null ? { percent: s.npu_percent, title: null } : null,
  };
}

export function clampPercent(p) {
  const n = Number(p);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
}

// What each block shows now, so a refresh with the same figures touches nothing.
const drawnBars = new WeakMap();

// The fill is scaled, not resized: a change then needs no layout, and the bar's
// `contain: strict` keeps the repaint inside the bar.
function setBar(block, bar) {
  const value = Math.round(clampPercent(bar.percent));
  const drawn = drawnBars.get(block) ?? {};
  if (drawn.value !== value) {
    block.querySelector(".live-stat-value").textContent = `${value}%`;
    block.querySelector(".live-stat-bar-fill").style.transform = `scaleX(${value / 100})`;
  }
  const title = bar.title ?? block.title;
  if (title !== block.title) block.title = title;
  drawnBars.set(block, { value });
}

function showBlock(block, bar) {
  if (block.hidden !== (bar == null)) block.hidden = bar == null;
  if (bar) setBar(block, bar);
}

export async function loadLiveStats() {
  if (!state.uiPrefs.show_live_stats) return;
  let stats;
  try {
    stats = await invoke("get_live_stats");
  } catch (err) {
    console.warn("Live-Stats konnten nicht geladen werden", err);
    return;
  }
  const view = liveStatsView(stats);
  for (const name of ["ram", "cpu", "gpu", "npu"]) showBlock($(`live-stat-${name}`), view[name]);
}

// Refreshes the bars every 2,000 ms while the page is visible. A hidden window (in the
// tray) runs no timer and sends nothing; when it shows again the bars refresh at once.
let liveStatsTimer = null;
export function keepLiveStatsFresh(doc = document) {
  const follow = () => {
    clearInterval(liveStatsTimer);
    liveStatsTimer = null;
    if (doc.hidden) return;
    liveStatsTimer = setInterval(loadLiveStats, LIVE_STATS_INTERVAL_MS);
  };
  doc.addEventListener("visibilitychange", () => {
    follow();
    if (!doc.hidden) loadLiveStats();
  });
  follow();
}

// Shows or hides the load row after a change of the list preferences.
export function applyLiveStatsVisibility() {
  $("live-stats").hidden = !state.uiPrefs.show_live_stats;
}
