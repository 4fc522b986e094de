// The content block of a findings row: the message loaded on demand, shown as plain text
// with inert links or in the sandboxed HTML frame, with a link preview, a find bar and the
// attachments (which can only be saved). Also the toolbar's mail search.
import { t } from "../i18n.js";
import { invoke, openUrl, saveDialog, alertBox, confirmBox } from "../bridge.js";
import { state, showToast } from "./shell.js";
import { h, button, errorText, mailName } from "./dom.js";
import {
  mails, setMessageContent, setContentView, setContentFindQuery, setMailSearch,
} from "./mails-state.js";
import { findingKey, effectiveBand, formatSize, proposeFileName, mainFinding } from "./findings-model.js";
import { makeFinder } from "./find-marks.js";
import { safeLinkTarget, linkWarnings, linkRuns, textNamesOtherHost } from "./links.js";
import { buildHtmlFrame, makeFrameFinder } from "./html-frame.js";
import { renderFindings, setStatusLine } from "./findings.js";

const $ = (id) => document.getElementById(id);

export async function loadMessageContent(record) {
  const key = findingKey(record);
  const known = mails.messageContent.get(key);
  if (known && known.state !== "error") return;
  setMessageContent(key, { state: "loading" });
  try {
    const dto = await invoke("get_message_content", { accountId: record.account_id, messageId: record.message_id });
    setMessageContent(key, {
      state: "ready", text: dto?.body_text ?? "", html: dto?.body_html ?? null, attachments: dto?.attachments ?? [],
      links: Array.isArray(dto?.text_links) ? dto.text_links : [],
    });
  } catch (err) {
    setMessageContent(key, { state: "error", error: errorText(err) });
  }
  if (mails.expandedContent.has(key)) renderFindings();
}

export function buildLinkPreview() {
  const bar = h("div", "link-preview");
  let idle = false;
  const toIdle = () => {
    bar.replaceChildren(t("linkPreviewIdle"));
    bar.classList.remove("warn");
    idle = true;
  };
  toIdle();
  return {
    element: bar,
    show(target, linkText) {
      const usable = safeLinkTarget(target);
      if (!usable) return;
      const url = new URL(usable);
      const line = h("div", "link-preview-target");
      line.append(h("span", "link-preview-label", `${t("linkPreviewLabel")} `), h("span", "link-preview-scheme", `${url.protocol}//`),
        h("b", "", url.host), `${url.pathname}${url.search}${url.hash}`);
      const warnings = linkWarnings(linkText, usable);
      bar.replaceChildren(line, ...warnings.map((w) => h("div", "link-preview-warning", w)));
      bar.classList.toggle("warn", warnings.length > 0);
      idle = false;
    },
    clear() {
      if (!idle) toIdle();
    },
  };
}

// `fromHtml`: the link comes from the HTML view, whose markup the mail wrote, so what a
// click there hits is the mail's choice: every open from it asks, green or not.
// `disguised`: a text link whose host may read as another (linkRuns): it asks in every band;
// `mismatch`: a link of the mail's HTML whose text shows another host: likewise.
// Each question names the host as opened (international names in their "xn--" form).
export async function openMailLink(record, target, { fromHtml = false, disguised = false, mismatch = false } = {}) {
  const url = safeLinkTarget(target);
  if (!url) return;
  const host = new URL(url).host;
  let question = null;
  if (effectiveBand(record) !== "Green") {
    const found = mainFinding(record);
    // What was found first; the address stays last, as in every link question.
    question = [...(found ? [t("linkOpenMainFinding", { text: found })] : []), t("linkOpenConfirm", { url, host })].join("\n\n");
  } else if (fromHtml || disguised || mismatch) {
    const kind = mismatch ? "linkOpenConfirmMismatch" : fromHtml ? "linkOpenConfirmHtml" : "linkOpenConfirmHost";
    question = t(kind, { url, host });
  }
  if (question && !(await confirmBox(question, t("linkOpenBtn")))) return;
  try {
    await openUrl(url);
  } catch (err) {
    alertBox(t("linkOpenFailed", { err: errorText(err) }));
  }
}

// The links that an HTML-only mail's text keeps from its HTML (`text_links` of the content:
// start and end in the text, the target): in order, inside the text, not overlapping, with a
// usable target. Each draws the text of its link and opens its target, and asks in every band
// as the same link does in the HTML view, since the mail's markup chose the target. Its host
// follows the text unless the text is one plain address of that same host (read as the URL
// parser reads it, as for the text's own addresses).
function htmlTextLinks(text, given) {
  const out = [];
  let pos = 0;
  for (const link of Array.isArray(given) ? given : []) {
    const { start, end } = link ?? {};
    if (!Number.isInteger(start) || !Number.isInteger(end) || start < pos || end <= start || end > text.length) continue;
    const target = safeLinkTarget(link.href);
    if (!target) continue;
    const shown = text.slice(start, end);
    const host = new URL(target).host;
    const own = linkRuns(shown);
    const plainSameHost = own.length === 1 && own[0].start === 0 && own[0].end === shown.length && !own[0].disguised &&
      new URL(own[0].target).host === host && linkWarnings(shown, target).length === 0;
    const mismatch = textNamesOtherHost(shown, target);
    out.push({ start, end, written: shown, shown, target, host: plainSameHost ? null : host, mismatch, fromHtml: true });
    pos = end;
  }
  return out;
}

export function fillTextWithLinks(container, text, preview, open, htmlLinks = []) {
  const anchors = htmlTextLinks(text, htmlLinks);
  // An address written inside a link's text is that link's; the others link themselves.
  const runs = linkRuns(text).filter((r) => !anchors.some((a) => r.start < a.end && a.start < r.end));
  let pos = 0;
  for (const run of [...anchors, ...runs].sort((a, b) => a.start - b.start)) {
    if (run.start > pos) container.append(text.slice(pos, run.start));
    // Isolated and left to right: no bidi control or right-to-left text around it can
    // reorder what it shows.
    const link = h("bdi", "mail-link", run.shown);
    if (run.host) link.append(h("span", "mail-link-host", ` → ${run.host}`));
    link.dir = "ltr";
    link.setAttribute("role", "link");
    link.tabIndex = 0;
    const show = () => preview.show(run.target, run.written);
    link.addEventListener("mouseenter", show);
    link.addEventListener("focus", show);
    link.addEventListener("mouseleave", () => preview.clear());
    link.addEventListener("blur", () => preview.clear());
    const opts = { disguised: Boolean(run.disguised), mismatch: Boolean(run.mismatch), fromHtml: Boolean(run.fromHtml) };
    link.addEventListener("click", () => open(run.target, opts));
    link.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        open(run.target, opts);
      }
    });
    container.append(link);
    pos = run.end;
  }
  if (pos < text.length) container.append(text.slice(pos));
}

// Find in the text view: marks on the box's text pieces (links included), positions in
// the original text, the box alone scrolled to the current hit.
export function makeTextFinder(box, onCount) {
  const paint = (m, current) => { m.className = current ? "find-hit current" : "find-hit"; };
  // A box is put into the list in the task that built it, so it is in the document by the
  // next frame; one that is not by then was replaced by a later redraw.
  const reveal = (m, retried = false) => {
    if (!box.isConnected) {
      if (!retried) requestAnimationFrame(() => reveal(m, true));
      return;
    }
    if (!m.isConnected) return;
    const boxTop = box.getBoundingClientRect().top;
    const r = m.getBoundingClientRect();
    box.scrollTop += r.top - boxTop - box.clientHeight / 2 + r.height / 2;
  };
  return makeFinder(box, { paint, reveal, onCount });
}

export function buildContentFindBar(key, disabled) {
  const bar = h("div", "content-find");
  const input = h("input", "content-find-input");
  input.type = "search";
  input.placeholder = t("contentFindPlaceholder");
  input.setAttribute("aria-label", t("contentFindPlaceholder"));
  input.value = mails.contentFindQuery.has(key) ? mails.contentFindQuery.get(key) : mails.mailSearchQuery;
  input.disabled = disabled;
  let finder = null;
  const prev = button("btn sm content-find-prev", "▲", () => finder?.step(-1));
  prev.title = t("contentFindPrev");
  const next = button("btn sm content-find-next", "▼", () => finder?.step(1));
  next.title = t("contentFindNext");
  const count = h("span", "content-find-count");
  const onCount = (n, cur) => {
    prev.hidden = next.hidden = n <= 1;
    if (input.value === "") count.textContent = "";
    else if (n === 0) count.textContent = t("contentFindNone");
    else count.textContent = t("contentFindCount", { cur: cur + 1, n });
  };
  onCount(0, -1);
  input.addEventListener("input", () => {
    setContentFindQuery(key, input.value);
    finder?.set(input.value);
  });
  input.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    finder?.step(e.shiftKey ? -1 : 1);
  });
  bar.append(input, prev, next, count);
  return {
    element: bar,
    onCount,
    bind(f) { finder = f; },
    // Searches for the start text, if any.
    start() { if (finder && input.value !== "") finder.set(input.value); },
  };
}

export async function saveAttachment(record, attachment) {
  let path;
  try {
    // The back end's proposal is the name the save writes; the same rule where it gives none.
    const defaultName = attachment.save_name || proposeFileName(attachment.file_name);
    path = await saveDialog({ title: t("attachmentSaveDialogTitle"), defaultName });
  } catch (err) {
    alertBox(t("attachmentSaveFailed", { err: errorText(err) }));
    return;
  }
  if (!path) return;
  try {
    await invoke("save_message_attachment", {
      accountId: record.account_id, messageId: record.message_id, index: attachment.index, path,
    });
  } catch (err) {
    alertBox(t("attachmentSaveFailed", { err: errorText(err) }));
    return;
  }
  showToast(t("attachmentSaved", { path }));
}

export function buildContentBlock(record) {
  const key = findingKey(record);
  const content = mails.messageContent.get(key);
  const ready = content?.state === "ready";
  const hasHtml = ready && typeof content.html === "string" && content.html !== "";
  const view = hasHtml && mails.contentView.get(key) === "html" ? "html" : "text";
  const block = h("div", "finding-content");

  const head = h("div", "content-head");
  head.append(h("div", "checks-heading", t("contentHeading")));
  const toggle = h("div", "content-view-toggle");
  toggle.append(`${t("contentViewLabel")}:`);
  for (const [name, label] of [["text", "contentViewText"], ["html", "contentViewHtml"]]) {
    const btn = button(`btn sm content-view-btn${view === name ? " active" : ""}`, t(label), () => {
      setContentView(key, name);
      renderFindings();
    });
    btn.dataset.view = name;
    btn.disabled = !ready || (name === "html" && !hasHtml);
    if (name === "html" && ready && !hasHtml) btn.title = t("contentHtmlUnavailable");
    toggle.append(btn);
  }
  head.append(toggle);
  const findBar = buildContentFindBar(key, !ready || (view === "text" && content.text === ""));
  head.append(findBar.element);
  if (ready) {
    const n = content.attachments.length;
    head.append(h("span", "content-attachments-count", n > 0 ? t("attachmentsHeading", { n }) : t("attachmentsNone")));
  }
  block.append(head);

  const preview = buildLinkPreview();
  const open = (target, opts) => openMailLink(record, target, opts);
  if (view === "html") {
    const frame = buildHtmlFrame(content.html, preview, (target) => openMailLink(record, target, { fromHtml: true }));
    findBar.bind(makeFrameFinder(frame, findBar.onCount));
    frame.addEventListener("load", () => findBar.start(), { once: true });
    block.append(frame, preview.element, h("div", "small-note content-html-hint", t("contentHtmlHint")));
  } else {
    const box = h("pre", "mail-content-text");
    if (!content || content.state === "loading") box.textContent = t("contentLoading");
    else if (content.state === "error") box.textContent = t("contentError", { err: content.error });
    else if (content.text === "") box.textContent = t("contentEmpty");
    else fillTextWithLinks(box, content.text, preview, open, content.links);
    block.append(box);
    if (ready && content.text !== "") {
      findBar.bind(makeTextFinder(box, findBar.onCount));
      findBar.start();
      block.append(preview.element);
    }
  }

  if (ready && content.attachments.length > 0) {
    const list = h("ul", "attachment-list");
    for (const att of content.attachments) {
      const item = h("li", "attachment-item");
      item.append(mailName("attachment-name", att.file_name), " ");
      // A file out of a winmail.dat: named with the part it came out of.
      if (att.inside) {
        item.classList.add("attachment-inner");
        item.append(h("span", "attachment-inside", t("attachmentInside")), " ", mailName("attachment-container", att.inside), " ");
      }
      item.append(h("span", "attachment-meta", `${att.content_type} · ${formatSize(att.size_bytes)}`), " ",
        button("btn sm attachment-save", t("attachmentSave"), () => saveAttachment(record, att)));
      list.append(item);
    }
    block.append(list, h("div", "small-note attachments-warning", t("attachmentsWarning")));
  }
  return block;
}

export function resetMailSearch() {
  setMailSearch(null, "");
  $("mail-search-input").value = "";
  $("mail-search-clear-btn").hidden = true;
  setStatusLine("");
  renderFindings();
}

async function submitMailSearch() {
  const query = $("mail-search-input").value.trim();
  if (query === "") {
    if (mails.mailSearchHits) resetMailSearch();
    return;
  }
  setStatusLine(t("mailSearchRunning"));
  let answer;
  try {
    answer = await invoke("search_mails", { query });
  } catch (err) {
    setStatusLine(t("mailSearchFailed", { err: errorText(err) }), "error");
    return;
  }
  const hits = new Set((answer?.hits ?? []).map((hit) => `${hit.account_id}:${hit.message_id}`));
  const needle = query.toLowerCase();
  for (const record of state.findings) {
    if (String(record.subject ?? "").toLowerCase().includes(needle) || String(record.from_address ?? "").toLowerCase().includes(needle)) {
      hits.add(findingKey(record));
    }
  }
  setMailSearch(hits, query);
  $("mail-search-clear-btn").hidden = false;
  renderFindings();
  let line = hits.size > 0 ? t("mailSearchResult", { n: hits.size, q: query }) : t("mailSearchNone", { q: query });
  if ((answer?.limited_accounts ?? 0) > 0) line += ` ${t("mailSearchLimited", { n: answer.limited_accounts })}`;
  setStatusLine(line);
}

export function wireMailSearch() {
  $("mail-search-form").addEventListener("submit", (e) => {
    e.preventDefault();
    submitMailSearch();
  });
  $("mail-search-clear-btn").addEventListener("click", () => resetMailSearch());
  $("mail-search-input").addEventListener("keydown", (e) => {
    if (e.key === "Escape" && mails.mailSearchHits) {
      e.preventDefault();
      resetMailSearch();
    }
  });
}
