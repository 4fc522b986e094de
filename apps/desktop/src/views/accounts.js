// Account settings: the list, one form for adding and editing, the live connection test and
// the timed reveal of a stored password.
import { invoke, confirmBox } from "../bridge.js";
import { t } from "../i18n.js";
import { state, showView } from "./shell.js";
import { h, button, errorText, revealForm } from "./dom.js";
import { loadAccounts, loadFindings, scanFailureOf, failureTexts } from "./findings.js";
import {
  settings, setRevealedPassword, loadStatus, rememberFormSnapshot, parseWholeNumber, onDiscardForms,
} from "./settings.js";

const $ = (id) => document.getElementById(id);

export const PASSWORD_REVEAL_MS = 30000;
export const LIVE_TEST_DELAY_MS = 800;
const DEFAULT_PORTS = { imap: 993, pop3: 995 };

const acc = { editingAccountId: null, liveTimer: null, revealTimer: null, passwordLoadedFromStore: false };

export function setAccountStatus(text, tone = "") {
  const line = $("account-status-line");
  line.textContent = text;
  line.className = tone ? `status-line ${tone}` : "status-line";
}

// An emptied port counts as the chosen protocol's own port.
export function readAccountForm() {
  const protocol = $("protocol-select").value;
  return {
    label: $("label-input").value.trim(),
    protocol,
    host: $("host-input").value.trim(),
    port: parseWholeNumber($("port-input").value, DEFAULT_PORTS[protocol] ?? 993),
    username: $("username-input").value.trim(),
    password: $("password-input").value,
  };
}

export function renderAccountsList() {
  const list = $("accounts-list");
  if (state.accounts.length === 0) {
    list.replaceChildren(h("div", "muted", t("noAccountsConfigured")));
    return;
  }
  list.replaceChildren(...state.accounts.map((account) => {
    const row = h("div", "account-row");
    row.append(h("div", "account-row-label", account.label));
    row.append(h("div", "account-row-meta muted",
      [String(account.protocol).toUpperCase(), `${account.host}:${account.port}`, account.username].join(" · ")));
    const box = h("input");
    box.type = "checkbox";
    box.checked = !!account.enabled;
    box.addEventListener("change", async () => {
      try {
        await invoke("set_account_enabled", { id: account.id, enabled: box.checked });
        await reloadAfterAccountChange();
      } catch (err) {
        console.error("Konto konnte nicht umgeschaltet werden:", err);
        setAccountStatus(errorText(err), "error");  // a stale list: "not found", then redrawn
        await reloadAfterAccountChange().catch((e) => console.error("Konten konnten nicht geladen werden:", e));
      }
    });
    const label = h("label", "check");
    label.append(box, ` ${t(account.enabled ? "accountActive" : "accountPaused")}`);
    row.append(label);
    row.append(button("btn sm", t("editBtn"), () => openAccountFormForEdit(account)));
    row.append(button("btn sm danger", t("removeBtn"), async () => {
      // The stored password and the account's findings go with it.
      if (!(await confirmBox(t("removeAccountConfirm", { label: account.label }), t("removeAccountConfirmBtn")))) return;
      try {
        await invoke("remove_account", { id: account.id });
      } catch (err) {
        console.error("Konto konnte nicht entfernt werden:", err);
        setAccountStatus(errorText(err), "error");
        await reloadAfterAccountChange().catch((e) => console.error("Konten konnten nicht geladen werden:", e));
        return;
      }
      if (acc.editingAccountId === account.id) closeAddAccountPanel();
      try {
        await reloadAfterAccountChange();
        await loadFindings();
      } catch (err) {
        console.error("Neu laden nach dem Entfernen fehlgeschlagen:", err);
      }
    }));
    // The last failure on its own line after the buttons, kept while there is none: a
    // failure that arrives later moves no button.
    const failure = scanFailureOf(account.id);
    row.append(failure
      ? h("div", "row-answer account-row-failure status-line warn", t("accountLastFailure", failureTexts(failure)))
      : h("div", "row-answer status-line"));
    return row;
  }));
}

async function reloadAfterAccountChange() {
  await loadAccounts();
  renderAccountsList();
  await loadStatus();
}

export function hideAccountPassword() {
  clearTimeout(acc.revealTimer);
  acc.revealTimer = null;
  const field = $("password-input");
  if (acc.passwordLoadedFromStore && field.value === settings.revealedPassword) field.value = "";
  acc.passwordLoadedFromStore = false;
  setRevealedPassword(null);
  field.type = "password";
  setToggleTitle("showPassword");
}

function setToggleTitle(key) {
  const btn = $("password-toggle-btn");
  btn.dataset.i18nTitle = key;
  btn.dataset.icon = key === "hidePassword" ? "eye-off" : "eye";
  btn.title = t(key);
  btn.setAttribute("aria-label", t(key));
}

export async function toggleAccountPassword() {
  const field = $("password-input");
  if (field.type === "text") {
    hideAccountPassword();
    return;
  }
  if (acc.editingAccountId != null && field.value === "") {
    const id = acc.editingAccountId;
    let stored;
    try {
      stored = String(await invoke("get_account_password", { id }));
    } catch (err) {
      console.error("Gespeichertes Passwort nicht lesbar:", err);
      setAccountStatus(t("passwordLoadFailed"), "error");
      return;
    }
    if (acc.editingAccountId !== id) return;
    field.value = stored;
    setRevealedPassword(stored);
    acc.passwordLoadedFromStore = true;
  }
  field.type = "text";
  setToggleTitle("hidePassword");
  clearTimeout(acc.revealTimer);
  acc.revealTimer = setTimeout(hideAccountPassword, PASSWORD_REVEAL_MS);
}

function resetAccountForm() {
  $("account-form").reset();
  $("protocol-select").value = "imap";
  $("port-input").value = "993";
}

function showForm(headingKey, saveKey, editing) {
  $("add-account-heading").textContent = t(headingKey);
  $("save-account-btn").textContent = t(saveKey);
  $("password-edit-hint").hidden = !editing;
  $("password-input").required = !editing;
  setAccountStatus("");
  $("add-account-panel").hidden = false;
  revealForm($("add-account-panel"), $("label-input"));
  rememberFormSnapshot("account-form");
}

export function openAddAccountPanel() {
  hideAccountPassword();
  cancelLiveTest();
  acc.editingAccountId = null;
  resetAccountForm();
  showForm("addAccountTitle", "addAccountBtn", false);
}

export function openAccountFormForEdit(account) {
  hideAccountPassword();
  cancelLiveTest();
  acc.editingAccountId = account.id;
  $("label-input").value = account.label ?? "";
  $("protocol-select").value = account.protocol === "pop3" ? "pop3" : "imap";
  $("port-input").value = String(account.port ?? "");
  $("host-input").value = account.host ?? "";
  $("username-input").value = account.username ?? "";
  $("password-input").value = "";
  showForm("editAccountTitle", "saveChangesBtn", true);
}

export function closeAddAccountPanel() {
  hideAccountPassword();
  cancelLiveTest();
  acc.editingAccountId = null;
  $("add-account-panel").hidden = true;
  resetAccountForm();
  setAccountStatus("");
}

function cancelLiveTest() {
  clearTimeout(acc.liveTimer);
  acc.liveTimer = null;
}

// The port field holds nothing (the protocol's own port) or a whole number
// from 1 to 65535; anything else is refused here, in words, before any call.
export function portIsValid(text) {
  const s = String(text ?? "").trim();
  if (s === "") return true;
  if (!/^[0-9]+$/.test(s)) return false;
  const n = Number(s);
  return n >= 1 && n <= 65535;
}

// False (with the reason on the status line) when the form cannot be sent.
function formReady() {
  const port = $("port-input");
  if (!port.validity?.badInput && portIsValid(port.value)) return true;
  setAccountStatus(t("portInvalid"), "error");
  return false;
}

async function runTest(input, id) {
  setAccountStatus(t("testingConnection"));
  try {
    const result = await invoke("test_account", { input, id });
    setAccountStatus(t("testOk", { count: result?.message_count ?? 0 }), "ok");
  } catch (err) {
    setAccountStatus(t("testFailed", { err: errorText(err) }), "error");
  }
}

// The password goes to a host only once its field is left: while the host is typed, a
// pause would otherwise send it to a half-typed name.
export function scheduleLiveAccountTest(delay = LIVE_TEST_DELAY_MS) {
  cancelLiveTest();
  const input = readAccountForm();
  if (!formReady()) return;
  if (input.host === "" || input.username === "" || input.password === "") {
    setAccountStatus("");
    return;
  }
  if (document.activeElement === $("host-input")) return;
  acc.liveTimer = setTimeout(() => {
    acc.liveTimer = null;
    runTest(input, null);
  }, delay);
}

async function saveAccount() {
  if (!formReady()) return;
  const input = readAccountForm();
  try {
    if (acc.editingAccountId != null) await invoke("update_account", { id: acc.editingAccountId, input });
    else await invoke("add_account", { input });
  } catch (err) {
    setAccountStatus(t("addFailed", { err: errorText(err) }), "error");
    return;
  }
  closeAddAccountPanel();
  try {
    await reloadAfterAccountChange();
  } catch (err) {
    console.error("Konten konnten nicht neu geladen werden:", err);
  }
}

export function wireAccounts() {
  $("show-add-account-btn").addEventListener("click", () => {
    if ($("add-account-panel").hidden) openAddAccountPanel();
    else closeAddAccountPanel();
  });
  $("cancel-add-account-btn").addEventListener("click", closeAddAccountPanel);
  $("save-account-btn").addEventListener("click", saveAccount);
  $("password-toggle-btn").addEventListener("click", toggleAccountPassword);
  $("test-account-btn").addEventListener("click", () => {
    cancelLiveTest();
    if (formReady()) runTest(readAccountForm(), acc.editingAccountId);
  });
  $("protocol-select").addEventListener("change", (e) => {
    $("port-input").value = String(DEFAULT_PORTS[e.target.value] ?? 993);
    scheduleLiveAccountTest();
  });
  $("host-input").addEventListener("input", () => {
    cancelLiveTest();
    if ($("host-input").value.trim() === "") setAccountStatus("");
  });
  $("host-input").addEventListener("change", () => scheduleLiveAccountTest(0));
  for (const id of ["port-input", "username-input", "password-input"]) {
    $(id).addEventListener("input", () => scheduleLiveAccountTest());
  }
  // The form is two screens below the top of the settings: shown, not only opened.
  $("setup-account-btn").addEventListener("click", () => {
    showView("settings");
    $("accounts-panel").open = true;
    openAddAccountPanel();
    $("add-account-panel").scrollIntoView({ block: "start" });
    $("label-input").focus({ preventScroll: true });
  });
  onDiscardForms(closeAddAccountPanel);
}
