// Actions on findings: verdicts with the learning feedback, whitelist entries, deleting
// (single, ticked, by key), hiding an emptied window and the model check of one message.
import { t } from "../i18n.js";
import { invoke, alertBox, confirmBox } from "../bridge.js";
import { state, showToast, setWhitelist, setUserOverride } from "./shell.js";
import { errorText, showBidiControls } from "./dom.js";
import { mails, setActiveMailKey, clearSelectedMails, setPendingLlm } from "./mails-state.js";
import { findingKey, splitFindingKey, feedbackToast } from "./findings-model.js";
import { rerunErrorMessage } from "./engine-errors.js";
import { loadFindings, renderFindings, recordByKey, visibleRowKeys, setActiveMail } from "./findings.js";

export async function setOverride(accountId, messageId, isSpam) {
  let feedback;
  try {
    feedback = await invoke("set_user_override", { accountId, messageId, isSpam });
  } catch (err) {
    console.error("Bewertung konnte nicht gespeichert werden:", err);
    showToast(errorText(err));
    return;
  }
  const toast = feedbackToast(feedback, recordByKey(findingKey({ account_id: accountId, message_id: messageId })));
  if (toast) showToast(toast);
  setUserOverride(accountId, messageId, isSpam);
  renderFindings();
}

// Views that draw the whitelist redraw after each load.
const whitelistRedraws = [];
export function onWhitelistLoaded(fn) {
  whitelistRedraws.push(fn);
}

export async function loadWhitelist() {
  setWhitelist(await invoke("list_whitelist"));
  for (const fn of whitelistRedraws) fn();
}

export async function whitelistSender(address) {
  try {
    await invoke("add_whitelist_entry", { pattern: address, kind: "address" });
    await loadWhitelist();
  } catch (err) {
    console.error("Whitelist-Eintrag fehlgeschlagen", err);
    return;
  }
  renderFindings();
  showToast(t("whitelistedRescanHint"));
}

export async function unwhitelistEntry(entry) {
  // No undo: the sender's mails are rated as anyone's again from the next check on.
  const pattern = entry.kind === "domain" ? `@${entry.pattern}` : entry.pattern;
  if (!(await confirmBox(t("removeWhitelistEntryConfirm", { pattern }), t("removeWhitelistEntryConfirmBtn")))) return;
  try {
    await invoke("remove_whitelist_entry", { pattern: entry.pattern, kind: entry.kind });
    await loadWhitelist();
  } catch (err) {
    console.error("Whitelist-Eintrag konnte nicht entfernt werden", err);
    showToast(errorText(err));
    await loadWhitelist().catch((e) => console.error("Whitelist konnte nicht geladen werden", e));
    renderFindings();
    return;
  }
  renderFindings();
}

export async function hideIfListEmpty() {
  if (!state.uiPrefs.hide_when_list_empty || state.findings.length > 0) return;
  setActiveMailKey(null);
  try {
    await invoke("hide_main_window");
  } catch (err) {
    console.error("Fenster konnte nicht ausgeblendet werden:", err);
  }
}

// Answers whether the message was deleted. Once the back end confirmed the deletion the
// message is gone for good: a failed reload afterwards is only logged (the back end's
// "findings-updated" brings the list anyway).
export async function deleteMail(record) {
  if (state.confirmBeforeDelete) {
    const subject = record.subject ? showBidiControls(record.subject) : t("noneFound");
    if (!(await confirmBox(t("deleteMailConfirm", { subject }), t("deleteConfirmBtn")))) return false;
  }
  try {
    await invoke("delete_message", { accountId: record.account_id, messageId: record.message_id });
  } catch (err) {
    alertBox(t("deleteMailFailed", { err: errorText(err) }));
    return false;
  }
  try {
    await loadFindings();
  } catch (err) {
    console.error("Funde konnten nach dem Löschen nicht neu geladen werden:", err);
  }
  await hideIfListEmpty();
  return true;
}

export async function bulkDeleteSelected() {
  const items = [...mails.selectedMails].map(splitFindingKey);
  if (items.length === 0) return;
  if (state.confirmBeforeDelete && !(await confirmBox(t("bulkDeleteConfirm", { count: items.length }), t("deleteConfirmBtn")))) return;
  let result;
  try {
    result = await invoke("delete_messages", { items });
  } catch (err) {
    alertBox(t("deleteMailFailed", { err: errorText(err) }));
    return;
  }
  clearSelectedMails();
  const failed = result?.failed ?? [];
  if (failed.length > 0) alertBox(t("bulkDeletePartialFailure", { deleted: result.deleted, failed: failed.length }));
  try {
    await loadFindings();
  } catch (err) {
    console.error("Funde konnten nach dem Löschen nicht neu geladen werden:", err);
    renderFindings();
  }
  await hideIfListEmpty();
}

// The Delete key: deletes the active mail and makes its neighbour (below, else above) active.
export async function deleteActiveMail() {
  const key = mails.activeMailKey;
  const record = key == null ? null : recordByKey(key);
  if (!record) return;
  const keys = visibleRowKeys();
  const at = keys.indexOf(key);
  const neighbour = at === -1 ? null : (keys[at + 1] ?? keys[at - 1] ?? null);
  if (!(await deleteMail(record))) return;
  if (neighbour != null && recordByKey(neighbour)) setActiveMail(neighbour, true);
  else setActiveMail(null);
}

export async function rerunStage2Check(record) {
  const key = findingKey(record);
  setPendingLlm(key, true);
  renderFindings();
  try {
    await invoke("rerun_stage2_check", { accountId: record.account_id, messageId: record.message_id });
  } catch (err) {
    setPendingLlm(key, false);
    alertBox(rerunErrorMessage(err));
    renderFindings();
  }
}
