// Page memory of the mails view; lost on reload but for the sort order, which the page's
// local storage keeps. Keys are finding keys. Read it anywhere; write it only through the
// setters below.
import { SORT_ORDERS } from "./findings-model.js";

export const SORT_ORDER_KEY = "brenviajunkwarden.sortOrder";

function storedSortOrder() {
  try {
    const stored = globalThis.localStorage?.getItem(SORT_ORDER_KEY);
    return SORT_ORDERS.includes(stored) ? stored : "scanned";
  } catch {
    return "scanned";
  }
}

export const mails = {
  accountFilter: "",
  riskFilter: "",
  sortOrder: storedSortOrder(),
  activeMailKey: null,
  pendingLlm: new Set(),
  expandedDetails: new Set(),
  expandedContent: new Set(),
  // Insertion order is the order of ticking, which the bulk deletion keeps.
  selectedMails: new Set(),
  mailSearchHits: null,
  mailSearchQuery: "",
  // key -> {state: "loading"} | {state: "ready", text, html, attachments} | {state: "error", error}
  messageContent: new Map(),
  contentView: new Map(),
  contentFindQuery: new Map(),
};

// Puts the key into the set or takes it out; true when that changed the set.
function setMember(set, key, on) {
  if (set.has(key) === on) return false;
  if (on) set.add(key);
  else set.delete(key);
  return true;
}

export function setAccountFilter(accountId) {
  mails.accountFilter = accountId;
}

export function setRiskFilter(band) {
  mails.riskFilter = band;
}

// One of SORT_ORDERS, remembered for the next start; anything else is ignored.
export function setSortOrder(order) {
  if (!SORT_ORDERS.includes(order)) return;
  mails.sortOrder = order;
  try {
    globalThis.localStorage?.setItem(SORT_ORDER_KEY, order);
  } catch {
    // a profile without storage keeps the order for this page only
  }
}

export function setActiveMailKey(key) {
  mails.activeMailKey = key;
}

// The toolbar search's hits (a Set of keys, null for none) and the query that found them.
export function setMailSearch(hits, query) {
  mails.mailSearchHits = hits;
  mails.mailSearchQuery = query;
}

// The setters of the sets answer whether the set changed.
export function setPendingLlm(key, on) {
  return setMember(mails.pendingLlm, key, on);
}

export function setDetailsExpanded(key, on) {
  return setMember(mails.expandedDetails, key, on);
}

export function setContentExpanded(key, on) {
  return setMember(mails.expandedContent, key, on);
}

export function setMailSelected(key, on) {
  return setMember(mails.selectedMails, key, on);
}

export function clearSelectedMails() {
  mails.selectedMails.clear();
}

export function setMessageContent(key, content) {
  mails.messageContent.set(key, content);
}

// "text" or "html": how an open content block shows the message.
export function setContentView(key, view) {
  mails.contentView.set(key, view);
}

export function setContentFindQuery(key, query) {
  mails.contentFindQuery.set(key, query);
}
