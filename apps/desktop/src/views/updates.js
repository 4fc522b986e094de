// Version badge, update notice with tooltip, release-notes modal, updates panel,
// re-check on return to the window and the install with its two progress displays.
import { t, currentLang } from "../i18n.js";
import { invoke, listen, openUrl } from "../bridge.js";
import { showToast, state, dateLocale } from "./shell.js";
import { createProgress } from "./progress.js";
import { setToned, errorText } from "./dom.js";
import { errorCode } from "./errors.js";
import { MAKER_SITE } from "./help.js";

export const DOWNLOAD_PAGE_URL = `${MAKER_SITE}/brenviajunkwarden/downloads.html`;
export const RECHECK_GAP_MS = 5 * 60 * 1000;
export const NOTES_LIMIT = 380;

export function changelogUrl(lang) {
  return `${MAKER_SITE}/brenviajunkwarden/${lang}/updates.html`;
}

export function shortUpdateNotes(notes, limit = NOTES_LIMIT) {
  const text = String(notes ?? "").trim();
  if (text.length <= limit) return text;
  let piece = text.slice(0, limit);
  const space = piece.lastIndexOf(" ");
  if (space > Math.floor(limit * 0.6)) piece = piece.slice(0, space);
  return `${piece.trimEnd()}…`;
}

// The date as local midnight of that day, two-digit day and month, full year.
export function formatReleaseDate(isoDate, lang = currentLang()) {
  if (!isoDate) return "";
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(isoDate);
  if (!m) return "";
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return date.toLocaleDateString(dateLocale(lang), { day: "2-digit", month: "2-digit", year: "numeric" });
}

export function releaseNotesText(release, lang) {
  const notes = release?.notes;
  if (!notes || typeof notes !== "object") return "";
  return (typeof notes[lang] === "string" && notes[lang]) || (typeof notes.de === "string" && notes.de) || "";
}

const u = {
  availableUpdate: null,
  pendingUpdateVersion: null,
  updateInstallBusy: false,
  lastUpdateRecheckAt: 0,
  currentReleaseNotes: null,
  now: () => Date.now(),
};

const $ = (id) => document.getElementById(id);

export function updateState() {
  return u;
}

export function renderVersionBadges() {
  const version = $("version-badge");
  if (state.version) {
    version.textContent = `v${state.version}`;
    version.title = t("versionBadgeTitle");
    version.hidden = false;
  } else {
    version.hidden = true;
  }
  const badge = $("update-badge");
  const now = $("update-now-btn");
  if (u.availableUpdate) {
    badge.textContent = t("updateBadge", { version: u.availableUpdate.version });
    badge.setAttribute("aria-label", t("updateBadgeTitle"));
    badge.hidden = false;
    now.hidden = false;
    if (!u.updateInstallBusy) {
      now.textContent = t("updateNowBtn");
      now.disabled = false;
    }
  } else {
    badge.hidden = true;
    now.hidden = true;
    hideUpdateTooltip();
  }
}

export function showUpdateTooltip() {
  if (!u.availableUpdate) return;
  $("update-tooltip-title").textContent = t("updateTooltipTitle", { version: u.availableUpdate.version });
  const notes = shortUpdateNotes(u.availableUpdate.notes);
  $("update-tooltip-text").textContent = notes || t("noReleaseNotes");
  $("update-tooltip-hint").textContent = t(u.updateInstallBusy ? "updateTooltipBusy" : "updateTooltipHint");
  $("update-tooltip").hidden = false;
}

export function hideUpdateTooltip() {
  $("update-tooltip").hidden = true;
}

function setHeaderUpdateBusy(busy) {
  u.updateInstallBusy = busy;
  const now = $("update-now-btn");
  now.disabled = busy;
  now.textContent = t(busy ? "updateNowBusy" : "updateNowBtn");
  if (!$("update-tooltip").hidden) showUpdateTooltip();
}

function drawChangelog(notes) {
  const list = $("changelog-list");
  list.replaceChildren();
  if (!notes) return;
  const entry = document.createElement("div");
  entry.className = "changelog-entry";
  const p = document.createElement("p");
  p.textContent = notes;
  entry.append(p);
  list.append(entry);
}

export function setAvailableUpdate(update) {
  const hadUpdate = u.availableUpdate != null;
  u.availableUpdate = update ?? null;
  u.pendingUpdateVersion = update?.version ?? null;
  if (update) {
    setToned($("update-status-line"), t("updateAvailable", { version: update.version }), "ok");
    $("install-update-btn").hidden = false;
    drawChangelog(update.notes);
  } else if (hadUpdate) {
    $("install-update-btn").hidden = true;
    drawChangelog(null);
  }
  renderVersionBadges();
}

// The interval "Off (manual only)" means no check without the user's click.
function automaticChecksOn() {
  return ($("update-interval-select")?.value ?? "") !== "";
}

export async function recheckForUpdates() {
  if (u.updateInstallBusy || !automaticChecksOn()) return;
  const at = u.now();
  if (u.lastUpdateRecheckAt !== 0 && at - u.lastUpdateRecheckAt < RECHECK_GAP_MS) return;
  u.lastUpdateRecheckAt = at;
  try {
    setAvailableUpdate(await invoke("check_for_update"));
  } catch {
    // a re-check fails silently
  }
}

export async function checkForUpdates() {
  const line = $("update-status-line");
  setToned(line, "");
  $("install-update-btn").hidden = true;
  u.pendingUpdateVersion = null;
  drawChangelog(null);
  setToned(line, t("checkingUpdate"));
  try {
    const update = await invoke("check_for_update");
    setAvailableUpdate(update);
    if (!update) setToned(line, t("upToDate", { version: state.version }), "ok");
  } catch (err) {
    if (errorCode(err) === "updates_not_set_up") setToned(line, errorText(err));
    else setToned(line, t("updateCheckFailed"), "error");
    console.error("Update-Prüfung fehlgeschlagen:", err);
  }
}

function setModalInstallState(busy, message) {
  $("release-modal-install-btn").disabled = busy;
  setToned($("release-modal-status"), message ?? "", !busy && message ? "error" : null);
}

export function openReleaseModal(kind) {
  setModalInstallState(false, "");
  const title = $("release-modal-title");
  const sub = $("release-modal-sub");
  const text = $("release-modal-text");
  const install = $("release-modal-install-btn");
  if (kind === "update" && u.availableUpdate) {
    title.textContent = t("newReleaseTitle", { version: u.availableUpdate.version });
    sub.textContent = t("releaseModalInstalled", { version: state.version });
    sub.hidden = false;
    text.textContent = u.availableUpdate.notes || t("noReleaseNotes");
    install.hidden = false;
  } else {
    const release = u.currentReleaseNotes;
    title.textContent = t("currentReleaseTitle", {
      version: release?.version || state.version,
      date: formatReleaseDate(release?.date),
    });
    sub.textContent = "";
    sub.hidden = true;
    text.textContent = releaseNotesText(release, currentLang()) || t("noReleaseNotes");
    install.hidden = true;
  }
  $("release-modal").hidden = false;
  $("release-modal-close-btn").focus();
}

export function closeReleaseModal() {
  $("release-modal").hidden = true;
}

export async function installUpdate() {
  const panelBtn = $("install-update-btn");
  const line = $("update-status-line");
  panelBtn.disabled = true;
  setHeaderUpdateBusy(true);
  const busyText = t("updateInstalling", { version: u.pendingUpdateVersion ?? "" });
  setModalInstallState(true, busyText);
  setToned(line, busyText);

  const displays = [createProgress($("update-status-row")), createProgress($("release-modal-card"))];
  let unlisten = null;
  try {
    unlisten = await listen("update-download-progress", (p) => {
      for (const d of displays) d.update({ done: p?.bytes_downloaded ?? 0, total: p?.total_bytes ?? null });
    });
    await invoke("install_update");
  } catch (err) {
    if (unlisten) unlisten();
    for (const d of displays) d.remove();
    panelBtn.disabled = false;
    setHeaderUpdateBusy(false);
    const failed = t("updateInstallFailed");
    showToast(failed);
    setModalInstallState(false, failed);
    setToned(line, `${failed} – `, "error");
    const link = document.createElement("a");
    link.href = DOWNLOAD_PAGE_URL;
    link.textContent = t("downloadPageLink");
    link.addEventListener("click", (e) => {
      e.preventDefault();
      openUrl(DOWNLOAD_PAGE_URL).catch((e2) => console.error("Download-Seite konnte nicht geöffnet werden:", e2));
    });
    line.append(link);
    console.error("Update-Installation fehlgeschlagen:", err);
  }
}

export async function loadCurrentReleaseNotes() {
  try {
    const res = await fetch("release-notes.json", { cache: "no-store" });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    u.currentReleaseNotes = await res.json();
  } catch (err) {
    console.error("Release-Notes konnten nicht geladen werden:", err);
  }
  renderCurrentReleaseNotes();
}

export function renderCurrentReleaseNotes() {
  const box = $("current-release-notes");
  const release = u.currentReleaseNotes;
  const text = releaseNotesText(release, currentLang());
  if (!text) {
    box.hidden = true;
    return;
  }
  $("current-release-title").textContent = t("currentReleaseTitle", {
    version: release.version ?? "", date: formatReleaseDate(release.date),
  });
  $("current-release-text").textContent = text;
  box.hidden = false;
}

function openChangelog(e) {
  e.preventDefault();
  openUrl(changelogUrl(currentLang())).catch((err) => console.error("Changelog konnte nicht geöffnet werden:", err));
}

export function wireUpdates() {
  const badge = $("update-badge");
  const now = $("update-now-btn");
  for (const el of [badge, now]) {
    el.addEventListener("mouseenter", showUpdateTooltip);
    el.addEventListener("focus", showUpdateTooltip);
    el.addEventListener("mouseleave", hideUpdateTooltip);
    el.addEventListener("blur", hideUpdateTooltip);
  }
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !$("update-tooltip").hidden) hideUpdateTooltip();
    if (e.key === "Escape" && !$("release-modal").hidden) {
      e.preventDefault();
      closeReleaseModal();
    }
  });
  $("version-badge").addEventListener("click", () => openReleaseModal("current"));
  badge.addEventListener("click", () => openReleaseModal("update"));
  now.addEventListener("click", () => { hideUpdateTooltip(); installUpdate(); });
  $("install-update-btn").addEventListener("click", installUpdate);
  $("release-modal-install-btn").addEventListener("click", installUpdate);
  $("release-modal-close-btn").addEventListener("click", closeReleaseModal);
  $("release-modal").addEventListener("click", (e) => {
    if (e.target === e.currentTarget) closeReleaseModal();
  });
  $("release-modal-full-link").addEventListener("click", openChangelog);
  $("full-changelog-link").addEventListener("click", openChangelog);
  $("check-update-btn").addEventListener("click", checkForUpdates);
  $("update-interval-select").addEventListener("change", (e) => {
    invoke("set_update_check_interval", { interval: e.target.value || null }).catch(() => {});
  });
  $("update-auto-install-checkbox").addEventListener("change", (e) => {
    invoke("set_update_auto_install", { enabled: e.target.checked }).catch(() => {});
  });
  window.addEventListener("focus", recheckForUpdates);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") recheckForUpdates();
  });
}
