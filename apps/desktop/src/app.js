// Page script: start sequence, wiring of the header and navigation, events and global
// keys, what the views redraw on a language change and what they load at start.
import { currentLang, hasStoredLang, setLang, applyTranslations, LANGS } from "./i18n.js";
import { invoke, listen, desktopScheme } from "./bridge.js";
import {
  state, showView, currentViewName, closeHelpDropdown, isTypingTarget, anyDialogOpen,
  storedTheme, applyTheme, toggleTheme, showThemeChoice, followDesktopScheme, loadLiveStats, keepLiveStatsFresh, setVersion,
  quitProgram,
} from "./views/shell.js";
import {
  renderHelp, renderFaq, wireHelpSearch, openHelpWithSearch, loadAbout, wireLegalLinks,
} from "./views/help.js";
import {
  renderVersionBadges, setAvailableUpdate, recheckForUpdates, loadCurrentReleaseNotes,
  renderCurrentReleaseNotes, wireUpdates, updateState,
} from "./views/updates.js";
import {
  loadAccounts, loadFindings, renderFindings, rebuildAccountFilter, applyRiskBand,
  moveActiveMail, clearActiveMail, markPendingLlm, loadScanFailures, showScanFailures,
  onScanFailuresChanged, countRescanRecords, countRescanListed, countRescanProgress,
} from "./views/findings.js";
import { wireMailsView } from "./views/mails.js";
import { deleteActiveMail, loadWhitelist } from "./views/actions.js";
import { wireFrameMessages } from "./views/html-frame.js";
import { mails } from "./views/mails-state.js";
import {
  loadStatus as loadSettingsStatus, loadUiPrefs, prepareSettingsMailClientPicker, wireUiPrefs, wireUnsavedModal,
  unsavedSettingsItems, openUnsavedModal, renderSettingsTexts,
} from "./views/settings.js";
import { renderAccountsList, wireAccounts } from "./views/accounts.js";
import { loadBlocklistSources, renderWhitelist, wireLists } from "./views/lists.js";
import { checkPreviousBackup, wireBackup, onSettingsImported, redrawIoStatus } from "./views/backup.js";
import { loadModels, wireAiEngine, onModelsDrawn } from "./views/ai-engine.js";
import { renderGuide, wireGuide } from "./views/ai-guide.js";

const $ = (id) => document.getElementById(id);

// Redraws after a language change, in this order.
const languageHooks = [
  rebuildAccountFilter,
  renderFindings,
  // the stored reports, rendered by the back end in the new language
  () => { loadFindings().catch((err) => console.error("Funde konnten nicht geladen werden:", err)); },
  showThemeChoice,
  renderAccountsList,
  renderWhitelist,
  renderSettingsTexts,
  redrawIoStatus,
  // the status, the sources' test results and the model list's suitability texts come in the
  // back end's language: asked once it has the new one
  () => { languageSent.then(() => loadSettingsStatus()).catch((err) => console.error("Status konnte nicht geladen werden:", err)); },
  () => { languageSent.then(() => loadBlocklistSources()).catch((err) => console.error("Quellen konnten nicht geladen werden:", err)); },
  () => { languageSent.then(() => loadModels()); },
];

async function loadAccountsAndList() {
  await loadAccounts();
  renderAccountsList();
}

async function loadModelsOrFail() {
  if (!(await loadModels())) throw new Error("KI-Modelle konnten nicht geladen werden");
}

// The loads of the start sequence's step 8, in this order, each named for the log: what
// the mails view shows first (its account filter, the list, the scan failures), then what
// the other views need (the earlier backup's hint lives in the settings).
const startLoads = [
  ["accounts", loadAccountsAndList],
  ["findings", loadFindings],
  ["scanFailures", loadScanFailures],
  ["previousBackup", checkPreviousBackup],
  ["status", loadSettingsStatus],
  ["lists", async () => {
    await loadWhitelist();
    renderFindings();
    await loadBlocklistSources();
  }],
  ["model", loadModelsOrFail],
];

// What a settings import reloads, all at once.
for (const fn of [
  loadAccountsAndList, loadWhitelist, loadBlocklistSources, loadFindings, loadSettingsStatus,
  async () => loadAbout(), loadModelsOrFail,
]) onSettingsImported(fn);

let languageSent = Promise.resolve();

function sendLanguage(lang) {
  languageSent = invoke("set_language", { lang }).catch((err) =>
    console.error("Sprache konnte nicht ans Backend uebermittelt werden:", err));
}

function changeLanguage(lang) {
  setLang(lang);
  sendLanguage(currentLang());
  applyTranslations();
  renderHelp();
  renderFaq();
  for (const hook of languageHooks) {
    try {
      hook();
    } catch (err) {
      console.error("Neuzeichnen nach Sprachwechsel fehlgeschlagen:", err);
    }
  }
  renderCurrentReleaseNotes();
  renderVersionBadges();
  if (updateState().availableUpdate) {
    invoke("check_for_update").then(setAvailableUpdate).catch(() => {});
  }
}

function handleNavigate(payload) {
  if (typeof payload === "string") {
    showView(payload);
    return;
  }
  if (payload && typeof payload === "object" && typeof payload.view === "string") {
    showView(payload.view);
    if (payload.riskBand) applyRiskBand(String(payload.riskBand));
  }
}

function handleGlobalKeys(e) {
  if (e.key === "F1") {
    e.preventDefault();
    openHelpWithSearch();
    return;
  }
  // Ctrl+Q quits from anywhere, as in the desktop's own programs.
  if (e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && e.key.toLowerCase() === "q") {
    e.preventDefault();
    quitProgram();
    return;
  }
  if (e.defaultPrevented || anyDialogOpen()) return;
  const view = currentViewName();
  if (e.key === "Escape" && ["settings", "help", "faq", "about"].includes(view)) {
    const search = $("help-search-input");
    if (e.target === search && search.value !== "") return;
    if (view === "settings") {
      document.activeElement?.blur?.();
      if (unsavedSettingsItems().length > 0) {
        e.preventDefault();
        openUnsavedModal();
        return;
      }
    }
    e.preventDefault();
    closeHelpDropdown();
    showView("mails");
    return;
  }
  if (isTypingTarget(e.target)) return;
  if (e.key === "Escape" && view === "mails") {
    if (!$("update-tooltip").hidden) return;
    if (clearActiveMail()) return;
    invoke("hide_main_window").catch((err) => console.error("Fenster konnte nicht ausgeblendet werden:", err));
    return;
  }
  if (view !== "mails") return;
  if (e.key === "Delete" && state.uiPrefs.delete_key_enabled && mails.activeMailKey != null) {
    e.preventDefault();
    deleteActiveMail();
  } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    moveActiveMail(e.key === "ArrowDown" ? 1 : -1);
  }
}

function wireControls() {
  for (const btn of document.querySelectorAll("[data-nav]")) {
    btn.addEventListener("click", () => {
      showView(btn.dataset.nav);
      if (btn.dataset.nav === "about") loadAbout();
      closeHelpDropdown();
    });
  }
  $("help-nav-toggle").addEventListener("click", (e) => {
    e.stopPropagation();
    $("help-nav-dropdown").classList.toggle("open");
  });
  document.addEventListener("click", (e) => {
    if (!$("help-nav-dropdown").contains(e.target)) closeHelpDropdown();
  });
  $("help-nav-updates").addEventListener("click", () => {
    showView("about");
    loadAbout();
    closeHelpDropdown();
    $("updates-panel").scrollIntoView({ behavior: "smooth", block: "start" });
  });
  $("help-nav-quit").addEventListener("click", () => {
    closeHelpDropdown();
    quitProgram();
  });
  $("lang-select").addEventListener("change", (e) => changeLanguage(e.target.value));
  $("theme-toggle").addEventListener("click", toggleTheme);
  wireMailsView();
  wireFrameMessages(window);
  wireUpdates();
  wireLegalLinks();
  wireUiPrefs();
  wireUnsavedModal();
  wireAccounts();
  onScanFailuresChanged(renderAccountsList);
  wireLists();
  wireBackup();
  onModelsDrawn(renderGuide);
  wireAiEngine();
  wireGuide();
  prepareSettingsMailClientPicker();
}

async function subscribeEvents() {
  const events = {
    "findings-updated": async (records) => {
      countRescanRecords(records);
      try {
        await loadFindings({ onlyIfChanged: true });
        await loadSettingsStatus();
      } catch (err) {
        console.error("Funde konnten nicht neu geladen werden:", err);
      }
    },
    "llm-scan-pending": (payload) => {
      if (!payload || typeof payload !== "object") return;
      if (markPendingLlm(`${payload.accountId}:${payload.messageId}`)) renderFindings();
    },
    "rescan-listed": countRescanListed,
    "rescan-progress": countRescanProgress,
    "scan-failures": showScanFailures,
    navigate: handleNavigate,
    "desktop-scheme": followDesktopScheme,
    "scheduled-update-found": (update) => setAvailableUpdate(update ?? null),
  };
  await Promise.all(Object.entries(events).map(([name, fn]) => listen(name, fn)));
}

// The document is not painted until its texts are in the page language (index.html
// marks it booting; the style sheet reveals it by itself after a few seconds should
// the script never get this far).
function revealPage() {
  delete document.documentElement.dataset.booting;
}

function translatePage() {
  $("lang-select").value = currentLang();
  applyTranslations();
  revealPage();
}

export async function start() {
  // Theme and a stored language before the page is revealed, so that the first frame is
  // already in them (without a choice of its own the page asks the desktop's scheme
  // first); the version and the first start's question come after.
  const theme = storedTheme();
  if (theme) applyTheme(theme);
  else followDesktopScheme(await desktopScheme());
  if (hasStoredLang()) translatePage();
  // 1. version: asked now, drawn when it comes (in the page language, so after step 3);
  // the list does not wait for it
  const version = invoke("get_app_version").then(String, () => "");
  // 2. theme (applied above)
  // 3. first start: the back end's language, stored only when it is one of ours
  if (!hasStoredLang()) {
    let lang = "de";
    try {
      lang = await invoke("get_startup_language");
    } catch {
      lang = "de";
    }
    if (LANGS.includes(lang)) setLang(lang);
    translatePage();
  }
  const versionDrawn = version.then((v) => {
    setVersion(v);
    renderVersionBadges();
  });
  // 4. help and FAQ (the translations are applied above)
  renderHelp();
  renderFaq();
  // 5. controls, events, keys
  wireControls();
  try {
    await subscribeEvents();
  } catch (err) {
    console.error("Ereignisse konnten nicht abonniert werden:", err);
  }
  document.addEventListener("keydown", handleGlobalKeys, true);
  wireHelpSearch();
  // 6. list preferences
  await loadUiPrefs();
  // 7. the back end's copy of the language
  sendLanguage(currentLang());
  // 8. data loads, each awaited; a failure is logged and the sequence goes on
  for (const [slot, load] of startLoads) {
    try {
      await load();
    } catch (err) {
      console.error(`Laden beim Start fehlgeschlagen (${slot}):`, err);
    }
  }
  await versionDrawn;
  // 9. release notes and the known update, without waiting
  loadCurrentReleaseNotes();
  invoke("get_available_update").then(setAvailableUpdate).catch(() => {});
  recheckForUpdates();
  // 10. live-load bars
  await loadLiveStats();
  keepLiveStatsFresh();
}

if (globalThis.document) {
  start().catch((err) => {
    revealPage();
    console.error("Start fehlgeschlagen:", err);
  });
}

