// Settings view: general settings that save on change, the status record that fills them,
// and the guard that keeps the user from leaving with unsaved entries.
import { invoke, invokeLatest, STALE, alertBox } from "../bridge.js";
import { t } from "../i18n.js";
import {
  state, showView, closeHelpDropdown, loadLiveStats, applyLiveStatsVisibility, updateUiPrefs, setPreferredMailClient,
  setConfirmBeforeDelete,
} from "./shell.js";
import { h, errorText } from "./dom.js";
import { loadStatus as loadMailsStatus, applyListScale } from "./findings.js";

const $ = (id) => document.getElementById(id);

// The settings view's page memory. Read it anywhere; other modules write it only through
// the setters here. `revealedPassword`: the stored password while the account form shows it.
export const settings = {
  savedPollMinutes: null, formSnapshots: new Map(), mailClients: null, formHooks: [], revealedPassword: null,
};

export function setRevealedPassword(password) {
  settings.revealedPassword = password;
}

// A decimal whole number as typed (sign and leading digits); nothing or 0 gives `fallback`.
export function parseWholeNumber(text, fallback) {
  const n = Number.parseInt(String(text ?? "").trim(), 10);
  return Number.isNaN(n) || n === 0 ? fallback : n;
}

const AUTOSTART_STATES = {
  active: ["autostartStatusActive", "ok"],
  missing: ["autostartStatusMissing", "warn"],
  disabled_in_windows: ["autostartStatusDisabled", "warn"],
};

export function renderAutostartStatus(status) {
  const line = $("autostart-status");
  if (!status?.autostart_enabled) {
    line.hidden = true;
    return;
  }
  const [key, tone] = AUTOSTART_STATES[status.autostart_state] ?? AUTOSTART_STATES.missing;
  line.textContent = t(key);
  line.className = `small-note autostart-status ${tone}`;
  line.hidden = false;
}

export async function loadStatus() {
  const status = await invokeLatest("get_status");
  if (status === STALE || !status || typeof status !== "object") return;
  $("poll-interval-input").value = String(status.poll_interval_minutes ?? "");
  settings.savedPollMinutes = String(status.poll_interval_minutes ?? "");
  $("autostart-checkbox").checked = !!status.autostart_enabled;
  renderAutostartStatus(status);
  $("gpu-toggle-row").hidden = status.cuda_build !== true;
  $("confirm-delete-checkbox").checked = status.confirm_before_delete !== false;
  $("autopilot-checkbox").checked = !!status.autopilot_enabled;
  const interval = $("update-interval-select");
  if (interval) interval.value = status.update_check_interval ?? "";
  const autoInstall = $("update-auto-install-checkbox");
  if (autoInstall) autoInstall.checked = !!status.update_auto_install;
  await loadMailsStatus(status);
  $("settings-mail-client-select").value = state.preferredMailClient;
}

export async function prepareSettingsMailClientPicker() {
  if (settings.mailClients == null) {
    try {
      settings.mailClients = await invoke("list_mail_clients");
      if (!Array.isArray(settings.mailClients)) settings.mailClients = [];
    } catch (err) {
      console.error("Mail-Programme konnten nicht gelesen werden:", err);
      settings.mailClients = [];
    }
  }
  renderMailClientOptions();
}

function renderMailClientOptions() {
  const select = $("settings-mail-client-select");
  const first = h("option", "", t("mailClientSystemDefault"));
  first.value = "";
  select.replaceChildren(first, ...(settings.mailClients ?? []).map((c) => {
    const o = h("option", "", c.is_default ? `${c.name} (${t("mailClientDefaultSuffix")})` : c.name);
    o.value = c.name;
    return o;
  }));
  select.value = state.preferredMailClient;
}

// List preferences
export async function loadUiPrefs() {
  try {
    updateUiPrefs(await invoke("get_ui_prefs"));
  } catch (err) {
    console.error("Listen-Einstellungen konnten nicht geladen werden:", err);
  }
  renderUiPrefs();
}

export function renderUiPrefs() {
  const p = state.uiPrefs;
  $("hide-when-empty-checkbox").checked = !!p.hide_when_list_empty;
  $("delete-key-checkbox").checked = !!p.delete_key_enabled;
  $("show-live-stats-checkbox").checked = !!p.show_live_stats;
  $("list-scale-range").value = String(p.list_scale);
  applyListScale();
  applyLiveStatsVisibility();
}

export async function saveUiPrefs(changes) {
  updateUiPrefs(changes);
  try {
    const stored = await invoke("set_ui_prefs", { prefs: state.uiPrefs });
    if (stored && typeof stored === "object") updateUiPrefs(stored);
  } catch (err) {
    console.error("Listen-Einstellungen konnten nicht gespeichert werden:", err);
  }
  renderUiPrefs();
}

// Unsaved-changes guard
function formValues(formId) {
  const form = $(formId);
  return JSON.stringify([...form.querySelectorAll("input, select, textarea")].map((el) => {
    if (el.type === "checkbox") return el.checked;
    if (el.id === "password-input" && settings.revealedPassword != null && el.value === settings.revealedPassword) return "";
    return el.value;
  }));
}

export function rememberFormSnapshot(formId) {
  settings.formSnapshots.set(formId, formValues(formId));
}

function formDirty(panelId, formId) {
  return !$(panelId).hidden && settings.formSnapshots.get(formId) !== formValues(formId);
}

export function unsavedSettingsItems() {
  const items = [];
  if (formDirty("add-account-panel", "account-form")) items.push(t("unsavedAccountForm"));
  if (formDirty("add-blocklist-source-panel", "blocklist-source-form")) items.push(t("unsavedBlocklistForm"));
  if ($("whitelist-input").value.trim() !== "") items.push(t("unsavedWhitelistInput"));
  if (settings.savedPollMinutes != null && $("poll-interval-input").value.trim() !== settings.savedPollMinutes) {
    items.push(t("unsavedPollInterval"));
  }
  return items;
}

export function openUnsavedModal() {
  $("unsaved-modal-list").replaceChildren(...unsavedSettingsItems().map((text) => h("li", "", text)));
  $("unsaved-modal").hidden = false;
  $("unsaved-stay-btn").focus();
}

function closeUnsavedModal() {
  $("unsaved-modal").hidden = true;
}

// The forms register how they close, so that "discard" resets them.
export function onDiscardForms(fn) {
  settings.formHooks.push(fn);
}

function discardAndClose() {
  closeUnsavedModal();
  for (const fn of settings.formHooks) fn();
  $("whitelist-input").value = "";
  if (settings.savedPollMinutes != null) $("poll-interval-input").value = settings.savedPollMinutes;
  closeHelpDropdown();
  showView("mails");
}

export function wireUnsavedModal() {
  $("unsaved-stay-btn").addEventListener("click", closeUnsavedModal);
  $("unsaved-discard-btn").addEventListener("click", discardAndClose);
  $("unsaved-modal").addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    closeUnsavedModal();
  }, true);
}

export function wireUiPrefs() {
  $("save-interval-btn").addEventListener("click", async () => {
    const minutes = parseWholeNumber($("poll-interval-input").value, 5);
    try {
      await invoke("set_poll_interval", { minutes });
    } catch (err) {
      console.error("Abrufintervall wurde nicht übernommen:", err);
      return;
    }
    await loadStatus().catch((err) => console.error("Status konnte nicht geladen werden:", err));
  });
  const autostart = $("autostart-checkbox");
  autostart.addEventListener("change", async () => {
    const enabled = autostart.checked;
    try {
      await invoke("set_autostart", { enabled });
      renderAutostartStatus(await invoke("get_status"));
    } catch (err) {
      autostart.checked = !enabled;
      alertBox(t("autostartToggleFailed", { err: errorText(err) }));
    }
  });
  $("settings-mail-client-select").addEventListener("change", (e) => {
    setPreferredMailClient(e.target.value);
    invoke("set_preferred_mail_client", { client: e.target.value === "" ? null : e.target.value })
      .catch((err) => console.error("Mail-Programm wurde nicht gespeichert:", err));
  });
  $("open-taskbar-settings-btn").addEventListener("click", () => {
    invoke("open_taskbar_settings").catch((err) => console.error("Einstellungen konnten nicht geöffnet werden:", err));
  });
  $("confirm-delete-checkbox").addEventListener("change", (e) => {
    setConfirmBeforeDelete(e.target.checked);
    invoke("set_confirm_before_delete", { confirm: e.target.checked })
      .catch((err) => console.error("Einstellung wurde nicht gespeichert:", err));
  });
  $("autopilot-checkbox").addEventListener("change", (e) => {
    invoke("set_autopilot_enabled", { enabled: e.target.checked })
      .catch((err) => console.error("Autopilot wurde nicht gespeichert:", err));
  });
  $("hide-when-empty-checkbox").addEventListener("change", (e) => saveUiPrefs({ hide_when_list_empty: e.target.checked }));
  $("delete-key-checkbox").addEventListener("change", (e) => saveUiPrefs({ delete_key_enabled: e.target.checked }));
  $("show-live-stats-checkbox").addEventListener("change", async (e) => {
    await saveUiPrefs({ show_live_stats: e.target.checked });
    if (e.target.checked) await loadLiveStats();
  });
  const range = $("list-scale-range");
  range.addEventListener("input", () => applyListScale(range.value));
  range.addEventListener("change", () => saveUiPrefs({ list_scale: Number(range.value) }));
  $("list-scale-reset").addEventListener("click", () => saveUiPrefs({ list_scale: 100 }));
}

export function renderSettingsTexts() {
  renderMailClientOptions();
}
