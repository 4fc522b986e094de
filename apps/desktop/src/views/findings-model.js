// The findings list's rules without the document: keys, effective band, whitelist match,
// filtering and sorting, dates, sizes, file names and the find positions in a text.
import { t, currentLang } from "../i18n.js";
import { dateLocale } from "./shell.js";
import { withoutBidiControls } from "./dom.js";

export const findingKey = (record) => `${record.account_id}:${record.message_id}`;

// An account id is a UUID and holds no ":"; a message id may.
export function splitFindingKey(key) {
  const at = key.indexOf(":");
  return at === -1 ? { accountId: key, messageId: "" } : { accountId: key.slice(0, at), messageId: key.slice(at + 1) };
}

// The user's verdict wins, then the model's correction, then the stored band.
export function effectiveBand(record) {
  if (record.user_override === false) return "Green";
  if (record.user_override === true) return "Red";
  if (record.ai_correction != null) return "Green";
  return record.risk_band;
}

// The checks of the mail's text: they run only on a fetched text, which stage 2 fetches.
export const BODY_CHECKS = ["link_mismatch", "body_signals", "body_brand_mismatch", "callback_scam", "hidden_filler"];
// True when no check of the mail's text ran: the rating stands on the headers alone.
export const headersOnly = (record) => !(record.result?.checks ?? []).some((c) => c.ran && BODY_CHECKS.includes(c.id));

// The line of the report with the surest finding ("label: detail"), or null without findings.
export function mainFinding(record) {
  let best = null;
  for (const report of record.result?.checks ?? []) {
    if (!report.ran) continue;
    for (const finding of report.findings ?? []) {
      if (best == null || Number(finding.confidence) > best.confidence) best = { confidence: Number(finding.confidence), report };
    }
  }
  if (best == null) return null;
  return best.report.detail ? `${best.report.label}: ${best.report.detail}` : best.report.label;
}

const BANDS = {
  Red: { cls: "risk-red", word: "riskRed" },
  Orange: { cls: "risk-orange", word: "riskOrange" },
  Yellow: { cls: "risk-yellow", word: "riskYellow" },
};
const GREEN = { cls: "risk-green", word: "riskGreen" };
export const bandClass = (band) => (BANDS[band] ?? GREEN).cls;
export const bandWord = (band) => t((BANDS[band] ?? GREEN).word);
// Accent class of a row: the band's own name, anything unknown counts as green.
export const bandAccent = (band) => `risk-accent-${Object.hasOwn(BANDS, band) ? band.toLowerCase() : "green"}`;

// The back end folds ASCII only; the page must fold the same way, or badge and scan disagree.
export const asciiLower = (s) => String(s).replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));

export function findMatchingWhitelistEntry(address, whitelist) {
  const folded = asciiLower(address ?? "");
  for (const entry of whitelist ?? []) {
    if (entry.kind === "address" && entry.pattern === folded) return entry;
    if (entry.kind === "domain" && folded.endsWith(`@${entry.pattern}`)) return entry;
  }
  return null;
}

const sortTime = (record, byReceived) =>
  Number(byReceived ? (record.received_at_unix ?? record.scanned_at_unix) : record.scanned_at_unix) || 0;

// The list's orders: newest scan first (the default), newest mail date first, or the most
// dangerous first (effective band, then score, then newest scan).
export const SORT_ORDERS = ["scanned", "received", "danger"];
const BAND_RANK = { Red: 3, Orange: 2, Yellow: 1 };
const bandRank = (record) => BAND_RANK[effectiveBand(record)] ?? 0;

// The records to draw, filtered and sorted; records that sort equal keep the loaded order.
export function visibleFindings(findings, { searchHits = null, accountFilter = "", riskFilter = "", sortOrder = "scanned" } = {}) {
  const kept = findings.filter((record) => {
    if (searchHits && !searchHits.has(findingKey(record))) return false;
    if (accountFilter && record.account_id !== accountFilter) return false;
    if (!riskFilter) return true;
    const band = effectiveBand(record);
    return riskFilter === "non-green" ? band !== "Green" : band === riskFilter;
  });
  const danger = sortOrder === "danger";
  return kept
    .map((record, i) => ({
      record, i, at: sortTime(record, sortOrder === "received"),
      rank: danger ? bandRank(record) : 0, score: danger ? Number(record.risk_score) || 0 : 0,
    }))
    .sort((a, b) => b.rank - a.rank || b.score - a.score || b.at - a.at || a.i - b.i)
    .map((x) => x.record);
}

// One formatter per locale: building one costs more than formatting 500 dates.
const dateFormats = new Map();
function dateFormat(locale) {
  if (!dateFormats.has(locale)) {
    dateFormats.set(locale, new Intl.DateTimeFormat(locale, {
      day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit",
    }));
  }
  return dateFormats.get(locale);
}

export function formatReceivedAt(record, lang = currentLang()) {
  return formatUnixTime(record.received_at_unix ?? record.scanned_at_unix, lang);
}

// Unix seconds as the language's date and time; none or 0 as "unknown".
export function formatUnixTime(at, lang = currentLang()) {
  if (at == null || Number(at) === 0) return t("receivedAtUnknown");
  return dateFormat(dateLocale(lang)).format(new Date(Number(at) * 1000));
}

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// A file name to propose for saving: without bidi controls, which would show its ending
// elsewhere in the file manager, and with the characters that no file name may hold replaced.
export const proposeFileName = (name) => withoutBidiControls(name).replace(/[\\/:*?"<>|]/g, "_");

// The toast for the back end's feedback on a verdict (what it learned or took back), or null.
// `record`: the mail the verdict was about, whose checks name the ids of a clean verdict's
// answer in the page's language (the list's records come in it); an id it lacks stands as it is.
export function feedbackToast(feedback, record = null) {
  if (!feedback) return null;
  // `learned` says what the verdict taught ("domain", "address", "nothing"); an
  // older back end sends none and taught the domain, or the address at a shared one.
  const names = { address: feedback.address, domain: feedback.domain };
  if (feedback.kind === "clean") {
    if (feedback.learned === "nothing") return t("learnedCleanNothingToast", names);
    if (feedback.learned === "address") return t("learnedCleanAddressToast", names);
    const reports = record?.result?.checks ?? [];
    const checks = (feedback.checks ?? []).map((id) => reports.find((c) => c.id === id)?.label ?? id);
    return checks.length > 0
      ? t("learnedCleanToast", { domain: feedback.domain, checks: checks.join(", ") })
      : t("learnedCleanToastPlain", { domain: feedback.domain });
  }
  if (feedback.kind === "spam") {
    if (feedback.shared_domain) return t("learnedSpamAddressToast", names);
    if (feedback.learned === "address") return t("learnedSpamUnprovenToast", names);
    return t("learnedSpamToast", { domain: feedback.domain });
  }
  if (feedback.kind === "unlearned_spam") return t("unlearnedSpamToast", { address: feedback.address });
  if (feedback.kind === "unlearned_clean") return t("unlearnedCleanToast", { domain: feedback.domain });
  return null;
}

// Start and end, in the original text, of each case-insensitive occurrence of query,
// left to right, without overlaps. Lower-casing can change a letter's length ("İ" gives
// two code units), so the search runs on the lower case with a map back to the original,
// and an occurrence that starts or ends inside one letter's lower case is no hit.
// Self-contained: the HTML frame's find script carries a copy of its source.
export function findSpans(text, query) {
  const spans = [];
  if (typeof text !== "string" || typeof query !== "string" || query === "") return spans;
  const lowerEach = (s, at, starts) => {
    let out = "";
    for (let i = 0; i < s.length;) {
      const ch = String.fromCodePoint(s.codePointAt(i));
      const low = ch.toLowerCase();
      for (let k = 0; k < low.length; k++) {
        if (at) at.push(i);
        if (starts) starts.push(k === 0);
      }
      out += low;
      i += ch.length;
    }
    return out;
  };
  const needle = lowerEach(query, null, null);
  const at = [];
  const starts = [];
  const hay = lowerEach(text, at, starts);
  at.push(text.length);
  starts.push(true);
  for (let from = 0; from + needle.length <= hay.length;) {
    const found = hay.indexOf(needle, from);
    if (found === -1) break;
    const end = found + needle.length;
    if (starts[found] && starts[end]) {
      spans.push([at[found], at[end]]);
      from = end;
    } else {
      from = found + 1;
    }
  }
  return spans;
}
