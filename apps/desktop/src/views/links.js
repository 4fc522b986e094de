// Link rules of the mail view: which targets may become links, how a web address is cut
// out of plain text, and what a link preview warns about. Pure; no document needed.
import { t } from "../i18n.js";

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

const RUN = /(?:https?:\/\/|www\.)[^\s<>"'`]*/giu;

// The address runs of a text that make usable links: start and end in the text, the
// shown (trimmed) run and its usable target.
export function linkRuns(text) {
  const runs = [];
  for (const m of String(text).matchAll(RUN)) {
    const shown = trimUrlEnd(m[0]);
    const target = safeLinkTarget(/^www\./i.test(shown) ? `https://${shown}` : shown);
    if (target) runs.push({ start: m.index, end: m.index + shown.length, shown, target });
  }
  return runs;
}

const ADDRESS_LIKE = /^(?:https?:\/\/)?[^\s/@]+\.[a-z]{2,}(?::\d+)?(?:\/\S*)?$/i;
const withoutWww = (host) => host.replace(/^www\./, "");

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
  const shown = String(linkText ?? "").trim();
  if (ADDRESS_LIKE.test(shown)) {
    let shownUrl = null;
    try {
      shownUrl = new URL(/^https?:\/\//i.test(shown) ? shown : `https://${shown}`);
    } catch {
      shownUrl = null;
    }
    if (shownUrl && shownUrl.hostname) {
      const a = withoutWww(shownUrl.hostname);
      const b = withoutWww(url.hostname);
      const related = a === b || a.endsWith(`.${b}`) || b.endsWith(`.${a}`);
      const lastLabel = shownUrl.hostname.split(".").at(-1).toLowerCase();
      if (!related && !FILE_LIKE_TLDS.includes(lastLabel)) {
        warnings.push(t("linkWarnMismatch", { text: shown.slice(0, 80) }));
      }
    }
  }
  return warnings;
}
