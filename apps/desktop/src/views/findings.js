// The findings list of the mails view: toolbar, filters, sort order, rows, details, the
// active mail and the bulk bar. A redraw keeps the reader's place: rows whose record and
// view state are unchanged stay as they are (keyed by finding key), changed rows are
// replaced where they stand, and the list keeps its scroll position with the row in view
// (the active one, else the topmost shown) at the same height.
import { t, currentLang } from "../i18n.js";
import { invoke, invokeLatest, supersede, STALE } from "../bridge.js";
import {
  state, setAccounts, setScanFailures, setFindings, setConfirmBeforeDelete, setPreferredMailClient,
} from "./shell.js";
import { h, button, errorText, mailName } from "./dom.js";
import {
  mails, setAccountFilter, setRiskFilter, setSortOrder, setActiveMailKey, setPendingLlm,
  setDetailsExpanded, setContentExpanded, setMailSelected, clearSelectedMails,
} from "./mails-state.js";
import {
  findingKey, effectiveBand, bandClass, bandWord, bandAccent, findMatchingWhitelistEntry,
  visibleFindings, formatReceivedAt, formatUnixTime, BODY_CHECKS, headersOnly,
} from "./findings-model.js";
import { forgetDetachedFrames } from "./html-frame.js";

const $ = (id) => document.getElementById(id);

// What the rows' and the bulk bar's buttons do and what an open content block shows
// ({setOverride, whitelistSender, unwhitelistEntry, deleteMail, bulkDeleteSelected,
// rerunStage2Check, loadMessageContent, buildContentBlock}). The mails view's controller
// hands them over when it wires the view, before the first redraw.
let listActions = null;
export function setListActions(given) {
  listActions = given;
}

export function setStatusLine(text, kind = "") {
  const line = $("mails-status-line");
  line.textContent = text;
  line.className = kind ? `status-line ${kind}` : "status-line";
}

const hasReport = (record, id, ranOnly = false) =>
  (record.result?.checks ?? []).find((c) => c.id === id && (!ranOnly || c.ran)) ?? null;

export function recordByKey(key) {
  return state.findings.find((r) => findingKey(r) === key) ?? null;
}

// Redraws the list too: its empty state ("no account yet") and the failure
// notes follow the accounts.
export async function loadAccounts() {
  setAccounts(await invoke("list_accounts"));
  rebuildAccountFilter();
  renderFindings();
}

export function rebuildAccountFilter() {
  const select = $("account-filter-select");
  if (!select) return;
  if (!state.accounts.some((a) => a.id === mails.accountFilter)) setAccountFilter("");
  const all = h("option", "", t("allAccounts"));
  all.value = "";
  select.replaceChildren(all, ...state.accounts.map((a) => {
    const o = h("option", "", a.label);
    o.value = a.id;
    return o;
  }));
  select.value = mails.accountFilter;
}

// The noted scan failures of the stored accounts (back end's "scan-failures").
function scanFailures() {
  const known = new Set(state.accounts.map((a) => a.id));
  return state.scanFailures.filter((f) => known.has(f.account_id));
}

export function scanFailureOf(accountId) {
  return scanFailures().find((f) => f.account_id === accountId) ?? null;
}

export function failureTexts(failure) {
  const label = state.accounts.find((a) => a.id === failure.account_id)?.label ?? failure.account_label;
  return { label, err: errorText(failure.error), time: formatUnixTime(failure.failed_at_unix) };
}

// The settings' account rows show the failures too; they register here.
let scanFailuresDrawn = () => {};
export function onScanFailuresChanged(fn) {
  scanFailuresDrawn = fn;
}

// Every change of the list comes as an event with the whole list, newer than any load
// still on its way.
export function showScanFailures(list) {
  supersede("list_scan_failures");
  drawScanFailures(list);
}

function drawScanFailures(list) {
  setScanFailures(Array.isArray(list) ? list : []);
  renderScanFailures();
  scanFailuresDrawn();
}

export async function loadScanFailures() {
  const list = await invokeLatest("list_scan_failures");
  if (list !== STALE) drawScanFailures(list);
}

// One warning line per account whose latest scan failed, until it is scanned again.
function renderScanFailures() {
  const box = $("scan-failures");
  if (!box) return;
  const shown = scanFailures();
  box.replaceChildren(...shown.map((f) => h("div", "status-line warn scan-failure", t("scanFailureNote", failureTexts(f)))));
  box.hidden = shown.length === 0;
}

// The records of the last load as JSON, so that an event's reload which brings the list
// as it stands (a change the list does not show) redraws nothing.
let loadedFindingsJson = null;

// `onlyIfChanged`: for the back end's events; a user's action always redraws.
export async function loadFindings({ onlyIfChanged = false } = {}) {
  const findings = await invokeLatest("get_findings", { lang: currentLang() });
  if (findings === STALE) return;
  const json = JSON.stringify(findings);
  let changed = json !== loadedFindingsJson || json !== JSON.stringify(state.findings);
  setFindings(findings);
  loadedFindingsJson = json;
  const keys = new Set(state.findings.map(findingKey));
  for (const key of [...mails.selectedMails]) if (!keys.has(key)) changed = setMailSelected(key, false) || changed;
  for (const record of state.findings) {
    if (hasReport(record, "local_llm", true)) changed = setPendingLlm(findingKey(record), false) || changed;
  }
  if (changed || !onlyIfChanged) renderFindings();
}

// Marks a message as waiting for the model; true when that changed the list.
export function markPendingLlm(key) {
  if (!setPendingLlm(key, true)) return false;
  return state.findings.some((r) => findingKey(r) === key);
}

// Writes the status line from the status record; reads it when none is given.
export async function loadStatus(given = null) {
  const status = given ?? await invokeLatest("get_status");
  if (status === STALE || !status || typeof status !== "object") return;
  if (typeof status.confirm_before_delete === "boolean") setConfirmBeforeDelete(status.confirm_before_delete);
  if ("preferred_mail_client" in status) setPreferredMailClient(status.preferred_mail_client ?? "");
  if (rescanCount) return;  // the rescan's count holds the line until its answer
  if (scanEndLine) {  // so does a scan's end line, until the user acts or a new scan starts
    scanEndLine();
    return;
  }
  if (status.accounts_configured === 0) setStatusLine("");  // the list's empty state says it
  else if (status.polling_active) setStatusLine(t("statusPolling", { mins: status.poll_interval_minutes, count: status.open_findings }));
  else setStatusLine(t("statusIdle", { count: status.open_findings }));
}

export function visibleRowKeys() {
  return [...$("findings-list").querySelectorAll(":scope > .finding-row")].map((row) => row.dataset.key);
}

export function setActiveMail(key, scroll = false) {
  setActiveMailKey(key ?? null);
  let activeRow = null;
  for (const row of $("findings-list").querySelectorAll(":scope > .finding-row")) {
    const on = row.dataset.key === mails.activeMailKey;
    row.classList.toggle("active-mail", on);
    if (on) activeRow = row;
  }
  if (scroll && activeRow) activeRow.scrollIntoView({ block: "nearest" });
}

export function moveActiveMail(delta) {
  const keys = visibleRowKeys();
  if (keys.length === 0) return;
  const at = keys.indexOf(mails.activeMailKey);
  let next;
  if (at === -1) next = delta > 0 ? 0 : keys.length - 1;
  else next = Math.min(keys.length - 1, Math.max(0, at + delta));
  setActiveMail(keys[next], true);
}

// Escape with an active mail: closes its blocks and ends it; true when it did something.
export function clearActiveMail() {
  const key = mails.activeMailKey;
  if (key == null) return false;
  const hadDetails = setDetailsExpanded(key, false);
  const hadContent = setContentExpanded(key, false);
  setActiveMailKey(null);
  if (hadDetails || hadContent) renderFindings();
  else setActiveMail(null);
  return true;
}

export function updateBulkActionsBar() {
  const count = mails.selectedMails.size;
  $("bulk-actions-row").hidden = count === 0;
  $("bulk-selection-count").textContent = t("bulkSelectionCount", { count });
}

// Whether a model for the checks of the mails' text is set up: undefined until the AI
// panel's load says so, null when it cannot. Without one every mail is rated from its
// headers: a note below the list says so once, in place of a badge on every row.
let modelSetUp;
export function setModelSetUp(on) {
  if (modelSetUp === on) return;
  modelSetUp = on;
  renderFindings();
}
// The AI panel's first load failed: the model's state cannot be known.
export function modelStateUnknown() {
  if (modelSetUp === undefined) setModelSetUp(null);
}

function buildDetailsBlock(record) {
  const block = h("div", "finding-details");
  block.append(h("div", "checks-heading", t("checksHeading")));
  const list = h("ul", "check-list");
  const reports = record.result?.checks ?? [];
  for (const report of reports) {
    const hit = report.ran && (report.findings ?? []).length > 0;
    const item = h("li", hit ? "check-item check-hit" : report.ran ? "check-item" : "check-item check-not-run");
    item.append(h("span", "check-icon", !report.ran ? "–" : hit ? "⚠" : "✓"), " ");
    const ai = report.id === "local_llm" && report.ran ? " [KI]" : "";
    // A check that did not run says so before its reason, so that it never reads as passed.
    const detail = report.ran ? report.detail : [t("checkNotRun"), report.detail].filter(Boolean).join(" – ");
    item.append(`${report.label}: ${detail}${ai}`);
    list.append(item);
  }
  // Records rated before the not-run reports existed, or whose model check never finished.
  if (!reports.some((c) => BODY_CHECKS.includes(c.id))) {
    const item = h("li", "check-item check-not-run");
    item.append(h("span", "check-icon", "–"), " ", t("bodyChecksNotRun"));
    list.append(item);
  }
  block.append(list);
  if (headersOnly(record) && modelSetUp !== false) {
    block.append(h("div", "small-note run-missing-checks", t("detailsRunMissingChecks")));
  }
  return block;
}

function badge(cls, text, title) {
  const el = h("span", cls, text);
  if (title != null) el.title = String(title);
  return el;
}

function buildRow(record) {
  const key = findingKey(record);
  const band = effectiveBand(record);
  const verdict = record.user_override;
  const pending = mails.pendingLlm.has(key);
  const row = h("div", `finding-row ${bandAccent(band)}${key === mails.activeMailKey ? " active-mail" : ""}`);
  row.dataset.key = key;
  row.addEventListener("mousedown", () => setActiveMail(key));

  const top = h("div", "finding-top");
  const tick = h("input", "finding-select");
  tick.type = "checkbox";
  tick.checked = mails.selectedMails.has(key);
  tick.addEventListener("change", () => {
    setMailSelected(key, tick.checked);
    updateBulkActionsBar();
  });
  top.append(tick);
  const badgeText = verdict === true ? t("overriddenSpam") : verdict === false ? t("overriddenClean")
    : `${bandWord(band)} · ${record.risk_score}`;
  top.append(badge(`risk-badge ${bandClass(band)}`, badgeText));
  if (modelSetUp !== false && headersOnly(record)) top.append(badge("headers-only-badge", t("headersOnlyBadge"), t("headersOnlyHint")));
  if (record.ai_correction != null && verdict == null) {
    top.append(badge("ai-correction-badge", t("aiCorrectedClean"), record.ai_correction.reason));
  }
  if (record.auto_learned) {
    top.append(badge("auto-learned-badge", t("autoLearnedBadge", { count: record.auto_learned.confirm_count }), record.auto_learned.reason));
  }
  const newsletter = hasReport(record, "newsletter_proof");
  if (newsletter) top.append(badge("auto-learned-badge", t("newsletterBadge"), newsletter.detail));
  top.append(mailName("finding-subject", record.subject ? record.subject : "(kein Betreff)"));
  if (pending) top.append(badge("pending-llm-badge", t("pendingLlmBadge")));
  const byDate = mails.sortOrder === "received";
  const time = h("span", byDate ? "finding-time finding-time-active-sort" : "finding-time", formatReceivedAt(record));
  time.title = t("sortByDateHint");
  time.addEventListener("click", () => {
    if (!byDate) changeSortOrder("received");
  });
  top.append(time);
  row.append(top);

  const entry = findMatchingWhitelistEntry(record.from_address, state.whitelist);
  const meta = h("div", "finding-meta");
  meta.append(h("span", "account-badge", record.account_label), mailName("finding-from", record.from_address));
  if (entry) meta.append(badge("whitelist-badge", t("inWhitelist")));
  row.append(meta);

  const actions = h("div", "finding-actions");
  const spam = button("btn sm danger", t("markAsSpam"), () => listActions.setOverride(record.account_id, record.message_id, true));
  spam.disabled = verdict === true;
  const clean = button("btn sm", t("markAsClean"), () => listActions.setOverride(record.account_id, record.message_id, false));
  clean.disabled = verdict === false;
  actions.append(spam, clean);
  if (verdict != null) actions.append(button("btn sm", t("resetOverride"), () => listActions.setOverride(record.account_id, record.message_id, null)));
  if (entry) {
    actions.append(button("btn sm", t("removeFromWhitelistBtn"), () => listActions.unwhitelistEntry(entry)));
  } else if (newsletter && band !== "Green") {
    actions.append(button("btn sm guide-update", t("newsletterWhitelistBtn"), () => listActions.whitelistSender(record.from_address)));
  } else {
    actions.append(button("btn sm", t("whitelistSenderBtn"), () => listActions.whitelistSender(record.from_address)));
  }
  actions.append(button("btn sm danger", t("deleteMailBtn"), () => listActions.deleteMail(record)));
  const rerun = button("btn sm", t("rerunStage2Btn"), () => listActions.rerunStage2Check(record));
  // Without a model the check cannot run: the button says why instead of failing. Until
  // the model's state is asked it is not offered either (when it cannot be known, it is).
  rerun.disabled = pending || modelSetUp === false || modelSetUp === undefined;
  if (modelSetUp === false) rerun.title = t("rerunStage2NeedsModel");
  actions.append(rerun);
  const detailsOpen = mails.expandedDetails.has(key);
  actions.append(button("btn sm", detailsOpen ? t("detailsHide") : t("detailsShow"), () => {
    setDetailsExpanded(key, !detailsOpen);
    drawList(detailsOpen ? null : key);
  }));
  const contentOpen = mails.expandedContent.has(key);
  actions.append(button("btn sm", contentOpen ? t("contentHide") : t("contentShow"), () => {
    if (contentOpen) {
      setContentExpanded(key, false);
    } else {
      setContentExpanded(key, true);
      listActions.loadMessageContent(record);
    }
    drawList(contentOpen ? null : key);
  }));
  row.append(actions);
  if (detailsOpen) row.append(buildDetailsBlock(record));
  if (contentOpen) row.append(listActions.buildContentBlock(record));
  return row;
}

// What a row is drawn from besides its record: when any of it changes, the row is built
// anew. The active mark and the tick are set on a kept row in place.
function rowInputs(record, key) {
  const contentOpen = mails.expandedContent.has(key);
  return [
    JSON.stringify(record), currentLang(), mails.sortOrder, modelSetUp, mails.pendingLlm.has(key),
    mails.expandedDetails.has(key), contentOpen,
    contentOpen ? mails.messageContent.get(key) : null, contentOpen ? mails.contentView.get(key) : null,
    contentOpen ? mails.mailSearchQuery : null,
    JSON.stringify(findMatchingWhitelistEntry(record.from_address, state.whitelist)),
  ];
}

const sameInputs = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// key -> { row, inputs } of the rows drawn now.
const drawnRows = new Map();

// The rows in view, and of them the row whose place the reader keeps: the active one while
// it is in view, else the topmost row in view; with its distance from the list's top edge.
function placeAnchor(list) {
  const top = list.getBoundingClientRect().top;
  const bottom = top + list.clientHeight;
  const inView = new Set();
  let first = null, active = null;
  for (const row of list.children) {
    const box = row.getBoundingClientRect();
    if (box.bottom <= top || box.top >= bottom) continue;
    inView.add(row.dataset.key);
    const place = { key: row.dataset.key, offset: box.top - top };
    first ??= place;
    if (row.dataset.key === mails.activeMailKey) active = place;
  }
  return { anchor: active ?? first, inView };
}

export function renderFindings() {
  drawList(null);
}

// A redraw the reader asked for with a new order or filter: the list shows the top of what
// it now holds (every other redraw keeps the reader's place).
function renderFindingsFromTop() {
  drawList(null, { fromTop: true });
}

// Draws the list; `reveal`: the key of a row that just opened a block, brought into view.
function drawList(reveal, { fromTop = false } = {}) {
  const list = $("findings-list");
  if (!list) return;
  const { anchor, inView } = list.hidden || fromTop ? { anchor: null, inView: new Set() } : placeAnchor(list);
  const records = visibleFindings(state.findings, {
    searchHits: mails.mailSearchHits,
    accountFilter: mails.accountFilter,
    riskFilter: mails.riskFilter,
    sortOrder: mails.sortOrder,
  });
  const wanted = new Map();
  for (const record of records) {
    const key = findingKey(record);
    if (wanted.has(key)) continue;  // one row per key, as the back end keeps one record per key
    const inputs = rowInputs(record, key);
    const drawn = drawnRows.get(key);
    if (drawn && sameInputs(drawn.inputs, inputs)) {
      wanted.set(key, drawn);
      continue;
    }
    const row = buildRow(record);
    // A row drawn anew in view, or one with an open block, takes its size now: the list's
    // rows are laid out at a placeholder size until first drawn (content-visibility), which
    // would shift the rows below it a frame later.
    if (inView.has(key) || mails.expandedDetails.has(key) || mails.expandedContent.has(key)) row.classList.add("sized-now");
    wanted.set(key, { row, inputs });
  }
  // Rows that go or are replaced leave first, so that the kept ones need not move (a moved
  // frame of a mail's HTML would load again).
  for (const row of [...list.children]) {
    if (wanted.get(row.dataset.key)?.row !== row) row.remove();
  }
  let at = 0;
  for (const [key, { row }] of wanted) {
    const here = list.children[at] ?? null;
    if (here !== row) list.insertBefore(row, here);
    row.classList.toggle("active-mail", key === mails.activeMailKey);
    const tick = row.querySelector(":scope > .finding-top > .finding-select");
    if (tick) tick.checked = mails.selectedMails.has(key);
    at++;
  }
  drawnRows.clear();
  for (const [key, drawn] of wanted) drawnRows.set(key, drawn);
  forgetDetachedFrames();
  const noAccount = state.accounts.length === 0;
  $("mails-empty").hidden = !noAccount;
  list.hidden = noAccount && records.length === 0;
  $("keyboard-hint").hidden = records.length === 0;
  $("headers-only-note").hidden = modelSetUp !== false || !records.some(headersOnly);
  renderScanButtons(noAccount);
  renderScanFailures();
  if (mails.activeMailKey != null && !wanted.has(mails.activeMailKey)) {
    setActiveMailKey(null);
  }
  updateBulkActionsBar();
  if (fromTop) list.scrollTop = 0;
  // The anchor row back at its distance from the list's top edge.
  const kept = anchor && wanted.get(anchor.key)?.row;
  if (kept) list.scrollTop += kept.getBoundingClientRect().top - list.getBoundingClientRect().top - anchor.offset;
  if (reveal != null) revealBlocks(list, reveal);
}

// A row that just opened a block: the block is brought into view by the shortest scroll,
// never so far that the row's own top leaves the list.
function revealBlocks(list, key) {
  const row = drawnRows.get(key)?.row;
  if (!row) return;
  const box = list.getBoundingClientRect();
  const bottom = box.top + list.clientHeight;
  const r = row.getBoundingClientRect();
  const below = r.bottom - bottom;
  if (below > 0) list.scrollTop += Math.min(below, Math.max(0, r.top - box.top));
}

function changeSortOrder(order) {
  setSortOrder(order);
  const select = $("sort-order-select");
  if (select) select.value = mails.sortOrder;
  renderFindingsFromTop();
}

// The list scale of the settings (80 to 160 %) as the list's zoom.
export function applyListScale(value = state.uiPrefs.list_scale) {
  const scale = Number(value) || 100;
  document.documentElement.style.setProperty("--list-scale", String(scale / 100));
  const label = $("list-scale-value");
  if (label) label.textContent = `${scale} %`;
}

// The "navigate" event's band: filter, selection, redraw, and the list scrolled into view.
export function applyRiskBand(band) {
  setRiskFilter(band);
  $("risk-filter-select").value = band;
  renderFindingsFromTop();
  $("findings-list").scrollIntoView({ behavior: "smooth", block: "start" });
}

// While a rescan runs: the keys of the mails it rated anew and of those the model checked,
// from the records its "findings-updated" events bring; the mails its "rescan-listed"
// events announced; and how many of the account being rated its "rescan-progress" events
// counted, on top of the records counted before that account's listing. Null otherwise.
let rescanCount = null;

function showRescanCount() {
  const scanned = Math.max(rescanCount.rated.size, rescanCount.base + rescanCount.progress);
  setStatusLine(t("rescanProgress", { scanned, done: rescanCount.checked.size, total: rescanCount.total }));
}

// The rescan's total, from a "rescan-listed" payload ({count}); nothing outside a rescan.
export function countRescanListed(payload) {
  const count = Number(payload?.count);
  if (!rescanCount || !Number.isFinite(count)) return;
  rescanCount.total += count;
  rescanCount.base = rescanCount.rated.size;
  rescanCount.progress = 0;
  showRescanCount();
}

// The listed account's mails rated so far, from a "rescan-progress" payload ({rated}).
export function countRescanProgress(payload) {
  const rated = Number(payload?.rated);
  if (!rescanCount || !Number.isFinite(rated) || rated < rescanCount.progress) return;
  rescanCount.progress = rated;
  showRescanCount();
}

// The rescan's count, from a "findings-updated" payload (records); nothing outside a rescan.
export function countRescanRecords(records) {
  if (!rescanCount || !Array.isArray(records)) return;
  for (const record of records) {
    const key = findingKey(record);
    rescanCount.rated.add(key);
    if (hasReport(record, "local_llm", true)) rescanCount.checked.add(key);
  }
  showRescanCount();
}

// The last scan's end line (a function that writes it in the page language of the moment):
// the status loads that the scan's own events bring leave it standing until the user
// presses a button or changes a field, or a new scan starts.
let scanEndLine = null;

function holdScanEndLine(write) {
  scanEndLine = write;
  write();
}

function releaseScanEndLine(e) {
  if (!e.isTrusted || !scanEndLine) return;
  if (e.type === "click" && !e.target?.closest?.("button")) return;
  scanEndLine = null;
}

// Without an account there is nothing to scan: the buttons say so instead of "0 mail(s)".
function renderScanButtons(noAccount) {
  const scan = $("scan-now-btn");
  const rescan = $("rescan-now-btn");
  scan.disabled = noAccount;
  rescan.disabled = noAccount;
  scan.title = noAccount ? t("statusNoAccount") : "";
  if (!rescanCount) rescan.title = noAccount ? t("statusNoAccount") : t("rescanNowHint");
}

async function runRescan() {
  // The button's hover text would lie over the status line with the count below it.
  const btn = $("rescan-now-btn");
  btn.title = "";
  rescanCount = { rated: new Set(), checked: new Set(), total: 0, base: 0, progress: 0 };
  try {
    await runScan("rescan_now", "rescanRunning", "rescanDone");
  } finally {
    rescanCount = null;
    btn.title = t("rescanNowHint");
  }
}

async function runScan(command, running, done) {
  scanEndLine = null;
  setStatusLine(t(running));
  try {
    const counts = await invoke(command);
    rescanCount = null;  // the answer's line is not overwritten by a late event's count
    // Accounts that could not be read are named with their reason: a scan with
    // a failed account is no success.
    const failed = Array.isArray(counts?.failed_accounts) ? counts.failed_accounts : [];
    holdScanEndLine(() => {
      const text = [t(done, { scanned: counts?.scanned ?? 0, withFindings: counts?.with_findings ?? 0 }),
        ...failed.map((f) => t("scanAccountFailed", { label: f.account_label, err: errorText(f.error) }))].join(" ");
      setStatusLine(text, failed.length > 0 ? "warn" : "ok");
    });
  } catch (err) {
    holdScanEndLine(() => setStatusLine(t("scanFailed", { err: errorText(err) }), "error"));
    return;
  }
  try {
    await loadScanFailures();
    await loadFindings();
  } catch (err) {
    console.error("Funde konnten nicht neu geladen werden:", err);
  }
}

export function wireFindingsToolbar() {
  for (const type of ["click", "change", "submit"]) document.addEventListener(type, releaseScanEndLine, true);
  $("scan-now-btn").addEventListener("click", () => runScan("trigger_scan", "scanRunning", "scanDone"));
  $("rescan-now-btn").addEventListener("click", runRescan);
  $("account-filter-select").addEventListener("change", (e) => {
    setAccountFilter(e.target.value);
    renderFindingsFromTop();
  });
  $("risk-filter-select").addEventListener("change", (e) => {
    setRiskFilter(e.target.value);
    renderFindingsFromTop();
  });
  const sort = $("sort-order-select");
  sort.value = mails.sortOrder;
  sort.addEventListener("change", (e) => changeSortOrder(e.target.value));
  $("open-mail-client-btn").addEventListener("click", async () => {
    try {
      await invoke("open_mail_client", { client: state.preferredMailClient ? state.preferredMailClient : null });
    } catch (err) {
      setStatusLine(t("mailClientOpenFailed", { err: errorText(err) }), "error");
    }
  });
  $("bulk-delete-btn").addEventListener("click", () => listActions.bulkDeleteSelected());
  $("bulk-clear-btn").addEventListener("click", () => {
    clearSelectedMails();
    renderFindings();
  });
}
