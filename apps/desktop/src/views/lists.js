// Block-list sources (tested on demand only: a test is a real DNS query) and the whitelist.
import { invoke, confirmBox } from "../bridge.js";
import { t } from "../i18n.js";
import { state } from "./shell.js";
import { h, button, setToned, revealForm, errorText } from "./dom.js";
import { renderFindings } from "./findings.js";
import { loadWhitelist, unwhitelistEntry, onWhitelistLoaded } from "./actions.js";
import { rememberFormSnapshot, onDiscardForms } from "./settings.js";

const $ = (id) => document.getElementById(id);
const ABUSE_CH_NAME = "abuse.ch";
let editingBlocklistSourceId = null;

export function setBlocklistSourceStatus(text, tone = "") {
  const line = $("blocklist-source-status-line");
  line.textContent = text;
  line.className = tone ? `status-line ${tone}` : "status-line";
}

export function readBlocklistSourceForm() {
  return {
    name: $("blocklist-source-name-input").value.trim(),
    kind: $("blocklist-source-kind-select").value,
    zone: $("blocklist-source-zone-input").value.trim(),
  };
}

// The word for a test's answer. A list that answers but gets its own test wrong can never
// be of use: one that does not list its test entry (127.0.0.2, TEST) cannot be told from a
// dead zone; one that lists the entry no list may list (127.0.0.1, INVALID) reports
// everything, as a wildcard DNS does. The back end names the outcome (`outcome`); the page
// gives it a word of its own and its whole text.
const TEST_OUTCOMES = {
  unreachable: ["blocklistUnreachable", "blocklistDetailUnreachable"],
  ip_test_not_listed: ["blocklistUntestable", "blocklistDetailIpNotListed"],
  ip_test_listed: ["blocklistReachable", "blocklistDetailIpListed"],
  ip_loopback_listed: ["blocklistAnswersEverything", "blocklistDetailIpLoopbackListed"],
  domain_test_not_listed: ["blocklistUntestable", "blocklistDetailDomainNotListed"],
  domain_test_listed: ["blocklistReachable", "blocklistDetailDomainListed"],
  domain_invalid_listed: ["blocklistAnswersEverything", "blocklistDetailDomainInvalidListed"],
};

export function testAnswerWord(result) {
  const known = Object.hasOwn(TEST_OUTCOMES, result?.outcome) ? TEST_OUTCOMES[result.outcome] : null;
  if (known) return known[0];
  return result?.reachable ? "blocklistReachable" : "blocklistUnreachable";
}

// The test's whole text in the reader's language, the list's answer worded from its
// address; an outcome this page does not know as the back end wrote it.
export function testAnswerDetail(result) {
  const known = Object.hasOwn(TEST_OUTCOMES, result?.outcome) ? TEST_OUTCOMES[result.outcome] : null;
  if (!known) return String(result?.detail ?? "");
  const code = String(result.return_code ?? "");
  return t(known[1], { text: code !== "" ? t("blocklistReturnCode", { code }) : String(result.reason ?? "") });
}

function sourceRow(source) {
  const row = h("div", "account-row blocklist-row");
  row.dataset.id = source.id;
  const box = h("input");
  box.type = "checkbox";
  box.checked = !!source.enabled;
  box.addEventListener("change", () => {
    invoke("set_blocklist_source_enabled", { id: source.id, enabled: box.checked }).catch((err) => {
      console.error("Quelle konnte nicht umgeschaltet werden:", err);
      setBlocklistSourceStatus(errorText(err), "error");  // a stale list: "not found", then redrawn
      loadBlocklistSources().catch((e) => console.error("Quellen konnten nicht geladen werden:", e));
    });
  });
  const label = h("label", "check account-row-label");
  label.append(box, ` ${source.name}`);
  row.append(label);
  const zoneKind = source.kind === "dnsbl" || source.kind === "ip_rbl";
  row.append(h("div", "muted blocklist-meta", zoneKind
    ? `${source.zone ?? ""} (${t(source.kind === "dnsbl" ? "blocklistKindDomain" : "blocklistKindIp")})`
    : ABUSE_CH_NAME));
  row.append(h("div", "muted small-note", t(zoneKind ? "blocklistRequiresOwnResolver" : "blocklistRequiresApiKey")));
  // The test's word on its own line after the buttons: its answer, of any length in any
  // language, moves no button.
  const status = h("div", "muted row-answer blocklist-status", t("blocklistStatusUnknown"));
  const test = button("btn sm blocklist-test-btn", t("blocklistTestBtn"), async () => {
    test.disabled = true;
    status.textContent = t("blocklistTesting");
    status.title = "";
    try {
      const result = await invoke("test_blocklist_source", { id: source.id });
      const word = testAnswerWord(result);
      status.textContent = t(word);
      status.classList.toggle("warn", word.startsWith("blocklistAnswers"));
      status.title = testAnswerDetail(result);
    } catch (err) {
      console.error("Quelle konnte nicht getestet werden:", err);
      status.classList.remove("warn");
      status.textContent = t("blocklistTestFailed");
    } finally {
      test.disabled = false;
    }
  });
  row.append(test);
  if (zoneKind) row.append(button("btn sm blocklist-edit-btn", t("editBtn"), () => openBlocklistSourceFormForEdit(source)));
  row.append(button("btn sm danger", t("removeBtn"), async () => {
    // No undo: the source's name, kind and zone would have to be entered again.
    if (!(await confirmBox(t("removeBlocklistSourceConfirm", { name: source.name }), t("removeBlocklistSourceConfirmBtn")))) return;
    try {
      await invoke("remove_blocklist_source", { id: source.id });
    } catch (err) {
      console.error("Quelle konnte nicht entfernt werden:", err);
      setBlocklistSourceStatus(errorText(err), "error");
      await loadBlocklistSources().catch((e) => console.error("Quellen konnten nicht geladen werden:", e));
      return;
    }
    if (editingBlocklistSourceId === source.id) closeAddBlocklistSourcePanel();
    await loadBlocklistSources().catch((err) => console.error("Quellen konnten nicht geladen werden:", err));
  }));
  row.append(status);
  return row;
}

export async function loadBlocklistSources() {
  const sources = await invoke("list_blocklist_sources");
  $("blocklist-sources-list").replaceChildren(...(Array.isArray(sources) ? sources : []).map(sourceRow));
}

function showSourceForm(headingKey, saveKey) {
  $("add-blocklist-source-heading").textContent = t(headingKey);
  $("save-blocklist-source-btn").textContent = t(saveKey);
  setBlocklistSourceStatus("");
  $("add-blocklist-source-panel").hidden = false;
  revealForm($("add-blocklist-source-panel"), $("blocklist-source-name-input"));
  rememberFormSnapshot("blocklist-source-form");
}

export function openAddBlocklistSourcePanel() {
  editingBlocklistSourceId = null;
  $("blocklist-source-form").reset();
  $("blocklist-source-kind-select").value = "dnsbl";
  showSourceForm("addBlocklistSourceTitle", "addBlocklistSourceBtn");
}

export function openBlocklistSourceFormForEdit(source) {
  editingBlocklistSourceId = source.id;
  $("blocklist-source-name-input").value = source.name ?? "";
  $("blocklist-source-kind-select").value = source.kind;
  $("blocklist-source-zone-input").value = source.zone ?? "";
  showSourceForm("editBlocklistSourceTitle", "saveChangesBtn");
}

export function closeAddBlocklistSourcePanel() {
  editingBlocklistSourceId = null;
  $("add-blocklist-source-panel").hidden = true;
  $("blocklist-source-form").reset();
  setBlocklistSourceStatus("");
}

async function saveBlocklistSource() {
  const input = readBlocklistSourceForm();
  try {
    if (editingBlocklistSourceId != null) await invoke("update_blocklist_source", { id: editingBlocklistSourceId, input });
    else await invoke("add_blocklist_source", { input });
  } catch (err) {
    setBlocklistSourceStatus(t("addFailed", { err: errorText(err) }), "error");
    return;
  }
  closeAddBlocklistSourcePanel();
  await loadBlocklistSources().catch((err) => console.error("Quellen konnten nicht geladen werden:", err));
}

export function renderWhitelist() {
  const list = $("whitelist-list");
  if (state.whitelist.length === 0) {
    list.replaceChildren(h("div", "muted", t("noWhitelistEntries")));
    return;
  }
  list.replaceChildren(...state.whitelist.map((entry) => {
    const row = h("div", "account-row whitelist-row");
    row.append(h("span", "whitelist-pattern", entry.kind === "domain" ? `@${entry.pattern}` : entry.pattern));
    row.append(h("span", "muted", t(entry.kind === "domain" ? "whitelistKindDomain" : "whitelistKindAddress")));
    row.append(button("btn sm danger", t("removeBtn"), () => unwhitelistEntry(entry)));
    return row;
  }));
}

async function addWhitelistEntry() {
  const pattern = $("whitelist-input").value.trim();
  if (pattern === "") return;
  try {
    await invoke("add_whitelist_entry", { pattern, kind: $("whitelist-kind-select").value });
    $("whitelist-input").value = "";
    setToned($("whitelist-status-line"), "");
    await loadWhitelist();
  } catch (err) {
    console.error("Whitelist-Eintrag konnte nicht hinzugefügt werden:", err);
    setToned($("whitelist-status-line"), t("addFailed", { err: errorText(err) }), "error");
    return;
  }
  renderFindings();
}

export function wireLists() {
  $("show-add-blocklist-source-btn").addEventListener("click", () => {
    if ($("add-blocklist-source-panel").hidden) openAddBlocklistSourcePanel();
    else closeAddBlocklistSourcePanel();
  });
  $("cancel-add-blocklist-source-btn").addEventListener("click", closeAddBlocklistSourcePanel);
  $("save-blocklist-source-btn").addEventListener("click", saveBlocklistSource);
  $("whitelist-add-btn").addEventListener("click", addWhitelistEntry);
  $("whitelist-input").addEventListener("keydown", (e) => { if (e.key === "Enter") addWhitelistEntry(); });
  onDiscardForms(closeAddBlocklistSourcePanel);
  onWhitelistLoaded(renderWhitelist);
}
