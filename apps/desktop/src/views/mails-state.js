// Page memory of the mails view; lost on reload. Keys are finding keys.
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
