// Page memory of the mails view; lost on reload. Keys are finding keys. Read it anywhere;
// write it only through the setters below.
export const mails = {
  accountFilter: "",
  riskFilter: "",
  sortByReceivedDate: false,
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

export function setSortByReceivedDate(on) {
  mails.sortByReceivedDate = on;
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
