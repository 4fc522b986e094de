// Backup dialogs: passphrase panel, export, restore (dialog or found backup), summary and the
// reload after an import. The page never keeps a passphrase: both fields are emptied on close.
import { invoke, saveDialog, openDialog } from "../bridge.js";
import { t } from "../i18n.js";
import { errorText, revealForm } from "./dom.js";
import { errorCode } from "./errors.js";

const $ = (id) => document.getElementById(id);

export const BACKUP_FILE_NAME = "BrenviaJunkwarden-Backup.bjwbak";
const FILTER_NAME = "BrenviaJunkwarden Backup";
const MIN_PASSPHRASE = 4;
const GOOD_PASSPHRASE = 12;

// A backup error in the page's language; any other failure as `fallbackKey` says.
export function backupErrorText(err, fallbackKey) {
  return errorCode(err)?.startsWith("backup_") ? errorText(err) : t(fallbackKey);
}

// Code points, so that a character outside the basic plane counts once.
export const codePoints = (s) => [...String(s)].length;

// Hooks the page's other views register: the reload after an import.
const reloads = [];
export function onSettingsImported(fn) {
  reloads.push(fn);
}

// The line says a text or what a function draws; a function is drawn again after a
// language change (redrawIoStatus), so that a summary follows the reader's language.
let ioStatus = { draw: () => "", tone: "" };

function setIoStatus(text, tone = "") {
  ioStatus = { draw: typeof text === "function" ? text : () => text, tone };
  redrawIoStatus();
}

export function redrawIoStatus() {
  const line = $("settings-io-status-line");
  if (!line) return;
  line.textContent = ioStatus.draw();
  line.className = ioStatus.tone ? `status-line ${ioStatus.tone}` : "status-line";
}

// Answers the passphrase, or null when cancelled. While the check runs the panel cannot be
// closed: the import goes on in the back end and its result must be seen.
export function askBackupPassphrase(mode, verify = null) {
  const panel = $("backup-passphrase-panel");
  const first = $("backup-passphrase-input");
  const second = $("backup-passphrase-confirm-input");
  const ok = $("backup-passphrase-ok-btn");
  const cancel = $("backup-passphrase-cancel-btn");
  const error = $("backup-passphrase-error");
  const weak = $("backup-passphrase-hint-weak");
  const exporting = mode === "export";
  $("backup-passphrase-intro").textContent = t(exporting ? "backupPassphraseExportIntro" : "backupPassphraseImportIntro");
  ok.textContent = t(exporting ? "backupPassphraseOkExport" : "backupPassphraseOkImport");
  $("backup-passphrase-confirm-row").hidden = !exporting;
  $("backup-passphrase-hint-nrecovery").hidden = !exporting;
  weak.hidden = true;
  error.textContent = "";
  first.value = "";
  second.value = "";
  ok.disabled = false;
  panel.hidden = false;
  revealForm(panel, first);
  let checking = false;

  return new Promise((resolve) => {
    const close = (answer) => {
      first.removeEventListener("input", onInput);
      ok.removeEventListener("click", onOk);
      cancel.removeEventListener("click", onCancel);
      panel.removeEventListener("keydown", onKey);
      first.value = "";
      second.value = "";
      error.textContent = "";
      ok.disabled = false;
      cancel.disabled = false;
      panel.hidden = true;
      resolve(answer);
    };
    const onInput = () => {
      if (!exporting) return;
      const n = codePoints(first.value);
      weak.hidden = !(n >= MIN_PASSPHRASE && n < GOOD_PASSPHRASE);
    };
    const onOk = async () => {
      if (checking) return;
      error.textContent = "";
      const pass = first.value;
      if (exporting && codePoints(pass) < MIN_PASSPHRASE) { error.textContent = t("backupErrPassphraseTooShort"); return; }
      if (exporting && second.value !== pass) { error.textContent = t("backupErrMismatch"); return; }
      if (!exporting && pass === "") { error.textContent = t("backupErrPassphraseRequired"); return; }
      if (verify) {
        checking = true;
        ok.disabled = true;
        cancel.disabled = true;
        try {
          await verify(pass);
        } catch (err) {
          error.textContent = backupErrorText(err, "settingsImportFailed");
          ok.disabled = false;
          cancel.disabled = false;
          first.focus();
          first.select();
          return;
        } finally {
          checking = false;
        }
      }
      close(pass);
    };
    const onCancel = () => { if (!checking) close(null); };
    const onKey = (e) => {
      if (e.target !== first && e.target !== second) return;
      if (e.key === "Enter") { e.preventDefault(); onOk(); }
      if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); onCancel(); }
    };
    first.addEventListener("input", onInput);
    ok.addEventListener("click", onOk);
    cancel.addEventListener("click", onCancel);
    panel.addEventListener("keydown", onKey);
  });
}

async function defaultBackupDir() {
  try {
    const dir = await invoke("default_backup_dir");
    return typeof dir === "string" && dir !== "" ? dir : null;
  } catch {
    return null;
  }
}

export async function exportSettings() {
  setIoStatus("");
  const dir = await defaultBackupDir();
  try {
    const path = await saveDialog({
      title: t("settingsExportDialogTitle"),
      defaultPath: dir ? `${dir.replace(/\/+$/, "")}/${BACKUP_FILE_NAME}` : BACKUP_FILE_NAME,
      filters: [{ name: FILTER_NAME, extensions: ["bjwbak"] }],
    });
    if (!path) { setIoStatus(() => t("settingsExportCancelled")); return; }
    const passphrase = await askBackupPassphrase("export");
    if (passphrase == null) { setIoStatus(() => t("settingsExportCancelled")); return; }
    setIoStatus("…");
    await invoke("export_settings_encrypted", { path, passphrase });
    setIoStatus(() => t("settingsExportDoneAt", { path }), "ok");
  } catch (err) {
    console.error("Export fehlgeschlagen:", err);
    setIoStatus(() => backupErrorText(err, "settingsExportFailed"), "error");
  }
}

const SKIPPED_KINDS = {
  account: "settingsImportKindAccount",
  whitelist: "settingsImportKindWhitelist",
  blocklist: "settingsImportKindBlocklist",
  learned_clean: "settingsImportKindLearned",
  learned_spam: "settingsImportKindLearned",
  setting: "settingsImportKindSetting",
};

// The summary of a restore; `notes`: keys of the notes after it. Drawn again in the
// reader's language after a switch.
export function renderImportResultSummary(result, notes = []) {
  const warnings = Array.isArray(result?.warnings) ? result.warnings : [];
  for (const w of warnings) console.warn("Backup-Import:", w);
  const skipped = Array.isArray(result?.skipped) ? result.skipped : [];
  const quiet = warnings.length > 0 || skipped.length > 0 || (result?.findings_skipped ?? 0) > 0;
  setIoStatus(() => importSummaryText(result, notes), quiet ? "" : "ok");
}

function importSummaryText(result, notes) {
  const parts = [
    t("settingsImportSummaryAccounts", { n: result?.accounts_imported ?? 0 }),
    t("settingsImportSummaryWhitelist", { n: result?.whitelist_imported ?? 0 }),
    t("settingsImportSummaryBlocklist", { n: result?.blocklist_sources_imported ?? 0 }),
  ];
  if ((result?.learned_imported ?? 0) > 0) parts.push(t("settingsImportSummaryLearned", { n: result.learned_imported }));
  if ((result?.findings_imported ?? 0) > 0) parts.push(t("settingsImportSummaryFindings", { n: result.findings_imported }));
  const list = (v) => (Array.isArray(v) ? v.map(String) : []);
  const replaced = list(result?.accounts_replaced);
  if (replaced.length > 0) parts.push(t("settingsImportReplaced", { label: replaced.join(", ") }));
  const clean = list(result?.clean_senders_authenticated);
  if (clean.length > 0) parts.push(t("settingsImportCleanLimited", { domain: clean.join(", ") }));
  const added = list(result?.blocklist_sources_added);
  if (added.length > 0) parts.push(t("settingsImportSourcesAdded", { names: added.join(", ") }));
  if ((result?.findings_skipped ?? 0) > 0) parts.push(t("settingsImportFindingsSkipped", { n: result.findings_skipped }));
  // The names come from the file: the back end sends them neutralised, and the
  // line is text, never markup.
  const skipped = Array.isArray(result?.skipped) ? result.skipped : [];
  for (const row of skipped) {
    const kind = SKIPPED_KINDS[row?.kind] ?? "settingsImportKindSetting";
    parts.push(t("settingsImportSkipped", { name: `${t(kind)} "${String(row?.name ?? "")}"`, text: errorText(row?.reason ?? "") }));
  }
  let text = parts.join(" · ");
  const warnings = Array.isArray(result?.warnings) ? result.warnings : [];
  if (warnings.length > 0) text += ` – ${t("settingsImportWarnings", { n: warnings.length })}`;
  for (const note of notes) text += ` – ${t(note)}`;
  return text;
}

// Answers whether every reload worked.
export async function reloadAfterSettingsImport() {
  const results = await Promise.allSettled(reloads.map((fn) => fn()));
  const failed = results.filter((r) => r.status === "rejected");
  for (const f of failed) console.error("Neu laden nach dem Import fehlgeschlagen:", f.reason);
  return failed.length === 0;
}

// Shows what the restore would replace and answers whether the user goes on. Cancel has the
// focus, so Enter or Escape leave everything as it is. The names come from the file: shown as text.
export function confirmRestore(preview) {
  const panel = $("backup-restore-confirm-panel");
  const list = $("backup-restore-confirm-list");
  const ok = $("backup-restore-confirm-ok-btn");
  const cancel = $("backup-restore-confirm-cancel-btn");
  const names = (v) => (Array.isArray(v) ? v.map(String) : []);
  const lines = [];
  const replaced = names(preview?.accounts_replaced);
  if (replaced.length > 0) lines.push(t("backupRestoreConfirmReplaced", { labels: replaced.join(", ") }));
  if ((preview?.accounts_added ?? 0) > 0) lines.push(t("backupRestoreConfirmAdded", { n: preview.accounts_added }));
  const doubled = names(preview?.accounts_doubled);
  if (doubled.length > 0) lines.push(t("backupRestoreConfirmDoubled", { labels: doubled.join(", ") }));
  const sources = names(preview?.blocklist_sources);
  if (sources.length > 0) lines.push(t("backupRestoreConfirmSources", { names: sources.join(", ") }));
  const switchedOn = names(preview?.blocklist_switched_on);
  if (switchedOn.length > 0) lines.push(t("backupRestoreConfirmSwitchedOn", { names: switchedOn.join(", ") }));
  const weakens = { update_auto_install: "backupRestoreWeakensAutoInstall", autopilot_enabled: "backupRestoreWeakensAutopilot",
    confirm_before_delete: "backupRestoreWeakensDeleteConfirm" };
  const weakened = names(preview?.settings_weakened).filter((key) => Object.hasOwn(weakens, key)).map((key) => t(weakens[key]));
  if (weakened.length > 0) lines.push(t("backupRestoreConfirmWeakened", { names: weakened.join(", ") }));
  const shared = names(preview?.whitelist_shared_domains);
  if (shared.length > 0) lines.push(t("backupRestoreConfirmSharedDomains", { names: shared.join(", ") }));
  lines.push(t("backupRestoreConfirmLists", { whitelist: preview?.whitelist ?? 0, learned: preview?.learned ?? 0, findings: preview?.findings ?? 0 }));
  list.replaceChildren(...lines.map((line) => {
    const item = document.createElement("li");
    item.textContent = line;
    return item;
  }));
  panel.hidden = false;
  cancel.focus();
  return new Promise((resolve) => {
    const close = (answer) => {
      ok.removeEventListener("click", onOk);
      cancel.removeEventListener("click", onCancel);
      panel.removeEventListener("keydown", onKey);
      panel.hidden = true;
      list.replaceChildren();
      resolve(answer);
    };
    const onOk = () => close(true);
    const onCancel = () => close(false);
    const onKey = (e) => {
      if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); onCancel(); }
    };
    ok.addEventListener("click", onOk);
    cancel.addEventListener("click", onCancel);
    panel.addEventListener("keydown", onKey);
  });
}

// Answers whether something was restored. The file is read first (with the passphrase of an
// encrypted one) and the user is asked; only then does the restore change anything. A failed
// reload after a good import still counts as restored: the data is in the back end, only the
// page's copy is stale.
export async function restoreBackupFromPath(path) {
  setIoStatus("");
  let summary = null;
  let legacy = false;
  try {
    let passphrase = null;
    let preview = null;
    const kind = await invoke("inspect_backup_file", { path });
    if (kind === "encrypted") {
      passphrase = await askBackupPassphrase("import", async (pass) => {
        preview = await invoke("preview_backup_file", { path, passphrase: pass });
      });
      if (passphrase == null) { setIoStatus(""); return false; }
    } else {
      legacy = true;
      preview = await invoke("preview_backup_file", { path, passphrase: null });
    }
    if (!(await confirmRestore(preview))) { setIoStatus(() => t("settingsImportCancelled")); return false; }
    setIoStatus(() => t("settingsImporting"));
    // The restore takes the file only as the question read it.
    summary = await invoke("import_settings_from_path", { path, passphrase, fileHash: preview?.file_hash ?? null });
  } catch (err) {
    console.error("Wiederherstellung fehlgeschlagen:", err);
    setIoStatus(() => backupErrorText(err, "settingsImportFailed"), "error");
    return false;
  }
  const reloaded = await reloadAfterSettingsImport();
  const notes = legacy ? ["settingsImportLegacyNote"] : [];
  if (!reloaded) notes.push("settingsImportReloadFailed");
  renderImportResultSummary(summary, notes);
  return true;
}

export async function importSettings() {
  const dir = await defaultBackupDir();
  let chosen;
  try {
    chosen = await openDialog({
      title: t("settingsImportDialogTitle"),
      defaultPath: dir ?? undefined,
      multiple: false,
      directory: false,
      filters: [{ name: FILTER_NAME, extensions: ["bjwbak", "json"] }],
    });
  } catch (err) {
    console.error("Dateiauswahl fehlgeschlagen:", err);
    setIoStatus(() => backupErrorText(err, "settingsImportFailed"), "error");
    return;
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return;
  await restoreBackupFromPath(path);
}

function hideBanner() {
  $("settings-backup-found-banner").hidden = true;
  invoke("dismiss_previous_backup").catch(() => {});
}

// The banner comes in under Export and Import, where the passphrase and restore dialogs
// open: one that is open when the answer arrives is not pushed down, the banner waits
// until the dialogs are closed.
function showFoundBanner(path) {
  const dialogs = [$("backup-passphrase-panel"), $("backup-restore-confirm-panel")];
  const show = () => {
    $("settings-backup-found-path").textContent = path;
    $("settings-backup-found-banner").hidden = false;
  };
  const dialogOpen = () => dialogs.some((d) => !d.hidden);
  if (!dialogOpen()) {
    show();
    return;
  }
  const watch = new MutationObserver(() => {
    if (dialogOpen()) return;
    watch.disconnect();
    show();
  });
  for (const d of dialogs) watch.observe(d, { attributes: true, attributeFilter: ["hidden"] });
}

export async function checkPreviousBackup() {
  let path = null;
  try {
    path = await invoke("find_previous_backup");
  } catch {
    path = null;
  }
  if (typeof path !== "string" || path === "") return;
  showFoundBanner(path);
}

export function wireBackup() {
  $("export-settings-btn").addEventListener("click", exportSettings);
  $("import-settings-btn").addEventListener("click", importSettings);
  $("settings-backup-found-restore-btn").addEventListener("click", async () => {
    if (await restoreBackupFromPath($("settings-backup-found-path").textContent)) hideBanner();
  });
  $("settings-backup-found-dismiss-btn").addEventListener("click", hideBanner);
}
