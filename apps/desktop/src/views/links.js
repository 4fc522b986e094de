// Link rules of the mail view: which targets may become links, how a web address is cut
// out of plain text, and what a link preview warns about. Pure; no document needed.
import { t } from "../i18n.js";
import { BIDI_CONTROL_CLASS } from "./dom.js";

export const MAX_LINK_LENGTH = 2048;
// Top-level names that are file endings; a link text ending in one names a file, not a host.
export const FILE_LIKE_TLDS = [
  "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "zip", "rar",
  "jpg", "jpeg", "png", "gif", "txt", "html", "htm", "csv", "exe",
];

// The usable form of a link target (http or https with a host, parsed by the WHATWG URL
// parser, which also gives international hosts their xn-- form), or null.
export function safeLinkTarget(raw) {
  if (typeof raw !== "string" || raw.length < 1 || raw.length > MAX_LINK_LENGTH) return null;
  let url;
  try {
    url = new URL(raw.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (!url.hostname) return null;
  return url.href;
}

const TRAILING = new Set([".", ",", ";", ":", "!", "?", "»", "\"", "'", "“", "”", ">"]);
const OPENING = { ")": "(", "]": "[", "}": "{" };
const countOf = (s, ch) => s.split(ch).length - 1;

// Drops sentence marks and unbalanced closing brackets from the end of an address run.
export function trimUrlEnd(run) {
  let s = run;
  while (s.length > 0) {
    const last = s[s.length - 1];
    if (TRAILING.has(last)) {
      s = s.slice(0, -1);
      continue;
    }
    const open = OPENING[last];
    if (open !== undefined && countOf(s, last) > countOf(s, open)) {
      s = s.slice(0, -1);
      continue;
    }
    break;
  }
  return s;
}

// A run ends at a bidi control too: one inside it would draw what follows in another
// order than the address is opened.
const RUN = new RegExp(`(?:https?://|www\\.)[^\\s<>"'\`${BIDI_CONTROL_CLASS}]*`, "giu");
const HAS_BIDI_CONTROL = new RegExp(`[${BIDI_CONTROL_CLASS}]`, "u");
// How a reader takes a written run: its scheme, the slashes after it and the part up to the
// first "/" (user part and host). A reader does not stop at a backslash, the parser does:
// "https://evil.example\\@www.bank.com/" reads as www.bank.com and opens evil.example.
const WRITTEN = /^(https?:)?([/\\]*)([^/?#]*)/i;
const DEFAULT_PORTS = { "http:": "80", "https:": "443" };
const asciiLower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

// Whether the run names, as written, the host, port and user part that the URL parser opens:
// the scheme and exactly "//" (a "www." run: neither), no user part, and a host of plain ASCII
// equal to the parsed one but for letter case. Extra slashes or backslashes, a user part,
// numeric and shortened IPv4 forms, percent escapes, look-alike characters and other scripts
// all read as another host than the one opened.
function readsAsParsed(shown, url) {
  const [, scheme, slashes, authority] = WRITTEN.exec(shown);
  if (scheme ? slashes !== "//" : slashes !== "") return false;
  if (url.username !== "" || url.password !== "" || authority.includes("@")) return false;
  const m = /^(\[[^\]]*\]|[^:]*)(?::(\d*))?$/.exec(authority);
  if (!m || !/^[\x21-\x7e]+$/.test(m[1])) return false;
  const port = m[2] ?? "";
  const portOk = port === url.port || (url.port === "" && (port === "" || port === DEFAULT_PORTS[url.protocol]));
  return portOk && asciiLower(m[1]) === url.hostname;
}

// A target as the preview line and a redrawn link show it: scheme, host with its port, path,
// query and fragment (no user part: the host is what it opens).
function parsedShown(target) {
  const url = new URL(target);
  return `${url.protocol}//${url.host}${url.pathname}${url.search}${url.hash}`;
}

// Whether a link may open another host than a reader takes it for: its target's host holds
// an "xn--" label, or its line a bidi control that may have moved it among the text around it.
function hostInDisguise(text, start, target) {
  if (new URL(target).hostname.split(".").some((label) => label.startsWith("xn--"))) return true;
  const lineStart = text.lastIndexOf("\n", start) + 1;
  const lineEnd = text.indexOf("\n", start);
  return HAS_BIDI_CONTROL.test(text.slice(lineStart, lineEnd === -1 ? text.length : lineEnd));
}

// The address runs of a text that make usable links: start and end in the text, the written
// (trimmed) run, its usable target, what the link draws and whether it asks in every band.
// One reading, the URL parser's: a run that does not name the host it opens as written is
// drawn as the parser reads it, and asks; so is one in disguise.
export function linkRuns(text) {
  const runs = [];
  const all = String(text);
  for (const m of all.matchAll(RUN)) {
    const written = trimUrlEnd(m[0]);
    const target = safeLinkTarget(/^www\./i.test(written) ? `https://${written}` : written);
    if (!target) continue;
    const plain = readsAsParsed(written, new URL(target));
    runs.push({
      start: m.index, end: m.index + written.length, written, target,
      shown: plain ? written : parsedShown(target),
      disguised: !plain || hostInDisguise(all, m.index, target),
    });
  }
  return runs;
}

const ADDRESS_LIKE = /^(?:https?:\/\/)?[^\s/@]+\.[a-z]{2,}(?::\d+)?(?:\/\S*)?$/i;
const withoutWww = (host) => host.replace(/^www\./, "");
// Bidi controls (they reorder what is shown) and characters that show nothing.
const BIDI_AND_INVISIBLE = new RegExp(`[${BIDI_CONTROL_CLASS}\\u00ad\\u180e\\u200b-\\u200d\\u2060-\\u2064\\ufeff]`, "gu");
// Dots that the URL parser takes as the point between host labels, after NFKC.
const OTHER_DOTS = /[\u3002\uff61]/gu;
const TRAILING_BLANK_OR_DOT = /[\s.]+$/u;
const LEADING_MARKS = /^[(\[{<"'„“”‚‘’«»]+/u;

// A link text as it is compared: NFKC-folded, without bidi controls and invisible
// characters, without trailing dots and blanks.
export function foldLinkText(text) {
  return String(text ?? "").normalize("NFKC").replace(BIDI_AND_INVISIBLE, "").replace(OTHER_DOTS, ".")
    .trim().replace(TRAILING_BLANK_OR_DOT, "");
}

// The host an address-like piece of link text names, or null.
function shownHost(piece) {
  if (!ADDRESS_LIKE.test(piece)) return null;
  try {
    const url = new URL(/^https?:\/\//i.test(piece) ? piece : `https://${piece}`);
    return url.hostname || null;
  } catch {
    return null;
  }
}

// Whether the text names a host other than the target's: the whole text, else each word
// of it that looks like an address.
function namesOtherHost(text, targetHost) {
  const words = text.split(/\s+/u).map((w) => foldLinkText(trimUrlEnd(w.replace(LEADING_MARKS, ""))));
  for (const piece of [text, ...words]) {
    const host = shownHost(piece);
    if (!host) continue;
    const a = withoutWww(host);
    const b = withoutWww(targetHost);
    const related = a === b || a.endsWith(`.${b}`) || b.endsWith(`.${a}`);
    if (!related && !FILE_LIKE_TLDS.includes(host.split(".").at(-1).toLowerCase())) return true;
  }
  return false;
}

// Whether a link's text names another host than its target opens (the mismatch warning).
export function textNamesOtherHost(linkText, target) {
  return namesOtherHost(foldLinkText(linkText), new URL(target).hostname);
}

// Warnings for a link whose text is shown and whose target is opened, in display order.
export function linkWarnings(linkText, target) {
  const warnings = [];
  let url;
  try {
    url = new URL(target);
  } catch {
    return warnings;
  }
  if (url.username !== "" || url.password !== "") warnings.push(t("linkWarnUserinfo"));
  if (url.hostname.split(".").some((label) => label.startsWith("xn--"))) warnings.push(t("linkWarnIdn"));
  if (textNamesOtherHost(linkText, target)) warnings.push(t("linkWarnMismatch", { text: foldLinkText(linkText).slice(0, 80) }));
  return warnings;
}
